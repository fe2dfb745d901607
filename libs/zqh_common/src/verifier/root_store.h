#pragma once

// Trust anchors of the standalone TLS stack: a set compiled into the program (the machine's CA
// bundle when it was built), independent of the system store and of SSL_CERT_FILE.

#include <openssl/x509_vfy.h>

#include <cstddef>

namespace zqh_common {

// Adds every built-in anchor to `store`; returns how many were added.
size_t add_builtin_roots(X509_STORE* store);

// How many anchors are built in.
size_t builtin_root_count();

}  // namespace zqh_common
