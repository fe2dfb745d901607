#pragma once

// The dedicated runtime for WebRTC I/O: one io_context run by two threads named
// "webrtc-io", built on first use. Nothing when building it failed (logged once, never
// retried).

#include <boost/asio/io_context.hpp>

namespace zqh_common::config {

boost::asio::io_context* webrtc_io_runtime();

}  // namespace zqh_common::config
