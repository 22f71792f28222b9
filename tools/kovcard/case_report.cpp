/*
 * Builds a JSON document that describes one opened card and renders it as a single HTML page.
 * case_report takes the identity of image and card, the layout, and then one listing per enabled
 * file type, which a pass over the ring completes before its rows are turned into JSON. Warnings
 * met on the way collect in one array that is stored at the end. report_html works from that
 * document alone and finds its values by key, so a key renamed on one side must be renamed on the
 * other. Text is kept plain in the document and escaped when the page is built.
 */
#include "tools/kovcard/case_report.h"

#include <fmt/core.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "records/layout.h"
#include "tools/kovcard/card_map.h"
#include "tools/kovcard/hashing.h"
#include "tools/kovcard/json_text.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/passed_stamps.h"
#include "tools/kovcard/progress.h"
#include "tools/kovcard/provenance.h"
#include "tools/kovcard/recording.h"
#include "tools/kovcard/text.h"
#include "tools/kovcard/thumbnail.h"

namespace kovcard {
namespace L = kov::layout;

// Works character by character on the input, so the "&" of an entity it has just added is not
// escaped again. Both kinds of quote are replaced, which lets the result stand inside an attribute
// value as well as between tags. Callers must escape once only: a second call would turn "&lt;"
// into "&amp;lt;".
std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Three bytes make a 24-bit number that is cut into four 6-bit indexes: "Man" is 0x4D616E, giving
// 19, 22, 5 and 46, hence "TWFu". The casts to uint8_t matter because char may be signed, and a
// byte from 0x80 up would then spread one bits over its neighbours. Empty input gives an empty
// string.
std::string base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 3 <= size because size() - 3 would wrap round to a huge number for inputs
  // shorter than three bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{static_cast<uint8_t>(bytes[i])} << 16) |
                       (uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8) | static_cast<uint8_t>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  // One or two bytes are left over. One byte fills two characters and takes two "=" ("M" gives
  // "TQ=="); two bytes fill three characters and take one "=".
  if (i < bytes.size()) {
    uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (i + 1 < bytes.size()) v |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

// Video bytes enough for the first pictures, at most.
constexpr uint64_t kThumbnailInputBytes = 2 * 1024 * 1024;
// The .thumb rule in report_html's style sheet shows pictures 192px wide too; change both
// together, or the browser scales the picture.
constexpr int kThumbnailWidth = 192;

// The SHA-256 and MD5 of the whole card in one pass.
nlohmann::json image_hashes(CardSession& s) {
  const uint64_t sectors = s.image_sectors();
  MultiHash hash;
  constexpr uint32_t kRequest = 8192;
  std::vector<uint8_t> buffer(uint64_t{kRequest} * L::kSectorBytes);
  // The total is kept at 1 or more, so that the progress bar is not given a total of zero when the
  // card's size is not known.
  Progress bar("hashing the image", std::max<uint64_t>(1, sectors * L::kSectorBytes));
  bool whole = true;
  for (uint64_t at = 0; at < sectors; at += kRequest) {
    // The last request is cut to what remains: 10000 sectors are read as 8192 and then 1808.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kRequest, sectors - at));
    const uint32_t got = s.read(at, buffer.data(), n);
    hash.update(buffer.data(), got);
    bar.update((at + n) * L::kSectorBytes);
    // read() returns bytes, not sectors, so the request is converted before the comparison. Bytes
    // delivered by a short read are already hashed; the pass ends here because reading on would
    // join data from both sides of a gap into one digest. The digests then cover an unbroken
    // stretch from sector 0, and "whole" tells the caller so.
    if (got < uint64_t{n} * L::kSectorBytes) {
      whole = false;
      break;
    }
  }
  bar.finish();
  const uint64_t bytes = hash.bytes();
  const Digests d = hash.finish();
  return {{"sha256", d.sha256}, {"md5", d.md5}, {"bytes", bytes}, {"whole", whole}};
}

// A JPEG of the recording's first picture on channel 0, from its first
// video bytes; nullopt when none can be made.
std::optional<std::string> thumbnail(CardSession& s, const TypeListing& listing,
                                     const ListedRecording& r) {
  // Collects channel 0 payloads of kind 1 across the blocks in order, since a picture's data may
  // go on into the next block. The limit is tested before a payload is appended, so the buffer can
  // pass it by less than one payload.
  std::vector<uint8_t> video, image;
  for (const BlockRef& b : r.blocks) {
    for_each_block_packet(s.source(), b, listing.ring, image, [&](const Packet& p) {
      if (p.channel != 0 || p.kind != 1 || video.size() >= kThumbnailInputBytes) return;
      video.insert(video.end(), p.payload, p.payload + p.size);
    });
    // The return inside the lambda skips only one packet; this break is what keeps further blocks
    // from being read.
    if (video.size() >= kThumbnailInputBytes) break;
  }
  return first_picture_jpeg(video, kThumbnailWidth);
}

// Makes one row of the report from a listed recording. `stamps` must already have been through the
// ring pass over the same listing, because the events are worked out with it.
nlohmann::json recording_json(CardSession& s, const TypeListing& listing, const ListedRecording& r,
                              const ReportOptions& o, const PassedStamps& stamps) {
  nlohmann::json j;
  j["name"] = shown_name(r.name);
  j["type"] = std::string(1, type_letter(listing.type));
  j["found"] = origin_text(r.origin);
  // Null means that no file-table entry belongs to the recording; slot 0 is a number like the
  // others and must stay distinguishable from that.
  j["file_table_slot"] = r.has_entry ? nlohmann::json(r.slot) : nlohmann::json(nullptr);
  j["start_sector"] = r.start_sector;
  j["blocks"] = r.blocks.size();
  j["block_sectors"] = nlohmann::json::array();
  uint64_t sectors = 0;
  // Converted block by block and then added up, so that rounding to whole sectors applies to each
  // block and not to their sum.
  for (const BlockRef& b : r.blocks) sectors += L::sectors_for_bytes(block_image_bytes(b, listing.ring));
  j["sectors"] = sectors;
  // front() and back() are undefined on an empty vector, so a recording without blocks simply
  // lacks these two keys.
  if (!r.blocks.empty()) {
    j["first_block_sector"] = r.blocks.front().sector;
    j["last_block_sector"] = r.blocks.back().sector;
  }
  j["bytes"] = {r.bytes(0), r.bytes(1)};
  j["frames"] = {r.frames(0), r.frames(1)};
  j["frame_rate"] = r.frame_rate;
  j["open"] = r.open;
  j["verdict"] = verdict_json(r.verdict);
  std::vector<TimelineEvent> events;
  recording_events(s, listing, r, o.clock, events, &stamps);
  nlohmann::json times = nlohmann::json::array();
  for (const TimelineEvent& e : events) {
    nlohmann::json t{{"event", e.event}, {"time_source", time_source_text(e.source)},
                     {"relative_seconds", e.relative_micros / 1e6}};
    // A null "utc" marks an event known only relative to the recording; time_of then falls back to
    // relative_seconds, which is why that value is stored with each event.
    t["utc"] = e.utc_micros ? nlohmann::json(iso_utc(*e.utc_micros)) : nlohmann::json(nullptr);
    if (!e.detail.empty()) t["detail"] = e.detail;
    times.push_back(t);
  }
  j["times"] = times;
  j.erase("block_sectors");
  return j;
}

}  // namespace

// Needs a session that has opened its card. The ring of each enabled type is read in full, and
// hash_image adds one more pass over the entire image, so a call can take long on a large card.
nlohmann::json case_report(CardSession& s, const ReportOptions& o) {
  nlohmann::json doc;
  doc["tool"] = tool_identity();
  doc["tool"]["command_line"] = nlohmann::json::array();
  for (const std::string& a : command_line()) doc["tool"]["command_line"].push_back(shown_name(a));
  doc["generated_utc"] = utc_now();
  doc["settings"] = clock_json(o.clock);
  nlohmann::json warnings = nlohmann::json::array();

  // Assigned before the hashes are added: this assignment replaces the whole "image" value and
  // would drop them if it came later.
  doc["image"] = image_identity(s);
  if (o.hash_image) {
    doc["image"]["hashes"] = image_hashes(s);
    if (!doc["image"]["hashes"]["whole"].get<bool>())
      warnings.push_back("the image could not be read to its end: its hashes cover only what was read");
  }
  doc["card"] = card_identity(s);
  if (const std::optional<ImageCut> cut = image_cut(s)) warnings.push_back(image_cut_text(*cut));
  const CardMap map = card_map(s.partitions(), s.image_sectors());
  doc["layout"] = card_map_json(map);
  for (const std::string& w : map.warnings) warnings.push_back("layout: " + w);

  uint32_t thumbs = 0;
  bool capped = false;
  nlohmann::json recordings = nlohmann::json::array(), recoverable = nlohmann::json::array(),
                 gone = nlohmann::json::array();
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) {
    // A type the partition table switches off adds no recordings and no gone entries, though the
    // layout section may still list its ring.
    if (!s.partitions().enabled[t]) continue;
    kov::recovery::FileTableCopy table;
    TypeListing listing = list_card_type(s, t, false, &table);
    // The pass reads the whole ring: the listed recordings' packet stamps
    // are taken from its sectors on the way. The file table it names its
    // finds after is the one the listing read.
    PassedStamps stamps(listing);
    // Must come after `stamps` is built from the listing and before the loop below, which uses
    // both the listing and the stamps as the pass leaves them.
    add_ring_pass(s, listing, nullptr, &stamps, &table);
    for (const ListedRecording& r : listing.rows) {
      nlohmann::json j = recording_json(s, listing, r, o, stamps);
      // The limit counts pictures made, not recordings tried, and is shared by all types. With a
      // limit of 2 and a second recording that yields no picture, the third still gets one; a
      // fourth then sets `capped`. A limit of 0 sets it at the first recording.
      if (thumbs < o.thumbnails) {
        if (std::optional<std::string> jpeg = thumbnail(s, listing, r)) {
          j["thumbnail"] = "data:image/jpeg;base64," + base64(*jpeg);
          ++thumbs;
        }
      } else {
        capped = true;
      }
      if (r.verdict.outcome != kov::Outcome::kComplete)
        warnings.push_back(fmt::format("{} ({}) is {}: {}", shown_name(r.name), type_letter(t),
                                       kov::outcome_text(r.verdict.outcome), kov::verdict_text(r.verdict)));
      (r.origin == Origin::kRing ? recoverable : recordings).push_back(j);
    }
    // These entries have no verdict or times, so they keep a list of their own with a smaller set
    // of keys. "listed_by_viewer" appears in the JSON only; the page does not show it.
    for (const GoneEntry& g : listing.gone)
      gone.push_back({{"name", shown_name(g.name)},
                      {"type", std::string(1, type_letter(t))},
                      {"file_table_slot", g.slot},
                      {"start_sector", g.start_sector},
                      {"listed_by_viewer", g.viewer_lists}});
  }
  if (capped)
    warnings.push_back(fmt::format("thumbnails are shown for the first {} recordings only", o.thumbnails));
  doc["recordings"] = recordings;
  doc["recoverable"] = recoverable;
  doc["gone"] = gone;
  doc["warnings"] = warnings;
  return doc;
}

