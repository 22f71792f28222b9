// The ffmpeg program, when it is installed: found on PATH and run without
// a shell.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kovcard {

// Full path of `program` on PATH, or nullopt.
std::optional<std::string> find_on_path(const std::string& program);

// Runs program with args (argv[0] included), stdin from /dev/null and the
// descriptors `pass` as its descriptors 3, 4, ... (in that order; nothing
// of ours is opened without close-on-exec); returns its exit status, or -1 when it
// could not be started or was killed.
int run_program(const std::string& program, const std::vector<std::string>& args,
                const std::vector<int>& pass = {});

// How to get ffmpeg, for the message shown when it is missing.
const char* ffmpeg_install_hint();

}  // namespace kovcard
