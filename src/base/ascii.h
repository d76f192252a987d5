// ASCII letter case, as extensions and name patterns compare it: only a-z and A-Z fold, every
// other byte stands for itself whatever the locale.
#pragma once

namespace quindle {

constexpr char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace quindle
