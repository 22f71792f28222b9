// The one place kovcard opens the files it writes into the output folder.
// A file name comes from the card (made safe by safe_file_name before it
// gets here); it is opened relative to the folder, never through a link,
// and never over an existing file unless `force` was given.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/kovcard/byte_sink.h"

namespace kovcard {

class OutputFile : public ByteSink {
 public:
  ~OutputFile() override;
  bool write(const uint8_t* data, size_t size) override;
  bool seekable() const override { return true; }
  bool seek(int64_t position) override;
  int64_t read_at(int64_t position, uint8_t* out, size_t size) override;
  int64_t size() const override;
  // Closes the file; false when the last writes could not be completed.
  bool close();
  const std::filesystem::path& path() const { return path_; }

 private:
  friend std::unique_ptr<OutputFile> open_output(const std::filesystem::path&, const std::string&,
                                                 bool);
  OutputFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  // Writes what is buffered; false on failure.
  bool drain() const;
  int fd_;
  std::filesystem::path path_;
  // Small writes (a packet at a time) are gathered before they reach the
  // file.
  mutable std::vector<uint8_t> buffer_;
  mutable bool failed_ = false;
};

// Creates the folder when needed. Throws ToolError: kExitOutputExists when
// the file exists and `force` is not given, kExitFailure when it cannot be
// made.
void make_output_folder(const std::filesystem::path& folder);
// True when `name` exists in `folder` (so that an export can refuse before
// it writes anything).
bool output_exists(const std::filesystem::path& folder, const std::string& name);
std::unique_ptr<OutputFile> open_output(const std::filesystem::path& folder,
                                        const std::string& name, bool force);

}  // namespace kovcard
