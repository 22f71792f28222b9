// Wall-clock times of recordings. The camera names a recording after the
// moment it started, in its own clock: <type letter><2 digits>_YYYYMMDD_HHMMSS
// (e.g. E01_20261222_100001). The clock's time zone is not on the card; the
// times are used as they stand and written as UTC.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace kovcard {

// Seconds since 1970-01-01 00:00:00 of the time in the name; nullopt when
// the name is not of that form or the date or time does not exist.
std::optional<int64_t> start_time_from_name(const std::string& name);

// A time given on the command line: "YYYY-MM-DD HH:MM:SS",
// "YYYY-MM-DDTHH:MM:SS" or "YYYYMMDD_HHMMSS"; nullopt otherwise.
std::optional<int64_t> parse_time(const std::string& text);

// "2026-12-22T10:00:01Z".
std::string iso_time(int64_t seconds);

}  // namespace kovcard
