// The heap this benchmark binary holds through operator new, for benchmarks that report memory
// beside time. Metering is off (one relaxed load per allocation) until it is started.
#pragma once

#include <cstdint>

namespace quindle::bench {

struct HeapUse {
  int64_t held = 0;  // bytes allocated and not freed since the start
  int64_t peak = 0;  // the most that was held at once
};

// False where the allocator cannot tell a block's size (then nothing is metered).
[[nodiscard]] bool heap_metering_available();
// Starts from nothing held; blocks allocated before and freed while metering count negative.
void start_heap_metering();
HeapUse stop_heap_metering();

}  // namespace quindle::bench
