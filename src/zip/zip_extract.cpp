#include "zip/zip_extract.h"

namespace quindle {

int zip_extract(ZipArchive& /*archive*/, const ZipEntry& /*entry*/, uint8_t* /*buffer*/) {
  return ZIP_ERR_IO;
}

}  // namespace quindle
