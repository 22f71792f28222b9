// The folder that export and recover write into, handled the way careful
// archive extractors handle theirs: everything read from a card is hostile,
// and so is whatever already stands in the folder.
//
// - The folder is opened once (O_DIRECTORY | O_NOFOLLOW); every file is
//   made relative to that descriptor, so renaming or replacing the folder's
//   path while we write changes nothing.
// - A file is written under a temporary name made with O_CREAT | O_EXCL |
//   O_NOFOLLOW and only renamed to its final name once complete, so a
//   half-written output never stands under its final name, and nothing that
//   stands in the folder (a symbolic link, a FIFO, a device, another file)
//   is ever opened, read or written through.
// - An existing final name is refused, skipped or (with --force) replaced:
//   replacing renames over the directory entry itself, so a planted link is
//   replaced, never followed.
// - Names come from OutputFolder::recording_base(): the card's name with
//   anything but letters, digits, '-', '_' and '.' replaced by '_'; when that
//   changed the name, "~" and eight hex digits of a hash of the raw name are
//   added (so two names that clean alike never meet), and a name met again
//   in the same run gets "~s<start sector>".
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/kovcard/byte_sink.h"

namespace kovcard {

enum class OnExisting {
  kRefuse,   // an existing output stops the run (exit code 8)
  kSkip,     // an existing output is left alone and counted as skipped
  kReplace,  // an existing output's directory entry is replaced (--force)
};

class OutputFolder;

// One output being written. Bytes go to a temporary file in the folder;
// commit() puts it under its final name, and a file never committed is
// removed when this object goes.
class OutputFile : public ByteSink {
 public:
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const uint8_t* data, size_t size) override;
  // Shows every byte written from now on to `observer` (kept, not owned).
  void observe(ByteObserver* observer);
  // The open temporary file, for a program that reads it back.
  int fd() const { return fd_; }
  // The same for a writer that must seek or hand the file to another
  // program: whatever it writes there is not seen by observers, and they
  // are told so.
  int write_fd() const;
  const std::string& name() const { return name_; }
  uint64_t bytes() const { return bytes_; }
  // Closes the file and gives it its final name. Throws ToolError when the
  // name was taken meanwhile (kRefuse) or the rename fails; returns false
  // when the name was taken meanwhile and the folder skips existing outputs.
  bool commit();

 private:
  friend class OutputFolder;
  OutputFile(OutputFolder& folder, std::string name, std::string temp, int fd, bool scratch);
  void discard();
  OutputFolder& folder_;
  bool scratch_;
  std::string name_, temp_;
  int fd_ = -1;
  uint64_t bytes_ = 0;
  std::vector<ByteObserver*> observers_;
};

class OutputFolder {
 public:
  // Makes the folder (and its parents) when missing and opens it. Throws
  // ToolError when it cannot, or when `path` itself is a symbolic link.
  OutputFolder(const std::string& path, OnExisting existing);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  const std::string& path() const { return path_; }
  OnExisting existing() const { return existing_; }
  // Whether anything (of any kind) stands under `name` in the folder.
  bool exists(const std::string& name) const;
  // Starts the output `name` (a plain file name, no '/'). Returns null when
  // the name exists and the folder skips existing outputs (the name is then
  // counted as skipped); throws ToolError(kExitOutputExists) when it exists
  // and the folder refuses.
  std::unique_ptr<OutputFile> create(const std::string& name);
  // A temporary file in the folder that is never placed (removed when
  // dropped), for bytes another output is made from; `name` is shown in
  // messages only.
  std::unique_ptr<OutputFile> create_scratch(const std::string& name);
  // Every output created from now on (scratch files aside) is shown to
  // `watcher` (kept, not owned; null stops it).
  void watch(OutputWatcher* watcher) { watcher_ = watcher; }
  // The base of a recording's file names (see above), unique in this run.
  std::string recording_base(const std::string& card_name, uint32_t start_sector);

  // The names written and skipped so far, in order.
  const std::vector<std::string>& written() const { return written_; }
  const std::vector<std::string>& skipped() const { return skipped_; }
  // `name` as shown to the user: the folder's path and the name.
  std::string shown(const std::string& name) const;
  // For a folder of our own whose path means nothing to the reader (serve's
  // scratch folder, whose outputs are served by their names): from now on
  // shown() gives the name alone.
  void show_names_alone() { names_alone_ = true; }

 private:
  friend class OutputFile;
  std::unique_ptr<OutputFile> open_temp(const std::string& name, bool scratch);
  std::string path_;
  OnExisting existing_;
  int dir_ = -1;
  OutputWatcher* watcher_ = nullptr;
  bool names_alone_ = false;
  uint64_t temp_counter_ = 0;
  std::set<std::string> bases_, names_;
  std::vector<std::string> written_, skipped_;
};

// The card's name cleaned for a file name: letters, digits, '-', '_' and '.'
// kept, anything else '_'; never empty, "." or "..".
std::string safe_file_name(const std::string& name);

}  // namespace kovcard
