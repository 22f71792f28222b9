// JSON documents kovcard prints or writes: always valid UTF-8.
//
// Names from the card are shown in JSON as everywhere else (printable ASCII,
// '?' for any other byte; records/card_text.h) and, beside them, their own
// bytes in hex under "<key>_hex", so nothing of the card is lost. Any other
// text that is not valid UTF-8 (a path the user gave) has each bad byte
// replaced by U+FFFD when the document is written, rather than ending the
// run with an error.
#pragma once
#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <string>

namespace kovcard {

inline std::string hex_text(const std::string& bytes) {
  std::string s;
  s.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) s += fmt::format("{:02x}", c);
  return s;
}

// `shown` under `key`, the raw bytes in hex under key + "_hex".
inline void put_card_text(nlohmann::json& j, const std::string& key, const std::string& shown,
                          const std::string& bytes) {
  j[key] = shown;
  j[key + "_hex"] = hex_text(bytes);
}

inline std::string json_text(const nlohmann::json& doc, int indent = 2) {
  return doc.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kovcard
