// The Linux twin of the Windows client: the same road through the same
// table, filled with libkov.so's own functions, on the same card images.
// Drive n is the image file <folder>/drive<n>.img, as in the Windows test
// build of the library; a drive without such a file does not exist.
//
//   kov_client_linux <transcript file> <image folder>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kov_api.h"
#include "viewer_road.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kov_client_linux <transcript file> <image folder>\n");
    return 2;
  }
  // Only mapped drives exist, so no real disk is ever opened.
  setenv("KOV_DRIVE_GUARD", "1", 1);
  for (uint32_t n = 0; n < 128; ++n) {
    std::string path = std::string(argv[2]) + "/drive" + std::to_string(n) + ".img";
    if (!kov_map_drive(n, path.c_str())) {
      std::fprintf(stderr, "cannot map drive %u\n", n);
      return 1;
    }
  }
  KovApi api;
#define KOV_CLIENT_DIRECT(ordinal, name, member, decl) api.member = &decl;
  KOV_CLIENT_EXPORTS(KOV_CLIENT_DIRECT)
#undef KOV_CLIENT_DIRECT

  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  int failures = road::run_null_handle_road(api, out);
  failures += road::run_viewer_road(api, out);
  std::fclose(out);
  std::printf("%s\n", failures ? "client: FAILED" : "client: ok");
  return failures ? 1 : 0;
}
