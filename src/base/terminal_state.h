// The terminal a status line is drawn on, as it is now. Apart from the status line, so that the
// platform can tell it without the console's headers (which a Windows source includes after
// windows.h, whose OUT macro they would meet).
#pragma once

namespace quindle {

struct TerminalState {
  unsigned columns = 0;    // its width; 0 when it does not tell
  bool foreground = true;  // this program is in its foreground (a background job draws nothing)
};

}  // namespace quindle
