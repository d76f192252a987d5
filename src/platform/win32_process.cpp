// The Windows platform's process services: the monotonic clock, the CPUs the process may run on,
// its id, and the allocator (nothing to tune).
// Before windows.h, which defines OUT as a macro.
#include "base/message_sink.h"
// clang-format off
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format on

#include <bit>
#include <cstdint>

#include "platform/platform.h"

namespace quindle::platform {

uint64_t Platform::monotonic_milliseconds() {
  return GetTickCount64();
}

unsigned Platform::usable_cpu_count() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
  }
  // No mask when the process runs in more than one processor group: each CPU of them counts.
  const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? static_cast<unsigned>(active) : 1;
}

unsigned long Platform::process_id() {
  return GetCurrentProcessId();
}

void Platform::tune_allocator_for_scan() {
  // The Windows heap keeps freed blocks for reuse by itself.
}

}  // namespace quindle::platform
