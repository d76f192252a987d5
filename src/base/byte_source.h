// Where archive bytes come from: a file read at explicit offsets, or bytes already in memory.
// Reads never share a position, so two archives (or two threads) can read side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Reads a source from an offset on, byte by byte, a block at a time underneath: a file read as
// a stream (the datfile, the have file) holds one block in memory whatever its size. The end
// counts as reached once a read has run into it (the end of the source, or a read error), and
// stays so until seek().
class SourceReader {
 public:
  static constexpr size_t BLOCK = size_t{64} * 1024;

  explicit SourceReader(const ByteSource& source, uint64_t offset = 0)
      : source_(source), block_(BLOCK), position_(offset) {}

  // The next byte, or -1 at the end.
  int get() {
    if (begin_ == end_ && !fill()) return -1;
    ++position_;
    return block_[begin_++];
  }
  // The byte get() gives next, without taking it; -1 at the end.
  int peek() {
    if (begin_ == end_ && !fill()) return -1;
    return block_[begin_];
  }
  // The offset of the byte get() gives next.
  [[nodiscard]] uint64_t position() const { return position_; }
  // Goes on from `offset`.
  void seek(uint64_t offset);

 private:
  bool fill();

  const ByteSource& source_;
  std::vector<uint8_t> block_;
  uint64_t position_;  // of block_[begin_]
  size_t begin_ = 0;   // the unread part of block_
  size_t end_ = 0;
  bool ended_ = false;
};

}  // namespace quindle
