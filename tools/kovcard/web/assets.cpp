/*
 * Looks up the viewer's built-in files by exact path and picks their Content-Type by the name's
 * ending; an unknown path gives null.
 */
#include "tools/kovcard/web/assets.h"

namespace kovcard::web {

const EmbeddedAsset* find_asset(const std::string& path) {
  for (const EmbeddedAsset& a : embedded_assets())
    if (path == a.path) return &a;
  return nullptr;
}

const char* asset_content_type(const std::string& path) {
  auto ends = [&](const char* suffix) {
    std::string s(suffix);
    // The length is tested first, because the subtraction would wrap for a path shorter than the
    // suffix.
    return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace kovcard::web
