#include "src/clipboard/pasteboard.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "src/server/video_service/screenshot.h"

namespace vantor::clipboard {

namespace x11 = ::clipboard::platform::unix::x11;

Entry Entry::of_text(EntryKind kind, std::string text) {
  Entry e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}
Entry Entry::special(std::string name, Bytes data) {
  Entry e;
  e.kind = EntryKind::Special;
  e.special_name = std::move(name);
  e.data = std::move(data);
  return e;
}
Entry Entry::rgba(Bytes pixels, int32_t width, int32_t height) {
  Entry e;
  e.kind = EntryKind::ImageRgba;
  e.data = std::move(pixels);
  e.width = width;
  e.height = height;
  return e;
}
Entry Entry::png(Bytes data) {
  Entry e;
  e.kind = EntryKind::ImagePng;
  e.data = std::move(data);
  return e;
}

const std::vector<std::string>& targets_of(EntryKind kind) {
  // Never destroyed: the clipboard threads may still read them while the process exits.
  using Targets = std::vector<std::string>;
  static const Targets& text = *new Targets{"UTF8_STRING", "text/plain;charset=utf-8"};
  static const Targets& html = *new Targets{"text/html"};
  static const Targets& rtf = *new Targets{"text/rtf"};
  static const Targets& png = *new Targets{"image/png"};
  static const Targets& svg = *new Targets{"image/svg+xml"};
  static const Targets& files = *new Targets{"text/uri-list"};
  static const Targets& none = *new Targets;
  switch (kind) {
    case EntryKind::Text:
      return text;
    case EntryKind::Html:
      return html;
    case EntryKind::Rtf:
      return rtf;
    case EntryKind::ImagePng:
    case EntryKind::ImageRgba:  // offered as PNG; there is no raw image target to read
      return png;
    case EntryKind::ImageSvg:
      return svg;
    case EntryKind::FileUrls:
      return files;
    case EntryKind::Special:
      return none;
  }
  return none;
}

bool is_standard_target(std::string_view name) {
  for (EntryKind kind : {EntryKind::Text, EntryKind::Html, EntryKind::Rtf, EntryKind::ImagePng, EntryKind::ImageSvg,
                         EntryKind::FileUrls}) {
    const auto& targets = targets_of(kind);
    if (std::find(targets.begin(), targets.end(), name) != targets.end()) return true;
  }
  static constexpr std::string_view kOthers[] = {
      "STRING", "TEXT", "COMPOUND_TEXT", "text/plain", "x-special/gnome-copied-files",
      "TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE"};
  return std::find(std::begin(kOthers), std::end(kOthers), name) != std::end(kOthers);
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

class X11Pasteboard final : public Pasteboard {
 public:
  X11Pasteboard(std::string display, std::unique_ptr<x11::SelectionReader> reader,
                std::shared_ptr<x11::SelectionOwner> owner, std::chrono::milliseconds timeout)
      : display_(std::move(display)), reader_(std::move(reader)), owner_(std::move(owner)), timeout_(timeout) {}

  ReadOutcome read(const std::vector<Want>& wants) override {
    std::vector<std::string> targets;
    for (const auto& w : wants) {
      if (w.kind == EntryKind::Special) {
        targets.push_back(w.special_name);
      } else if (w.kind != EntryKind::ImageRgba) {
        for (const auto& t : targets_of(w.kind)) targets.push_back(t);
      }
    }
    auto got = reader_->read(targets, timeout_);
    ReadOutcome out;
    if (got.status != x11::ReadStatus::Ok) {
      out.status = got.status == x11::ReadStatus::Occupied ? ReadStatus::Occupied : ReadStatus::Failed;
      out.error = got.error;
      return out;
    }
    for (const auto& w : wants) {
      if (w.kind == EntryKind::Special) {
        auto found = got.data.find(w.special_name);
        if (found != got.data.end()) out.entries.push_back(Entry::special(w.special_name, found->second));
        continue;
      }
      if (w.kind == EntryKind::ImageRgba) continue;
      for (const auto& t : targets_of(w.kind)) {
        auto found = got.data.find(t);
        if (found == got.data.end()) continue;
        Entry e;
        e.kind = w.kind;
        if (w.kind == EntryKind::ImagePng) {
          e.data = found->second;
        } else if (w.kind == EntryKind::FileUrls) {
          e.files = paths_of_uri_list(as_string(found->second));
        } else {
          e.text = as_string(found->second);
        }
        out.entries.push_back(std::move(e));
        break;
      }
    }
    return out;
  }

  std::optional<std::string> write(const std::vector<Entry>& entries) override {
    std::vector<x11::Offer> offers;
    std::vector<std::string> offered;
    std::optional<std::string> image_error;
    auto add = [&](const std::vector<std::string>& targets, std::shared_ptr<const Bytes> data) {
      for (const auto& t : targets) {
        if (std::find(offered.begin(), offered.end(), t) != offered.end()) continue;  // the first entry wins
        offered.push_back(t);
        offers.push_back(x11::Offer::shared(t, data));
      }
    };
    for (const auto& e : entries) {
      switch (e.kind) {
        case EntryKind::Text:
        case EntryKind::Html:
        case EntryKind::Rtf:
        case EntryKind::ImageSvg:
          add(targets_of(e.kind), std::make_shared<const Bytes>(as_bytes(e.text)));
          break;
        case EntryKind::ImagePng:
          add(targets_of(e.kind), std::make_shared<const Bytes>(e.data));
          break;
        case EntryKind::ImageRgba: {
          auto png = server::encode_png(server::RgbaPicture{e.data, e.width, e.height});
          if (png.error) {  // the image alone is left out
            image_error = "cannot encode the image as PNG: " + *png.error;
            break;
          }
          add(targets_of(e.kind), std::make_shared<const Bytes>(std::move(png.data)));
          break;
        }
        case EntryKind::FileUrls: {
          std::string list;
          for (const auto& f : e.files) list += "file://" + f + "\r\n";
          add(targets_of(e.kind), std::make_shared<const Bytes>(as_bytes(list)));
          break;
        }
        case EntryKind::Special:
          if (!e.special_name.empty()) add({e.special_name}, std::make_shared<const Bytes>(e.data));
          break;
      }
    }
    // With nothing left to offer but our owner marker, the clipboard stays as it was.
    const bool only_marker =
        std::all_of(offered.begin(), offered.end(), [](const std::string& t) { return t == kOwnerMarkerType; });
    if (image_error && only_marker) return image_error;
    std::string error;
    if (!owner_->offer(std::move(offers), error)) return error;
    return std::nullopt;
  }

 private:
  std::string display_;
  std::unique_ptr<x11::SelectionReader> reader_;
  std::shared_ptr<x11::SelectionOwner> owner_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::vector<std::string> paths_of_uri_list(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string_view line(list.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.substr(0, 5) != "file:") continue;
    line.remove_prefix(5);
    // "file:///p" and "file://host/p" carry the path after the authority; "file:/p" has none.
    if (line.substr(0, 2) == "//") {
      line.remove_prefix(2);
      size_t slash = line.find('/');
      if (slash == std::string_view::npos) continue;
      line.remove_prefix(slash);
    }
    out.push_back(percent_decode(line));
  }
  return out;
}

std::shared_ptr<x11::SelectionOwner> selection_owner(const std::string& display, std::string& error) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<x11::SelectionOwner>>* owners =
      new std::map<std::string, std::shared_ptr<x11::SelectionOwner>>();  // lives to the process end
  std::lock_guard lock(mutex);
  auto& slot = (*owners)[display];
  // A display name may come back as a new server (tests start and stop theirs).
  if (!slot || !slot->connected()) slot = x11::SelectionOwner::open(display, error);
  return slot;
}

std::shared_ptr<Pasteboard> open_pasteboard(const std::string& display, std::string& error,
                                            std::chrono::milliseconds timeout) {
  auto reader = x11::SelectionReader::open(display, error);
  if (!reader) return nullptr;
  auto owner = selection_owner(display, error);
  if (!owner) return nullptr;
  return std::make_shared<X11Pasteboard>(display, std::move(reader), std::move(owner), timeout);
}

}  // namespace vantor::clipboard
