// The POSIX platform's process services: the monotonic clock, the CPUs the process may run on,
// its id, and the allocator's tuning for a scan.
#include <sched.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <bit>
#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/platform.h"

namespace quindle::platform {

uint64_t Platform::monotonic_milliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

unsigned Platform::usable_cpu_count() {
#if defined(__linux__)
  // The set is as large as the kernel's: a system of more CPUs than the C library's default set
  // holds (1024) asks for a larger one with EINVAL.
  constexpr size_t WORD_BITS = sizeof(unsigned long) * 8;
  for (size_t cpus = CPU_SETSIZE; cpus <= (size_t{1} << 20); cpus *= 2) {
    std::vector<unsigned long> mask(cpus / WORD_BITS, 0);
    if (sched_getaffinity(0, mask.size() * sizeof(unsigned long),
                          reinterpret_cast<cpu_set_t*>(mask.data())) == 0) {
      unsigned count = 0;
      for (const unsigned long word : mask) count += static_cast<unsigned>(std::popcount(word));
      if (count > 0) return count;
      break;
    }
    if (errno != EINVAL) break;
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

unsigned long Platform::process_id() {
  return static_cast<unsigned long>(getpid());
}

void Platform::tune_allocator_for_scan() {
#if defined(__GLIBC__)
  // A scan allocates and frees one buffer of a few hundred KB per image. By default glibc
  // maps each one afresh or trims the heap after it, so every image pays its page faults
  // again; keeping such buffers in the heap makes a scan run at the speed of the reads.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace quindle::platform
