// kovcard detect: looks for the card on drives 1 to 9 as the library does
// and reports the card it found.
#include <fmt/core.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "api/kov_lib.h"
#include "records/card_records.h"
#include "records/layout.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/json_text.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/progress.h"

namespace kovcard {
namespace {

// Asks two questions and reports both answers: what each drive holds, found by opening it and
// testing its signature sector, and which drive the library itself picks. Both use one library
// handle, with read-only mode set before it is created. Only the library's pick fills the card
// section and decides the exit status; the probe results are purely informative. The report is
// printed before a missing card is raised as an error.
struct Options {
  bool json = false;
};

// The path stays empty when the drive could not be opened. The status points at a string literal,
// so copying a probe is cheap and the pointer stays valid.
struct DriveProbe {
  int drive;
  std::string path;
  const char* status;  // "card", "no signature", "too small", "absent"
};

int run(const Options& o) {
  kov_set_read_only(1);
  KOV_HANDLE h = KOV_Create();
  if (!h) throw ToolError(kExitFailure, "the library could not create a handle");
  // The guard also runs when something below throws. The handle is de-initialised before it is
  // deleted, since both calls need it.
  std::unique_ptr<KOV_LibraryHandle, void (*)(KOV_HANDLE)> guard(h, [](KOV_HANDLE x) {
    KOV_PB_DeInit(x);
    KOV_Delete(x);
  });

  // Look at each drive ourselves first, to say what each one holds.
  std::vector<DriveProbe> probes;
  {
    Progress bar("probing drives", 9, ProgressUnit::kItems);
    for (int d = 1; d <= 9; ++d) {
      bar.set_label(fmt::format("probing drive {}", d));
      // "absent" is the starting value and stays if the open below fails, so every drive number
      // gets an entry.
      DriveProbe p{d, {}, "absent"};
      if (KOV_DEVICE dev = KOV_Open(h, static_cast<uint32_t>(d))) {
        p.path = drive_path(d);
        uint8_t sector[kov::layout::kSectorBytes] = {};
        uint32_t got = KOV_Read(h, dev, kov::layout::kSignatureSector, 0, sector, 1);
        KOV_Close(h, dev);
        // The read count is tested first: with 0 sectors read the buffer holds only its initial
        // zeros, and the signature test would say nothing about the drive.
        p.status = got == 0 ? "too small" : kov::signature_matches(sector) ? "card" : "no signature";
      }
      probes.push_back(p);
      bar.update(static_cast<uint64_t>(d));
    }
  }

  // Drives count from 1, so 0 is free to mean that no card was found.
  uint8_t found = 0;
  uint8_t version[KOV_VERSION_RECORD_BYTES] = {};
  KOV_Check_Kov_Device(h, &found, version);
  VersionStamps stamps;
  if (found) {
    KOV_Check_Version(h, version);
    stamps = decode_version_record(version);
  }

  if (o.json) {
    nlohmann::json doc;
    doc["drives"] = nlohmann::json::array();
    // JSON lists all nine drives, absent ones with a null path, while the text report below leaves
    // absent drives out.
    for (const DriveProbe& p : probes)
      doc["drives"].push_back({{"drive", p.drive},
                               {"path", p.path.empty() ? nlohmann::json() : nlohmann::json(p.path)},
                               {"status", p.status}});
    if (found) {
      doc["card"] = {{"drive", found},
                     {"path", drive_path(found)},
                     {"card_date", stamps.card_date},
                     {"card_version", stamps.card_version},
                     {"lib_date", stamps.lib_date},
                     {"lib_version", stamps.lib_version}};
    } else {
      doc["card"] = nullptr;
    }
    fmt::print("{}\n", json_text(doc));
  } else {
    for (const DriveProbe& p : probes)
      if (std::string(p.status) != "absent")
        fmt::print("drive {}: {} ({})\n", p.drive, p.path, p.status);
    if (found) {
      fmt::print("card found on drive {}: {}\n", found, drive_path(found));
      fmt::print("  card stamps:    {} {}\n", stamps.card_date, stamps.card_version);
      fmt::print("  library stamps: {} {}\n", stamps.lib_date, stamps.lib_version);
    }
  }
  if (!found)
    throw ToolError(kExitNoCard,
                    "no card found on drives 1 to 9 (map an image with KOV_DRIVE_1=PATH, or "
                    "give CARD to the other commands)");
  return kExitOk;
}

Runner setup(CLI::App& app) {
  // Parsing fills the options after this function has returned, so the runner's lambda shares
  // ownership and keeps them alive.
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "detect", "Find the card on drives 1 to 9 as the library does",
      "Scans drives 1 to 9 as the library does and reports the card found.\n"
      "Drives come from KOV_DRIVE_<n>=PATH variables, or else the computer's disks.\n"
      "Examples:\n"
      "  KOV_DRIVE_1=card.img kovcard detect\n"
      "  sudo kovcard detect --json\n");
  add_json_flag(sub, o->json);
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

KOVCARD_COMMAND(10, kovcard::setup)
