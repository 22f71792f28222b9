// What the viewer shows of a card: its layout and the rings' state, the
// recordings of every type with their extents on the card, and when each
// recorded, gaps included. Built once per server from the card session and
// kept; every name read from the card goes into JSON only, as every JSON
// document of the tool carries it (json_text.h), and the pages put it on
// screen as text, never as markup.
#pragma once
#include <cstdint>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "records/layout.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/recording.h"

namespace kovcard::web {

// A recording as the pages and URLs name it: its type and its position in
// the type's complete listing (oldest first). Names from the card never
// appear in a URL. A position is any number below 2^32: how many a listing
// holds is bounded by the ring's sectors (every recording takes at least
// one), not by any table's size.
struct RecordingRef {
  uint32_t type = 0;
  uint32_t position = 0;
  bool operator<(const RecordingRef& o) const {
    return type != o.type ? type < o.type : position < o.position;
  }
};
// "E" and "12" to a reference; nullopt for anything else (whether the
// listing has a recording there is the view's to say).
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

  const nlohmann::json& card_json();
  // Every recording of the complete listing, however many.
  const nlohmann::json& recordings_json();
  // Each recording's stretches of packets and the gaps between them, as
  // kovcard timeline finds them (read from the packet headers the first
  // time it is asked for).
  const nlohmann::json& timeline_json();
  // The recording, or null when the listing has none there.
  const ShownRecording* recording(const RecordingRef& ref);
  CardSession& session() { return s_; }

 private:
  using Listings = std::array<std::vector<ShownRecording>, kov::layout::kRingTypeCount>;
  const Listings& listing();

  CardSession& s_;
  bool deep_;
  std::optional<Listings> listing_;
  // Each type's listing without its rows (they moved into listing_): the
  // ring the timeline reads their packet headers in.
  std::array<TypeListing, kov::layout::kRingTypeCount> rings_{};
  std::optional<nlohmann::json> card_;
  std::optional<nlohmann::json> recordings_;
  std::optional<nlohmann::json> timeline_;
};

// The verdict as the pages show it: outcome, its text, the losses.
nlohmann::json verdict_view(const kov::Verdict& v, bool open);

}  // namespace kovcard::web
