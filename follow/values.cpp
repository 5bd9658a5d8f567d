#include "follow/values.h"

#include <algorithm>
#include <cctype>

#include "copy/encoders.h"
#include "db/error.h"
#include "db/mysql.h"

namespace qb::follow {

namespace {

DbError refused(const CopyField& field, long number, const std::string& reason) {
  return DbError(number, "column " + myQuoteIdent(field.targetName) + ": " + reason);
}

}  // namespace

std::string sentText(const CopyField& field, std::string_view text) {
  // The stream carries the interval's text, which the conversion makes microseconds or refuses.
  if (const char* why = field.sent == SentAs::Microseconds ? nullptr : valueRejection(field.kind, text))
    throw refused(field, err::kOverflow, "'" + std::string(text) + "': " + why);
  try {
    return valueForm(field.sent).stream(text);
  } catch (const ValueRefused& e) {
    throw refused(field, e.number, e.what());
  }
}

void appendLiteral(MYSQL* mysql, const CopyField& field, std::string_view text, std::string& out) {
  const std::string value = sentText(field, text);
  if (field.kind == ValueKind::Bytes) {
    // bytea's hex output: "\x" and two digits a byte.
    // Every digit checked: the text goes into the statement between quotes as it came.
    const bool hex = std::all_of(value.begin() + std::min<size_t>(2, value.size()), value.end(),
                                 [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    if (!value.starts_with("\\x") || value.size() % 2 != 0 || !hex)
      throw refused(field, err::kTypeMismatch, "the source sent bytes in an unexpected form");
    out.append("X'").append(value, 2, std::string::npos).push_back('\'');
    return;
  }
  if (!appendQuoted(mysql, value, out))
    throw refused(field, err::kTypeMismatch, "the client library could not quote the value");
}

}  // namespace qb::follow
