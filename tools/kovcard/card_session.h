// One card opened through libkov.so: the drive mapping, the library's own
// discovery, the version stamps, the catalogue of each type and a raw
// device handle for the sectors the C interface does not hand out.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/kov_lib.h"
#include "io/sector_source.h"
#include "tools/kovcard/image_source.h"
#include "records/card_records.h"
#include "records/file_entry.h"

// Only the command-line files need CLI11 itself; its header costs seconds
// of compile time in every file that includes it.
namespace CLI {
class App;
}

namespace kovcard {

// What the user named: an image (raw file, block device, split raw, E01),
// with the sector the card starts at inside it, or a drive number.
struct CardChoice {
  std::string path;
  int drive = 0;
  uint64_t offset = 0;  // sectors
};
// Adds the CARD argument, --offset SECTORS and --drive N to a subcommand.
void add_card_options(CLI::App* sub, CardChoice& choice);

enum class Access { kReadOnly, kWrite };

// The library's date and version stamps and the card's own.
struct VersionStamps {
  std::string lib_date, lib_version, card_date, card_version;
};
VersionStamps decode_version_record(const uint8_t* record44);

// One file of a type's catalogue, as the library lists it.
struct FileInfo {
  uint32_t type = 0;
  uint32_t position = 0;  // catalogue position (oldest file first)
  uint32_t number = 0;    // file-table slot
  std::string name;
  uint32_t start_sector = 0;
  uint32_t size = 0;      // bytes, both channels
  uint32_t duration = 0;  // seconds, as the viewer shows it
  uint8_t frame_rate = 0;
  uint16_t frames[2] = {};
  uint32_t bytes[2] = {};
  bool open = false;      // still being recorded when the camera stopped
  kov::FileEntry entry{};
};

char type_letter(uint32_t type);
// "E", "r", ... to 0..3; nullopt for anything else.
std::optional<uint32_t> parse_type(const std::string& text);

// The path the library opens for drive `drive` (a mapping, KOV_DRIVE_<n>, a
// disk of the system); empty when the drive names nothing.
std::string drive_path(int drive);

class CardSession {
 public:
  // Maps the card to a drive, switches the library to read-only for
  // kReadOnly, runs discovery. Throws ToolError: no card, not a card,
  // write refused.
  CardSession(const CardChoice& choice, Access access);
  ~CardSession();
  CardSession(const CardSession&) = delete;
  CardSession& operator=(const CardSession&) = delete;

  KOV_HANDLE handle() const { return handle_; }
  uint8_t drive() const { return drive_; }
  const std::string& device_path() const { return device_path_; }
  // The image the card was read from; null for a drive the library opened
  // itself (--drive, and the writing commands).
  ImageSource* image() const { return image_.get(); }
  const VersionStamps& stamps() const { return stamps_; }
  const kov::PartitionTable& partitions() const { return table_; }
  // Sectors the image file or device holds; 0 when it cannot be told.
  uint64_t image_sectors() const { return image_sectors_; }
  // The library's newest block of the type: as discovery found it, else
  // KOV_Find_Start_Stop on a handle of its own, after the catalogue is
  // loaded; 0 when none.
  uint32_t newest_sector(uint32_t type);

  // Sectors through KOV_Read on the tool's own device handle; returns the
  // bytes delivered (0 on failure).
  uint32_t read(uint64_t first_sector, void* out, uint32_t count) const;
  bool read_full(uint64_t first_sector, void* out, uint32_t count) const {
    return read(first_sector, out, count) == count * 512u;
  }
  // The same sectors for the recording walker and recovery; valid while the
  // session lives.
  kov::SectorSource source() const;

  // Loads the type's catalogue once (KOV_Get_File_Cnt) and lists it.
  int32_t file_count(uint32_t type);
  const std::vector<FileInfo>& files(uint32_t type);
  // The file of exactly that name in any type; nullopt when absent.
  std::optional<FileInfo> find(const std::string& name);

 private:
  void open(const CardChoice& choice, Access access);
  void release();

  std::unique_ptr<ImageSource> image_;
  KOV_HANDLE handle_ = nullptr;
  KOV_DEVICE raw_ = nullptr;
  uint8_t drive_ = 0;
  std::string device_path_;
  VersionStamps stamps_;
  kov::PartitionTable table_{};
  uint64_t image_sectors_ = 0;
  std::array<std::optional<uint32_t>, 4> newest_;
  std::array<std::optional<uint32_t>, 4> discovered_;  // the discovery's newest blocks
  std::array<std::optional<int32_t>, 4> counts_;
  std::array<std::optional<std::vector<FileInfo>>, 4> files_;
};

}  // namespace kovcard
