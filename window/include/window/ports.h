#pragma once

#include <string>

#include "db/error.h"
#include "db/wait.h"

namespace qb {

// The application's title: the window's caption and the title of its success boxes.
inline constexpr const char* kAppTitle = "Quillbridge";

// Message-box icons, as the flags of the desktop's message box call.
enum class MessageIcon { None = 0, Exclamation = 48, Information = 64 };

// Pointer values of the window.
enum class Pointer { Default = 0, Hourglass = 11 };

// What every handler needs of the window: modal boxes with one OK button, and the pointer.
// Tests implement it to record boxes instead of blocking on them.
class MessagePort {
 public:
  virtual ~MessagePort() = default;
  virtual void showMessage(const std::string& text, const std::string& title, MessageIcon icon) = 0;
  virtual void setPointer(Pointer pointer) = 0;
};

// Title of a failure box: the prefix ("Error ", "Postgresql Error ", "MySQL Error ") and the number.
inline std::string errorTitle(const char* prefix, long number) {
  return std::string(prefix) + std::to_string(number);
}

// The failure box: the error's description under its titled number, with the exclamation icon.
inline void showFailure(MessagePort& messages, const DbError& e, const char* titlePrefix = "Error ") {
  messages.showMessage(e.description(), errorTitle(titlePrefix, e.number()), MessageIcon::Exclamation);
}

}  // namespace qb
