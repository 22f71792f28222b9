#include "tools/kovcard/demo_clip.h"

namespace kovcard {
namespace {

struct Nal {
  size_t begin;  // first byte of its start code
  size_t header; // the NAL header byte
  size_t end;
};

std::vector<Nal> find_nals(const uint8_t* p, size_t n) {
  std::vector<Nal> nals;
  size_t i = 0;
  while (i + 3 <= n) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      size_t begin = (i > 0 && p[i - 1] == 0) ? i - 1 : i;
      if (!nals.empty()) nals.back().end = begin;
      nals.push_back({begin, i + 3, n});
      i += 3;
    } else {
      ++i;
    }
  }
  // Drop a start code at the very end with no NAL behind it.
  if (!nals.empty() && nals.back().header >= n) nals.pop_back();
  return nals;
}

bool is_vcl(uint8_t type) { return type >= 1 && type <= 5; }
// Types that open a new access unit when a picture came before them.
bool opens_access_unit(uint8_t type) {
  return type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
}

}  // namespace

std::vector<std::vector<uint8_t>> split_access_units(const uint8_t* p, size_t n) {
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t> current;
  bool has_picture = false;
  for (const Nal& nal : find_nals(p, n)) {
    uint8_t type = p[nal.header] & 0x1F;
    bool first_slice = is_vcl(type) && nal.header + 1 < nal.end && (p[nal.header + 1] & 0x80);
    if (has_picture && (opens_access_unit(type) || first_slice)) {
      units.push_back(std::move(current));
      current.clear();
      has_picture = false;
    }
    current.insert(current.end(), p + nal.begin, p + nal.end);
    has_picture = has_picture || is_vcl(type);
  }
  if (!current.empty()) units.push_back(std::move(current));
  return units;
}

bool is_key_frame(const std::vector<uint8_t>& au) {
  for (const Nal& nal : find_nals(au.data(), au.size()))
    if ((au[nal.header] & 0x1F) == 5) return true;
  return false;
}

}  // namespace kovcard
