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
  // The stream carries an interval's or a geometry's own text, which the conversion converts or refuses.
  const bool convertedFirst =
      field.sent == SentAs::Microseconds || field.sent == SentAs::EpochDateTime || field.sent == SentAs::Wkb;
  if (const char* why = convertedFirst ? nullptr : valueRejection(field.kind, text))
    throw refused(field, err::kOverflow, "'" + std::string(text) + "': " + why);
  try {
    return valueForm(field.sent).stream(text);
  } catch (const ValueRefused& e) {
    throw refused(field, e.number, e.what());
  }
}

void appendLiteral(MYSQL* mysql, const CopyField& field, std::string_view text, std::string& out) {
  const std::string value = sentText(field, text);
  if (carriesBytes(field.kind)) {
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
