#include "tools/kovcard/card_session.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include <fmt/core.h>

#include "records/layout.h"
#include "tools/kovcard/card_text.h"
#include "tools/kovcard/errors.h"

namespace kovcard {
namespace {

namespace L = kov::layout;

// Drives the library scans when it looks for a card.
constexpr int kFirstDrive = 1, kLastDrive = 9;
// A drive mapped to the empty path names nothing: this keeps drives named in
// the environment out of a scan meant for one card.
constexpr const char* kNoDrive = "";

std::string printable(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    s += std::isprint(c) ? static_cast<char>(c) : '.';
  }
  return s;
}

// Why drive `drive` (opened as `shown`) could not be opened, as the library
// tells it, in the user's terms.
[[noreturn]] void refuse_open(int drive, const std::string& shown, bool named, Access access) {
  if (!named && kov_last_error() == KOV_ERROR_NO_SUCH_DRIVE)
    throw ToolError(kExitNoCard, fmt::format("no card: drive {} does not exist", drive));
  refuse_card_path(kov_last_error(), shown, access == Access::kWrite, kov_last_error_message());
}

// Size of an image file or block device in whole sectors; 0 when it cannot
// be opened (a drive the tool knows only by number).
uint64_t device_sectors(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  off_t end = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return end > 0 ? static_cast<uint64_t>(end) / L::kSectorBytes : 0;
}

}  // namespace

void add_card_options(CLI::App* sub, CardChoice& choice) {
  sub->add_option("CARD", choice.path, "image file or block device holding the card");
  sub->add_option("--offset", choice.offset,
                  "the card starts this many sectors into the image (a card inside a disk image)");
  sub->add_option("--drive", choice.drive, "use drive N (1-9) as the library finds it instead of CARD")
      ->check(CLI::Range(kFirstDrive, kLastDrive));
}

char type_letter(uint32_t type) { return type < L::kRingTypeCount ? L::kTypeLetters[type] : '?'; }

std::optional<uint32_t> parse_type(const std::string& text) {
  if (text.size() != 1) return std::nullopt;
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t)
    if (L::kTypeLetters[t] == c) return t;
  return std::nullopt;
}

VersionStamps decode_version_record(const uint8_t* v) {
  VersionStamps s;
  s.lib_date = card_text(v + L::kVerLibDateOffset, 12);
  s.lib_version = card_text(v + L::kVerLibVersionOffset, 9);
  s.card_date = card_text(v + L::kVerCardDateOffset, 12);
  s.card_version = card_text(v + L::kVerCardVersionOffset, 9);
  return s;
}

std::string drive_path(int drive) { return kov_drive_path(static_cast<uint32_t>(drive)); }

CardSession::CardSession(const CardChoice& choice, Access access) {
  // A constructor that throws runs no destructor: give back what discovery
  // took (the handle, the playback buffer and device) before the error leaves.
  try {
    open(choice, access);
  } catch (...) {
    release();
    throw;
  }
}

