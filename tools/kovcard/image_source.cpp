/*
 * Opens a card image from one or more plain files, a block device or an E01 set, and serves it as
 * 512-byte sectors counted from where the card starts. open_image picks the subclass, whose
 * constructor opens the media and sets its size, and sets the card's offset only once it is known
 * to lie inside. From then on read, data_below and data_above check the sector against the card's
 * size, add the offset and pass the request to the subclass in media terms. source() wraps these
 * three as callbacks on the same object.
 */
#include "tools/kovcard/image_source.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <libewf.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "api/kov_lib.h"
#include "io/drive_failure.h"
#include "io/file_holes.h"
#include "tools/kovcard/errors.h"

namespace kovcard {

void refuse_card_path(int32_t reason, const std::string& shown, bool writing,
                      const std::string& detail) {
  switch (reason) {
    case KOV_ERROR_NO_SUCH_DRIVE:
      throw ToolError(kExitNoCard, fmt::format("no such image or device: {}", shown));
    case KOV_ERROR_NOT_A_CARD_DEVICE: {
      // This stat only picks the wording: if it fails, the message for something that is not a
      // folder is used.
      struct stat st {};
      const bool folder = ::stat(shown.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      throw ToolError(kExitNoCard,
                      folder ? fmt::format("{} is a folder, not an image file or device", shown)
                             : fmt::format("{} is not an image file or block device: "
                                           "only those can hold a card",
                                           shown));
    }
    case KOV_ERROR_PERMISSION_DENIED:
      // Only a denied permission depends on `writing`; it then gets an exit status of its own, and
      // the hint about card readers is left out.
      if (writing)
        throw ToolError(
            kExitWriteRefused,
            fmt::format("write refused: {} cannot be opened for writing ({})", shown, detail));
      throw ToolError(kExitNoCard,
                      fmt::format("cannot open {}: {} (card readers need root, or membership of "
                                  "the disk group)",
                                  shown, detail));
    default:
      throw ToolError(kExitNoCard, fmt::format("cannot open {}: {}", shown, detail));
  }
}

namespace {

// offset_bytes() in the header multiplies by the same 512; the two must stay equal, or reads would
// start at the wrong byte.
constexpr uint32_t kSector = 512;

// The library's reason (a KOV_ERROR_ value) for an open that failed with
// `err`, as the library tells it for the drives it opens.
int32_t reason_of(int err) { return static_cast<int32_t>(kov::platform::open_failure_of(err)); }

// Opens one file of an image read-only; only regular files and block
// devices, and nothing that could block the open (a FIFO).
int open_segment(const std::string& path, uint64_t* bytes, bool* block_device) {
  // The type is checked before the open, because opening a FIFO or a device node can itself block
  // or have effects.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    refuse_card_path(reason_of(errno), path, false, std::strerror(errno));
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
    refuse_card_path(KOV_ERROR_NOT_A_CARD_DEVICE, path, false, "");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) refuse_card_path(reason_of(errno), path, false, std::strerror(errno));
  // The path may name something else by now, so the type is checked again on the descriptor, which
  // can no longer change.
  if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))) {
    ::close(fd);
    refuse_card_path(KOV_ERROR_NOT_A_CARD_DEVICE, path, false, "");
  }
  // O_NONBLOCK was wanted for the open alone; the reads that follow are ordinary blocking ones.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The kernel's own read-ahead stays on for this descriptor. From an image
  // on a disk it fetches the next stretch while the one before is being
  // processed: without it (POSIX_FADV_RANDOM), playback of a cold image took
  // twice as long. On a slow card reader it costs a few MB fetched behind
  // the one-sector header reads, about 0.3 % of an export's time.
  *block_device = S_ISBLK(st.st_mode);
  *bytes = static_cast<uint64_t>(st.st_size);
  // stat gives no useful size for a block device, so the kernel is asked. If it does not answer,
  // the size is 0 and every read returns nothing.
  if (*block_device && ioctl(fd, BLKGETSIZE64, bytes) != 0) *bytes = 0;
  return fd;
}

// Raw bytes in one or more files one after the other: a raw image, a block
// device, the segments of a split raw image.
class SegmentedImage : public ImageSource {
 public:
  SegmentedImage(const std::vector<std::string>& paths, const char* format) {
    format_ = format;
    for (const std::string& p : paths) {
      Segment s;
      bool block = false;
      s.fd = open_segment(p, &s.bytes, &block);
      // Each segment starts where the sum of those before it ends: files of 1000 and 500 bytes
      // start at 0 and 1000, and the media has 1500 bytes.
      s.first_byte = media_bytes_;
      media_bytes_ += s.bytes;
      segments_.push_back(s);
      files_.push_back(p);
      // The media_data_ methods below compare with this very text to leave hole queries out for
      // devices.
      if (block && paths.size() == 1) format_ = "block device";
    }
  }
  ~SegmentedImage() override {
    for (const Segment& s : segments_) ::close(s.fd);
  }

