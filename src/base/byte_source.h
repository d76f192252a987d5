// Where archive bytes come from: a file read at explicit offsets, or bytes already in memory.
// Reads never share a position, so two archives (or two threads) can read side by side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_view.h"

namespace quindle {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // The length in bytes, or a negative value when it cannot be told.
  [[nodiscard]] virtual int64_t size() const = 0;
  // Copies up to `n` bytes from `offset` on into `buffer` and returns how many it copied: fewer
  // at the end of the source, 0 past it or after a read error. Writes nothing else of `buffer`.
  [[nodiscard]] virtual size_t read_at(uint64_t offset, uint8_t* buffer, size_t n) const = 0;
};

// Bytes held by the caller, who keeps them alive and unchanged for the source's life.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(ByteView bytes) : bytes_(bytes) {}
  [[nodiscard]] int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  [[nodiscard]] size_t read_at(uint64_t offset, uint8_t* buffer, size_t n) const override;

 private:
  ByteView bytes_;
};

}  // namespace quindle
