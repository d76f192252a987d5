// The image reader interface, the image type codes and the extension table.
//
// One reader object per image buffer hands out the files stored in the image one after the
// other. The buffer belongs to the caller and must outlive the reader; readers point into it
// and never copy the image (the T64 reader and the G64 conversion write into it).
// Each format's byte map is the banner at the top of its header. Nothing in image/ throws:
// the buffers a reader owns come from OwnedBytes (image/owned_bytes.h), and a reader that
// cannot have one says so through has_buffers().
#pragma once

#include <cstdint>

#include "base/message_sink.h"

namespace quindle {

// Type codes are the slot numbers of the extensions in extension_table, each the row of its
// format in the registry (image/formats.h). A negative code asks the factory to detect the type
// from the content.
using ImageType = int;
inline constexpr ImageType IMAGE_UNKNOWN = 0;
inline constexpr ImageType IMAGE_D64 = 1;
inline constexpr ImageType IMAGE_T64 = 2;
inline constexpr ImageType IMAGE_PRG = 3;
inline constexpr ImageType IMAGE_P00 = 4;
inline constexpr ImageType IMAGE_CRT = 5;
inline constexpr ImageType IMAGE_G64 = 6;
inline constexpr ImageType IMAGE_TAP = 7;
inline constexpr ImageType IMAGE_ZIP = 8;
inline constexpr ImageType IMAGE_DETECT = -1;

// error_flags bits. The driver only asks whether any bit is set; the bits tell causes apart.
inline constexpr uint32_t ERR_NO_FILE = 0x020;  // D64: the first file's size is 0
inline constexpr uint32_t ERR_SIZE = 0x040;     // D64 chain longer than the image; T64 size check
inline constexpr uint32_t ERR_BAD_LINK =
    0x080;  // D64 bad track/sector or link into BAM/DIR; T64 length
inline constexpr uint32_t ERR_OUTSIDE =
    0x100;  // D64 sector outside the image; T64 file past the tape
inline constexpr uint32_t ERR_TRUNCATED = 0x200;  // D64 read met a bad link or grew past the image
inline constexpr uint32_t ERR_DIRECTORY_CORRUPT =
    0x400;  // D64 directory walk took more than 144 steps

class CImage {
 public:
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;
  virtual ~CImage() = default;

  // Positions the reader on the first file and sets next_file_size for it.
  virtual void first_file() = 0;
  // The bytes of the next file (valid until the next call or the reader's deletion) and their
  // count in `length`, or nullptr at the end of the enumeration.
  [[nodiscard]] virtual const uint8_t* next_file(uint32_t& length) = 0;

  // False when a buffer the reader needs of its own could not be had: it then yields nothing,
  // and the factory hands out no such reader.
  [[nodiscard]] bool has_buffers() const { return has_buffers_; }

  uint8_t* image_data = nullptr;       // first byte of the caller's buffer
  const uint8_t* image_end = nullptr;  // one past its last byte
  uint32_t image_size = 0;
  uint32_t next_file_size = 0;           // 0: no further file
  const uint8_t* image_label = nullptr;  // the image's own name inside the buffer, not terminated
  uint32_t error_flags = 0;              // accumulated, never cleared by a reader

 protected:
  // Binds the reader to the caller's buffer (image_data, image_size, image_end); every message
  // of the reader goes to `sink`.
  CImage(uint8_t* buffer, uint32_t size, MessageSink& sink)
      : image_data(buffer), image_end(buffer + size), image_size(size), sink_(sink) {}

  MessageSink& sink_;
  bool has_buffers_ = true;
};

// "????", then the extension of every format in slot order (".D64", ".T64", ".PRG", ".P00",
// ".CRT", ".G64", ".TAP", ".ZIP"), then "" (the end). Made from the format registry
// (image/formats.h).
extern const char* const* const extension_table;

// Case-insensitive prefix match in both directions: the shorter text's length when it is a
// prefix of the longer one, 0 otherwise (an empty text never matches).
[[nodiscard]] int extension_match(const char* extension, const char* entry);
// The first slot from 1 on whose text matches `extension` (dot included), or 0.
[[nodiscard]] ImageType find_extension(const char* extension, const char* const table[]);
// Guesses the type of a buffer from its content by the registry's signatures: 0 to 7, never
// G64 or ZIP.
[[nodiscard]] ImageType detect_image_type(const uint8_t* buffer, uint32_t size);

}  // namespace quindle
