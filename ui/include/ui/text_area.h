#pragma once

#include <string>

class QPlainTextEdit;

namespace qb::ui {

// The script areas keep their text as paragraphs; the engine writes and the destination receives
// CR LF line ends. Appending and reading convert between the two, so the text that is applied is
// the text shown, with every line break as CR LF.
void appendAreaText(QPlainTextEdit& area, const std::string& utf8);
std::string areaText(const QPlainTextEdit& area);

}  // namespace qb::ui
