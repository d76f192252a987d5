// The style sheet and the script that every HTML report carries inline.
#pragma once

namespace quindle {

// Light and dark colours (prefers-color-scheme), the charts' fills, the tables, and a print
// layout without the controls.
extern const char* const HTML_STYLE;

// Sorting and filtering of the records table, and the page's self-check (run when the address
// ends in "#selftest"). The page reads the same without it.
extern const char* const HTML_SCRIPT;

}  // namespace quindle
