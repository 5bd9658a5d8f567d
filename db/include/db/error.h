#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace qb {

// Numbers of the failures the tool raises itself. They follow the numbering of the access
// layer the window's users know, so a box title reads the same whichever layer failed.
namespace err {
inline constexpr long kOverflow = 6;
inline constexpr long kTypeMismatch = 13;
inline constexpr long kInvalidUseOfNull = 94;
inline constexpr long kNoCurrentRow = 3021;      // a rowset read with no current row
inline constexpr long kItemNotFound = 3265;      // a column or field looked up by a name that is not there
inline constexpr long kObjectOpen = 3705;        // Open on a connection that is already open
inline constexpr long kConnectionClosed = 3709;  // work on a connection that is not open
inline constexpr long kNestedTransaction = 3251; // BeginTrans while a transaction is open
inline constexpr long kNameTaken = 3367;         // a destination name an earlier table of the run took
inline constexpr long kInvalidPropertyValue = 380; // a window control given a value out of its range
inline constexpr long kIndexOutOfBounds = 35600;   // a list row that is not there
// The access layer's provider failure code (0x80004005), for failures no server numbered.
inline constexpr long kProviderFailure = -2147467259;
// Every PostgreSQL failure carries the provider failure code; the description carries the server's
// message and its SQLSTATE.
inline constexpr long kPostgres = kProviderFailure;

// The text the access layer shows beside each of the numbers above. Users compare these texts with
// what they know, so they stay byte for byte.
struct Text {
  long number;
  std::string_view text;
};
inline constexpr Text kTexts[] = {
    {kOverflow, "Overflow"},
    {kTypeMismatch, "Type mismatch"},
    {kInvalidUseOfNull, "Invalid use of Null"},
    {kNoCurrentRow,
     "Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current "
     "record."},
    {kItemNotFound, "Item cannot be found in the collection corresponding to the requested name or ordinal."},
    {kObjectOpen, "Operation is not allowed when the object is open."},
    {kConnectionClosed,
     "The connection cannot be used to perform this operation. It is either closed or invalid in this context."},
    {kNestedTransaction,
     "Operation requested by the application is not supported by the provider (nested transaction)."},
    {kInvalidPropertyValue, "Invalid property value"},
    {kIndexOutOfBounds, "Index out of bounds"},
};

// A number of the table above; a number without a text there does not compile.
class Known {
 public:
  consteval Known(long number) : number_(number), text_(textOf(number)) {}
  long number() const noexcept { return number_; }
  std::string_view text() const noexcept { return text_; }

 private:
  static consteval std::string_view textOf(long number) {
    for (const Text& t : kTexts)
      if (t.number == number) return t.text;
    throw "this number has no text in err::kTexts";
  }
  long number_;
  std::string_view text_;
};
}  // namespace err

// The one error type of the project: a number, a description and, where known, the SQLSTATE.
// what() is the description. Descriptions never hold a password.
// A failure as the tool says it: the server's number and text; a PostgreSQL failure, whose number is
// the provider's one for all of them, by its text alone, which carries its SQLSTATE.
inline std::string failureText(long number, const std::string& description) {
  if (number == err::kPostgres) return description;
  return "Error " + std::to_string(number) + " " + description;
}

// What names a failure in a word: "Error N", or a PostgreSQL failure's "SQLSTATE xxxxx".
inline std::string failureTag(long number, const std::string& description) {
  if (number != err::kPostgres) return "Error " + std::to_string(number);
  const size_t at = description.rfind("[SQLSTATE ");
  if (at == std::string::npos || description.size() < at + 15) return "source";
  return description.substr(at + 1, 14);
}

class DbError : public std::runtime_error {
 public:
  DbError(long number, const std::string& description, std::string sqlstate = {})
      : std::runtime_error(description), number_(number), sqlstate_(std::move(sqlstate)) {}

  long number() const noexcept { return number_; }
  std::string description() const { return what(); }
  const std::string& sqlstate() const noexcept { return sqlstate_; }

 private:
  long number_;
  std::string sqlstate_;
};

// The tool's own failure under a number of err::kTexts, with that number's text.
inline DbError errorFor(err::Known known) { return DbError(known.number(), std::string(known.text())); }

}  // namespace qb