 protected:
  // Walks the segments in order and takes from each the part of the request it holds. With
  // segments of 1000 and 500 bytes, 300 bytes from 900 on are 100 from the end of the first, then
  // 200 from the start of the second.
  uint64_t read_media(uint64_t position, uint8_t* out, uint64_t length) override {
    uint64_t done = 0;
    for (const Segment& s : segments_) {
      if (done == length) break;
      const uint64_t at = position + done;
      if (at >= s.first_byte + s.bytes || at < s.first_byte) continue;
      const uint64_t in_segment = std::min(length - done, s.first_byte + s.bytes - at);
      uint64_t got = 0;
      while (got < in_segment) {
        ssize_t n = ::pread(s.fd, out + done + got, in_segment - got,
                            static_cast<off_t>(at - s.first_byte + got));
        if (n < 0 && errno == EINTR) continue;
        // An error or an early end stops the whole read, not just this segment: going on would put
        // later bytes in the place of the missing ones.
        if (n <= 0) return done + got;
        got += static_cast<uint64_t>(n);
      }
      done += got;
    }
    return done;
  }

  // Holes are asked of a single file (a raw image); the segments of a split
  // image tell none.
  uint64_t media_data_below(uint64_t media_sector) override {
    // Giving the sector back means it may hold data, so the caller skips nothing.
    if (segments_.size() != 1 || format_ == "block device") return media_sector;
    return kov::data_sector_at_or_below(segments_.front().fd, media_sector);
  }
  uint64_t media_data_above(uint64_t media_sector) override {
    if (segments_.size() != 1 || format_ == "block device") return media_sector;
    return kov::data_sector_at_or_above(segments_.front().fd, media_sector);
  }

 private:
  struct Segment {
    int fd = -1;
    uint64_t first_byte = 0, bytes = 0;
  };
  std::vector<Segment> segments_;
};

// Takes the error over: its text is copied out, then it is freed, so the caller must not use its
// pointer again. Some callers want only the freeing. A null error gives an empty text.
std::string ewf_error_text(libewf_error_t* error) {
  char text[512] = {};
  if (error) {
    libewf_error_sprint(error, text, sizeof text);
    libewf_error_free(&error);
  }
  return text;
}

// An E01 image set, read through libewf; the media bytes are the acquired
// device's.
class EwfImage : public ImageSource {
 public:
  explicit EwfImage(const std::string& path) {
    format_ = "E01 image";
    libewf_error_t* error = nullptr;
    char** names = nullptr;
    int count = 0;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) != 1)
      throw ToolError(kExitNoCard, fmt::format("cannot find the segments of the E01 image {}: {}",
                                               path, ewf_error_text(error)));
    for (int i = 0; i < count; ++i) files_.push_back(names[i]);
    if (libewf_handle_initialize(&handle_, &error) != 1 ||
        libewf_handle_open(handle_, names, count, LIBEWF_OPEN_READ, &error) != 1) {
      libewf_glob_free(names, count, nullptr);
      std::string why = ewf_error_text(error);
      // The destructor does not run when a constructor throws, so the handle is freed here, after
      // the error's text has been taken.
      if (handle_) libewf_handle_free(&handle_, nullptr);
      throw ToolError(kExitNoCard, fmt::format("cannot open the E01 image {}: {}", path, why));
    }
    libewf_glob_free(names, count, nullptr);
    size64_t size = 0;
    if (libewf_handle_get_media_size(handle_, &size, &error) != 1) ewf_error_text(error);
    media_bytes_ = size;
  }
  ~EwfImage() override {
    libewf_handle_close(handle_, nullptr);
    libewf_handle_free(&handle_, nullptr);
  }
  std::vector<std::pair<std::string, std::string>> stored_hashes() const override {
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* name : {"MD5", "SHA1"}) {
      // Zeroed, so that the value read back as a C string below has an end.
      uint8_t value[256] = {};
      // An algorithm for which libewf yields no value is left out of the list.
      if (libewf_handle_get_utf8_hash_value(handle_, reinterpret_cast<const uint8_t*>(name),
                                            std::strlen(name), value, sizeof value, nullptr) != 1)
        continue;
      std::string hex(reinterpret_cast<const char*>(value));
      for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!hex.empty()) out.emplace_back(name, hex);
    }
    return out;
  }
  uint64_t checksum_errors() const override {
    uint32_t n = 0;
    return libewf_handle_get_number_of_checksum_errors(handle_, &n, nullptr) == 1 ? n : 0;
  }

 protected:
  uint64_t read_media(uint64_t position, uint8_t* out, uint64_t length) override {
    libewf_error_t* error = nullptr;
    ssize_t n =
        libewf_handle_read_random(handle_, out, length, static_cast<off64_t>(position), &error);
    if (n < 0) {
      ewf_error_text(error);
      return 0;
    }
    return static_cast<uint64_t>(n);
  }

 private:
  libewf_handle_t* handle_ = nullptr;
};

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// card.001, card.002, ... for as long as the next one exists.
std::vector<std::string> split_segments(const std::string& first) {
  std::vector<std::string> paths{first};
  // Cuts the three digits off, "card.001" to "card."; the caller has checked that the name ends in
  // ".001", so it is long enough.
  const std::string base = first.substr(0, first.size() - 3);
  for (int n = 2; n <= 999; ++n) {
    std::string next = base + fmt::format("{:03}", n);
    struct stat st {};
    // The first gap ends the set: with 001, 002 and 004 present, only the first two are used.
    if (::stat(next.c_str(), &st) != 0) break;
    paths.push_back(next);
  }
  return paths;
}

}  // namespace

