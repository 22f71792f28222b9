// kovcard serve over HTTP: who gets in (token, cookie, Host), what can be
// asked (GET and HEAD on the server's own routes only), and what comes out
// (export's bytes, ranges of them, names from the card as data).
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/socket.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <tuple>

#include "records/layout.h"

#include "tests/tools/kovcard/kovcard_run.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/web/serve_process.h"
#include "tests/tools/kovcard/web/web_cards.h"

namespace {

using kovtest::read_bytes;
using kovtest::ServeProcess;
using nlohmann::json;

std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

// Each test gets a fresh fixture: its own folder, card image and running server. That is why one
// test may format the card and another may stop the server without disturbing the rest.
class ServeHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The card has to exist before the server starts. The server runs inside the folder, so the
    // bare name card.img resolves there.
    card_ = kovtest::make_web_card(dir_.file("card.img"));
    server_ = std::make_unique<ServeProcess>("card.img", dir_.path());
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(30);
    return c;
  }
  // Takes the headers by value and adds the cookie to the copy, so a test can pass Range or Host
  // and still be let in.
  httplib::Headers with_cookie(httplib::Headers h = {}) const {
    h.emplace("Cookie", server_->cookie());
    return h;
  }
  // The result is false when no reply came at all, so the tests assert on it before they read the
  // status.
  httplib::Result get(const std::string& path, httplib::Headers h = {}) const {
    return client().Get(path.c_str(), with_cookie(std::move(h)));
  }

  kovtest::TempDir dir_;
  std::unique_ptr<kovsim::CardImage> card_;
  std::unique_ptr<ServeProcess> server_;
};

TEST_F(ServeHttpTest, EveryRequestNeedsTheTokenInTheUrlOrItsCookie) {
  const std::string token = server_->token();
  // Browsers share a host's cookies between its ports, so the port in the name keeps two servers
  // on one machine apart.
  const std::string cookie_name = "kovcard_token_" + std::to_string(server_->port());
  httplib::Client c = client();

  // Without it, or with anything but it, nothing is served.
  struct Case {
    std::string path;
    httplib::Headers headers;
  };
  // Near misses as well as plain absence: a token of the right length but wrong digits, one cut at
  // the end, an empty one, one cut at the front, a cookie named for port 1, and a cookie whose
  // name merely ends in the right one.
  const std::vector<Case> refused = {
      {"/", {}},
      {"/api/card", {}},
      {"/app.js", {}},
      {"/?token=" + std::string(token.size(), '0'), {}},
      {"/api/card?token=" + token.substr(0, token.size() - 1), {}},
      {"/api/card?token=", {}},
      {"/api/card", {{"Cookie", cookie_name + "=" + token.substr(1)}}},
      {"/api/card", {{"Cookie", "kovcard_token_1=" + token}}},
      {"/api/card", {{"Cookie", "x" + cookie_name + "=" + token}}},
      // A wrong token in the URL is refused even beside the right cookie.
      {"/api/card?token=" + std::string(token.size(), 'f'), {{"Cookie", cookie_name + "=" + token}}},
  };
  for (const Case& k : refused) {
    auto r = c.Get(k.path.c_str(), k.headers);
    // A refusal must still be a proper reply with status 403, not a dropped connection.
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, 403) << k.path;
    EXPECT_EQ(r->body.find("signature"), std::string::npos) << k.path;
  }

  // The token in the URL: the cookie is set and the address bar cleaned.
  auto first = c.Get(("/?token=" + token).c_str());
  ASSERT_TRUE(first);
  // httplib does not follow redirects unless told to, so this is the redirect itself and its
  // headers can be checked.
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  const std::string set_cookie = first->get_header_value("Set-Cookie");
  // rfind from position 0 tests for a prefix. The closing semicolon proves that the value ends
  // right after the token and that attributes follow.
  EXPECT_EQ(set_cookie.rfind(cookie_name + "=" + token + ";", 0), 0u) << set_cookie;
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos);

  // An API path with the token in its URL is answered directly, with no redirect in between.
  auto by_url = c.Get(("/api/card?token=" + token).c_str());
  ASSERT_TRUE(by_url);
  EXPECT_EQ(by_url->status, 200);
  // The right cookie has to be found behind another one in the same header.
  auto by_cookie = c.Get("/api/card", {{"Cookie", "other=1; " + cookie_name + "=" + token}});
  ASSERT_TRUE(by_cookie);
  EXPECT_EQ(by_cookie->status, 200);
  EXPECT_EQ(json::parse(by_cookie->body)["card_date"], "D2026-12-22");
}

TEST_F(ServeHttpTest, OnlyRequestsAddressedToTheServerItselfAreAnswered) {
  const std::string port = std::to_string(server_->port());
  // A neighbouring port that is still a valid number: 40000 gives 40001, and 65535 falls back to
  // 1.
  const std::string other_port = std::to_string(server_->port() == 65535 ? 1 : server_->port() + 1);
  // A page elsewhere whose DNS name now points at 127.0.0.1 sends its own
  // name as Host: refused even with the cookie.
  for (const std::string& host : std::vector<std::string>{"evil.example:" + port, "evil.example", "127.0.0.1.evil.example:" + port,
                                 "127.0.0.1:" + other_port, "127.0.0.1", "localhost.:" + port,
                                 "0.0.0.0:" + port, ""}) {
    // get() adds the right cookie, and httplib keeps a Host it is given, so the Host is the only
    // reason left for the refusal.
    auto r = get("/api/card", {{"Host", host}});
    ASSERT_TRUE(r) << host;
    EXPECT_EQ(r->status, 403) << "Host: " << host;
  }
  for (const std::string& host : std::vector<std::string>{"127.0.0.1:" + port, "localhost:" + port, "LocalHost:" + port, "[::1]:" + port}) {
    auto r = get("/api/card", {{"Host", host}});
    ASSERT_TRUE(r) << host;
    EXPECT_EQ(r->status, 200) << "Host: " << host;
  }
}

