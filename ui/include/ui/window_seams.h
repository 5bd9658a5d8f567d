#pragma once

#include <QString>
#include <QUrl>

#include <functional>

#include "window/ports.h"

class QWidget;

namespace qb::ui {

// Where the window meets the desktop: its modal boxes and the browser. Tests replace both so that
// nothing blocks on a box and no browser opens.
struct WindowSeams {
  // A modal box with only an OK button.
  std::function<void(const QString& text, const QString& title, MessageIcon icon)> showMessage;
  // Opens the home page; a failure is silent.
  std::function<void(const QUrl& page)> openHomePage;
};

// QMessageBox owned by `parent`, and the desktop's default browser.
WindowSeams desktopSeams(QWidget* parent);

}  // namespace qb::ui
