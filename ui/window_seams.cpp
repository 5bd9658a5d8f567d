/*
 * Provides the desktop's own message box and browser as the two functions the window calls
 * through.
 */
#include "ui/window_seams.h"

#include <QDesktopServices>
#include <QMessageBox>

namespace qb::ui {
namespace {

QMessageBox::Icon boxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Exclamation: return QMessageBox::Warning;
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

// The box function keeps the raw parent pointer, so the parent must outlive the returned seams.
WindowSeams desktopSeams(QWidget* parent) {
  return {
      [parent](const QString& text, const QString& title, MessageIcon icon) {
        QMessageBox box(boxIcon(icon), title, text, QMessageBox::Ok, parent);
        // Server messages quote SQL, which may look like markup.
        box.setTextFormat(Qt::PlainText);
        // Blocks the caller until the box is dismissed, while a nested event loop keeps running.
        box.exec();
      },
      [](const QUrl& page) { QDesktopServices::openUrl(page); },
  };
}

}  // namespace qb::ui
