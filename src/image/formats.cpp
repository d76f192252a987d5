#include "image/formats.h"

#include <array>
#include <cstring>

#include "base/byte_view.h"
#include "image/crt.h"
#include "image/d64.h"
#include "image/g64.h"
#include "image/p00.h"
#include "image/prg.h"
#include "image/t64.h"

namespace quindle {

namespace {

// Row i is the format of type code i + 1, and its extension fills slot i + 1 of the table.
//
// The signature ranks fix the order detection tries them in, and the order decides: "C64"
// begins the cartridge, P00 and raw tape signatures too, so the T64 test comes after them; a
// program's load address 0x0801 wins over D64 link bytes anywhere in the buffer, which are
// tested last. A D64's track 18 sector 0 links to track 18 sector 1 (bytes 91392 and 91393).
// G64 and ZIP are never detected.
constexpr ImageFormat FORMATS[] = {
    {IMAGE_D64, ".D64", signature(6, 91392, "\x12\x01", 91802), &make_reader<CImageD64>},
    {IMAGE_T64, ".T64", signature(5, 0, "C64"), &make_reader<CImageT64>, FORMAT_WRITES_BUFFER},
    {IMAGE_PRG, ".PRG", signature(1, 0, "\x01\x08"), &make_reader<CImagePRG>},
    {IMAGE_P00, ".P00", signature(3, 0, "C64File"), &make_reader<CImageP00>},
    {IMAGE_CRT, ".CRT", signature(2, 0, "C64 CARTRIDGE"), &make_reader<CImageCRT>},
    {IMAGE_G64, ".G64", NOT_DETECTED, &make_g64_reader, FORMAT_WRITES_BUFFER},
    // A raw tape is read whole, like a program file.
    {IMAGE_TAP, ".TAP", signature(4, 0, "C64-TAPE-RAW"), &make_reader<CImagePRG>},
    {IMAGE_ZIP, ".ZIP", NOT_DETECTED, nullptr, FORMAT_ARCHIVE},
};
constexpr size_t FORMAT_COUNT = std::size(FORMATS);

constexpr bool slots_follow_type_codes() {
  for (size_t i = 0; i < FORMAT_COUNT; ++i) {
    if (FORMATS[i].type != static_cast<ImageType>(i + 1)) return false;
  }
  return true;
}
static_assert(slots_follow_type_codes(), "row i must hold the format of type code i + 1");

constexpr bool archives_have_no_reader() {
  for (const ImageFormat& format : FORMATS) {
    if (format.archive() && (format.make != nullptr || format.signature.rank != 0)) return false;
  }
  return true;
}
static_assert(archives_have_no_reader(), "an archive is opened by the driver, never detected");

// Exactly one row for each rank from 1 to the number of rows with a signature.
constexpr bool ranks_run_from_one() {
  size_t ranked = 0;
  for (const ImageFormat& format : FORMATS) {
    if (format.signature.rank < 0) return false;
    if (format.signature.rank > 0) ++ranked;
  }
  for (size_t rank = 1; rank <= ranked; ++rank) {
    size_t holders = 0;
    for (const ImageFormat& format : FORMATS) {
      if (static_cast<size_t>(format.signature.rank) == rank) ++holders;
    }
    if (holders != 1) return false;
  }
  return true;
}
static_assert(ranks_run_from_one(), "signature ranks must run 1, 2, 3 ... without a gap or twin");

// The rows with a signature, by rank; nullptr after the last.
constexpr std::array<const ImageFormat*, FORMAT_COUNT> detection_order() {
  std::array<const ImageFormat*, FORMAT_COUNT> order{};
  for (const ImageFormat& format : FORMATS) {
    if (format.signature.rank > 0) order[static_cast<size_t>(format.signature.rank) - 1] = &format;
  }
  return order;
}
constexpr std::array<const ImageFormat*, FORMAT_COUNT> DETECTION_ORDER = detection_order();

// "????" in slot 0 (lookups start at slot 1), the rows' extensions, then "" to end it.
constexpr std::array<const char*, FORMAT_COUNT + 2> extension_texts() {
  std::array<const char*, FORMAT_COUNT + 2> texts{};
  texts[0] = "????";
  for (size_t i = 0; i < FORMAT_COUNT; ++i) texts[i + 1] = FORMATS[i].extension;
  texts[FORMAT_COUNT + 1] = "";
  return texts;
}
constexpr std::array<const char*, FORMAT_COUNT + 2> EXTENSION_TEXTS = extension_texts();

// FNV-1a, byte by byte, over every field of every row.
class Digest {
 public:
  void add(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
      hash_ = (hash_ ^ ((value >> shift) & 0xFF)) * 16777619u;
    }
  }
  void add(const char* bytes, size_t length) {
    add(static_cast<uint32_t>(length));
    for (size_t i = 0; i < length; ++i) add(static_cast<uint8_t>(bytes[i]));
  }
  [[nodiscard]] uint32_t value() const { return hash_; }

 private:
  uint32_t hash_ = 2166136261u;
};

[[nodiscard]] bool holds(const Signature& signature, ByteView bytes) {
  return bytes.size() >= signature.min_size &&
         bytes.starts_with_at(signature.offset, signature.bytes, signature.length);
}

}  // namespace

constinit const char* const* const extension_table = EXTENSION_TEXTS.data();

std::span<const ImageFormat> image_formats() {
  return FORMATS;
}

const ImageFormat* image_format(ImageType type) {
  if (type <= IMAGE_UNKNOWN || static_cast<size_t>(type) > FORMAT_COUNT) return nullptr;
  return &FORMATS[type - 1];
}

ImageType detect_image_type(const uint8_t* buffer, uint32_t size) {
  const ByteView bytes(buffer, size);
  for (const ImageFormat* format : DETECTION_ORDER) {
    if (format == nullptr) break;
    if (holds(format->signature, bytes)) return format->type;
  }
  return IMAGE_UNKNOWN;
}

const ImageFormat* resolve_format(ImageType type, const uint8_t* buffer, uint32_t size) {
  return image_format(type < 0 ? detect_image_type(buffer, size) : type);
}

uint32_t image_formats_digest() {
  Digest digest;
  for (const ImageFormat& format : FORMATS) {
    digest.add(static_cast<uint32_t>(format.type));
    digest.add(format.extension, std::strlen(format.extension));
    const Signature& signature = format.signature;
    digest.add(static_cast<uint32_t>(signature.rank));
    digest.add(signature.offset);
    digest.add(signature.bytes, signature.bytes != nullptr ? signature.length : 0);
    digest.add(signature.min_size);
    digest.add(format.traits);
    digest.add(format.make != nullptr ? 1 : 0);
  }
  return digest.value();
}

bool archive_extension(const char* extension) {
  for (const ImageFormat& format : FORMATS) {
    if (format.archive() && extension_match(extension, format.extension) != 0) return true;
  }
  return false;
}

}  // namespace quindle
