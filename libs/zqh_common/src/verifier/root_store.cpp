#include "libs/zqh_common/src/verifier/root_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>
#include <vector>

namespace zqh_common {
namespace {

constexpr std::string_view kBuiltinRootsPem =
#include "vantor/builtin_roots.inc"
    ;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// Parsed once; certificates that do not parse are skipped.
const std::vector<std::unique_ptr<X509, X509Free>>& builtin_roots() {
  static const auto roots = [] {
    std::vector<std::unique_ptr<X509, X509Free>> out;
    BIO* bio = BIO_new_mem_buf(kBuiltinRootsPem.data(), static_cast<int>(kBuiltinRootsPem.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(cert);
    BIO_free(bio);
    ERR_clear_error();  // the end of the bundle reads as an error
    return out;
  }();
  return roots;
}

}  // namespace

size_t add_builtin_roots(X509_STORE* store) {
  size_t added = 0;
  for (const auto& cert : builtin_roots())
    if (X509_STORE_add_cert(store, cert.get()) == 1) ++added;
  return added;
}

size_t builtin_root_count() { return builtin_roots().size(); }

}  // namespace zqh_common
