#include "tools/kovcard/card_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <fmt/core.h>

#include "records/layout.h"
#include "tools/kovcard/errors.h"

namespace kovcard {
namespace {

namespace L = kov::layout;

// Drives the library scans when it looks for a card.
constexpr int kFirstDrive = 1, kLastDrive = 9;
// A drive mapped here opens but holds no sector, so it never identifies:
// this keeps drives named in the environment out of a scan meant for one card.
constexpr const char* kNoMedium = "/dev/null";

std::string text_field(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  std::string s(reinterpret_cast<const char*>(p), len);
  for (char& c : s)
    if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
  return s;
}

std::string printable(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    s += std::isprint(c) ? static_cast<char>(c) : '.';
  }
  return s;
}

// Checks that `path` can be opened the way the library will open it, so the
// user gets the operating system's reason instead of "no card".
void check_path(const std::string& path, Access access) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) throw ToolError(kExitNoCard, fmt::format("no such image or device: {}", path));
    throw ToolError(kExitNoCard, fmt::format("cannot reach {}: {}", path, std::strerror(errno)));
  }
  if (S_ISDIR(st.st_mode))
    throw ToolError(kExitNoCard, fmt::format("{} is a folder, not an image file or device", path));
  int fd = ::open(path.c_str(), (access == Access::kWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (access == Access::kWrite && (err == EACCES || err == EROFS || err == EPERM))
      throw ToolError(kExitWriteRefused,
                      fmt::format("write refused: {} cannot be opened for writing ({})", path,
                                  std::strerror(err)));
    throw ToolError(kExitNoCard,
                    fmt::format("cannot open {}: {}{}", path, std::strerror(err),
                                err == EACCES && S_ISBLK(st.st_mode)
                                    ? " (card readers need root, or membership of the disk group)"
                                    : ""));
  }
  ::close(fd);
}

}  // namespace

void add_card_options(CLI::App* sub, CardChoice& choice) {
  sub->add_option("CARD", choice.path, "image file or block device holding the card");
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
  s.lib_date = text_field(v + L::kVerLibDateOffset, 12);
  s.lib_version = text_field(v + L::kVerLibVersionOffset, 9);
  s.card_date = text_field(v + L::kVerCardDateOffset, 12);
  s.card_version = text_field(v + L::kVerCardVersionOffset, 9);
  return s;
}

namespace {
// Open file descriptors of this process and what they name.
std::map<int, std::string> open_files() {
  std::map<int, std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(e.path().filename().c_str());
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec) files[fd] = target;
  }
  return files;
}
}  // namespace

KOV_DEVICE open_drive_noting_path(KOV_HANDLE h, int drive, std::string* path) {
  std::map<int, std::string> before = open_files();
  KOV_DEVICE dev = KOV_Open(h, static_cast<uint32_t>(drive));
  if (dev && path) {
    for (const auto& [fd, target] : open_files())
      if (!before.count(fd) && target.rfind("/proc/", 0) != 0) *path = target;
  }
  return dev;
}

std::string drive_path_hint(int drive) {
  std::string var = fmt::format("KOV_DRIVE_{}", drive);
  if (const char* v = std::getenv(var.c_str())) return v;
  KOV_HANDLE h = KOV_Create();
  std::string path;
  if (h) {
    if (KOV_DEVICE dev = open_drive_noting_path(h, drive, &path)) KOV_Close(h, dev);
    KOV_Delete(h);
  }
  return path.empty() ? fmt::format("system disk {}", drive) : path;
}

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

  int wanted = choice.drive;
  if (!choice.path.empty()) {
    check_path(choice.path, access);
    wanted = kFirstDrive;
    kov_map_drive(static_cast<uint32_t>(wanted), choice.path.c_str());
    device_path_ = choice.path;
  } else {
    device_path_ = drive_path_hint(wanted);
  }
  for (int d = kFirstDrive; d <= kLastDrive; ++d)
    if (d != wanted) kov_map_drive(static_cast<uint32_t>(d), kNoMedium);

  handle_ = KOV_Create();
  if (!handle_) throw ToolError(kExitFailure, "the library could not create a handle");

  uint8_t found = 0;
  uint8_t version[KOV_VERSION_RECORD_BYTES] = {};
  KOV_Check_Kov_Device(handle_, &found, version);
  if (found == 0) {
    // Tell "nothing there" from "something that is not a card".
    KOV_DEVICE dev = KOV_Open(handle_, static_cast<uint32_t>(wanted));
    if (!dev)
      throw ToolError(kExitNoCard, choice.path.empty()
                                       ? fmt::format("no card: drive {} does not exist or cannot be opened", wanted)
                                       : fmt::format("no card: cannot open {}", choice.path));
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
  KOV_Check_Version(handle_, version);
  stamps_ = decode_version_record(version);

  raw_ = KOV_Open(handle_, drive_);
  if (!raw_) throw ToolError(kExitNoCard, fmt::format("cannot open drive {} again", drive_));
  uint8_t sector[L::kSectorBytes] = {};
  if (read(L::kPartitionTableSector, 1, sector) == L::kSectorBytes)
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

uint32_t CardSession::read(uint32_t sector, uint32_t count, void* out) const {
  if (!raw_) return 0;
  return KOV_Read(handle_, raw_, sector, 0, out, count);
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
      f.name = text_field(reinterpret_cast<const uint8_t*>(names.data()) + k * KOV_FILE_NAME_BYTES,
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
          read(L::file_table_first_sector(type) + newest.number, 1, sector) == L::kSectorBytes)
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
