#include "logic/writes/config_block.h"

#include <cstring>

#include "records/bytes.h"
#include "records/layout.h"
#include "io/sector_io.h"

namespace kov {
using namespace layout;

// The camera leaves its block at 549092 and picks up the library's at 549097.
// The library first copies the camera's block across unchanged, so that the
// bytes behind the caller's data keep the camera's values, then writes the
// block with the caller's data over it.
int32_t set_config(const CardIdentity& card, const char* data, uint32_t length) {
  // The block has room for 2040 data bytes behind its head.
  if (length > kCfgDataRoom) return 0;
  if (length > 0 && !data) return 0;
  if (card.card_drive == 0) return 0;
  platform::Device dev = open_card_drive(card.card_drive);
  if (!dev) return 0;

  uint8_t block[kConfigBytes] = {};
  bool ok = read_sectors(dev, kConfigReadSector, block, kConfigSectors) == kConfigBytes &&
            load_u32(block + kCfgMagicOffset) == kConfigMagic &&
            write_sectors(dev, kConfigWriteSector, block, kConfigSectors) == kConfigBytes;
  if (ok) {
    store_u32(block + kCfgMagicOffset, kConfigMagic);
    store_u32(block + kCfgLengthOffset, length);
    if (length > 0) std::memcpy(block + kCfgDataOffset, data, length);
    ok = write_sectors(dev, kConfigWriteSector, block, kConfigSectors) == kConfigBytes;
  }
  close_card_drive(dev);
  return ok ? 1 : 0;
}

}  // namespace kov
