// The expression translator and the default translation, on catalogue text as PostgreSQL prints it.
// The input's first byte chooses the destination type the default is for; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "convert/defaults.h"
#include "convert/expression.h"
#include "db/error.h"

namespace {

// The first input byte modulo the array's length, 13, picks the entry: byte 15 gives index 2,
// Decimal. Reordering or adding entries changes what saved inputs test.
constexpr qb::MyBase kBases[] = {qb::MyBase::Integer, qb::MyBase::BigInt,  qb::MyBase::Decimal, qb::MyBase::Double,
                                 qb::MyBase::Date,    qb::MyBase::Time,    qb::MyBase::DateTime, qb::MyBase::VarChar,
                                 qb::MyBase::Text,    qb::MyBase::VarBinary, qb::MyBase::LongBlob, qb::MyBase::Enum,
                                 qb::MyBase::TinyInt};

// Built on the first call and shared by later runs. Input text can refer to these columns, among
// them "Mixed Case", whose destination name differs from its source name.
const qb::ExpressionScope& scope() {
  static const qb::ExpressionScope s = [] {
    qb::ExpressionScope scope;
    scope.columns = {{"id", "id", qb::ValueSort::Integer, true},      {"price", "price", qb::ValueSort::Decimal},
                     {"name", "name", qb::ValueSort::Text},           {"Mixed Case", "mixed_case", qb::ValueSort::Text},
                     {"born", "born", qb::ValueSort::Date},           {"at", "at", qb::ValueSort::DateTime},
                     {"flag", "flag", qb::ValueSort::Boolean},        {"data", "data", qb::ValueSort::Bytes},
                     {"mood", "mood", qb::ValueSort::Enum},           {"ratio", "ratio", qb::ValueSort::Float}};
    // The enum type is listed both bare and with its schema, so a cast may use either spelling.
    scope.enumTypes = {"mood", "public.mood"};
    return scope;
  }();
  return s;
}

}  // namespace

// Only the default translation may throw DbError; an exception from translateExpression or
// mysqlString leaves the function and counts as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const qb::TranslatedExpression e = qb::translateExpression(text, scope());
  // A translation either has its text or its reason.
  if (e.ok() == e.mysql.empty()) __builtin_trap();
  qb::MyType type = qb::MyType::of(kBases[data[0] % std::size(kBases)], 32);
  // An Enum gets its labels here, one with a quote inside to exercise quoting.
  if (type.base == qb::MyBase::Enum) type.labels = {"a", "b'c"};
  // Replaces the type built with length 32 by one with precision 10 and scale 2.
  if (type.base == qb::MyBase::Decimal) type = qb::MyType::decimal(10, 2);
  for (const qb::Clock clock : {qb::Clock::Local, qb::Clock::Utc}) {
    try {
      (void)qb::translateDefaultText(text, type, clock);
    } catch (const qb::DbError&) {
    }
  }
  (void)qb::mysqlString(text);
  return 0;
}
