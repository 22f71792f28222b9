// The case report: one document of everything an examiner hands on about a
// card: the image and its hashes, the whole layout, every recording with its
// times, sizes, frames, verdict and where it was found, the recordings only
// a pass over the rings finds (what recovery can bring back), the entries
// whose recordings are gone, and the run's warnings. As JSON, and as one
// self-contained HTML page (inline CSS, thumbnails as data URIs, no script,
// nothing fetched).
#pragma once
#include <nlohmann/json.hpp>

#include <string>

#include "tools/kovcard/card_session.h"
#include "tools/kovcard/timeline.h"

namespace kovcard {

struct ReportOptions {
  bool hash_image = true;
  uint32_t thumbnails = 100;  // at most this many recordings get one
  ClockOptions clock;
};

// The report's data, thumbnails made in-process.
nlohmann::json case_report(CardSession& s, const ReportOptions& o);

// The HTML page of a report's data. Every text from the card is escaped.
std::string report_html(const nlohmann::json& report);

// Text for HTML: & < > " ' as entities.
std::string html_escape(const std::string& s);
std::string base64(const std::string& bytes);

}  // namespace kovcard
