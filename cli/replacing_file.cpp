#include "cli/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/usage_error.h"

namespace qb::cli {

namespace {

// The mode a file created with open() would get, so the report reads as any other file of its
// folder; one there already keeps its own.
mode_t modeFor(const std::string& path) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) return existing.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

ReplacingFile::ReplacingFile(std::string path, std::string option)
    : path_(std::move(path)), option_(std::move(option)) {
  // Refused now rather than when the rename fails at the end, after the work.
  // A symbolic link is refused, not replaced: one planted at a name the run writes would otherwise
  // decide where the text goes, and replacing it would hide that it was there.
  struct stat existing {};
  if (::lstat(path_.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode))
    throw UsageError(option_ + ": " + path_ + " is a symbolic link; give the path of the file itself");
  if (::stat(path_.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
    throw UsageError(option_ + ": " + path_ + " is a folder");
  // A file without a name until it is complete, so that a kill leaves nothing behind; where the
  // file system has no such files, a named temporary one.
  const size_t slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    std::vector<char> name(path_.begin(), path_.end());
    for (char c : std::string(".XXXXXX")) name.push_back(c);
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) throw UsageError(option_ + ": cannot write " + path_ + ": " + std::strerror(errno));
    temporary_ = name.data();
  }
  ::fchmod(fd_, modeFor(path_));
}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::string ReplacingFile::replace(const std::string& text) {
  const auto failed = [&](const char* step) {
    return option_ + ": cannot write " + path_ + " (" + step + "): " + std::strerror(errno);
  };
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("write");
    done += static_cast<size_t>(n);
  }
  // On disk before the name moves, so a crash leaves the old file or the new one, never an empty one.
  if (::fsync(fd_) != 0) return failed("fsync");
  if (temporary_.empty()) {
    // A name beside the report for the unnamed file: link() never replaces a file, rename() does.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; temporary_.empty(); ++attempt) {
      const std::string name = path_ + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        temporary_ = name;
      else if (errno != EEXIST || attempt > 100)
        return failed("link");
    }
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return failed("close");
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return failed("rename");
  temporary_.clear();
  return {};
}

}  // namespace qb::cli
