// The format registry: one row per image format, from which the extension table, the
// detection from content and the factory all come. A new format is one row in formats.cpp
// and its reader file; nothing outside image/ names a format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "base/message_sink.h"
#include "image/image.h"

namespace quindle {

// Makes the reader of one format over the caller's buffer, or nullptr (no memory, a failed
// conversion).
using ReaderMaker = std::unique_ptr<CImage> (*)(uint8_t* buffer, uint32_t size, MessageSink& sink);

// The maker of a reader built straight over the buffer: none when it, or a buffer of its own,
// cannot be had.
template <typename Reader>
std::unique_ptr<CImage> make_reader(uint8_t* buffer, uint32_t size, MessageSink& sink) {
  std::unique_ptr<CImage> reader(new (std::nothrow) Reader(buffer, size, sink));
  if (reader && !reader->has_buffers()) reader.reset();
  return reader;
}

// How a format is known from its content: `length` bytes at `offset` in a buffer of at least
// `min_size` bytes. Detection tries the signatures by `rank`, 1 first, and the first that holds
// decides; a rank of 0 means the format is never detected.
struct Signature {
  int rank = 0;
  uint32_t offset = 0;
  const char* bytes = nullptr;  // not terminated: it may hold NULs
  uint32_t length = 0;
  uint32_t min_size = 0;
};

// `bytes` (a literal, its terminator left out) at `offset`, in a buffer of at least `min_size`.
template <size_t N>
constexpr Signature signature(int rank, uint32_t offset, const char (&bytes)[N],
                              uint32_t min_size = 0) {
  return {rank, offset, bytes, static_cast<uint32_t>(N - 1), min_size};
}
inline constexpr Signature NOT_DETECTED{};

// What a format's reader and the driver need to know beyond its bytes.
inline constexpr uint8_t FORMAT_WRITES_BUFFER = 0x01;  // the reader (or its conversion) writes
                                                       // into the caller's buffer
inline constexpr uint8_t FORMAT_ARCHIVE = 0x02;  // no reader: the driver opens it and walks its
                                                 // members, each an image of its own

struct ImageFormat {
  ImageType type = IMAGE_UNKNOWN;   // the format's slot in extension_table
  const char* extension = nullptr;  // dot included, upper case
  Signature signature;
  ReaderMaker make = nullptr;  // nullptr: the factory makes no reader
  uint8_t traits = 0;

  [[nodiscard]] constexpr bool writes_buffer() const {
    return (traits & FORMAT_WRITES_BUFFER) != 0;
  }
  [[nodiscard]] constexpr bool archive() const { return (traits & FORMAT_ARCHIVE) != 0; }
};

// Every row, in slot order: row i is the format of type code i + 1.
[[nodiscard]] std::span<const ImageFormat> image_formats();

// The row of a type code, or nullptr (unknown, negative or outside the table).
[[nodiscard]] const ImageFormat* image_format(ImageType type);

// The row of the reader that the factory picks for `type` over this buffer: a negative type is
// detected from the content. nullptr when the type is unknown.
[[nodiscard]] const ImageFormat* resolve_format(ImageType type, const uint8_t* buffer,
                                                uint32_t size);

// A digest of everything the rows say (codes, extensions, signatures, traits, which have a
// reader): stored results of one set of formats are not taken for another's.
[[nodiscard]] uint32_t image_formats_digest();

// Whether a file with this extension (dot included) is an archive: the prefix rule of
// extension_match against every archive row, so "." and ".z" are archives too.
[[nodiscard]] bool archive_extension(const char* extension);

}  // namespace quindle
