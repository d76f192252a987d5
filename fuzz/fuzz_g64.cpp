// The G64 to D64 conversion on its own, with an output buffer as long as the input.
#include <cstdint>
#include <vector>

#include "image/g64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  std::vector<uint8_t> out(size);
  (void)quindle::g64_to_d64(data, out.data(), static_cast<uint32_t>(size));
  return 0;
}
