// The muxing libraries (libavformat, libavcodec, libavutil), opened on the first recording.
//
// They bring about a hundred more shared libraries with them (every codec and protocol the
// distribution built in), some 10 MiB of a process's resident memory from its start. Only a
// recording needs them, so a process that never records never maps them. Any thread may call
// `libav()`; the first call opens them, later calls return the same table.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <string>

namespace grabix {

// The functions the WebM writer calls, by their own names.
struct Libav {
  decltype(&::avformat_alloc_output_context2) avformat_alloc_output_context2;
  decltype(&::avformat_new_stream) avformat_new_stream;
  decltype(&::avformat_write_header) avformat_write_header;
  decltype(&::av_write_frame) av_write_frame;
  decltype(&::av_write_trailer) av_write_trailer;
  decltype(&::avformat_free_context) avformat_free_context;
  decltype(&::avio_alloc_context) avio_alloc_context;
  decltype(&::avio_context_free) avio_context_free;
  decltype(&::avio_flush) avio_flush;
  decltype(&::av_packet_alloc) av_packet_alloc;
  decltype(&::av_packet_free) av_packet_free;
  decltype(&::av_malloc) av_malloc;
  decltype(&::av_mallocz) av_mallocz;
  decltype(&::av_free) av_free;
  decltype(&::av_freep) av_freep;
};

// The table, or nullptr when a library or a function could not be loaded (`why` says which,
// when given). The libraries stay loaded until the process ends.
const Libav* libav(std::string* why = nullptr);

}  // namespace grabix
