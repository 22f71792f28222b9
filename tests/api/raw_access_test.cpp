// Raw sector access through the C interface, on image files mapped as drives.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/kov_lib.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint64_t kSector = 512;

// An image file of `sectors` sectors whose sector s holds the byte s & 0xFF
// in every position (s + 1 for sector 0, so that no sector is all zero).
std::string make_image(const kovtest::TempDir& dir, const std::string& name, uint64_t sectors,
                       uint64_t extra_bytes = 0) {
  std::string path = dir.file(name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  std::vector<uint8_t> buf(sectors * kSector + extra_bytes);
  for (uint64_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i / kSector + 1);
  EXPECT_EQ(::pwrite(fd, buf.data(), buf.size(), 0), static_cast<ssize_t>(buf.size()));
  ::close(fd);
  return path;
}

std::vector<uint8_t> file_bytes(const std::string& path, uint64_t at, size_t n) {
  std::vector<uint8_t> out(n);
  int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_EQ(::pread(fd, out.data(), n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
  ::close(fd);
  return out;
}

class RawAccess : public testing::Test {
 protected:
  void SetUp() override { h_ = KOV_Create(); }
  void TearDown() override {
    KOV_Delete(h_);
    kov_set_read_only(0);
  }
  KOV_HANDLE h_ = nullptr;
  kovtest::TempDir dir_;
};

TEST_F(RawAccess, ReadsAndWritesWholeSectorsAtTheirByteOffset) {
  std::string path = make_image(dir_, "d.img", 16);
  ASSERT_EQ(kov_map_drive(1, path.c_str()), 1);
  KOV_DEVICE dev = KOV_Open(h_, 1);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> buf(3 * kSector);
  EXPECT_EQ(KOV_Read(h_, dev, 5, 0, buf.data(), 3), 3 * kSector);
  EXPECT_EQ(buf, file_bytes(path, 5 * kSector, 3 * kSector));

  std::vector<uint8_t> data(2 * kSector, 0x5A);
  EXPECT_EQ(KOV_Write(h_, dev, 9, 0, data.data(), 2), 2 * kSector);
  EXPECT_EQ(file_bytes(path, 9 * kSector, 2 * kSector), data);
  EXPECT_EQ(file_bytes(path, 11 * kSector, 1)[0], 12);  // the sector after is untouched
  KOV_Close(h_, dev);
}

TEST_F(RawAccess, HighHalfReachesSector2To32AtByte2To41) {
  std::string path = dir_.file("huge.img");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const uint64_t at = uint64_t{1} << 41;
  if (::ftruncate(fd, static_cast<off_t>(at + 2 * kSector)) != 0) {
    int err = errno;
    ::close(fd);
    GTEST_SKIP() << "the file system refuses a sparse file of 2 TiB: " << std::strerror(err);
  }
  std::vector<uint8_t> mark(kSector, 0xC3);
  ASSERT_EQ(::pwrite(fd, mark.data(), kSector, static_cast<off_t>(at)), 512);
  ::close(fd);

  ASSERT_EQ(kov_map_drive(2, path.c_str()), 1);
  KOV_DEVICE dev = KOV_Open(h_, 2);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> buf(kSector);
  EXPECT_EQ(KOV_Read(h_, dev, 0, 1, buf.data(), 1), kSector);
  EXPECT_EQ(buf, mark);
  // Sector 0 (low half alone) is still the start of the image.
  EXPECT_EQ(KOV_Read(h_, dev, 0, 0, buf.data(), 1), kSector);
  EXPECT_EQ(buf, std::vector<uint8_t>(kSector, 0));

  std::vector<uint8_t> data(kSector, 0x3C);
  EXPECT_EQ(KOV_Write(h_, dev, 1, 1, data.data(), 1), kSector);
  EXPECT_EQ(file_bytes(path, at + kSector, kSector), data);
  KOV_Close(h_, dev);
}

TEST_F(RawAccess, CountZeroTransfersNothing) {
  std::string path = make_image(dir_, "d.img", 4);
  kov_map_drive(1, path.c_str());
  KOV_DEVICE dev = KOV_Open(h_, 1);
  ASSERT_NE(dev, nullptr);
  std::array<uint8_t, 16> buf;
  buf.fill(0xEE);
  EXPECT_EQ(KOV_Read(h_, dev, 1, 0, buf.data(), 0), 0u);
  EXPECT_EQ(KOV_Write(h_, dev, 1, 0, buf.data(), 0), 0u);
  EXPECT_EQ(buf[0], 0xEE);
  EXPECT_EQ(file_bytes(path, kSector, 1)[0], 2);
  KOV_Close(h_, dev);
}

TEST_F(RawAccess, ReadPastTheEndReturnsTheBytesThere) {
  // 10 whole sectors and 100 bytes of an eleventh.
  std::string path = make_image(dir_, "d.img", 10, 100);
  kov_map_drive(1, path.c_str());
  KOV_DEVICE dev = KOV_Open(h_, 1);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> buf(4 * kSector, 0);
  EXPECT_EQ(KOV_Read(h_, dev, 8, 0, buf.data(), 4), 2 * kSector + 100);
  EXPECT_EQ(buf[0], 9);
  EXPECT_EQ(buf[2 * kSector + 99], 11);
  EXPECT_EQ(KOV_Read(h_, dev, 11, 0, buf.data(), 1), 0u);  // wholly past the end
  KOV_Close(h_, dev);
}

TEST_F(RawAccess, CountsWhoseByteLengthOverflowTransferNothing) {
  std::string path = make_image(dir_, "d.img", 4);
  kov_map_drive(1, path.c_str());
  KOV_DEVICE dev = KOV_Open(h_, 1);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> buf(kSector, 0xEE);
  for (uint32_t count : {8388608u, 8388609u, 0xFFFFFFFFu}) {
    EXPECT_EQ(KOV_Read(h_, dev, 0, 0, buf.data(), count), 0u) << count;
    EXPECT_EQ(KOV_Write(h_, dev, 0, 0, buf.data(), count), 0u) << count;
  }
  EXPECT_EQ(buf, std::vector<uint8_t>(kSector, 0xEE));
  EXPECT_EQ(file_bytes(path, 0, 1)[0], 1);
  KOV_Close(h_, dev);
}

TEST_F(RawAccess, DriveNumbersAndMappings) {
  std::string path = make_image(dir_, "d.img", 2);
  // Drive 0 opens like any other when it is mapped.
  ASSERT_EQ(kov_map_drive(0, path.c_str()), 1);
  KOV_DEVICE dev = KOV_Open(h_, 0);
  EXPECT_NE(dev, nullptr);
  KOV_Close(h_, dev);
  // Unmapped drives do not exist.
  EXPECT_EQ(KOV_Open(h_, 5), nullptr);
  // 128..255 name no drive, whatever is mapped.
  setenv("KOV_DRIVE_200", path.c_str(), 1);
  EXPECT_EQ(kov_map_drive(200, path.c_str()), 0);
  EXPECT_EQ(KOV_Open(h_, 200), nullptr);
  EXPECT_EQ(KOV_Open(h_, 128), nullptr);
  // Only the low byte of the drive argument counts: 256 + 0 is drive 0.
  dev = KOV_Open(h_, 256);
  EXPECT_NE(dev, nullptr);
  KOV_Close(h_, dev);
  EXPECT_EQ(KOV_Open(h_, 256 + 200), nullptr);
  // Removing a mapping removes the drive.
  EXPECT_EQ(kov_map_drive(0, nullptr), 1);
  EXPECT_EQ(KOV_Open(h_, 0), nullptr);
  // A path that does not exist gives no drive.
  kov_map_drive(3, dir_.file("missing.img").c_str());
  EXPECT_EQ(KOV_Open(h_, 3), nullptr);
}

TEST_F(RawAccess, VariableNamesTheDrive) {
  std::string path = make_image(dir_, "d.img", 2);
  setenv("KOV_DRIVE_4", path.c_str(), 1);
  KOV_DEVICE dev = KOV_Open(h_, 4);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> buf(kSector);
  EXPECT_EQ(KOV_Read(h_, dev, 1, 0, buf.data(), 1), kSector);
  EXPECT_EQ(buf[0], 2);
  KOV_Close(h_, dev);
  EXPECT_EQ(KOV_Open(h_, 14), nullptr);  // another number is not mapped
  unsetenv("KOV_DRIVE_4");
}

// Access mode of the open descriptor that refers to `path`, or -1.
int open_mode_of(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ec2;
    if (fs::read_symlink(e.path(), ec2) == fs::canonical(path, ec2)) {
      int fd = std::atoi(e.path().filename().c_str());
      return fcntl(fd, F_GETFL) & O_ACCMODE;
    }
  }
  return -1;
}

TEST_F(RawAccess, ReadOnlyModeOpensReadOnlyAndWritesNothing) {
  std::string path = make_image(dir_, "d.img", 4);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  kov_map_drive(1, path.c_str());
  if (geteuid() != 0) {
    // Without read-only mode every open asks for writing too.
    EXPECT_EQ(KOV_Open(h_, 1), nullptr);
  }
  kov_set_read_only(1);
  KOV_DEVICE dev = KOV_Open(h_, 1);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(open_mode_of(path), O_RDONLY);
  std::vector<uint8_t> buf(kSector, 0x77);
  EXPECT_EQ(KOV_Write(h_, dev, 2, 0, buf.data(), 1), 0u);
  EXPECT_EQ(file_bytes(path, 2 * kSector, 1)[0], 3);
  EXPECT_EQ(KOV_Read(h_, dev, 2, 0, buf.data(), 1), kSector);
  EXPECT_EQ(buf[0], 3);
  KOV_Close(h_, dev);

  // Also on a writable image: read-only mode transfers nothing on writes.
  std::string rw = make_image(dir_, "rw.img", 4);
  kov_map_drive(2, rw.c_str());
  dev = KOV_Open(h_, 2);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(KOV_Write(h_, dev, 0, 0, buf.data(), 1), 0u);
  EXPECT_EQ(file_bytes(rw, 0, 1)[0], 1);
  KOV_Close(h_, dev);

  // Switched off again: drives open for writing.
  kov_set_read_only(0);
  dev = KOV_Open(h_, 2);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(open_mode_of(rw), O_RDWR);
  EXPECT_EQ(KOV_Write(h_, dev, 0, 0, buf.data(), 1), kSector);
  KOV_Close(h_, dev);
}

// Only image files and block devices hold sectors. A FIFO would block the
// open until a writer comes (for ever in read-only mode), a socket or a
// terminal never gives a card: each is refused at once, and says why.
TEST_F(RawAccess, OnlyImageFilesAndBlockDevicesOpen) {
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sock = dir_.file("sock");
  int sfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string folder = dir_.file("folder");
  std::filesystem::create_directory(folder);
  // A fault here blocks in open(): the alarm ends the test instead of ctest's timeout.
  ::alarm(30);
  for (int read_only : {1, 0}) {
    kov_set_read_only(read_only);
    for (const std::string& path : {fifo, sock, folder, std::string("/dev/null")}) {
      kov_map_drive(1, path.c_str());
      EXPECT_EQ(KOV_Open(h_, 1), nullptr) << path;
      EXPECT_EQ(kov_last_error(), KOV_ERROR_NOT_A_CARD_DEVICE) << path;
      EXPECT_NE(std::string(kov_last_error_message()).find(path), std::string::npos)
          << kov_last_error_message();
    }
  }
  // The same through the variable the viewer's users set.
  kov_map_drive(1, nullptr);
  setenv("KOV_DRIVE_1", fifo.c_str(), 1);
  EXPECT_EQ(KOV_Open(h_, 1), nullptr);
  EXPECT_EQ(kov_last_error(), KOV_ERROR_NOT_A_CARD_DEVICE);
  unsetenv("KOV_DRIVE_1");
  ::alarm(0);
  ::close(sfd);
}

// The reason of the last open or transfer, and the path a drive opens.
TEST_F(RawAccess, LastErrorKeepsTheReasonAndThePath) {
  const std::string path = make_image(dir_, "d.img", 10, 100);  // ends 100 bytes into sector 10
  const std::string missing = dir_.file("missing.img");
  std::vector<uint8_t> buf(4 * kSector);

  kov_map_drive(3, missing.c_str());
  EXPECT_EQ(std::string(kov_drive_path(3)), missing);
  EXPECT_EQ(KOV_Open(h_, 3), nullptr);
  EXPECT_EQ(kov_last_error(), KOV_ERROR_NO_SUCH_DRIVE);
  EXPECT_NE(std::string(kov_last_error_message()).find(missing), std::string::npos);
  EXPECT_EQ(KOV_Open(h_, 7), nullptr);  // nothing mapped, no variable
  EXPECT_EQ(kov_last_error(), KOV_ERROR_NO_SUCH_DRIVE);
  EXPECT_EQ(std::string(kov_drive_path(7)), "");
  kov_map_drive(3, "");  // the empty path names nothing
  EXPECT_EQ(KOV_Open(h_, 3), nullptr);
  EXPECT_EQ(kov_last_error(), KOV_ERROR_NO_SUCH_DRIVE);

  kov_map_drive(2, path.c_str());
  EXPECT_EQ(std::string(kov_drive_path(2)), path);
  KOV_DEVICE dev = KOV_Open(h_, 2);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(kov_last_error(), KOV_ERROR_NONE);
  struct Case {
    uint32_t sector, count, bytes;
    int32_t error;
  };
  const Case cases[] = {
      {0, 4, 4 * kSector, KOV_ERROR_NONE},
      {8, 4, 2 * kSector + 100, KOV_ERROR_SHORT_READ},
      {11, 1, 0, KOV_ERROR_PAST_THE_END},
      // Refused before the drive is asked: the failure before it is kept.
      {1, 0, 0, KOV_ERROR_PAST_THE_END},
      {1, 8388608, 0, KOV_ERROR_PAST_THE_END},
      {1, 1, kSector, KOV_ERROR_NONE},  // a success clears the failure before it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KOV_Read(h_, dev, c.sector, 0, buf.data(), c.count), c.bytes) << c.sector;
    EXPECT_EQ(kov_last_error(), c.error) << c.sector;
  }
  KOV_Close(h_, dev);

  kov_set_read_only(1);
  dev = KOV_Open(h_, 2);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(KOV_Write(h_, dev, 0, 0, buf.data(), 1), 0u);
  EXPECT_EQ(kov_last_error(), KOV_ERROR_PERMISSION_DENIED);
  // With the mode off again, the drive opened read-only still refuses.
  kov_set_read_only(0);
  EXPECT_EQ(KOV_Write(h_, dev, 0, 0, buf.data(), 1), 0u);
  EXPECT_EQ(kov_last_error(), KOV_ERROR_PERMISSION_DENIED);
  KOV_Close(h_, dev);

  if (geteuid() != 0) {  // root opens any file
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(KOV_Open(h_, 2), nullptr);
    EXPECT_EQ(kov_last_error(), KOV_ERROR_PERMISSION_DENIED);
  }
}

// Sectors the program supplies: held in memory here, each sector s filled
// with s + 1; every read the library makes is recorded.
struct Supplied {
  uint64_t sectors = 6;
  std::vector<std::pair<uint64_t, uint32_t>> reads;
  static uint32_t read(void* context, uint64_t first, void* buffer, uint32_t count) {
    auto* self = static_cast<Supplied*>(context);
    self->reads.push_back({first, count});
    for (uint32_t i = 0; i < count; ++i)
      std::memset(static_cast<uint8_t*>(buffer) + i * kSector, static_cast<int>(first + i + 1), kSector);
    return count * kSector;
  }
};

TEST_F(RawAccess, SuppliedSectorsAreReadThroughTheProgramAndNeverWritten) {
  Supplied s;
  ASSERT_EQ(kov_map_drive_sectors(2, &Supplied::read, s.sectors, &s), 1);
  EXPECT_EQ(kov_map_drive_sectors(200, &Supplied::read, s.sectors, &s), 0);
  KOV_DEVICE dev = KOV_Open(h_, 2);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> buf(4 * kSector, 0xEE);
  struct Case {
    uint32_t sector, count, bytes;
    int32_t error;
    std::pair<uint64_t, uint32_t> asked;  // what reached the program ({0, 0}: nothing)
  };
  const Case cases[] = {
      {1, 2, 2 * kSector, KOV_ERROR_NONE, {1, 2}},
      {4, 4, 2 * kSector, KOV_ERROR_SHORT_READ, {4, 2}},  // held to the size given
      {6, 1, 0, KOV_ERROR_PAST_THE_END, {0, 0}},
  };
  for (const Case& c : cases) {
    s.reads.clear();
    EXPECT_EQ(KOV_Read(h_, dev, c.sector, 0, buf.data(), c.count), c.bytes) << c.sector;
    EXPECT_EQ(kov_last_error(), c.error) << c.sector;
    if (c.asked.second == 0) {
      EXPECT_TRUE(s.reads.empty()) << c.sector;
    } else {
      ASSERT_EQ(s.reads.size(), 1u) << c.sector;
      EXPECT_EQ(s.reads[0], c.asked) << c.sector;
      EXPECT_EQ(buf[0], c.sector + 1);
    }
  }
  EXPECT_EQ(KOV_Write(h_, dev, 0, 0, buf.data(), 1), 0u);
  EXPECT_EQ(kov_last_error(), KOV_ERROR_PERMISSION_DENIED);
  KOV_Close(h_, dev);
  // A path mapping replaces the supplied sectors, a null function removes them.
  const std::string path = make_image(dir_, "d.img", 2);
  kov_map_drive(2, path.c_str());
  s.reads.clear();
  dev = KOV_Open(h_, 2);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(KOV_Read(h_, dev, 1, 0, buf.data(), 1), kSector);
  EXPECT_TRUE(s.reads.empty());
  EXPECT_EQ(buf[0], 2);
  KOV_Close(h_, dev);
  ASSERT_EQ(kov_map_drive_sectors(2, &Supplied::read, s.sectors, &s), 1);
  ASSERT_EQ(kov_map_drive_sectors(2, nullptr, 0, nullptr), 1);
  EXPECT_EQ(KOV_Open(h_, 2), nullptr);
}

}  // namespace