namespace {

// Strings are taken bare because serializing them as JSON would put quotes around them; null
// becomes an empty cell.
std::string text_of(const nlohmann::json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return json_text(v, -1);
}
// Escapes its value, so pass plain text. Cells that need markup or a class of their own are put
// together by hand and call html_escape themselves.
std::string cell(const nlohmann::json& v) { return "<td>" + html_escape(text_of(v)) + "</td>"; }

// The first event of that name decides. Without a UTC time, 1.5 relative seconds read "+1.500 s
// (no time in the name)"; without such an event the cell stays empty.
std::string time_of(const nlohmann::json& r, const char* event) {
  for (const nlohmann::json& t : r["times"])
    if (t["event"] == event) {
      if (!t["utc"].is_null()) return t["utc"].get<std::string>();
      return fmt::format("+{:.3f} s (no time in the name)", t["relative_seconds"].get<double>());
    }
  return "";
}

// Serves both the listed and the recoverable recordings, so rows of both lists must carry the same
// keys. Only "thumbnail" may be absent.
std::string recordings_table(const nlohmann::json& rows) {
  if (rows.empty()) return "<p>None.</p>\n";
  std::string h =
      "<table class=\"recordings\"><tr><th>picture</th><th>name</th><th>type</th><th>start "
      "(UTC)</th><th>end (UTC)</th><th>bytes ch0/ch1</th><th>frames ch0/ch1</th><th>verdict</th>"
      "<th>found</th><th>sectors</th></tr>\n";
  for (const nlohmann::json& r : rows) {
    h += "<tr>";
    if (r.contains("thumbnail"))
      h += "<td><img class=\"thumb\" alt=\"first picture\" src=\"" +
           html_escape(r["thumbnail"].get<std::string>()) + "\"></td>";
    else
      h += "<td class=\"none\">-</td>";
    h += "<td class=\"name\">" + html_escape(r["name"].get<std::string>()) + "</td>";
    h += cell(r["type"]) + cell(time_of(r, "recording start")) + cell(time_of(r, "recording end"));
    h += cell(fmt::format("{} / {}", text_of(r["bytes"][0]), text_of(r["bytes"][1])));
    h += cell(fmt::format("{} / {}", text_of(r["frames"][0]), text_of(r["frames"][1])));
    // The outcome serves as text and as CSS class; the style sheet colours "complete", "partial"
    // and "failed", and another word would show in the default colour.
    const std::string outcome = r["verdict"]["outcome"].get<std::string>();
    std::string detail;
    for (const nlohmann::json& l : r["verdict"]["losses"]) detail += " " + text_of(l["detail"]);
    for (const nlohmann::json& n : r["verdict"]["notes"]) detail += " " + text_of(n);
    h += "<td class=\"" + html_escape(outcome) + "\">" + html_escape(outcome + detail) + "</td>";
    h += cell(fmt::format("{}{}", text_of(r["found"]),
                          r["file_table_slot"].is_null() ? "" : ", table slot " + text_of(r["file_table_slot"])));
    h += cell(fmt::format("{} blocks from sector {}, {} sectors", text_of(r["blocks"]),
                          text_of(r["start_sector"]), text_of(r["sectors"])));
    h += "</tr>\n";
  }
  return h + "</table>\n";
}

}  // namespace