uint32_t ImageSource::read(uint64_t first_sector, void* buffer, uint32_t count) {
  // Checked first, so that the subtraction below cannot wrap.
  if (count == 0 || first_sector >= size_sectors()) return 0;
  const uint64_t position = first_sector * kSector;
  // Cuts the request at the card's end: on a card of 10 sectors, 4 sectors from 8 on become 1024
  // bytes. The count is widened before it is multiplied, as the product may not fit 32 bits.
  const uint64_t length = std::min<uint64_t>(uint64_t{count} * kSector, size_bytes() - position);
  return static_cast<uint32_t>(
      read_media(offset_bytes() + position, static_cast<uint8_t*>(buffer), length));
}

uint64_t ImageSource::data_below(uint64_t sector) {
  if (sector >= size_sectors()) return sector;
  const uint64_t media = media_data_below(offset_sectors_ + sector);
  // Data found only before the card's start belongs to the larger image. With an offset of 100,
  // sector 50 asks for media sector 150: an answer of 120 is card sector 20, an answer of 90 means
  // none.
  if (media == kov::kNoDataBelow || media < offset_sectors_) return kov::kNoDataBelow;
  return std::min(media - offset_sectors_, sector);
}

uint64_t ImageSource::data_above(uint64_t sector) {
  if (sector >= size_sectors()) return sector;
  const uint64_t media = media_data_above(offset_sectors_ + sector);
  // An answer no higher than the question means data may lie right here, or that the image cannot
  // tell.
  if (media <= offset_sectors_ + sector) return sector;
  // Never past the card's last sector: a read there answers for itself.
  return std::min(media - offset_sectors_, size_sectors());
}

kov::SectorSource ImageSource::source() {
  kov::SectorSource s;
  s.context = this;
  // The callbacks capture nothing and find the object through `context`, so it must stay at its
  // address while the source is in use.
  s.read = [](void* context, uint64_t first, void* buffer, uint32_t count) -> uint32_t {
    return static_cast<ImageSource*>(context)->read(first, buffer, count);
  };
  s.data_below = [](void* context, uint64_t sector) -> uint64_t {
    return static_cast<ImageSource*>(context)->data_below(sector);
  };
  s.data_above = [](void* context, uint64_t sector) -> uint64_t {
    return static_cast<ImageSource*>(context)->data_above(sector);
  };
  return s;
}

bool is_e01_image(const std::string& path) {
  struct stat st {};
  // Anything but a regular file is no E01 image; a missing path is then reported by the raw open
  // in open_image.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  libewf_error_t* error = nullptr;
  int r = libewf_check_file_signature(path.c_str(), &error);
  // Frees the error; a failed check counts as no E01 image.
  if (r < 0) ewf_error_text(error);
  return r == 1;
}

std::unique_ptr<ImageSource> open_image(const std::string& path, uint64_t offset_sectors) {
  std::unique_ptr<ImageSource> image;
  // The signature goes before the name, so an E01 image called ".001" is still opened through
  // libewf.
  if (is_e01_image(path))
    image = std::make_unique<EwfImage>(path);
  else if (ends_with(path, ".001"))
    image = std::make_unique<SegmentedImage>(split_segments(path), "split raw image");
  else
    image = std::make_unique<SegmentedImage>(std::vector<std::string>{path}, "raw image");
  // Below 2^54 sectors the product stays under 2^63 bytes and cannot overflow, hence the order of
  // the two tests. An offset equal to the media's size is refused too, while offset 0 is let
  // through even for an empty image.
  if (offset_sectors > 0 &&
      (offset_sectors >= (uint64_t{1} << 54) || offset_sectors * kSector >= image->media_bytes()))
    throw ToolError(kExitNoCard,
                    fmt::format("--offset {} lies past the end of {} ({} sectors)", offset_sectors,
                                path, kov::sectors_for_bytes(image->media_bytes())));
  // Set only after the check above, which keeps the subtraction in size_bytes() from wrapping.
  image->offset_sectors_ = offset_sectors;
  return image;
}

}  // namespace kovcard
