// The byte buffers that readers own. Every allocation of image/ goes through here, and none
// throws: a buffer that cannot be had is answered by the reader as its interface says (the
// factory makes no reader, or the walk ends there), never by an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "base/byte_view.h"

namespace quindle {

class OwnedBytes {
 public:
  // Holds at least `size` bytes afterwards, their contents undefined (uninitialised pages of a
  // large buffer cost no memory until written); false, holding nothing, when they cannot be
  // had. A buffer that is large enough already is kept as it is.
  [[nodiscard]] bool make_room(size_t size) {
    if (bytes_ && size <= size_) return true;
    bytes_.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    size_ = bytes_ ? size : 0;
    return bytes_ != nullptr;
  }

  [[nodiscard]] uint8_t* data() const { return bytes_.get(); }
  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] MutableByteView view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

}  // namespace quindle
