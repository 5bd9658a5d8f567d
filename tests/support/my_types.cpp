/*
 * Turns a type text into a MyType by matching a name with up to two numbers, then has the result
 * write itself back and compares the two texts. A mismatch is recorded as a test failure, but the
 * type is still returned and the test goes on.
 */
#include "support/my_types.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace qb::test {

namespace {

struct Named {
  const char* name;
  MyBase base;
};

constexpr Named kNames[] = {
    {"tinyint", MyBase::TinyInt}, {"smallint", MyBase::SmallInt}, {"integer", MyBase::Integer},
    {"bigint", MyBase::BigInt},   {"decimal", MyBase::Decimal},   {"float", MyBase::Float},
    {"double", MyBase::Double},   {"date", MyBase::Date},         {"time", MyBase::Time},
    {"datetime", MyBase::DateTime}, {"char", MyBase::Char},       {"varchar", MyBase::VarChar},
    {"text", MyBase::Text},       {"longtext", MyBase::LongText}, {"binary", MyBase::Binary},
    {"varbinary", MyBase::VarBinary}, {"longblob", MyBase::LongBlob},
};

}  // namespace

MyType myType(std::string_view text) {
  const std::string s(text);
  if (s.starts_with("bigint auto_increment")) {
    MyType counter;
    counter.base = MyBase::BigInt;
    counter.autoIncrement = true;
    // The trailing space is part of the text. Any other ending falls through to the pattern, which
    // allows no spaces, and so fails.
    counter.counterKey = s == "bigint auto_increment UNIQUE ";
    if (counter.counterKey || s == "bigint auto_increment") return counter;
  }
  static const std::regex kType(R"(([a-z]+)(?:\((\d+)(?:,(\d+))?\))?)");
  std::smatch m;
  MyType type;
  bool named = false;
  if (std::regex_match(s, m, kType))
    for (const Named& n : kNames)
      if (m[1].str() == n.name) {
        named = true;
        type.base = n.base;
        // "decimal(10,2)" sets precision 10 and scale 2; for other types the first number is a
        // display width on integers and a length elsewhere.
        if (n.base == MyBase::Decimal) {
          type.precision = m[2].matched ? std::stoi(m[2].str()) : 0;
          type.scale = m[3].matched ? std::stoi(m[3].str()) : 0;
        } else if (m[2].matched && type.isInteger()) {
          type.displayWidth = std::stoi(m[2].str());
        } else if (m[2].matched) {
          type.length = std::stoll(m[2].str());
        }
      }
  EXPECT_TRUE(named && type.text() == s) << "not a type text MyType writes: \"" << s << "\"";
  return type;
}

}  // namespace qb::test
