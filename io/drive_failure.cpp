/*
 * Keeps one record of the last outcome for the whole process: the note functions overwrite it and
 * the others read it. The message is put together only when someone asks for it, so noting an
 * outcome stays cheap.
 */
#include "io/drive_failure.h"

#include <string>

namespace kov::platform {
namespace {

struct Record {
  Failure failure = Failure::kNone;
  int os_error = 0;
  std::string path, os_text, message;
};

Record& record() {
  static Record* r = new Record;  // never destroyed: usable from any destructor
  return *r;
}

const char* reason_text(Failure f) {
  switch (f) {
    case Failure::kNone: return "no error";
    case Failure::kNoSuchDrive: return "no such drive, image file or device";
    case Failure::kPermissionDenied: return "permission denied";
    case Failure::kNotACardDevice: return "not an image file or block device";
    case Failure::kIoError: return "input/output error";
    case Failure::kShortRead: return "the device ends inside the transfer";
    case Failure::kPastTheEnd: return "the transfer starts past the end of the device";
  }
  // Reached only by a value outside the enumeration.
  return "unknown failure";
}

}  // namespace

// Copies both strings, so the caller's buffers need not outlive the call. Null becomes an empty
// string.
void note_failure(Failure failure, const char* path, int os_error, const char* os_text) {
  Record& r = record();
  r.failure = failure;
  r.os_error = os_error;
  r.path = path ? path : "";
  r.os_text = os_text ? os_text : "";
  r.message.clear();
}

// Every successful transfer passes here: two stores, nothing built.
void note_success() {
  Record& r = record();
  r.failure = Failure::kNone;
  r.os_error = 0;
}

Failure last_failure() { return record().failure; }
int last_os_error() { return record().os_error; }

const char* last_failure_message() {
  Record& r = record();
  // This test must come first: note_success leaves the path and system text of an older failure in
  // place.
  if (r.failure == Failure::kNone) return reason_text(Failure::kNone);
  r.message = r.path.empty() ? std::string() : r.path + ": ";
  r.message += reason_text(r.failure);
  if (!r.os_text.empty()) r.message += " (" + r.os_text + ")";
  // The pointer is into the shared record and holds until the next failure is noted or the next
  // message is built.
  return r.message.c_str();
}

}  // namespace kov::platform
