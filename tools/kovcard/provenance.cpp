/*
 * Describes a run's outputs and where their bytes came from, and writes that as a JSON and a DFXML
 * manifest. OutputHashes digests each output while it is written, and add_run() with
 * payload_image_offset() gives the byte runs; callers gather both in a Manifest. write_manifest()
 * builds the two texts in memory, the XML reusing the image description made for the JSON, and
 * then creates the files. The command line is shared through one static list, which has to be set
 * before a manifest is written.
 */
#include "tools/kovcard/provenance.h"

#include <fmt/core.h>
#include <libxml/xmlwriter.h>

#include <ctime>

#include "records/layout.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/hashing.h"
#include "tools/kovcard/json_text.h"
#include "tools/kovcard/text.h"

namespace kovcard {
namespace {

namespace L = kov::layout;
constexpr const char* kToolName = "kovcard";
constexpr const char* kToolVersion = "0.1.0";

// One list for the whole process, built on first use: set_command_line() replaces its contents and
// command_line() reads them.
std::vector<std::string>& args() {
  static std::vector<std::string> a;
  return a;
}

std::string hex_of(const std::string& raw) {
  return to_hex(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

nlohmann::json runs_json(const std::vector<ByteRun>& runs) {
  nlohmann::json a = nlohmann::json::array();
  for (const ByteRun& r : runs)
    a.push_back({{"file_offset", r.file_offset}, {"img_offset", r.offset}, {"len", r.length}});
  return a;
}

// Three shapes come out of here: a document of the run, marked by a non-empty role, stops after
// its size and hashes; a converted copy names its sources; a native stream has its bytes, packets
// and runs.
nlohmann::json output_json(const ManifestOutput& o) {
  nlohmann::json j;
  j["file"] = shown_name(o.file);
  if (!o.role.empty()) {
    j["role"] = o.role;
    j["bytes"] = o.bytes;
    // Missing digests are written as null, so the key is there either way. Both arms are wrapped
    // in json because the conditional needs one common type.
    j["sha256"] = o.digests ? nlohmann::json(o.digests->sha256) : nlohmann::json(nullptr);
    j["md5"] = o.digests ? nlohmann::json(o.digests->md5) : nlohmann::json(nullptr);
    return j;
  }
  j["role"] = o.converted ? "converted copy" : o.records ? "packet records" : "native stream";
  if (o.converted) {
    nlohmann::json from = nlohmann::json::array();
    for (const std::string& f : o.derived_from) from.push_back(shown_name(f));
    j["derived_from"] = from;
  }
  if (o.digests) {
    j["sha256"] = o.digests->sha256;
    j["md5"] = o.digests->md5;
  } else {
    j["sha256"] = nullptr;
    j["md5"] = nullptr;
  }
  // The hex form keeps the exact bytes of the name beside its display form. A type beyond the ring
  // letters becomes '?' instead of indexing past the table.
  j["recording"] = {
      {"name", shown_name(o.recording)},
      {"name_hex", hex_of(o.recording)},
      {"type", std::string(1, o.type < L::kRingTypeCount ? L::kTypeLetters[o.type] : '?')},
      {"start_sector", o.start_sector}};
  // A converted copy lists the channels of its tracks as an array; a native stream has a single
  // number, 0 when none was given.
  if (o.converted)
    j["channels"] = o.channels;
  else
    j["channel"] = o.channels.empty() ? 0 : o.channels.front();
  j["kind"] = o.kind;
  if (!o.converted) {
    j["bytes"] = o.bytes;
    j["packets"] = o.packets;
    j["byte_runs"] = runs_json(o.runs);
  }
  j["verdict"] = o.verdict;
  // Unlike the hashes, these two are left out altogether when null.
  if (!o.recorded.is_null()) j["recorded"] = o.recorded;
  if (!o.native_streams.is_null()) j["native_streams"] = o.native_streams;
  return j;
}

// libxml2's writer into a memory buffer; every call checked once at the end.
class Xml {
 public:
  Xml() : buffer_(xmlBufferCreate()), w_(xmlNewTextWriterMemory(buffer_, 0)) {
    if (!buffer_ || !w_) throw ToolError(kExitFailure, "libxml2 could not start a document");
    xmlTextWriterSetIndent(w_, 1);
    xmlTextWriterSetIndentString(w_, BAD_CAST "  ");
    ok(xmlTextWriterStartDocument(w_, "1.0", "UTF-8", nullptr));
  }
  // The writer goes first because it still writes into the buffer when freed.
  ~Xml() {
    if (w_) xmlFreeTextWriter(w_);
    if (buffer_) xmlBufferFree(buffer_);
  }
  void start(const char* name) { ok(xmlTextWriterStartElement(w_, BAD_CAST name)); }
  // Has to come after start() and before any text or child of that element, as the writer can add
  // attributes only while the start tag is open.
  void attr(const char* name, const std::string& value) {
    ok(xmlTextWriterWriteAttribute(w_, BAD_CAST name, BAD_CAST value.c_str()));
  }
  void end() { ok(xmlTextWriterEndElement(w_)); }
  void element(const char* name, const std::string& text) {
    ok(xmlTextWriterWriteElement(w_, BAD_CAST name, BAD_CAST text.c_str()));
  }
  void text(const std::string& t) { ok(xmlTextWriterWriteString(w_, BAD_CAST t.c_str())); }
  void comment(const std::string& text) {
    ok(xmlTextWriterWriteComment(w_, BAD_CAST text.c_str()));
  }
  // The last call on the object. Freeing the writer first makes sure all its text is in the buffer
  // before that is copied; the null then keeps the destructor from freeing it again.
  std::string finish() {
    ok(xmlTextWriterEndDocument(w_));
    xmlFreeTextWriter(w_);
    w_ = nullptr;
    if (failed_) throw ToolError(kExitFailure, "libxml2 could not write the DFXML manifest");
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
                       static_cast<size_t>(xmlBufferLength(buffer_)));
  }

 private:
  // A failure sticks: later successes do not clear it, and finish() turns it into one exception.
  void ok(int rc) { failed_ = failed_ || rc < 0; }
  xmlBufferPtr buffer_;
  xmlTextWriterPtr w_;
  bool failed_ = false;
};

// Expects `image` as image_identity() builds it: the keys are read without a check for their
// presence. Every start() needs its end(), or the elements that follow nest in the wrong place.
std::string dfxml(const CardSession& s, const Manifest& m, const nlohmann::json& image) {
  Xml x;
  x.start("dfxml");
  x.attr("xmlns", "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML");
  x.attr("xmlns:dc", "http://purl.org/dc/elements/1.1/");
  x.attr("version", "1.2.0");
  x.start("metadata");
  x.element("dc:type", "Extraction report");
  x.end();
  x.start("creator");
  x.attr("version", "1.0");
  x.element("program", kToolName);
  x.element("version", kToolVersion);
  x.start("execution_environment");
  std::string line;
  for (const std::string& a : command_line()) line += (line.empty() ? "" : " ") + shown_name(a);
  x.element("command_line", line);
  x.element("start_time", m.started_utc);
  x.element("end_time", m.finished_utc);
  x.end();
  x.end();
  x.start("source");
  x.element("image_filename", image["path"].get<std::string>());
  x.element("image_format", image["format"].get<std::string>());
  x.element("image_size", std::to_string(image["media_bytes"].get<uint64_t>()));
  x.element("card_offset", std::to_string(image["offset_bytes"].get<uint64_t>()));
  // A drive has an empty object here, so no stored hashes are written for it.
  for (const auto& [algorithm, value] : image["stored_hashes"].items()) {
    x.start("hashdigest");
    x.attr("type", algorithm);
    x.attr("source", "stored in image");
    x.text(value.get<std::string>());
    x.end();
  }
  x.end();
  for (const ManifestOutput& o : m.outputs) {
    x.start("fileobject");
    x.element("filename", shown_name(o.file));
    if (o.converted) {
      std::string from;
      for (const std::string& f : o.derived_from) from += (from.empty() ? "" : ", ") + shown_name(f);
      x.comment(" converted copy of " + from + " ");
    }
    // Documents get a size only, native streams a size and their runs, and converted copies
    // neither, since their bytes do not lie on the image as they are.
    if (!o.role.empty()) {
      x.element("filesize", std::to_string(o.bytes));
    } else if (!o.converted) {
      x.element("filesize", std::to_string(o.bytes));
      x.start("byte_runs");
      for (const ByteRun& r : o.runs) {
        x.start("byte_run");
        x.attr("file_offset", std::to_string(r.file_offset));
        x.attr("img_offset", std::to_string(r.offset));
        x.attr("len", std::to_string(r.length));
        x.end();
      }
      x.end();
    }
    // Without digests the elements are left out, where the JSON has null.
    if (o.digests) {
      x.start("hashdigest");
      x.attr("type", "sha256");
      x.text(o.digests->sha256);
      x.end();
      x.start("hashdigest");
      x.attr("type", "md5");
      x.text(o.digests->md5);
      x.end();
    }
    x.end();
  }
  (void)s;
  x.end();
  return x.finish();
}

}  // namespace

// `packet_offset` counts from the end of the block header to the packet's own header, so both
// header sizes are added, the same sum for_each_packet() uses for its payload pointer. The sector
// is widened first so that the multiplication is done in 64 bits.
uint64_t payload_image_offset(uint64_t image_offset_bytes, uint32_t block_sector,
                              uint32_t packet_offset) {
  return image_offset_bytes + uint64_t{block_sector} * kov::layout::kSectorBytes +
         kov::layout::kBlockHeaderBytes + kov::layout::kPacketHeaderBytes + packet_offset;
}

// Only the last run is compared, so calls must come in stream order. After {0, 1000, 100}, adding
// file offset 100, image offset 1100, length 50 stretches it to 150; image offset 1200 instead
// would start a new run, as the image has a gap there.
void add_run(std::vector<ByteRun>& runs, uint64_t file_offset, uint64_t offset, uint64_t length) {
  if (length == 0) return;
  ByteRun* last = runs.empty() ? nullptr : &runs.back();
  if (last && last->offset + last->length == offset && last->file_offset + last->length == file_offset)
    last->length += length;
  else
    runs.push_back({file_offset, offset, length});
}

// The name is not kept, because placed() brings the one the output ends up with. Entries are held
// by pointer so that the observer returned here stays valid when the vector grows.
ByteObserver* OutputHashes::output_started(const std::string& name) {
  (void)name;
  entries_.push_back(std::make_unique<Entry>());
  return entries_.back().get();
}

// Closes the hash, so all data must have passed through observe() by now.
void OutputHashes::Entry::placed(const std::string& name) {
  placed_as = name;
  digests = hash.finish();
}

// The pointer refers into this object and must not outlive it. If two entries carry the same name,
// the earliest whole one is returned.
const Digests* OutputHashes::digests(const std::string& name) const {
  for (const auto& e : entries_)
    if (e->placed_as == name && e->whole) return &e->digests;
  return nullptr;
}

std::string utc_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

nlohmann::json tool_identity() { return {{"name", kToolName}, {"version", kToolVersion}}; }

void set_command_line(int argc, char** argv) { args().assign(argv, argv + argc); }
const std::vector<std::string>& command_line() { return args(); }

// Both branches fill the same keys, which lets dfxml() read them without asking whether the source
// was an image or a drive. For a drive, the card is the whole medium and starts at offset 0.
nlohmann::json image_identity(const CardSession& s) {
  nlohmann::json j;
  j["path"] = shown_path(s.device_path());
  if (const ImageSource* img = s.image()) {
    j["format"] = img->format();
    nlohmann::json files = nlohmann::json::array();
    for (const std::string& f : img->files()) files.push_back(shown_path(f));
    j["files"] = files;
    j["media_bytes"] = img->media_bytes();
    j["offset_sectors"] = img->offset_sectors();
    j["offset_bytes"] = img->offset_bytes();
    j["card_bytes"] = img->size_bytes();
    nlohmann::json stored = nlohmann::json::object();
    for (const auto& [algorithm, value] : img->stored_hashes()) stored[algorithm] = value;
    j["stored_hashes"] = stored;
  } else {
    j["format"] = "drive";
    j["files"] = nlohmann::json::array({shown_path(s.device_path())});
    j["media_bytes"] = s.image_sectors() * L::kSectorBytes;
    j["offset_sectors"] = 0;
    j["offset_bytes"] = 0;
    j["card_bytes"] = s.image_sectors() * L::kSectorBytes;
    j["stored_hashes"] = nlohmann::json::object();
  }
  return j;
}

// The partition magic is reported as a yes or no and not enforced, so a card with a wrong one
// still gets its ring ranges listed. Each last_sector belongs to its ring.
nlohmann::json card_identity(const CardSession& s) {
  nlohmann::json j;
  j["drive"] = s.drive();
  j["signature"] = {{"card_date", shown_name(s.stamps().card_date)},
                    {"card_version", shown_name(s.stamps().card_version)},
                    {"signature_sector", L::kSignatureSector}};
  nlohmann::json rings = nlohmann::json::array();
  const kov::PartitionTable& t = s.partitions();
  for (uint32_t i = 0; i < L::kRingTypeCount; ++i)
    rings.push_back({{"type", std::string(1, L::kTypeLetters[i])},
                     {"first_sector", t.range[i].start},
                     {"last_sector", t.range[i].end},
                     {"enabled", t.enabled[i] != 0}});
  j["layout"] = {{"partition_table_sector", L::kPartitionTableSector},
                 {"partition_magic_ok", t.magic == L::kPartitionMagic},
                 {"rings", rings}};
  return j;
}

// Both names must be free, so the pair always shares a stem: a lone manifest.dfxml already leads
// to "manifest-2".
std::string manifest_stem(const OutputFolder& folder) {
  std::string stem = "manifest";
  for (int n = 2; folder.exists(stem + ".json") || folder.exists(stem + ".dfxml"); ++n)
    stem = fmt::format("manifest-{}", n);
  return stem;
}

void write_manifest(OutputFolder& folder, const std::string& stem, const CardSession& s,
                    const Manifest& m) {
  nlohmann::json doc;
  doc["tool"] = tool_identity();
  nlohmann::json line = nlohmann::json::array();
  for (const std::string& a : command_line()) line.push_back(shown_name(a));
  doc["command_line"] = line;
  doc["started_utc"] = m.started_utc;
  doc["finished_utc"] = m.finished_utc;
  doc["image"] = image_identity(s);
  doc["card"] = card_identity(s);
  doc["settings"] = m.settings;
  doc["outputs"] = nlohmann::json::array();
  for (const ManifestOutput& o : m.outputs) doc["outputs"].push_back(output_json(o));
  const std::string json_doc = kovcard::json_text(doc) + "\n";
  // Built before any file is created, so an exception from the XML writer leaves no JSON manifest
  // standing alone.
  const std::string xml_text = dfxml(s, m, doc["image"]);
  // The pairs point at the two texts above instead of copying them; both outlive the loop.
  for (const auto& [name, text] :
       {std::pair<std::string, const std::string*>{stem + ".json", &json_doc},
        {stem + ".dfxml", &xml_text}}) {
    std::unique_ptr<OutputFile> f = folder.create(name);
    // A file the folder does not hand out is skipped, and the other format is still tried.
    if (!f) continue;
    f->write(reinterpret_cast<const uint8_t*>(text->data()), text->size());
    f->commit();
  }
}

}  // namespace kovcard