void CardSession::open(const CardChoice& choice, Access access) {
  if (access == Access::kReadOnly) kov_set_read_only(1);
  if (!choice.path.empty() && choice.drive != 0)
    throw ToolError(kExitUsage, "give either CARD or --drive, not both");
  if (choice.path.empty() && choice.drive == 0)
    throw ToolError(kExitUsage, "no card named: give an image file or device, or --drive N");

  if (choice.drive != 0 && choice.offset != 0)
    throw ToolError(kExitUsage, "--offset goes with an image, not with --drive");

  int wanted = choice.drive;
  if (!choice.path.empty()) {
    wanted = kFirstDrive;
    device_path_ = choice.path;
    if (access == Access::kReadOnly) {
      // Read-only commands hand the library the image's sectors: the library
      // never opens the image, so nothing can write to it.
      image_ = open_image(choice.path, choice.offset);
      const kov::SectorSource sectors = image_->source();
      kov_map_drive_sectors(static_cast<uint32_t>(wanted), sectors.read, image_->size_sectors(),
                            sectors.context);
      kov_map_drive_holes(static_cast<uint32_t>(wanted), sectors.data_below);
    } else {
      if (choice.offset != 0 || is_e01_image(choice.path))
        throw ToolError(kExitWriteRefused,
                        fmt::format("write refused: {} is read here as an evidence image "
                                    "(E01 or --offset); write to a raw image or device",
                                    choice.path));
      kov_map_drive(static_cast<uint32_t>(wanted), choice.path.c_str());
    }
  } else {
    device_path_ = drive_path(wanted);
  }
  for (int d = kFirstDrive; d <= kLastDrive; ++d)
    if (d != wanted) kov_map_drive(static_cast<uint32_t>(d), kNoDrive);

  handle_ = KOV_Create();
  if (!handle_) throw ToolError(kExitFailure, "the library could not create a handle");
  // Open the drive once the way discovery will, so that a drive that cannot
  // be opened is reported with the library's reason instead of "no card".
  if (KOV_DEVICE probe = KOV_Open(handle_, static_cast<uint32_t>(wanted)))
    KOV_Close(handle_, probe);
  else
    refuse_open(wanted, device_path_.empty() ? fmt::format("drive {}", wanted) : device_path_,
                !choice.path.empty(), access);

  uint8_t found = 0;
  uint8_t version[KOV_VERSION_RECORD_BYTES] = {};
  KOV_Check_Kov_Device(handle_, &found, version);
  if (found == 0) {
    // Tell "nothing there" from "something that is not a card".
    KOV_DEVICE dev = KOV_Open(handle_, static_cast<uint32_t>(wanted));
    if (!dev) refuse_open(wanted, device_path_, !choice.path.empty(), access);
    uint8_t sector[L::kSectorBytes] = {};
    uint32_t got = KOV_Read(handle_, dev, L::kSignatureSector, 0, sector, 1);
    KOV_Close(handle_, dev);
    if (got == 0)
      throw ToolError(kExitNotACard,
                      fmt::format("not a card: {} is too small to hold the signature sector {}",
                                  device_path_, L::kSignatureSector));
    if (!kov::signature_matches(sector))
      throw ToolError(kExitNotACard,
                      fmt::format("not a card: the signature sector of {} reads \"{}\" / \"{}\", "
                                  "expected \"{}\" / \"{}\"",
                                  device_path_, printable(sector, L::kSigNameCompared),
                                  printable(sector + L::kSigCompanyOffset, L::kSigCompanyBytes - 1),
                                  kov::signature_name(), kov::signature_company()));
    throw ToolError(kExitNoCard, fmt::format("no card: the library did not identify {}", device_path_));
  }
  drive_ = found;
  // The newest block of each type as this discovery found it: the search
  // need not run a second time (newest_sector).
  for (uint32_t t = 0; t < discovered_.size(); ++t) {
    uint32_t sector = 0;
    if (kov_discovered_newest(t, &sector) == 1) discovered_[t] = sector;
  }
  KOV_Check_Version(handle_, version);
  stamps_ = decode_version_record(version);

  image_sectors_ = device_sectors(device_path_);
  raw_ = KOV_Open(handle_, drive_);
  if (!raw_) throw ToolError(kExitNoCard, fmt::format("cannot open drive {} again", drive_));
  uint8_t sector[L::kSectorBytes] = {};
  if (read(L::kPartitionTableSector, sector, 1) == L::kSectorBytes)
    table_ = kov::parse_partition_table(sector);
}

CardSession::~CardSession() { release(); }

void CardSession::release() {
  if (!handle_) return;
  if (raw_) KOV_Close(handle_, raw_);
  raw_ = nullptr;
  KOV_PB_Stop(handle_);
  KOV_PB_DeInit(handle_);
  KOV_Delete(handle_);
  handle_ = nullptr;
}

uint32_t CardSession::read(uint64_t first_sector, void* out, uint32_t count) const {
  if (!raw_) return 0;
  return KOV_Read(handle_, raw_, static_cast<uint32_t>(first_sector),
                  static_cast<uint32_t>(first_sector >> 32), out, count);
}

