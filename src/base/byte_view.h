// Non-owning views over image and archive bytes. Every reader goes through these, so every
// access is range-checked and multi-byte integers are assembled little-endian, byte by byte,
// whatever the host's byte order and alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quindle {

class ByteView {
 public:
  constexpr ByteView() = default;
  constexpr ByteView(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  constexpr const uint8_t* data() const { return data_; }
  constexpr size_t size() const { return size_; }

  // True when [off, off + len) lies inside the view; written so that it cannot overflow.
  constexpr bool has(size_t off, size_t len) const { return off <= size_ && len <= size_ - off; }

  // The bytes [off, off + len) as a view of their own, or none when they do not all lie inside.
  constexpr std::optional<ByteView> slice(size_t off, size_t len) const {
    if (!has(off, len)) return std::nullopt;
    return ByteView(data_ + off, len);
  }

  // Out-of-range reads give 0; callers test has() wherever the outcome depends on it.
  constexpr uint8_t u8(size_t off) const { return has(off, 1) ? data_[off] : 0; }
  constexpr uint16_t le16(size_t off) const {
    if (!has(off, 2)) return 0;
    return static_cast<uint16_t>(uint16_t(data_[off]) | uint16_t(data_[off + 1]) << 8);
  }
  constexpr uint32_t le32(size_t off) const {
    if (!has(off, 4)) return 0;
    return uint32_t(data_[off]) | uint32_t(data_[off + 1]) << 8 | uint32_t(data_[off + 2]) << 16 |
           uint32_t(data_[off + 3]) << 24;
  }
  // True when the view holds `len` bytes at `off` equal to `text` (no terminator compared).
  bool starts_with_at(size_t off, const char* text, size_t len) const;

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The mutable variant, for the buffers that readers write into (the T64 reader's image, the
// G64 conversion's output, the D64 reader's file buffer).
class MutableByteView : public ByteView {
 public:
  constexpr MutableByteView() = default;
  constexpr MutableByteView(uint8_t* data, size_t size) : ByteView(data, size), mdata_(data) {}

  constexpr uint8_t* mutable_data() const { return mdata_; }
  // Writes only when `off` lies inside the view; returns whether it wrote.
  constexpr bool put8(size_t off, uint8_t value) const {
    if (!has(off, 1)) return false;
    mdata_[off] = value;
    return true;
  }
  // Copies all of `bytes` to `off`, only when they fit there; returns whether it wrote.
  bool copy_in(size_t off, ByteView bytes) const;

 private:
  uint8_t* mdata_ = nullptr;
};

}  // namespace quindle
