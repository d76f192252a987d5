/*
 * Derives a type code from an extension or from a buffer's leading bytes. Slot numbers in the
 * table are the type codes, so its order must follow the IMAGE_ constants, and its empty last text
 * ends the search.
 */
#include "image/image.h"

#include "base/ascii.h"
#include "base/byte_view.h"

namespace quindle {

const char* const extension_table[] = {"????", ".D64", ".T64", ".PRG", ".P00",
                                       ".CRT", ".G64", ".TAP", ".ZIP", ""};

int extension_match(const char* extension, const char* entry) {
  int i = 0;
  for (;; ++i) {
    if (entry[i] == '\0' || extension[i] == '\0') return i;
    if (ascii_upper(extension[i]) != ascii_upper(entry[i])) return 0;
  }
}

ImageType find_extension(const char* extension, const char* const table[]) {
  // Slot 0 is skipped because 0 means no match. A lone "." already yields slot 1, as one matching
  // character counts as a prefix.
  for (ImageType slot = 1; table[slot][0] != '\0'; ++slot) {
    if (extension_match(extension, table[slot]) != 0) return slot;
  }
  return IMAGE_UNKNOWN;
}

ImageType detect_image_type(const uint8_t* buffer, uint32_t size) {
  const ByteView bytes(buffer, size);
  if (bytes.has(0, 2) && bytes.u8(0) == 0x01 && bytes.u8(1) == 0x08) return IMAGE_PRG;
  if (bytes.starts_with("C64 CARTRIDGE", 13)) return IMAGE_CRT;
  if (bytes.starts_with("C64File", 7)) return IMAGE_P00;
  if (bytes.starts_with("C64-TAPE-RAW", 12)) return IMAGE_TAP;
  // The three signatures tested above also begin with "C64", so this shorter test must come after
  // them.
  if (bytes.starts_with("C64", 3)) return IMAGE_T64;
  // Track 18 sector 0 of a D64 links to track 18 sector 1.
  if (size > 91801 && bytes.u8(91392) == 0x12 && bytes.u8(91393) == 0x01) return IMAGE_D64;
  return IMAGE_UNKNOWN;
}

}  // namespace quindle
