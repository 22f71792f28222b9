// Text fields read from the card (file names, version stamps) as every tool
// shows them: the bytes up to the first zero byte, and each byte that is not
// printable ASCII shown as '?'. A name is up to 40 bytes the camera (or
// anyone with the card) wrote: printed raw it can move the cursor, retitle a
// window, ring the bell or break a JSON document. Whoever needs the bytes
// themselves takes them with card_text_bytes() (JSON gives them in hex).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kov {

// The bytes of the field up to its first zero byte (at most n).
inline std::string card_text_bytes(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

inline std::string printable_card_text(const uint8_t* p, size_t n) {
  std::string s = card_text_bytes(p, n);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  return s;
}

}  // namespace kov
