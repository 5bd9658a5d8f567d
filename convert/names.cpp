#include "convert/names.h"

#include <QString>

#include "db/error.h"
#include "db/identifier.h"

namespace qb {

namespace {
// The length and the position counter are 16-bit signed: the counter passes the last position of
// a 32,767-unit name only by overflowing.
constexpr qsizetype kMaxNameUnits = 32766;
}  // namespace

std::string convert(const std::string& ss) {
  QString name = QString::fromStdString(ss);
  if (name.size() > kMaxNameUnits) throw DbError(err::kOverflow, "Overflow");
  for (QChar& c : name)
    if (c == u' ' || c == u':') c = u'_';
  name = name.toLower();
  if (name == u"xmin") name = QStringLiteral("__xmin");
  if (!name.isEmpty() && name.front() >= u'0' && name.front() <= u'9') name.prepend(u"__");
  return name.toStdString();
}

std::string quoted(std::string_view name) { return quoteIdentifier(name, '`'); }

}  // namespace qb