kov::SectorSource CardSession::source() const {
  kov::SectorSource s;
  s.context = const_cast<CardSession*>(this);
  s.read = [](void* context, uint64_t first_sector, void* buffer, uint32_t count) -> uint32_t {
    return static_cast<const CardSession*>(context)->read(first_sector, buffer, count);
  };
  // The holes of an image file, for a pass that reads the card from end to
  // end (the library answers the reads; the image knows where it is sparse).
  if (image_)
    s.data_above = [](void* context, uint64_t sector) -> uint64_t {
      return static_cast<const CardSession*>(context)->image_->data_above(sector);
    };
  return s;
}

uint32_t CardSession::newest_sector(uint32_t type) {
  if (type >= newest_.size()) return 0;
  if (newest_[type]) return *newest_[type];
  if (discovered_[type]) return *(newest_[type] = discovered_[type]);
  files(type);  // the catalogue first: the search must not change its totals
  uint32_t first = 0, last = 0, newest = 0;
  KOV_HANDLE h2 = KOV_Create();
  if (h2) {
    if (KOV_DEVICE dev = KOV_Open(h2, drive_)) {
      KOV_Find_Start_Stop(h2, dev, type, &first, &last, &newest);
      KOV_Close(h2, dev);
    }
    KOV_Delete(h2);
  }
  newest_[type] = newest;
  return newest;
}

int32_t CardSession::file_count(uint32_t type) {
  if (type >= counts_.size()) return 0;
  if (!counts_[type]) counts_[type] = KOV_Get_File_Cnt(handle_, type);
  return *counts_[type];
}

const std::vector<FileInfo>& CardSession::files(uint32_t type) {
  static const std::vector<FileInfo> kNone;
  if (type >= files_.size()) return kNone;
  if (files_[type]) return *files_[type];
  std::vector<FileInfo> out;
  int32_t count = file_count(type);
  if (count > 0) {
    size_t n = static_cast<size_t>(count);
    std::vector<char> names(n * KOV_FILE_NAME_BYTES);
    std::vector<uint32_t> numbers(n), sizes(n), durations(n);
    int32_t listed = KOV_Get_File_List_tt(handle_, type, count, names.data(), numbers.data(),
                                          sizes.data(), durations.data());
    // The list skips positions without a start sector; pair the rest with
    // their whole records, position by position.
    int32_t k = 0;
    for (int32_t pos = 0; pos < count && k < listed; ++pos) {
      kov::FileEntry e{};
      KOV_Get_File_Index_Info(handle_, type, 0, pos, e.bytes);
      if (kov::entry_start_sector(e) == 0) continue;
      FileInfo f;
      f.type = type;
      f.position = static_cast<uint32_t>(pos);
      f.number = numbers[k];
      f.name = card_text(reinterpret_cast<const uint8_t*>(names.data()) + k * KOV_FILE_NAME_BYTES,
                          KOV_FILE_NAME_BYTES);
      f.start_sector = kov::entry_start_sector(e);
      f.size = sizes[k];
      f.duration = durations[k];
      f.frame_rate = kov::entry_frame_rate(e);
      for (int c = 0; c < 2; ++c) {
        f.frames[c] = kov::entry_frame_count(e, c);
        f.bytes[c] = kov::entry_byte_count(e, c);
      }
      f.entry = e;
      out.push_back(std::move(f));
      ++k;
    }
    // Only the newest file can still have been open; the catalogue carries
    // the totals the library measured, the card's own record shows zeros.
    if (!out.empty()) {
      FileInfo& newest = out.back();
      uint8_t sector[L::kSectorBytes] = {};
      if (newest.number < L::kFileTableSlots &&
          read(L::file_table_first_sector(type) + newest.number, sector, 1) == L::kSectorBytes)
        newest.open = kov::entry_is_open_file(sector);
    }
  }
  files_[type] = std::move(out);
  return *files_[type];
}

std::optional<FileInfo> CardSession::find(const std::string& name) {
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t)
    for (const FileInfo& f : files(t))
      if (f.name == name) return f;
  return std::nullopt;
}

}  // namespace kovcard
