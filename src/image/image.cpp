/*
 * Turns a file extension into its type code by prefix comparison with the table texts in turn.
 */
#include "image/image.h"

#include "base/ascii.h"

namespace quindle {

int extension_match(const char* extension, const char* entry) {
  int i = 0;
  for (;; ++i) {
    if (entry[i] == '\0' || extension[i] == '\0') return i;
    if (ascii_upper(extension[i]) != ascii_upper(entry[i])) return 0;
  }
}

ImageType find_extension(const char* extension, const char* const table[]) {
  for (ImageType slot = 1; table[slot][0] != '\0'; ++slot) {
    // The lowest slot wins: ".p" gives 3 (".PRG"), not 4 (".P00").
    if (extension_match(extension, table[slot]) != 0) return slot;
  }
  return IMAGE_UNKNOWN;
}

}  // namespace quindle
