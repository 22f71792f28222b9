/*
 * Finds a program on PATH and runs it as a child process, waiting until it ends. The two steps
 * belong together: run_program uses execv, which does not search PATH, so it needs the full path
 * that find_on_path returns.
 */
#include "tools/kovcard/ffmpeg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kovcard {

std::optional<std::string> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string all = path;
  size_t pos = 0;
  // The end position itself is included so that a trailing empty entry counts: "/bin:" gives
  // "/bin" and then ".".
  while (pos <= all.size()) {
    size_t colon = all.find(':', pos);
    if (colon == std::string::npos) colon = all.size();
    // An empty PATH entry stands for the current folder.
    std::string dir = colon > pos ? all.substr(pos, colon - pos) : std::string(1, '.');
    std::string candidate = dir + "/" + program;
    struct stat st {};
    // Folders can carry the execute bit too, so only regular files qualify.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    pos = colon + 1;
  }
  return std::nullopt;
}

int run_program(const std::string& program, const std::vector<std::string>& args,
                const std::vector<int>& pass) {
  std::vector<char*> argv;
  // The pointers borrow from args, which stays alive throughout; execv does not change the
  // strings.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::close(null_fd);
    }
    // Out of the way first (above any target number), then into place;
    // dup2 leaves the copies open across exec.
    constexpr int kFirstPassed = 3;
    // With two descriptors the targets are 3 and 4 and the copies start at 21, so even passing {4,
    // 3} overwrites neither before it is copied.
    const int high = kFirstPassed + static_cast<int>(pass.size()) + 16;
    std::vector<int> moved;
    for (int fd : pass) moved.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, high));
    for (size_t i = 0; i < moved.size(); ++i) {
      if (moved[i] < 0 || ::dup2(moved[i], kFirstPassed + static_cast<int>(i)) < 0) ::_exit(127);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait while the child still runs.
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

const char* ffmpeg_install_hint() {
#if defined(__APPLE__)
  return "install ffmpeg (brew install ffmpeg) and export again to get MP4 files";
#else
  return "install ffmpeg (sudo apt-get install ffmpeg) and export again to get MP4 files";
#endif
}

}  // namespace kovcard
