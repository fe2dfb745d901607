#pragma once

// The X11 `CLIPBOARD` selection, in three pieces that each hold their own server connection
// (XCB, so that a failed request is a reply of its own and never a process-wide error handler):
//
// - `SelectionOwner` runs one thread that owns `CLIPBOARD` for our writes and answers every
//   requestor: TARGETS, TIMESTAMP and the offered targets, large data by INCR. An offer is
//   either fixed bytes or a provider that makes the bytes when a requestor first asks (called
//   on the owner thread; it must not wait for the owner, for example by writing the clipboard).
// - `SelectionReader` converts targets of the current owner into bytes, each conversion with a
//   time-out: an owner that does not answer in time makes the read `Occupied`.
// - `SelectionWatcher` blocks on XFixes selection-owner events and reports every change of
//   owner (also our own takes), until its stop descriptor becomes readable.
//
// All three are thread-safe; reads are serialised inside the reader.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clipboard::platform::unix::x11 {

using Bytes = std::vector<uint8_t>;
// Makes the bytes of a lazily offered target; nothing refuses the request.
using Provider = std::function<std::optional<Bytes>()>;

struct Offer {
  std::string target;                  // the target (atom) name, e.g. "UTF8_STRING"
  std::shared_ptr<const Bytes> data;   // fixed bytes, or
  Provider provider;                   // bytes made when first asked during this ownership

  static Offer bytes(std::string target, Bytes data);
  // Several targets may share one buffer (aliases of one format).
  static Offer shared(std::string target, std::shared_ptr<const Bytes> data);
  static Offer lazy(std::string target, Provider provider);
};

class SelectionOwner {
 public:
  // Connects to `display` (empty: $DISPLAY) and starts the owner thread; nullptr and `error`
  // when the server cannot be reached.
  static std::unique_ptr<SelectionOwner> open(const std::string& display, std::string& error);
  ~SelectionOwner();  // ends the thread; the server gives the selection up with the connection
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  // Replaces what we offer and takes `CLIPBOARD`. Waits until the server confirms the take
  // (at most 2 s); false and `error` otherwise.
  bool offer(std::vector<Offer> offers, std::string& error);
  // Whether we still own `CLIPBOARD` (another client's take ends it).
  bool owns() const { return owned_.load(); }
  // False once the connection to the server broke (the server went away); offers fail then.
  bool connected() const;

  struct Impl;

 private:
  explicit SelectionOwner(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::atomic<bool>& owned_;
};

enum class ReadStatus { Ok, Occupied, Failed };

struct ReadResult {
  ReadStatus status = ReadStatus::Ok;
  std::string error;  // Occupied, Failed
  // Ok: the bytes of every asked target that the owner offered and converted; a target the
  // owner lacks or refuses is absent.
  std::map<std::string, Bytes> data;
};

class SelectionReader {
 public:
  static std::unique_ptr<SelectionReader> open(const std::string& display, std::string& error);
  ~SelectionReader();
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;

  // Asks the owner for its TARGETS, then converts each of `targets` it offers. No owner gives
  // Ok with nothing. `timeout` bounds each conversion and each INCR step; one that runs out
  // makes the whole read Occupied. The whole read, however the owner paces its pieces, ends
  // after 20 times `timeout` as Failed. Data above `max_bytes` in all is Failed. A read during
  // which another client took the selection is made again (up to three times).
  ReadResult read(const std::vector<std::string>& targets, std::chrono::milliseconds timeout,
                  size_t max_bytes = size_t{256} << 20);

  // The target names the owner offers (Occupied/Failed as `read`).
  ReadResult targets(std::chrono::milliseconds timeout, std::vector<std::string>& names);

  struct Impl;

 private:
  explicit SelectionReader(std::unique_ptr<Impl> impl);
  ReadResult read_once(const std::vector<std::string>& targets, std::chrono::milliseconds timeout, size_t max_bytes);
  std::unique_ptr<Impl> impl_;
  std::mutex mutex_;
};

class SelectionWatcher {
 public:
  static std::unique_ptr<SelectionWatcher> open(const std::string& display, std::string& error);
  ~SelectionWatcher();
  SelectionWatcher(const SelectionWatcher&) = delete;
  SelectionWatcher& operator=(const SelectionWatcher&) = delete;

  // Calls `changed` for every change of the `CLIPBOARD` owner until `stop_fd` is readable
  // (or closed at its other end), then returns true; false with `error` when the connection
  // breaks. Runs on the caller's thread.
  bool run(int stop_fd, const std::function<void()>& changed, std::string& error);

  struct Impl;

 private:
  explicit SelectionWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace clipboard::platform::unix::x11
