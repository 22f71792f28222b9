// Text fields read from the card (names, stamps) as the tool shows them: up
// to the first zero byte, anything not printable shown as '?'.
#pragma once
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kovcard {

inline std::string card_text(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  std::string s(reinterpret_cast<const char*>(p), len);
  for (char& c : s)
    if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
  return s;
}

}  // namespace kovcard
