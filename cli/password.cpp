#include "cli/password.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/usage_error.h"

namespace qb::cli {

namespace {

// Closes a descriptor.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string readLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string readPasswordFile(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (f.fd < 0) throw UsageError("--to-password-file: cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw UsageError("--to-password-file: " + path + " is not a regular file");
  if ((st.st_mode & 077) != 0)
    throw UsageError("--to-password-file: " + path +
                     " may be read or changed by others; make it readable by its owner only (chmod 600)");
  return readLine(f.fd);
}

std::optional<std::string> promptPassword(const std::string& prompt) {
  // A run whose input and messages go elsewhere is a script's: nobody is there to type.
  if (!::isatty(STDIN_FILENO) && !::isatty(STDERR_FILENO)) return std::nullopt;
  Fd tty{::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)};
  if (tty.fd < 0 || !::isatty(tty.fd)) return std::nullopt;
  termios saved{};
  if (::tcgetattr(tty.fd, &saved) != 0) return std::nullopt;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON;
  // Echo goes off before the prompt shows: what is typed the moment it appears stays unseen.
  ::tcsetattr(tty.fd, TCSAFLUSH, &quiet);
  if (::write(tty.fd, prompt.data(), prompt.size()) < 0) {
    ::tcsetattr(tty.fd, TCSAFLUSH, &saved);
    return std::nullopt;
  }
  std::string line = readLine(tty.fd);
  ::tcsetattr(tty.fd, TCSAFLUSH, &saved);
  if (::write(tty.fd, "\n", 1) < 0) return line;
  return line;
}

}  // namespace qb::cli
