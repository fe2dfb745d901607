#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace zqh_common {

using Bytes = std::vector<uint8_t>;

// A growable receive buffer that frames are split off the front of. Consumed bytes are
// dropped lazily (the rest moves down only when room is needed), and the free space is
// handed to the reader without being cleared first.
class BytesMut {
 public:
  size_t size() const { return tail_ - head_; }
  bool empty() const { return size() == 0; }
  const uint8_t* data() const { return buf_.get() + head_; }
  uint8_t operator[](size_t i) const { return buf_[head_ + i]; }
  std::span<const uint8_t> view() const { return {data(), size()}; }
  size_t spare_capacity() const { return capacity_ - tail_; }

  // Drops the first `n` bytes.
  void advance(size_t n) {
    head_ += n;
    if (head_ == tail_) head_ = tail_ = 0;
  }

  // Removes and returns the first `n` bytes.
  Bytes split_to(size_t n) {
    Bytes out(data(), data() + n);
    advance(n);
    return out;
  }

  // Makes room for at least `n` more bytes after the content.
  void reserve(size_t n) {
    if (spare_capacity() >= n) return;
    if (head_ > 0) {
      std::memmove(buf_.get(), data(), size());
      tail_ -= head_;
      head_ = 0;
      if (spare_capacity() >= n) return;
    }
    size_t capacity = std::max(capacity_ * 2, tail_ + n);
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (tail_ > 0) std::memcpy(grown.get(), buf_.get(), tail_);
    buf_ = std::move(grown);
    capacity_ = capacity;
  }

  // The free space after the content (call reserve first); `commit` makes `n` bytes of it content.
  std::span<uint8_t> spare() { return {buf_.get() + tail_, spare_capacity()}; }
  void commit(size_t n) { tail_ += n; }

  void append(std::span<const uint8_t> bytes) {
    reserve(bytes.size());
    if (!bytes.empty()) std::memcpy(buf_.get() + tail_, bytes.data(), bytes.size());
    tail_ += bytes.size();
  }

 private:
  std::unique_ptr<uint8_t[]> buf_;
  size_t capacity_ = 0;
  size_t head_ = 0;
  size_t tail_ = 0;
};

}  // namespace zqh_common
