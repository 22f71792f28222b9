// The viewer's pages, scripts and styles, built into the program (see
// CMakeLists.txt): served from memory, never from the file system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kovcard::web {

struct EmbeddedAsset {
  const char* path;  // as requested, e.g. "/app.js"
  const uint8_t* data;
  size_t size;
};

std::span<const EmbeddedAsset> embedded_assets();

// The asset at exactly `path`, or null.
const EmbeddedAsset* find_asset(const std::string& path);
// The Content-Type of an asset from its name's ending.
const char* asset_content_type(const std::string& path);

}  // namespace kovcard::web
