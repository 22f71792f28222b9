/*
 * Makes names fit to show: shown_name() walks the bytes, copies well-formed printable UTF-8 as it
 * stands and writes anything else as hexadecimal escapes, with utf8_sequence() deciding what is
 * well formed.
 */
#include "tools/kovcard/text.h"

#include <fmt/core.h>

namespace kovcard {

size_t utf8_sequence(const std::string& s, size_t at, char32_t& code) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(at);
  size_t n = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    code = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 2, min = 0x80, code = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, min = 0x800, code = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, code = b0 & 0x07;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past Unicode's end: C0 80 decodes to 0, below
  // the 0x80 that two bytes need.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

namespace {
// A backslash is refused too, so that one in the output always starts an escape. The ranges from
// 0x202A and 0x2066 are bidirectional controls, which could reorder the text around them.
bool printable(char32_t c) {
  if (c < 0x20 || c == 0x7F || c == '\\') return false;
  if (c >= 0x80 && c <= 0x9F) return false;
  if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return false;
  return true;
}
}  // namespace

std::string shown_name(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t at = 0; at < s.size();) {
    char32_t code = 0;
    size_t n = utf8_sequence(s, at, code);
    if (n > 0 && printable(code)) {
      out.append(s, at, n);
      at += n;
      continue;
    }
    // One escape per byte: a sequence that is well formed but not printable
    // is shown byte by byte too.
    size_t bytes = n > 0 ? n : 1;
    for (size_t i = 0; i < bytes; ++i)
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[at + i]));
    // After a malformed sequence only one byte is passed, so C3 41 gives \xc3 and then A.
    at += bytes;
  }
  return out;
}

}  // namespace kovcard
