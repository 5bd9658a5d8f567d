#include "ui/text_area.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

namespace qb::ui {

void appendAreaText(QPlainTextEdit& area, const std::string& utf8) {
  QTextCursor end(area.document());
  end.movePosition(QTextCursor::End);
  // insertText reads CR LF, a lone CR and LF each as one paragraph break.
  end.insertText(QString::fromStdString(utf8));
}

std::string areaText(const QPlainTextEdit& area) {
  // The raw text keeps non-breaking spaces that toPlainText() would turn into blanks.
  QString text = area.document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
  text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
  return text.toStdString();
}

}  // namespace qb::ui
