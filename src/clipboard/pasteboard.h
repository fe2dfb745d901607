#pragma once

// The local clipboard as the clipboard synchronisation sees it: entries of a few kinds read and
// written as one list. On this platform a `Pasteboard` is the X11 `CLIPBOARD` selection of one
// display: reads convert its targets through a connection of the handle's own (each with a
// time-out, an owner that does not answer makes the read `Occupied`), writes go through the one
// selection owner that the process keeps per display. A handle is used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/clipboard/src/platform/unix/x11/selection.h"

namespace vantor::clipboard {

using Bytes = std::vector<uint8_t>;

// The program's private target, added to everything it writes: one byte, 1 when the controlled
// side wrote the clipboard, 2 when the controlling side did.
inline constexpr const char* kOwnerMarkerType = "org.vantor.clipboard-owner";

enum class EntryKind { Text, Html, Rtf, ImageRgba, ImagePng, ImageSvg, FileUrls, Special };

struct Entry {
  EntryKind kind = EntryKind::Text;
  std::string text;                 // Text, Html, Rtf, ImageSvg
  Bytes data;                       // ImageRgba (pixels), ImagePng, Special
  int32_t width = 0, height = 0;    // ImageRgba
  std::string special_name;         // Special: the target name
  std::vector<std::string> files;   // FileUrls: the path part of every file URL

  static Entry of_text(EntryKind kind, std::string text);
  static Entry special(std::string name, Bytes data);
  static Entry rgba(Bytes pixels, int32_t width, int32_t height);
  static Entry png(Bytes data);
  bool operator==(const Entry&) const = default;
};

// What a read asks for: a kind, and for Special the target name.
struct Want {
  EntryKind kind;
  std::string special_name;
};

enum class ReadStatus { Ok, Occupied, Failed };
struct ReadOutcome {
  ReadStatus status = ReadStatus::Ok;
  std::string error;
  std::vector<Entry> entries;  // Ok: in the order asked, absent kinds left out
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  virtual ReadOutcome read(const std::vector<Want>& wants) = 0;
  // Replaces the clipboard's contents with `entries`; an error text when it cannot.
  virtual std::optional<std::string> write(const std::vector<Entry>& entries) = 0;
};

// A handle to the clipboard of `display` (empty: $DISPLAY); nullptr and `error` when the display
// cannot be reached. `timeout` bounds each conversion of a read.
std::shared_ptr<Pasteboard> open_pasteboard(const std::string& display, std::string& error,
                                            std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

// The process's selection owner of `display` (empty: $DISPLAY), shared by every writer of the
// clipboard there (the file clipboard offers its lazily made file lists through it too).
std::shared_ptr<::clipboard::platform::unix::x11::SelectionOwner> selection_owner(const std::string& display,
                                                                                std::string& error);

// The X11 targets under which an entry kind is offered and read, the preferred one first.
const std::vector<std::string>& targets_of(EntryKind kind);

// Whether other programs give `name` a meaning of its own: a target of a standard entry kind, a
// plain text or file list form we do not offer ourselves, or one of the selection protocol's
// own targets. A special entry must not be offered under such a name.
bool is_standard_target(std::string_view name);

// `text/uri-list` lines to paths: the path part of each "file:" URL, percent-decoded.
std::vector<std::string> paths_of_uri_list(const std::string& list);

}  // namespace vantor::clipboard
