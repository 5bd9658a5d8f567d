#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qb {

// The texts of one frame's five connection boxes.
struct ConnectionBoxes {
  std::string host;
  std::string port;
  std::string database;
  std::string user;
  std::string password;
};

// What every source session runs once open, the window's (the source string's CONNSETTINGS) and the
// command line's alike: dates read day first.
inline constexpr const char* kSourceSessionSettings = "SET Datestyle TO 'DMY'";

// The ODBC-style strings the window keeps in its hidden boxes. A value holding ";", "{", "}" or
// leading/trailing blanks is written braced ({va;lue}, "}" doubled); any other value as typed.
std::string buildSourceString(const ConnectionBoxes& boxes);
std::string buildTargetString(const ConnectionBoxes& boxes);

// One value as it stands in such a string (braced when needed).
std::string odbcValue(std::string_view value);

// Keyword=value pairs of an ODBC-style string. Keywords are upper-cased; braced values are
// unbraced. Throws DbError on an unterminated brace.
std::map<std::string, std::string> parseConnectionString(std::string_view text);

// The value of that upper-case keyword, "" when the string has none.
std::string keywordValue(const std::map<std::string, std::string>& keys, const char* keyword);

}  // namespace qb
