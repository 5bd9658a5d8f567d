#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_process.h"

namespace qb::test {

// quillbridge-cli on a pseudo-terminal of its own, as a person at a terminal runs it: the terminal
// is its controlling one and its standard input, output and error. The test reads what the screen
// shows and types.
class TerminalProcess {
 public:
  TerminalProcess(const std::vector<std::string>& args,
                  const std::map<std::string, std::optional<std::string>>& environment = {});
  ~TerminalProcess();
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  // Waits until the screen holds `text`; false after the timeout or once the program has ended.
  bool waitForText(const std::string& text, std::chrono::milliseconds timeout);
  void type(const std::string& text);
  // Waits for the end (killing the program after the timeout); out holds everything the screen showed.
  CliOutcome wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  bool readSome(std::chrono::milliseconds timeout);  // false at the end of the output

  pid_t pid_ = -1;
  int master_ = -1;
  std::string screen_;
};

}  // namespace qb::test
