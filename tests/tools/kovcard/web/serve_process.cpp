/*
 * Runs the kovcard binary as a child whose standard output feeds a pipe, and reads that pipe until
 * the address line, from which port and token are cut. interrupt() ends the child and collects its
 * remaining output; the destructor calls it if nobody has. A positive pid_ marks a child still to
 * be stopped.
 */
#include "tests/tools/kovcard/web/serve_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace kovtest {

ServeProcess::ServeProcess(const std::string& card, const std::string& folder,
                           const std::vector<std::string>& extra) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy onto stdout must come before the two closes, which drop the child's spare pipe ends.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> args = {KOVCARD_BIN, "serve", card, "--port", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, KOVCARD_BIN, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_fd_ = fds[0];
  if (rc != 0) throw std::runtime_error("cannot start kovcard serve");

  // The address is the line that starts with http://.
  std::string line;
  char c = 0;
  // Reading single bytes leaves all output after the address line in the pipe for interrupt().
  while (::read(out_fd_, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.rfind("http://", 0) == 0) {
      url_ = line;
      break;
    }
    head_ += line + "\n";
    line.clear();
  }
  size_t colon = url_.rfind(':');
  size_t eq = url_.find("token=");
  if (url_.empty() || colon == std::string::npos || eq == std::string::npos) {
    interrupt();
    throw std::runtime_error("kovcard serve printed no address");
  }
  // stoi stops at the first non-digit: ":8123/?token=ab" gives 8123.
  port_ = std::stoi(url_.substr(colon + 1));
  token_ = url_.substr(eq + 6);
}

ServeProcess::~ServeProcess() {
  if (pid_ > 0) interrupt();
}

std::string ServeProcess::cookie() const {
  return "kovcard_token_" + std::to_string(port_) + "=" + token_;
}

int ServeProcess::interrupt(std::string* rest) {
  // A repeated call returns -1 and leaves `rest` untouched.
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGINT);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out_fd_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(out_fd_);
  out_fd_ = -1;
  if (rest) *rest = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kovtest
