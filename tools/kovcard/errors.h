// Exit codes of kovcard and the one error type the commands throw. Every
// failure a user can meet has its own code so that scripts can tell them
// apart; main() prints the message and returns the code.
#pragma once
#include <stdexcept>
#include <string>

namespace kovcard {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,       // anything not listed below (I/O error, bad input file)
  kExitUsage = 2,         // the command line itself is wrong
  kExitNoCard = 3,        // no drive, image or device to read, or no card found on any drive
  kExitNotACard = 4,      // the medium is there but its signature sector is not the camera's
  kExitNoSuchFile = 5,    // no recording of that name on the card
  kExitWriteRefused = 6,  // a write was refused (read-only medium, missing --yes)
  // 7 is no longer given: the MP4 is made in-process.
  kExitOutputExists = 8,  // an output file exists and --force was not given
  kExitIncomplete = 9,    // a recording was read only in part, or not at all (see its verdict)
};

class ToolError : public std::runtime_error {
 public:
  ToolError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace kovcard
