// What the POSIX and the Windows walks below the base share (posix_detail::Walk and
// win32_detail::Walk: `error`, `target`, `last`, `ok()`, `path()`): how a walk's outcome is told.
#pragma once

#include <cerrno>

#include "platform/platform.h"

namespace quindle::platform {

// Where a walk led, as place_in tells it.
template <typename Walk>
[[nodiscard]] Placement placement_of(const Walk& walk) {
  Placement placement;
  if (walk.error == LEADS_OUT) {
    placement.kind = Placement::OUTSIDE;
    placement.target = walk.target;
  } else if (!walk.ok()) {
    placement.kind = Placement::UNREACHABLE;
    placement.error = walk.error;
  } else {
    placement.kind = Placement::INSIDE;
    placement.path = walk.path();
  }
  return placement;
}

// Whether a walk reached a named entry: the base itself is no entry the operations may change
// (EINVAL). False, with errno set to the walk's error, when it did not.
template <typename Walk>
[[nodiscard]] bool reached_entry(Walk& walk) {
  if (walk.ok() && walk.last.empty()) walk.error = EINVAL;
  errno = walk.error;
  return walk.ok();
}

}  // namespace quindle::platform
