#include "libs/grabix/src/common/libav.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <type_traits>

namespace grabix {

namespace {

struct Loaded {
  Libav table{};
  std::string error;
};

// Opens a library by the major version the headers were written for: another major version is
// another ABI. Null, with the reason in `error`, when it cannot be opened.
void* open_library(const char* name, int major, std::string& error) {
  const std::string soname = fmt::format("lib{}.so.{}", name, major);
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    error = fmt::format("cannot load {}: {}", soname, why ? why : "unknown error");
  }
  return handle;
}

Loaded load() {
  Loaded loaded;
  void* const avutil = open_library("avutil", LIBAVUTIL_VERSION_MAJOR, loaded.error);
  void* const avcodec = avutil ? open_library("avcodec", LIBAVCODEC_VERSION_MAJOR, loaded.error) : nullptr;
  void* const avformat = avcodec ? open_library("avformat", LIBAVFORMAT_VERSION_MAJOR, loaded.error) : nullptr;
  if (!avformat) return loaded;
  auto bind = [&](auto& slot, void* handle, const char* symbol) {
    if (!loaded.error.empty()) return;
    void* address = ::dlsym(handle, symbol);
    if (!address) {
      loaded.error = fmt::format("cannot find {} in the muxing libraries", symbol);
      return;
    }
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
  };
  Libav& t = loaded.table;
#define VANTOR_BIND(handle, name) bind(t.name, handle, #name)
  VANTOR_BIND(avformat, avformat_alloc_output_context2);
  VANTOR_BIND(avformat, avformat_new_stream);
  VANTOR_BIND(avformat, avformat_write_header);
  VANTOR_BIND(avformat, av_write_frame);
  VANTOR_BIND(avformat, av_write_trailer);
  VANTOR_BIND(avformat, avformat_free_context);
  VANTOR_BIND(avformat, avio_alloc_context);
  VANTOR_BIND(avformat, avio_context_free);
  VANTOR_BIND(avformat, avio_flush);
  VANTOR_BIND(avcodec, av_packet_alloc);
  VANTOR_BIND(avcodec, av_packet_free);
  VANTOR_BIND(avutil, av_malloc);
  VANTOR_BIND(avutil, av_mallocz);
  VANTOR_BIND(avutil, av_free);
  VANTOR_BIND(avutil, av_freep);
#undef VANTOR_BIND
  return loaded;
}

}  // namespace

const Libav* libav(std::string* why) {
  static const Loaded loaded = load();
  if (!loaded.error.empty()) {
    if (why) *why = loaded.error;
    return nullptr;
  }
  return &loaded.table;
}

}  // namespace grabix