TEST_F(ServeHttpTest, NothingButGetAndHeadIsAnsweredAndTheCardIsNeverWritten) {
  struct stat before {};
  ASSERT_EQ(::stat(dir_.file("card.img").c_str(), &before), 0);
  httplib::Client c = client();
  const httplib::Headers h = with_cookie();
  for (const char* path : {"/", "/api/card", "/api/rec/E/0/media", "/api/rec/E/0/ch0.mp4",
                           "/api/rec/E/0/frames", "/api/rec/E/0/play0.mp4", "/api/reads"}) {
    const std::function<httplib::Result()> others[] = {
        [&] { return c.Post(path, h, "x", "text/plain"); },
        [&] { return c.Put(path, h, "x", "text/plain"); },
        [&] { return c.Patch(path, h, "x", "text/plain"); },
        [&] { return c.Delete(path, h); },
        [&] { return c.Options(path, h); }};
    for (const auto& send : others) {
      auto r = send();
      ASSERT_TRUE(r) << path;
      EXPECT_EQ(r->status, 405) << path;
    }
    auto head = c.Head(path, h);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200) << path;
  }
  // Everything the pages read, once.
  for (const char* path : {"/api/card", "/api/recordings", "/api/rec/E/1/media", "/api/rec/E/1/ch1.mp4",
                           "/api/rec/E/1/stream/0/2", "/api/rec/E/1/frames", "/api/rec/E/1/play1.mp4",
                           "/api/rec/E/1/play0.mp4?from=0"}) {
    auto r = get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << path;
  }
  struct stat after {};
  ASSERT_EQ(::stat(dir_.file("card.img").c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(ServeHttpTest, TheMp4IsExportsAndRangesOfItAreItsBytes) {
  // Index 1 among the E files is the recording the server calls E/1, so the export and the
  // requests below speak of the same one.
  const kovsim::WrittenFile& f = card_->files(kovsim::kE)[1];
  auto ex = kovtest::run_kovcard(dir_.path(),
                                 {"export", "card.img", f.name, "-o", "out", "--split-channels"});
  ASSERT_EQ(ex.code, 0) << ex.err;
  for (int channel : {0, 1}) {
    const std::string want = read_bytes(dir_.file("out/" + f.name + "_ch" + std::to_string(channel) + ".mp4"));
    // Large enough that the range 1000-1999 and the last 300 bytes both lie inside the file.
    ASSERT_GT(want.size(), 2000u);
    const std::string path = "/api/rec/E/1/ch" + std::to_string(channel) + ".mp4";

    auto whole = get(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
    // Compared inside EXPECT_TRUE so that a mismatch does not print whole videos into the test
    // log.
    EXPECT_TRUE(whole->body == want) << "channel " << channel;

    // Both ends of a range count, so 1000-1999 is 1000 bytes, matching substr(1000, 1000).
    auto part = get(path, {{"Range", "bytes=1000-1999"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 1000-1999/" + std::to_string(want.size()));
    EXPECT_TRUE(part->body == want.substr(1000, 1000));

    // With no first number the range counts from the end: the last 300 bytes.
    auto tail = get(path, {{"Range", "bytes=-300"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_TRUE(tail->body == want.substr(want.size() - 300));

    auto open_end = get(path, {{"Range", "bytes=" + std::to_string(want.size() - 10) + "-"}});
    ASSERT_TRUE(open_end);
    EXPECT_EQ(open_end->status, 206);
    EXPECT_TRUE(open_end->body == want.substr(want.size() - 10));

    // Offsets start at 0, so a range that begins at the size is one past the last byte. For 5000
    // bytes the last offset is 4999, and 5000 cannot be satisfied.
    auto beyond = get(path, {{"Range", "bytes=" + std::to_string(want.size()) + "-"}});
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->status, 416);

    auto download = get(path + "?download=1");
    ASSERT_TRUE(download);
    EXPECT_EQ(download->get_header_value("Content-Disposition"),
              "attachment; filename=\"" + f.name + "_ch" + std::to_string(channel) + ".mp4\"");
    EXPECT_TRUE(download->body == want);
  }
  // The native streams are export's stream files.
  for (const auto& [channel, kind, ext] : {std::tuple{0, 1, ".h264"}, {1, 1, ".h264"}, {0, 2, ".pkts"}}) {
    // The URL gives channel, then kind. Channel 0 and kind 2 must equal the exported file ending
    // in _ch0_kind2.pkts.
    auto r = get("/api/rec/E/1/stream/" + std::to_string(channel) + "/" + std::to_string(kind));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    const std::string name = f.name + "_ch" + std::to_string(channel) + "_kind" + std::to_string(kind) + ext;
    EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"" + name + "\"");
    EXPECT_TRUE(r->body == read_bytes(dir_.file("out/" + name))) << name;
  }

  // The list's thumbnail: a JPEG of the first picture, 160 pixels wide.
  auto listing = json::parse(get("/api/recordings")->body);
  EXPECT_EQ(listing["types"][0]["recordings"][1]["thumbnail"], "/api/rec/E/1/thumb.jpg");
  auto thumb = get("/api/rec/E/1/thumb.jpg");
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->status, 200);
  EXPECT_EQ(thumb->get_header_value("Content-Type"), "image/jpeg");
  // A JPEG file begins with the bytes FF D8 FF.
  EXPECT_EQ(thumb->body.substr(0, 3), "\xFF\xD8\xFF");

  // The manifest lists export's outputs with export's hashes, and the
  // player shows the same hash beside each download.
  auto hashes_of = [](const json& manifest) {
    std::map<std::string, std::string> out;
    for (const json& o : manifest["outputs"]) out[o["file"]] = o["sha256"].is_string() ? o["sha256"] : "none";
    return out;
  };
  const auto want = hashes_of(json::parse(read_bytes(dir_.file("out/manifest.json"))));
  ASSERT_EQ(want.size(), 5u);  // two MP4s, three native streams
  auto manifest = get("/api/rec/E/1/manifest.json");
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->get_header_value("Content-Disposition"),
            "attachment; filename=\"" + f.name + "_manifest.json\"");
  const auto got = hashes_of(json::parse(manifest->body));
  EXPECT_EQ(got, want);
  auto dfxml = get("/api/rec/E/1/manifest.dfxml");
  ASSERT_TRUE(dfxml);
  EXPECT_EQ(dfxml->status, 200);
  for (const auto& [file, sha] : want) {
    EXPECT_NE(sha, "none") << file;
    EXPECT_NE(dfxml->body.find(sha), std::string::npos) << file;
  }
  auto media = get("/api/rec/E/1/media");
  ASSERT_TRUE(media);
  const json m = json::parse(media->body);
  // at() throws for a name that export did not write, so an unknown file name fails the test just
  // as a wrong hash does.
  for (const json& c : m["channels"]) EXPECT_EQ(want.at(c["mp4_name"]), c["mp4_sha256"]) << c["mp4_name"];
  for (const json& st : m["streams"]) EXPECT_EQ(want.at(st["file_name"]), st["sha256"]) << st["file_name"];

  // While it serves them, nothing of the recording is left in the scratch
  // folder (TMPDIR): its MP4s are read from files already removed.
  const std::string tmp = dir_.file("tmp");
  ASSERT_TRUE(std::filesystem::create_directory(tmp));
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // The child takes its environment when it is spawned, so TMPDIR is set just before this line and
  // cleared just after. The constructor returns only once the address has been printed.
  ServeProcess other("card.img", dir_.path());
  ::unsetenv("TMPDIR");
  httplib::Client c("127.0.0.1", other.port());
  auto served = c.Get("/api/rec/E/1/ch1.mp4", {{"Cookie", other.cookie()}});
  ASSERT_TRUE(served);
  EXPECT_TRUE(served->body == read_bytes(dir_.file("out/" + f.name + "_ch1.mp4")));
  // Checked while the server is still running. A file that is removed but still open has no entry
  // in the folder, yet can be read.
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// A native stream's download is the file export writes, byte for byte (the
// size and hash the page shows beside it), made by the export that lists
// the streams: the card is not read again for it (here the recording's
// sectors are wiped after the export, and the download stays the same).
// Among the cases, the partly overwritten oldest recording of a wrapped
// ring, whose video streams begin with parameter sets export lends them
// from the next recording.
TEST(ServeNativeStreamTest, IsExportsFileAndReadsNothingMoreOfTheCard) {
  struct Case {
    const char* what;
    std::vector<std::string> mkcard;  // empty: the web card
    std::string id;
    size_t streams;  // export writes this many for the recording
    bool lent;       // its export borrows parameter sets
  };
  const std::vector<Case> cases = {
      {"complete recording, two channels and audio", {}, "E/1", 3, false},
      {"head overwritten, parameter sets lent",
       {"--types", "E", "--wrap", "--ring-sectors", "2000"}, "E/0", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kovtest::TempDir dir;
    std::unique_ptr<kovsim::CardImage> web;
    if (c.mkcard.empty()) {
      web = kovtest::make_web_card(dir.file("card.img"));
    } else {
      std::vector<std::string> args = {"mkcard", "card.img"};
      args.insert(args.end(), c.mkcard.begin(), c.mkcard.end());
      auto made = kovtest::run_kovcard(dir.path(), args);
      ASSERT_EQ(made.code, 0) << made.err;
    }
    ServeProcess server("card.img", dir.path());
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(30);
    const httplib::Headers cookie = {{"Cookie", server.cookie()}};
    auto get_json = [&](const std::string& path) {
      auto r = client.Get(path.c_str(), cookie);
      EXPECT_TRUE(r && r->status == 200) << path;
      return json::parse(r ? r->body : "{}");
    };
    std::string name;
    uint64_t start_sector = 0;
    const json listing = get_json("/api/recordings");
    for (const json& t : listing["types"])
      for (const json& rec : t["recordings"])
        if (rec["id"] == c.id) {
          name = rec["name"];
          start_sector = rec["start_sector"];
        }
    ASSERT_FALSE(name.empty());
    auto ex = kovtest::run_kovcard(dir.path(), {"export", "card.img", name, "-o", "out", "--split-channels"});
    ASSERT_TRUE(ex.code == 0 || ex.code == 9) << ex.err;

    const json media = get_json("/api/rec/" + c.id + "/media");
    ASSERT_EQ(media["streams"].size(), c.streams) << media.dump();
    EXPECT_EQ(media["verdict"]["text"].get<std::string>().find("parameter sets borrowed") != std::string::npos,
              c.lent)
        << media["verdict"].dump();
    {
      std::fstream card(dir.file("card.img"), std::ios::in | std::ios::out | std::ios::binary);
      card.seekp(static_cast<std::streamoff>(start_sector * kov::layout::kSectorBytes));
      const std::string zeros(1 << 20, '\0');
      card.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
      ASSERT_TRUE(card.good());
    }
    for (const json& st : media["streams"]) {
      SCOPED_TRACE(st["file_name"].get<std::string>());
      auto r = client.Get(st["url"].get<std::string>().c_str(), cookie);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body.size(), st["bytes"].get<uint64_t>());
      const std::string want = read_bytes(dir.file("out/" + st["file_name"].get<std::string>()));
      EXPECT_TRUE(kovtest::same_bytes(r->body, want));
    }
  }
}

// What export says of an output it could not make names it as the user
// finds it: in the user's folder by the folder's path, in what serve
// answers by the name it serves the recording's files under, never by the
// server's own scratch folder.
TEST(ServeOutputNotesTest, AnOutputNotMadeIsNamedAsServedNotByTheScratchFolder) {
  kovtest::TempDir dir;
  auto card = kovtest::make_unopened_channel_card(dir.file("card.img"));
  ServeProcess server("card.img", dir.path());
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(30);
  const httplib::Headers cookie = {{"Cookie", server.cookie()}};
  auto get = [&](const std::string& path) {
    auto r = client.Get(path.c_str(), cookie);
    EXPECT_TRUE(r && r->status == 200) << path;
    return r ? r->body : std::string();
  };
  const json media = json::parse(get("/api/rec/E/0/media"));
  std::string shown_ch0;
  for (const json& c : media["channels"])
    if (c["channel"] == 0) shown_ch0 = c["mp4_name"];
  const std::string suffix = "_ch0.mp4";
  ASSERT_TRUE(shown_ch0.size() > suffix.size() &&
              shown_ch0.compare(shown_ch0.size() - suffix.size(), suffix.size(), suffix) == 0)
      << media.dump();
  const std::string ch1 = shown_ch0.substr(0, shown_ch0.size() - suffix.size()) + "_ch1.mp4";

  auto note_naming = [&](const json& notes, const std::string& shown) {
    for (const json& n : notes)
      if (n.get<std::string>().rfind(shown + " not made", 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(note_naming(media["verdict"]["notes"], ch1)) << media["verdict"].dump();
  const std::string manifest = get("/api/rec/E/0/manifest.json");
  for (const std::string& answer : {media.dump(), manifest})
    EXPECT_EQ(answer.find("kovcard-serve-"), std::string::npos) << answer;

  // An export to the user's folder still names the output by that folder.
  std::string name;
  const json listing = json::parse(get("/api/recordings"));
  for (const json& t : listing["types"])
    for (const json& rec : t["recordings"])
      if (rec["id"] == "E/0") name = rec["name"];
  ASSERT_FALSE(name.empty());
  auto ex = kovtest::run_kovcard(dir.path(), {"export", "card.img", name, "-o", "out", "--split-channels"});
  ASSERT_TRUE(ex.code == 0 || ex.code == 9) << ex.err;
  const json written = json::parse(read_bytes(dir.file("out/manifest.json")));
  bool named = false;
  for (const json& o : written["outputs"]) named = named || note_naming(o["verdict"]["notes"], "out/" + ch1);
  EXPECT_TRUE(named) << written.dump();
}

TEST_F(ServeHttpTest, PathsOutsideTheRoutesFindNothing) {
  for (const char* path :
       {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2f..%2fetc%2fpasswd",
        "/api/rec/E/0/../../../../etc/passwd", "/api/rec/E/%2e%2e/media", "/api/rec/E/..%2f0/media",
        "/api/rec/e/0/media", "/api/rec/X/0/media", "/api/rec/E/7/media", "/api/rec/E/5000/media",
        "/api/rec/E/99999/media", "/api/rec/E/-1/media", "/api/rec/E/0x1/media", "/api/rec/E/0/ch9.mp4", "/api/rec/E/0/play9.mp4", "/api/rec/E/0/play.mp4",
        "/api/rec/E/0/play0.mp4/x", "/api/rec/E/7/play0.mp4", "/api/rec/E/7/frames",
        "/api/rec/E/0/stream/0/9", "/api/rec/E/0/stream/7/1", "/api/rec/E/0/manifest.xml", "/api/rec/E/0/thumb.png", "/api/rec/E/9/thumb.jpg",
        "/api/rec/E/0/manifest.json/..", "/index.html", "/app.js.map",
        "/style.css/", "/app.js%00.html", "/etc/passwd", "/api/card/", "/api", "//etc/passwd"}) {
    auto r = get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body.find("root:"), std::string::npos) << path;
  }
}

TEST_F(ServeHttpTest, ANameFromTheCardIsDataNeverMarkupOrAPath) {
  auto r = get("/api/recordings");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_NE(r->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  json doc = json::parse(r->body);
  json hostile;
  for (const json& t : doc["types"])
    for (const json& rec : t["recordings"])
      if (rec["type"] == "R") hostile = rec;
  ASSERT_TRUE(hostile.is_object());
  // Shown as every tool shows it, its own bytes beside it in hex.
  EXPECT_EQ(hostile["name"], kovtest::kHostileShown);
  EXPECT_EQ(hostile["name_hex"], hex(kovtest::kHostileName));
  EXPECT_EQ(hostile["id"], "R/0");  // the URL names it by position, never by name
  // Not one of the name's control or non-UTF-8 bytes reaches a document
  // the pages read.
  for (const char* path : {"/api/recordings", "/api/timeline"}) {
    auto doc = get(path);
    ASSERT_TRUE(doc && doc->status == 200) << path;
    for (char c : std::string("\x1b\x07\xff\xc3"))
      EXPECT_EQ(doc->body.find(c), std::string::npos) << path << ": byte " << int(static_cast<unsigned char>(c));
    EXPECT_NE(doc->body.find(json(kovtest::kHostileShown).dump()), std::string::npos) << path;
  }

  // Its downloads carry a file name of letters, digits, '.', '_', '-' only.
  auto media = get("/api/rec/R/0/media");
  ASSERT_TRUE(media);
  ASSERT_EQ(media->status, 200) << media->body;
  const std::regex safe(R"(attachment; filename="[A-Za-z0-9._~-]+")");
  for (const char* path : {"/api/rec/R/0/ch0.mp4?download=1", "/api/rec/R/0/stream/0/1",
                           "/api/rec/R/0/manifest.json", "/api/rec/R/0/manifest.dfxml"}) {
    auto d = get(path);
    ASSERT_TRUE(d) << path;
    EXPECT_EQ(d->status, 200) << path;
    const std::string disposition = d->get_header_value("Content-Disposition");
    EXPECT_TRUE(std::regex_match(disposition, safe)) << disposition;
  }
  // The stream is the card's payloads of channel 0, kind 1, in order.
  std::string want;
  for (const kovsim::WrittenBlock& b : card_->files(kovsim::kR)[0].blocks)
    for (const kovsim::WrittenPacket& p : b.packets)
      if (p.channel == 0 && p.kind == 1) want.append(p.payload.begin(), p.payload.end());
  auto stream = get("/api/rec/R/0/stream/0/1");
  ASSERT_TRUE(stream);
  EXPECT_TRUE(stream->body == want);
}

// The path of the card is the user's, and need not be text: it is shown
// escaped on the terminal, and the card's document stays valid JSON.
TEST_F(ServeHttpTest, ACardPathThatIsNotTextKeepsTheTerminalAndTheJsonSound) {
  const std::string odd = "card\x1b]0;x\x07\xff.img";
  ASSERT_EQ(::link(dir_.file("card.img").c_str(), dir_.file(odd).c_str()), 0);
  ServeProcess server(odd, dir_.path());
  EXPECT_EQ(server.head().find_first_of(std::string("\x1b\x07\xff")), std::string::npos) << server.head();
  EXPECT_NE(server.head().find("card\\x1b]0;x\\x07\\xff.img"), std::string::npos) << server.head();
  httplib::Client c("127.0.0.1", server.port());
  auto r = c.Get("/api/card", {{"Cookie", server.cookie()}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const json card = json::parse(r->body);  // throws on text that is not UTF-8
  EXPECT_EQ(card["path"], "card\x1b]0;x\x07\xEF\xBF\xBD.img");  // the bad byte as U+FFFD
}

// After a format the table is empty; --deep lists what the rings still
// hold, marked as found in the ring, and serves it like any recording.
TEST_F(ServeHttpTest, RecordingsAFormatLeftBehindAreListedWithDeepAndPlayable) {
  // Stops the fixture's server before the card beneath it is formatted.
  server_.reset();
  auto fmt = kovtest::run_kovcard(dir_.path(), {"format", "card.img", "--yes"});
  ASSERT_EQ(fmt.code, 0) << fmt.err;
  // Flattens the per-type lists into one. It uses EXPECT because googletest's ASSERT macros cannot
  // be used in a function that returns a value.
  auto listed = [](ServeProcess& server) {
    httplib::Client c("127.0.0.1", server.port());
    c.set_read_timeout(30);  // a loaded machine answers a --deep listing slowly
    auto r = c.Get("/api/recordings", {{"Cookie", server.cookie()}});
    EXPECT_TRUE(r && r->status == 200);
    const json doc = json::parse(r ? r->body : "{}");
    std::vector<json> rows;
    for (const json& t : doc["types"])
      for (const json& rec : t["recordings"]) rows.push_back(rec);
    return rows;
  };
  {
    // The inner scope ends this server before the --deep one is started on the same card.
    ServeProcess plain("card.img", dir_.path());
    EXPECT_TRUE(listed(plain).empty());
  }
  ServeProcess deep("card.img", dir_.path(), {"--deep"});
  std::vector<json> rows = listed(deep);
  // The second E recording lies behind the first block the format wrote
  // over: it survives whole.
  const kovsim::WrittenFile& second = card_->files(kovsim::kE)[1];
  const json* found = nullptr;
  for (const json& r : rows) {
    EXPECT_EQ(r["found"], "ring") << r.dump();
    EXPECT_EQ(r["recovered"], true);
    // Matched by where it starts on the card, since its place in the new list need not be the old
    // one. The pointer stays valid because rows is not changed afterwards.
    if (r["start_sector"] == second.start_sector) found = &r;
  }
  ASSERT_NE(found, nullptr) << json(rows).dump();
  EXPECT_EQ((*found)["verdict"]["outcome"], "complete");
  EXPECT_EQ((*found)["frames"], json({kovtest::kWebCardFrames, kovtest::kWebCardFrames}));

  // The id is taken from the listing, as a page would do, and not assumed to be E/1.
  const std::string id = (*found)["id"];
  httplib::Client c("127.0.0.1", deep.port());
  c.set_read_timeout(30);  // a loaded machine answers a --deep listing slowly
  const httplib::Headers cookie = {{"Cookie", deep.cookie()}};
  for (int channel : {0, 1}) {
    std::string want;
    for (const kovsim::WrittenBlock& b : second.blocks)
      for (const kovsim::WrittenPacket& p : b.packets)
        if (p.channel == channel && p.kind == 1) want.append(p.payload.begin(), p.payload.end());
    auto stream = c.Get(("/api/rec/" + id + "/stream/" + std::to_string(channel) + "/1").c_str(), cookie);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->status, 200);
    EXPECT_TRUE(stream->body == want) << "channel " << channel;
    auto mp4 = c.Get(("/api/rec/" + id + "/ch" + std::to_string(channel) + ".mp4").c_str(), cookie);
    ASSERT_TRUE(mp4);
    EXPECT_EQ(mp4->status, 200);
    // An MP4 opens with a box: four bytes of length, then its type, here ftyp.
    EXPECT_EQ(mp4->body.substr(4, 4), "ftyp");
  }
}

// The timeline cuts each recording where its packets' stamps jump, as
// kovcard timeline does: the paused P recording in two stretches with the
// gap between them, every other recording in one.
TEST_F(ServeHttpTest, TheTimelineShowsTheGapsInsideARecording) {
  auto r = get("/api/timeline");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  const json doc = json::parse(r->body);
  std::map<std::string, json> by_id;
  for (const json& rec : doc["recordings"]) by_id[rec["id"]] = rec;

  // What the camera wrote: the stamps of each recording's packets, cut at
  // the pause the P recording was made with.
  struct Want {
    std::string id;
    const kovsim::WrittenFile* file;
  };
  const std::vector<Want> wants = {{"E/0", &card_->files(kovsim::kE)[0]},
                                   {"E/1", &card_->files(kovsim::kE)[1]},
                                   {"R/0", &card_->files(kovsim::kR)[0]},
                                   {"P/0", &card_->files(kovsim::kP)[0]}};
  ASSERT_EQ(by_id.size(), wants.size()) << r->body.substr(0, 2000);
  for (const Want& w : wants) {
    SCOPED_TRACE(w.id);
    std::vector<std::pair<uint32_t, uint32_t>> stretches;  // first and last stamp of each
    for (const kovsim::WrittenBlock& b : w.file->blocks)
      for (const kovsim::WrittenPacket& p : b.packets) {
        const bool after_pause = w.id == "P/0" && p.stamp >= kovtest::kPauseAtStamp + kovtest::kPauseMilliseconds;
        if (stretches.empty() || (after_pause && stretches.size() == 1)) stretches.push_back({p.stamp, p.stamp});
        stretches.back().second = std::max(stretches.back().second, p.stamp);
      }
    const json& got = by_id[w.id];
    EXPECT_EQ(got["name"], w.id == "R/0" ? kovtest::kHostileShown : w.file->name);
    ASSERT_EQ(got["segments"].size(), stretches.size());
    ASSERT_EQ(got["gaps"].size(), stretches.size() - 1);
    for (size_t i = 0; i < stretches.size(); ++i) {
      const json& seg = got["segments"][i];
      EXPECT_EQ(seg["from"]["stamp"], stretches[i].first) << i;
      EXPECT_EQ(seg["to"]["stamp"], stretches[i].second) << i;
      if (i == 0) continue;
      // The gap lies between the stretches, on the camera's clock.
      const json& gap = got["gaps"][i - 1];
      EXPECT_EQ(gap["from"], got["segments"][i - 1]["to"]);
      EXPECT_EQ(gap["to"], seg["from"]);
      EXPECT_EQ(seg["from"]["time"].get<int64_t>() - gap["from"]["time"].get<int64_t>(),
                int64_t{stretches[i].first} - stretches[i - 1].second);
    }
  }

  // The times are kovcard timeline's, its gap among them.
  auto cli = kovtest::run_kovcard(dir_.path(), {"timeline", "card.img", "--format", "jsonl"});
  ASSERT_EQ(cli.code, 0) << cli.err;
  std::vector<int64_t> cli_gaps, web_gaps;
  std::istringstream lines(cli.out);
  for (std::string line; std::getline(lines, line);) {
    const json e = json::parse(line);
    if (e["event"] == "gap start" || e["event"] == "gap end") cli_gaps.push_back(e["timestamp"].get<int64_t>() / 1000);
  }
  for (const json& gap : by_id["P/0"]["gaps"])
    for (const char* end : {"from", "to"}) web_gaps.push_back(gap[end]["time"]);
  EXPECT_EQ(web_gaps, cli_gaps);
  EXPECT_EQ(web_gaps.size(), 2u);
}

// More recordings than the library's catalogue has entries: every one of
// them is listed, the oldest as ls lists them too, and each can be asked
// for by its position.
TEST(ServeLongListTest, EveryRecordingIsListedNotOnlyAsManyAsTheCatalogueHolds) {
  kovtest::TempDir dir;
  const uint32_t count = kov::layout::kCatalogueEntries + 3;
  auto card = kovtest::make_long_card(dir.file("card.img"), count);
  ServeProcess server("card.img", dir.path());
  httplib::Client c("127.0.0.1", server.port());
  c.set_read_timeout(60);
  const httplib::Headers cookie = {{"Cookie", server.cookie()}};
  auto r = c.Get("/api/recordings", cookie);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  const json doc = json::parse(r->body);
  const json& rows = doc["types"][0]["recordings"];
  ASSERT_EQ(rows.size(), count);

  auto ls = kovtest::run_kovcard(dir.path(), {"ls", "card.img", "--type", "E", "--json"});
  ASSERT_EQ(ls.code, 0) << ls.err;
  const json listed = json::parse(ls.out)["types"][0]["files"];
  ASSERT_EQ(listed.size(), count);
  std::map<std::string, size_t> found;
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(rows[i]["id"], "E/" + std::to_string(i));
    EXPECT_EQ(rows[i]["name"], card->files(kovsim::kE)[i].name) << i;
    EXPECT_EQ(rows[i]["name"], listed[i]["name"]) << i;
    EXPECT_EQ(rows[i]["start_sector"], listed[i]["start_sector"]) << i;
    ++found[rows[i]["found"]];
  }
  EXPECT_GT(found["table"], 0u) << json(found).dump();
  EXPECT_LE(found["viewer"], kov::layout::kCatalogueEntries) << json(found).dump();

  // Past the catalogue's entries, a recording is served as any other.
  const kovsim::WrittenFile& last = card->files(kovsim::kE).back();
  std::string want;
  for (const kovsim::WrittenBlock& b : last.blocks)
    for (const kovsim::WrittenPacket& p : b.packets)
      if (p.channel == 0 && p.kind == 1) want.append(p.payload.begin(), p.payload.end());
  ASSERT_FALSE(want.empty());
  auto stream = c.Get(("/api/rec/E/" + std::to_string(count - 1) + "/stream/0/1").c_str(), cookie);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->status, 200);
  EXPECT_TRUE(stream->body == want);
  for (uint64_t beyond : {uint64_t{count}, uint64_t{UINT32_MAX}, uint64_t{UINT32_MAX} + 1, uint64_t{9999999999}}) {
    auto none = c.Get(("/api/rec/E/" + std::to_string(beyond) + "/media").c_str(), cookie);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404) << beyond;
  }
}

TEST_F(ServeHttpTest, CtrlCStopsTheServerCleanly) {
  auto r = get("/api/recordings");
  ASSERT_TRUE(r);
  const int port = server_->port();
  std::string rest;
  // Exit status 0 means the program ended by itself after SIGINT; interrupt() returns -1 if the
  // signal killed it.
  EXPECT_EQ(server_->interrupt(&rest), 0);
  EXPECT_NE(rest.find("stopped"), std::string::npos) << rest;
  httplib::Client c("127.0.0.1", port);
  EXPECT_FALSE(c.Get("/"));  // nobody listens there any more

  // Ctrl-C as soon as the address is printed, before the server may have
  // begun to listen, stops it all the same.
  for (int i = 0; i < 5; ++i) {
    // The constructor returns as soon as it has read the address line, so the signal follows
    // almost at once. Several rounds are run because the timing differs each time.
    ServeProcess quick("card.img", dir_.path());
    EXPECT_EQ(quick.interrupt(&rest), 0) << i;
    EXPECT_NE(rest.find("stopped"), std::string::npos) << rest;
  }
}

}  // namespace

namespace {

// ffprobe's view of an MP4's one video stream: every packet's time (in
// milliseconds), key flag and bytes, and the length; null when it refuses
// the file.
struct Probed {
  bool ok = false;
  double duration = 0;
  std::vector<std::tuple<int64_t, bool, std::string>> packets;  // ms, key, MD5 of the bytes
};

Probed probe(const kovtest::TempDir& dir, const std::string& file) {
  const std::string out = dir.file("probe.json");
  const std::string cmd = "ffprobe -v error -show_data_hash MD5 -show_entries "
                          "packet=pts,flags,data_hash:stream=time_base:format=duration -of json '" +
                          file + "' > '" + out + "'";
  Probed p;
  if (std::system(cmd.c_str()) != 0) return p;
  const json j = json::parse(read_bytes(out));
  if (j["streams"].size() != 1) return p;
  const std::string tb = j["streams"][0]["time_base"];
  const int64_t num = std::stoll(tb.substr(0, tb.find('/'))), den = std::stoll(tb.substr(tb.find('/') + 1));
  for (const json& k : j["packets"])
    p.packets.emplace_back(k["pts"].get<int64_t>() * 1000 * num / den,
                           k["flags"].get<std::string>().find('K') != std::string::npos,
                           k["data_hash"].get<std::string>());
  p.duration = std::stod(j["format"]["duration"].get<std::string>());
  p.ok = true;
  return p;
}

// The player's stream, on a recording long enough to hold several key
// frames and many blocks.
class ServeStreamTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kFrames = 3000;  // 100 seconds, a key frame every 4

  void SetUp() override {
    card_ = kovtest::make_long_recording_card(dir_.file("card.img"), kFrames);
    server_ = std::make_unique<ServeProcess>("card.img", dir_.path());
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(30);
    return c;
  }
  httplib::Result get(const std::string& path) const {
    return client().Get(path.c_str(), {{"Cookie", server_->cookie()}});
  }
  uint64_t sectors_read() const {
    auto r = get("/api/reads");
    return r && r->status == 200 ? json::parse(r->body)["sectors"].get<uint64_t>() : 0;
  }

  kovtest::TempDir dir_;
  std::unique_ptr<kovsim::CardImage> card_;
  std::unique_ptr<ServeProcess> server_;
};

TEST_F(ServeStreamTest, TheStreamIsExportsMp4InFragmentsFromTheStartOrFromAFrameThatOpens) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
  const kovsim::WrittenFile& f = card_->files(kovsim::kE)[0];
  auto ex = kovtest::run_kovcard(dir_.path(), {"export", "card.img", f.name, "-o", "out", "--split-channels"});
  ASSERT_EQ(ex.code, 0) << ex.err;
  auto frames = get("/api/rec/E/0/frames");
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->status, 200);
  const json table = json::parse(frames->body);
  ASSERT_EQ(table["channels"].size(), 2u);

  for (int channel : {0, 1}) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    const Probed want = probe(dir_, dir_.file("out/" + f.name + "_ch" + std::to_string(channel) + ".mp4"));
    ASSERT_TRUE(want.ok);
    ASSERT_EQ(want.packets.size(), kFrames);

    // The table gives every frame at its time in export's MP4, and a stream
    // can start at each key frame.
    const json& rows = table["channels"][channel]["frames"];
    ASSERT_EQ(rows.size(), kFrames);
    std::vector<size_t> opens;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(std::llround(rows[i][0].get<double>() * 1000), std::get<0>(want.packets[i])) << i;
      EXPECT_EQ(rows[i][5] == 1, std::get<1>(want.packets[i])) << i;
      if (rows[i][6] == 1) opens.push_back(i);
    }
    std::vector<size_t> keys;
    for (size_t i = 0; i < kFrames; i += kovtest::kClipKeyFrameEvery) keys.push_back(i);
    EXPECT_EQ(opens, keys);

    const std::string path = "/api/rec/E/0/play" + std::to_string(channel) + ".mp4";
    // From the start, and from key frames on: export's packets from there,
    // that frame at time 0, sent as they are made.
    for (const std::string& query : {std::string(), std::string("?from=0"), std::string("?from=600"),
                                     "?from=" + std::to_string(opens.back())}) {
      SCOPED_TRACE(path + query);
      auto r = get(path + query);
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
      EXPECT_EQ(r->get_header_value("Content-Type"), "video/mp4");
      EXPECT_EQ(r->get_header_value("Transfer-Encoding"), "chunked");
      EXPECT_FALSE(r->has_header("Content-Length"));
      // Fragmented: an index that says so up front, then fragments.
      const size_t mvex = r->body.find("mvex"), moof = r->body.find("moof");
      ASSERT_NE(mvex, std::string::npos);
      ASSERT_NE(moof, std::string::npos);
      EXPECT_LT(mvex, moof);
      EXPECT_LT(moof, r->body.size() / 8);
      const std::string file = dir_.file("stream.mp4");
      std::ofstream(file, std::ios::binary) << r->body;
      const Probed got = probe(dir_, file);
      ASSERT_TRUE(got.ok);
      const size_t from = query.empty() ? 0 : std::stoul(query.substr(6));
      ASSERT_EQ(got.packets.size(), kFrames - from);
      const int64_t zero = std::get<0>(want.packets[from]);
      for (size_t i = 0; i < got.packets.size(); ++i) {
        auto [ms, key, bytes] = want.packets[from + i];
        EXPECT_EQ(got.packets[i], std::make_tuple(ms - zero, key, bytes)) << "frame " << from + i;
      }
      EXPECT_NEAR(got.duration, want.duration - zero / 1000.0, 0.002);
    }
    // Anything else as the first frame is refused.
    for (const std::string& from : std::vector<std::string>{"1", "119", "1201", std::to_string(kFrames), "99999999",
                                                            "999999999999", "", "-1", "0x78", "1e2", "%31", "120abc"}) {
      auto r = get(path + "?from=" + from);
      ASSERT_TRUE(r) << from;
      EXPECT_EQ(r->status, 404) << "from=" << from;
    }
  }
}

TEST_F(ServeStreamTest, TheStreamsFirstBytesLeaveLongBeforeTheRecordingIsRead) {
  uint64_t recording = 0;
  for (const kovsim::WrittenBlock& b : card_->files(kovsim::kE)[0].blocks) recording += b.sectors;
  ASSERT_GT(recording, 2000u);
  // The first bytes that arrive, and how much of the card the server had
  // read by then; the receiver then stops reading, so that the server can
  // run ahead only as far as the sockets' buffers let it.
  httplib::Client c = client();
  c.set_socket_options([](int sock) {
    int small = 4096;
    ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  });
  std::optional<uint64_t> at_first;
  std::string first;
  auto r = c.Get("/api/rec/E/0/play0.mp4", {{"Cookie", server_->cookie()}},
                 [&](const char* data, size_t n) {
                   first.assign(data, n);
                   at_first = sectors_read();
                   return false;
                 });
  ASSERT_TRUE(at_first);
  EXPECT_EQ(first.substr(4, 4), "ftyp");
  EXPECT_GT(*at_first, 0u);
  EXPECT_LT(*at_first, recording / 3) << "of " << recording << " sectors";
  // All of it read for the whole stream.
  auto whole = get("/api/rec/E/0/play0.mp4");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_GE(sectors_read(), recording);
}

}  // namespace
