// Every image reader through the factory: the first byte is the type code (negative codes
// detect from the content), the rest is the image, in a buffer of exactly its size.
#include <cstdint>
#include <vector>

#include "image/factory.h"
#include "scan/crc32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quindle;
  if (size < 1) return 0;
  static const bool init = (crc32_init_table(), true);
  (void)init;
  const ImageType type = static_cast<int8_t>(data[0]) % 10;
  std::vector<uint8_t> buffer(data + 1, data + size);
  DiscardSink sink;
  auto reader = create_image(type, buffer.data(), static_cast<uint32_t>(buffer.size()), sink);
  if (!reader) return 0;
  uint32_t length = 0;
  uint32_t sum = 0;
  // A reader must end its enumeration; 100000 files is far beyond any real image.
  for (int files = 0; files < 100000; ++files) {
    const uint8_t* file = reader->next_file(length);
    if (file == nullptr) break;
    sum ^= crc32_update(file, length, 0, 0);
  }
  (void)sum;
  return 0;
}