// `d` is const, and operator[] on a const JSON object must not be asked for an absent key. Apart
// from "hashes", "thumbnail" and "image_end", which are tested with contains(), the keys read here
// must therefore exist, even when their lists are empty.
std::string report_html(const nlohmann::json& d) {
  // The content policy blocks every load except data: images and inline styles, so a script,
  // linked style sheet or external picture added to this page would not work.
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
      "style-src 'unsafe-inline'\">\n<title>Card examination report</title>\n<style>\n"
      "body{font-family:sans-serif;margin:1.5em;color:#222}h1{font-size:1.5em}h2{font-size:1.2em;"
      "border-bottom:1px solid #aaa;margin-top:1.6em}table{border-collapse:collapse;margin:.5em 0}"
      "td,th{border:1px solid #ccc;padding:3px 6px;font-size:.85em;text-align:left;vertical-align:top}"
      "th{background:#eee}.name{font-family:monospace;white-space:pre-wrap}.thumb{width:192px;display:block}"
      ".complete{color:#060}.partial{color:#a60}.failed{color:#b00}.unallocated td{color:#888}"
      ".warnings li{color:#a40}code{font-size:.9em}\n</style></head><body>\n";
  h += "<h1>Card examination report</h1>\n";
  h += "<p>Made by " + html_escape(text_of(d["tool"]["name"]) + " " + text_of(d["tool"]["version"])) + " at " +
       html_escape(text_of(d["generated_utc"])) + "; camera clock read in " +
       html_escape(text_of(d["settings"]["camera_time_zone"])) + ", corrected by " +
       html_escape(text_of(d["settings"]["clock_offset_seconds"])) + " s.</p>\n";
  std::string line;
  for (const nlohmann::json& a : d["tool"]["command_line"]) line += (line.empty() ? "" : " ") + text_of(a);
  h += "<p>Command line: <code>" + html_escape(line) + "</code></p>\n";

  const nlohmann::json& img = d["image"];
  h += "<h2>Image</h2>\n<table>\n";
  h += "<tr><th>path</th>" + cell(img["path"]) + "</tr>\n";
  h += "<tr><th>format</th>" + cell(img["format"]) + "</tr>\n";
  std::string files;
  for (const nlohmann::json& f : img["files"]) files += (files.empty() ? "" : ", ") + text_of(f);
  h += "<tr><th>files</th>" + cell(files) + "</tr>\n";
  h += "<tr><th>media bytes</th>" + cell(img["media_bytes"]) + "</tr>\n";
  h += "<tr><th>card offset</th>" + cell(fmt::format("{} sectors", text_of(img["offset_sectors"]))) + "</tr>\n";
  if (img.contains("hashes")) {
    h += "<tr><th>SHA-256</th><td><code>" + html_escape(text_of(img["hashes"]["sha256"])) + "</code></td></tr>\n";
    h += "<tr><th>MD5</th><td><code>" + html_escape(text_of(img["hashes"]["md5"])) + "</code></td></tr>\n";
  }
  // The algorithm names are keys of the document, so they are escaped like values. An empty object
  // adds no rows.
  for (const auto& [algorithm, value] : img["stored_hashes"].items())
    h += "<tr><th>" + html_escape(algorithm) + " stored in the image</th><td><code>" +
         html_escape(text_of(value)) + "</code></td></tr>\n";
  h += "</table>\n";

  const nlohmann::json& card = d["card"];
  h += "<h2>Card</h2>\n<table>\n";
  h += "<tr><th>camera stamps</th>" +
       cell(text_of(card["signature"]["card_date"]) + " " + text_of(card["signature"]["card_version"])) + "</tr>\n";
  h += "<tr><th>partition table</th>" +
       cell(card["layout"]["partition_magic_ok"].get<bool>() ? "valid (magic present)" : "magic missing") + "</tr>\n";
  h += "</table>\n";

  const nlohmann::json& layout = d["layout"];
  h += "<h2>Layout</h2>\n<table class=\"layout\"><tr><th>first sector</th><th>last sector</th>"
       "<th>sectors</th><th>holds</th></tr>\n";
  for (const nlohmann::json& g : layout["regions"]) {
    h += g["kind"] == "unallocated" ? "<tr class=\"unallocated\">" : "<tr>";
    h += cell(g["first"]) + cell(g["last"]) + cell(g["sectors"]);
    // "image_end" is present only for some regions; its words follow in brackets, as in "[cut by
    // the image's end]".
    h += cell(text_of(g["holds"]) + (g.contains("image_end") ? " [" + text_of(g["image_end"]) + "]" : ""));
    h += "</tr>\n";
  }
  h += "</table>\n<p>The image holds " + html_escape(text_of(layout["image_sectors"])) +
       " sectors; the layout reaches " + html_escape(text_of(layout["layout_sectors"])) + ".</p>\n";

  h += "<h2>Recordings</h2>\n" + recordings_table(d["recordings"]);
  h += "<h2>Deleted recordings recovery can bring back</h2>\n"
       "<p>Found in the rings only: no file-table entry describes them (kovcard recover writes them "
       "out).</p>\n" +
       recordings_table(d["recoverable"]);
  h += "<h2>Entries whose recordings are gone</h2>\n";
  if (d["gone"].empty()) {
    h += "<p>None.</p>\n";
  } else {
    h += "<table><tr><th>name</th><th>type</th><th>table slot</th><th>start sector</th></tr>\n";
    for (const nlohmann::json& g : d["gone"])
      h += "<tr><td class=\"name\">" + html_escape(text_of(g["name"])) + "</td>" + cell(g["type"]) +
           cell(g["file_table_slot"]) + cell(g["start_sector"]) + "</tr>\n";
    h += "</table>\n";
  }
  h += "<h2>Warnings</h2>\n";
  if (d["warnings"].empty()) {
    h += "<p>None.</p>\n";
  } else {
    h += "<ul class=\"warnings\">\n";
    for (const nlohmann::json& w : d["warnings"]) h += "<li>" + html_escape(text_of(w)) + "</li>\n";
    h += "</ul>\n";
  }
  return h + "</body></html>\n";
}

}  // namespace kovcard
