// Why the last open or transfer of a drive failed, kept the way a database
// library keeps the reason of its last error: the backends note it where the
// operating system tells it, and our tools ask for it after a call returned
// null or a short count. One process, one library call at a time: a single
// record, overwritten by every open and every transfer.
#pragma once
#include <cerrno>
#include <cstdint>

namespace kov::platform {

enum class Failure : int32_t {
  kNone = 0,
  kNoSuchDrive = 1,       // the drive names nothing: no mapping, no file, no disk
  kPermissionDenied = 2,  // the system refused the open (or writing: read-only)
  kNotACardDevice = 3,    // neither an image file nor a block device (a FIFO, a socket, ...)
  kIoError = 4,           // the device reported an error
  kShortRead = 5,         // the transfer stopped part-way: the device ends inside it
  kPastTheEnd = 6,        // the transfer starts at or after the device's end
};

// The reason an open (or the look at a path before it) failed with the
// operating system's error number `os_error`. Inline: kovcard opens image
// files of its own and tells their failures in the same terms.
inline Failure open_failure_of(int os_error) {
  switch (os_error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV: return Failure::kNoSuchDrive;
    case EACCES:
    case EPERM:
    case EROFS: return Failure::kPermissionDenied;
    default: return Failure::kIoError;
  }
}

// Records the outcome of an open or a transfer on the drive opened as `path`,
// with the operating system's error number and its words for it (0 and null
// when it gave none).
void note_failure(Failure failure, const char* path, int os_error = 0, const char* os_text = nullptr);
void note_success();

Failure last_failure();
int last_os_error();
// A sentence for a person: what failed, on which path, and the system's words.
const char* last_failure_message();

}  // namespace kov::platform
