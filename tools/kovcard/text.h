// Text that came from a card (or from a path the user gave) made safe to
// print. A name on the card is up to 40 arbitrary bytes: printed raw it can
// move the cursor, retitle the window or ring the bell. shown_name() is the
// one way kovcard prints such text to a terminal or a log.
#pragma once
#include <string>

namespace kovcard {

// `s` with every byte that is not printable text escaped: control bytes
// (C0, DEL and the C1 range U+0080..U+009F), the bidirectional overrides
// and isolates (U+202A..U+202E, U+2066..U+2069), bytes that are not valid
// UTF-8, and the backslash itself become \xHH (one per byte); printable
// ASCII and well-formed printable UTF-8 stay as they are.
std::string shown_name(const std::string& s);

// The same for a path the user gave or kovcard made.
inline std::string shown_path(const std::string& path) { return shown_name(path); }

// Length of the well-formed UTF-8 sequence at s[at] (1..4), or 0 when the
// bytes there are not one (overlong forms, surrogates, beyond U+10FFFF and
// truncated sequences included). `code` gets the code point.
size_t utf8_sequence(const std::string& s, size_t at, char32_t& code);

}  // namespace kovcard
