// The run flags: what the command line asked for, passed unchanged to the scan and the driver.
#pragma once

namespace quindle {

using RunFlags = unsigned;
inline constexpr RunFlags RUN_DUMP = 0x001;         // -d
inline constexpr RunFlags RUN_RENAME = 0x002;       // -r
inline constexpr RunFlags RUN_SUBDIRS = 0x010;      // -s
inline constexpr RunFlags RUN_SYSTEM = 0x020;       // a system was selected
inline constexpr RunFlags RUN_SINGLE_FILE = 0x040;  // a file name was given
inline constexpr RunFlags RUN_INFO = 0x100;         // -i, takes precedence over -r
inline constexpr RunFlags RUN_DRY_RUN = 0x200;      // -n: a rename run plans, moves nothing
inline constexpr RunFlags RUN_UNDO = 0x400;         // -u: the last rename run is taken back

// Whether the run moves images: -r alone decides, -i and -d only look.
[[nodiscard]] inline constexpr bool renames(RunFlags flags) {
  return (flags & RUN_RENAME) != 0 && (flags & (RUN_INFO | RUN_DUMP)) == 0;
}

// Whether the run is a dry rename run, whose standard output is the plan alone.
[[nodiscard]] inline constexpr bool plans_moves(RunFlags flags) {
  return (flags & RUN_DRY_RUN) != 0 && renames(flags);
}

// Whether standard output carries only the datfile material (the version line and the dump
// lines): every run but an identifying one without -d.
[[nodiscard]] inline constexpr bool output_is_datfile(RunFlags flags) {
  return (flags & RUN_DUMP) != 0 || (flags & (RUN_RENAME | RUN_INFO)) == 0;
}

}  // namespace quindle
