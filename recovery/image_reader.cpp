/*
 * Turns sector numbers into byte positions in a file stream, and hands this out as a SectorSource
 * whose context is the reader itself.
 */
#include "recovery/image_reader.h"

#include "records/layout.h"

namespace kov::recovery {

ImageReader::ImageReader(const std::string& path) : file_(path, std::ios::binary) {}

SectorSource ImageReader::reader() {
  SectorSource r;
  r.context = this;
  r.read = &ImageReader::read_thunk;
  return r;
}

uint32_t ImageReader::read_thunk(void* context, uint64_t sector, void* buffer, uint32_t count) {
  auto* self = static_cast<ImageReader*>(context);
  std::ifstream& f = self->file_;
  if (!f.is_open()) return 0;
  // A read that hit the end of the file leaves failbit set, and later seeks would fail.
  f.clear();
  f.seekg(static_cast<std::streamoff>(sector * layout::kSectorBytes));
  if (!f) return 0;
  // Large reads bypass the stream's own buffer and go straight to the file.
  f.read(static_cast<char*>(buffer),
         static_cast<std::streamsize>(uint64_t{count} * layout::kSectorBytes));
  // Short at the file's end, perhaps by part of a sector.
  std::streamsize got = f.gcount();
  return static_cast<uint32_t>(got);
}

}  // namespace kov::recovery
