#pragma once

#include <stdexcept>
#include <string>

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
// The access layer's provider failure code (0x80004005), for failures no server numbered.
inline constexpr long kProviderFailure = -2147467259;
// Every PostgreSQL failure carries the provider failure code; the description carries the server's
// message and its SQLSTATE.
inline constexpr long kPostgres = kProviderFailure;
}  // namespace err

// The one error type of the project: a number, a description and, where known, the SQLSTATE.
// what() is the description. Descriptions never hold a password.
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

}  // namespace qb
