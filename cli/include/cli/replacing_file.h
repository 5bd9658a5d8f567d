#pragma once

#include <string>

namespace qb::cli {

// A file that is replaced whole or not at all: the text goes into a temporary file beside it (made
// at once, so a folder that cannot be written shows before any work, and without a name while it
// can: a kill leaves nothing behind), which is renamed over it once complete. Until then the
// earlier file stays as it was, whatever ends the program.
class ReplacingFile {
 public:
  // Throws UsageError when the path is a symbolic link or a folder, or the temporary file cannot be
  // made; `option` names it in the message.
  ReplacingFile(std::string path, std::string option);
  ~ReplacingFile();  // removes the temporary file unless it was renamed into place
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Writes `text` and renames the file into place. Returns the error's text, empty on success.
  std::string replace(const std::string& text);

 private:
  std::string path_;
  std::string option_;
  std::string temporary_;  // empty while the file has no name
  int fd_ = -1;
};

}  // namespace qb::cli
