/*
 * Builds one shell command line per call, runs it with std::system and returns the exit code with
 * both output streams, read back from temporary files. run_kovcard only fixes the program path and
 * leaves the rest to run_program. expected_streams derives what an export must hold from the
 * packets the simulator recorded, and same_bytes compares two such byte strings.
 */
#include "tests/tools/kovcard/kovcard_run.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kovtest {
namespace {
// The shell takes all but the quote itself literally here, so a quote closes the string, adds an
// escaped one and reopens it: a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}
}  // namespace

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::map<std::pair<int, int>, std::string> expected_streams(const kovsim::WrittenFile& f) {
  std::map<std::pair<int, int>, std::string> s;
  for (const kovsim::WrittenBlock& b : f.blocks)
    for (const kovsim::WrittenPacket& p : b.packets) {
      std::vector<uint8_t> bytes = p.payload_bytes();
      s[{p.channel, p.kind}].append(bytes.begin(), bytes.end());
    }
  return s;
}

::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << ", first difference at byte " << at;
}

RunResult run_kovcard(const std::string& dir, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& as_user) {
  return run_program(KOVCARD_BIN, dir, args, env, as_user);
}

RunResult run_program(const std::string& program, const std::string& dir,
                      const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& as_user) {
  static int serial = 0;
  // `dir` must be absolute: the shell opens these paths after its cd, read_bytes from the caller's
  // folder.
  std::string out = dir + "/.run" + std::to_string(serial) + ".out";
  std::string err = dir + "/.run" + std::to_string(serial++) + ".err";
  std::string cmd = "cd " + quote(dir) + " && env KOV_DRIVE_GUARD=1";
  for (const std::string& e : env) cmd += " " + quote(e);
  // The outer shell opens the redirections, so this user needs no write access to `dir`.
  if (!as_user.empty())
    cmd += " setpriv --reuid=" + quote(as_user) + " --regid=" + quote(as_user) + " --clear-groups";
  cmd += " " + quote(program);
  for (const std::string& a : args) cmd += " " + quote(a);
  cmd += " >" + quote(out) + " 2>" + quote(err);
  int status = std::system(cmd.c_str());
  RunResult r;
  // Exit codes are 0 to 255, so -1 cannot be mistaken for one.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_bytes(out);
  r.err = read_bytes(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

}  // namespace kovtest
