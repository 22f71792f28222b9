// What the viewer shows of a card: its layout and the rings' state, and the
// recordings of every type with their extents on the card. Built once per
// server from the card session and kept; every name read from the card goes
// into JSON only (the pages put it on screen as text, never as markup).
#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/kovcard/card_session.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/recording.h"

namespace kovcard::web {

// A recording as the pages and URLs name it: its type and its position in
// the type's complete listing (oldest first). Names from the card never appear in a URL.
struct RecordingRef {
  uint32_t type = 0;
  uint32_t position = 0;
  bool operator<(const RecordingRef& o) const {
    return type != o.type ? type < o.type : position < o.position;
  }
};
// "E" and "12" to a reference; nullopt for anything else.
std::optional<RecordingRef> parse_recording_ref(const std::string& type, const std::string& position);
std::string ref_text(const RecordingRef& r);  // "E/12"

// The start time a name in the camera's form E01_YYYYMMDD_HHMMSS carries,
// as "YYYY-MM-DDTHH:MM:SS" (the camera's clock, no zone); nullopt otherwise.
std::optional<std::string> name_start_time(const std::string& name);

// One row of the tool's complete listing, as the viewer shows it.
struct ShownRecording {
  RecordingRef ref;
  ListedRecording row;
  uint32_t duration = 0;  // seconds
};

class CardView {
 public:
  // `deep`: add what recovery's pass over each ring finds (recordings a
  // format left behind), as `ls --deep` does.
  CardView(CardSession& s, bool deep);

  nlohmann::json card_json();
  nlohmann::json recordings_json();
  // The recording, or null when the listing has none there.
  const ShownRecording* recording(const RecordingRef& ref);
  CardSession& session() { return s_; }

 private:
  const std::vector<ShownRecording>& listing();

  CardSession& s_;
  bool deep_;
  std::optional<std::vector<ShownRecording>> listing_;
  std::optional<nlohmann::json> card_;
};

// The verdict as the pages show it: outcome, its text, the losses.
nlohmann::json verdict_view(const kov::Verdict& v, bool open);

// JSON text safe for any bytes a card holds (invalid UTF-8 replaced).
std::string json_text(const nlohmann::json& j);

}  // namespace kovcard::web
