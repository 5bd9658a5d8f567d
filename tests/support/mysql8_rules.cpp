/*
 * Scripts are split at top-level semicolons, each statement is matched as a whole against the
 * forms known here, and a broken rule becomes a text in violations_ rather than an exception.
 * CREATE TABLE and ADD COLUMN record columns in columns_; keys, checks, generated columns and
 * spatial indexes look names up there, so a column has to be read before whatever names it. That
 * state lasts as long as the object, so one object stands for one database.
 */
#include "support/mysql8_rules.h"

#include <algorithm>
#include <regex>

namespace qb::test {

namespace {

// Adds one capture group to a pattern it is joined into, which the group numbers below count on.
// The captured name still has its backquotes doubled; unquoted() undoes that.
const std::string kId = R"(`((?:[^`]|``)+)`)";

std::string unquoted(const std::string& inner) { return std::regex_replace(inner, std::regex("``"), "`"); }

// Skips UTF-8 continuation bytes (10xxxxxx), so a 4-byte character counts once.
size_t characters(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \r\n\t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \r\n\t") - a + 1);
}

// Splits at the separator where it stands outside quotes, backquotes, parentheses and comments;
// comments are dropped.
std::vector<std::string> splitTopLevel(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string current;
  char quote = 0;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      current += c;
      // Only single quotes know the backslash escape. An escaped or doubled quote is taken
      // together with its partner, so 'it''s; ok' stays one string and its semicolon splits
      // nothing.
      if (c == '\\' && quote == '\'' && i + 1 < text.size()) current += text[++i];
      else if (c == quote && i + 1 < text.size() && text[i + 1] == quote) current += text[++i];
      else if (c == quote) quote = 0;
      continue;
    }
    // The blank after the dashes is part of the test, so 5--3 is no comment. Quotes and separators
    // in a comment are skipped with it.
    if (c == '-' && text.compare(i, 3, "-- ") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '\'' || c == '`' || c == '"') quote = c;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == separator && depth == 0) {
      out.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  // The tail goes in even when empty: "a;" gives "a" and "". check() and the CREATE TABLE loop
  // pass over blank pieces.
  out.push_back(current);
  return out;
}

bool isTextOrBlob(const std::string& type) { return std::regex_match(type, std::regex(R"((tiny|medium|long)?(text|blob))")); }
bool isBinary(const std::string& type) { return type.find("blob") != std::string::npos || type.find("binary") != std::string::npos; }

int decimalBytes(int p, int s) {
  // Nine digits take 4 bytes and the remaining ones take leftover[count], separately on each side
  // of the point. decimal(10,2) has 8 and 2 digits: 4 + 1 = 5 bytes.
  const int leftover[] = {0, 1, 1, 2, 2, 3, 3, 4, 4};
  return (p - s) / 9 * 4 + leftover[(p - s) % 9] + s / 9 * 4 + leftover[s % 9];
}

// Bytes of a whole-column key part; -1 for TEXT/BLOB.
int typeBytes(const std::string& type) {
  std::smatch m;
  if (isTextOrBlob(type)) return -1;
  // utf8mb4 reserves 4 bytes a character: varchar(768) is 3072 bytes and just fits a key,
  // varchar(769) does not.
  if (std::regex_match(type, m, std::regex(R"((var)?char\((\d+)\))"))) return 4 * std::stoi(m[2]);
  if (std::regex_match(type, m, std::regex(R"((var)?binary\((\d+)\))"))) return std::stoi(m[2]);
  if (std::regex_match(type, m, std::regex(R"(decimal\((\d+),(\d+)\))"))) return decimalBytes(std::stoi(m[1]), std::stoi(m[2]));
  if (std::regex_match(type, m, std::regex(R"((time|datetime|timestamp)(?:\((\d)\))?)"))) {
    const int whole = m[1] == "time" ? 3 : m[1] == "datetime" ? 5 : 4;
    // Two fractional digits share a byte, rounded up: datetime(6) is 5 + 3 = 8 bytes, datetime(3)
    // is 5 + 2 = 7.
    return whole + (m[2].matched ? (std::stoi(m[2]) + 1) / 2 : 0);
  }
  if (type.rfind("enum(", 0) == 0) return 2;
  // A display width, tinyint(1), changes no bytes.
  const std::string base = std::regex_replace(type, std::regex(R"(^(tinyint|smallint|int|integer|bigint)\(\d+\)$)"), "$1");
  const std::pair<const char*, int> fixed[] = {{"tinyint", 1}, {"smallint", 2}, {"integer", 4}, {"int", 4},
                                               {"bigint", 8},  {"float", 4},    {"double", 8},  {"date", 3},
                                               {"numeric", 5}};
  for (const auto& [name, bytes] : fixed)
    if (base == name) return bytes;
  // Types outside the table count as 8, among them "bigint auto_increment", whose suffix keeps it
  // from matching.
  return 8;
}

bool isLiteral(const std::string& v) {
  return std::regex_match(v, std::regex(R"('(?:[^'\\]|''|\\.)*'|[xX]'[0-9A-Fa-f]*'|[+-]?\d+(\.\d*)?|NULL)", std::regex::icase));
}

}  // namespace

void MySql8Rules::check(const std::string& script) {
  for (const std::string& piece : splitTopLevel(script, ';')) {
    const std::string statement = trimmed(piece);
    if (!statement.empty()) checkStatement(statement);
  }
}

// The pointer leads into columns_, so it holds only until the next addColumn(). Names are compared
// with case, and the first match wins.
const MySql8Rules::Column* MySql8Rules::column(const std::string& table, const std::string& name) const {
  for (const Column& c : columns_)
    if (c.table == table && c.name == name) return &c;
  return nullptr;
}

void MySql8Rules::addColumn(const std::string& table, const std::string& definition) {
  std::smatch m;
  const std::string def = trimmed(definition);
  if (!std::regex_match(def, m, std::regex(kId + R"( (\S+)([\s\S]*))"))) {
    violations_.push_back("column not understood: " + def);
    return;
  }
  // Keeps the blank after the type, which the searches below expect in front of each attribute.
  std::string rest = m[3];
  // The counter's attribute follows its type.
  const bool counter = rest.rfind(" auto_increment", 0) == 0;
  if (rest.find("REF_SYSTEM_ID=") != std::string::npos) violations_.push_back("MariaDB's REF_SYSTEM_ID on column " + unquoted(m[1]));
  const bool srid = std::regex_search(rest, std::regex(R"(^ SRID \d+ )"));
  const bool notNull = rest.find(" NOT NULL") != std::string::npos;
  const Column c{table, unquoted(m[1]), m[2].str() + (counter ? " auto_increment" : ""), notNull, srid};
  // Recorded before the checks that may return early; otherwise a later key on this column would
  // report it as missing too.
  columns_.push_back(c);
  std::smatch comment;
  // The comment has to come off first: the generated-column pattern is anchored at the end, and a
  // comment containing " DEFAULT " would be read as a default.
  if (std::regex_search(rest, comment, std::regex(R"( COMMENT ('(?:[^'\\]|''|\\.)*')$)"))) {
    checkComment("column " + c.name, comment[1], 1024);
    rest = rest.substr(0, comment.position(0));
  }
  std::smatch generated;
  if (std::regex_search(rest, generated, std::regex(R"(^ GENERATED ALWAYS AS \(([\s\S]*)\) STORED$)"))) {
    checkExpression("generated column " + c.name, table, generated[1]);
    return;
  }
  const size_t at = rest.find(" DEFAULT ");
  if (at == std::string::npos) return;
  const std::string value = trimmed(rest.substr(at + 9));
  const bool parenthesised = value.size() >= 2 && value.front() == '(' && value.back() == ')';
  // An expression default is allowed on any type, so ('a') passes on a TEXT column where a plain
  // 'a' is reported.
  if (parenthesised) return;
  if (isTextOrBlob(c.type)) {
    violations_.push_back("literal default on TEXT/BLOB column " + c.name + ": " + value);
  } else if (!isLiteral(value) &&
             !(std::regex_match(value, std::regex(R"(CURRENT_TIMESTAMP(\(\d\))?)")) &&
               std::regex_match(c.type, std::regex(R"((datetime|timestamp)(\(\d\))?)")))) {
    violations_.push_back("expression default outside parentheses on " + c.name + ": " + value);
  }
}

// Adds up the bytes of the parts and compares the sum with the limit once: varchar(700) and
// varchar(100) fit singly, but together make 2800 + 400 = 3200 and are reported. A part that can't
// be read or found ends the check early, since the sum would be incomplete.
void MySql8Rules::checkKey(const std::string& what, const std::string& table, const std::string& parts) {
  int bytes = 0;
  for (const std::string& piece : splitTopLevel(parts, ',')) {
    std::smatch m;
    const std::string part = trimmed(piece);
    if (part.size() > 2 && part.front() == '(' && part.back() == ')') {
      // A functional key part: MySQL 8 indexes it as a hidden generated column, of no TEXT or BLOB.
      const std::string expression = part.substr(1, part.size() - 2);
      checkExpression(what, table, expression);
      std::smatch cast;
      // The cast sets the size whatever column lies under it, so TEXT is fine here: CHAR(255) adds
      // 1020 bytes.
      if (std::regex_match(expression, cast, std::regex(R"(CAST\([\s\S]* AS CHAR\((\d+)\)\))"))) {
        bytes += 4 * std::stoi(cast[1]);
        continue;
      }
      // Without such a cast the part adds nothing to the sum. Unknown columns were already
      // reported by checkExpression(), so they are passed over here.
      const std::regex identifier(kId);
      for (std::sregex_iterator it(expression.begin(), expression.end(), identifier), end; it != end; ++it)
        if (const Column* used = column(table, unquoted((*it)[1])); used && typeBytes(used->type) < 0)
          violations_.push_back(what + ": functional key part over TEXT/BLOB column " + used->name + " without a CAST");
      continue;
    }
    if (!std::regex_match(part, m, std::regex(kId + R"((?:\((\d+)\))?)"))) {
      violations_.push_back(what + ": key part not understood: " + part);
      return;
    }
    const Column* c = column(table, unquoted(m[1]));
    if (!c) {
      violations_.push_back(what + ": no column " + unquoted(m[1]) + " in " + table);
      return;
    }
    // A prefix counts bytes on binary types and characters on others: (191) adds 191 bytes on a
    // blob but 764 on a text. It also lifts the ban on TEXT/BLOB.
    if (m[2].matched) {
      bytes += std::stoi(m[2]) * (isBinary(c->type) ? 1 : 4);
    } else if (typeBytes(c->type) < 0) {
      violations_.push_back(what + ": TEXT/BLOB column " + c->name + " without a prefix");
    } else {
      bytes += typeBytes(c->type);
    }
  }
  if (bytes > 3072) violations_.push_back(what + ": key of " + std::to_string(bytes) + " bytes");
}

// MySQL 8 lets no check, generated column or functional key part name an AUTO_INCREMENT column.
void MySql8Rules::checkExpression(const std::string& what, const std::string& table, const std::string& expression) {
  // Names in backquotes are taken as columns; unquoted functions and keywords are ignored. The
  // counter is recognised by the suffix addColumn() put on the type.
  const std::regex identifier(kId);
  for (std::sregex_iterator it(expression.begin(), expression.end(), identifier), end; it != end; ++it) {
    const Column* c = column(table, unquoted((*it)[1]));
    if (!c) violations_.push_back(what + ": no column " + unquoted((*it)[1]) + " in " + table);
    else if (c->type.find("auto_increment") != std::string::npos)
      violations_.push_back(what + ": names the AUTO_INCREMENT column " + c->name);
  }
}

// Check constraint names are the database's in MySQL 8, like foreign keys'.
void MySql8Rules::checkConstraint(const std::string& table, const std::string& name, const std::string& expression) {
  checkExpression("check " + name, table, expression);
  if (std::find(checkNames_.begin(), checkNames_.end(), name) != checkNames_.end())
    violations_.push_back("check name used twice in the database: " + name);
  checkNames_.push_back(name);
}

// Comments count characters: a column's up to 1,024, a table's up to 2,048.
void MySql8Rules::checkComment(const std::string& what, const std::string& literal, size_t limit) {
  // Takes off the outer quotes and turns each doubled quote or backslash into one character, so
  // 'it''s' counts 4.
  const std::string text = std::regex_replace(literal.substr(1, literal.size() - 2), std::regex(R"(''|\\\\)"), "x");
  if (characters(text) > limit) violations_.push_back(what + ": comment of " + std::to_string(characters(text)) + " characters");
}

void MySql8Rules::checkStatement(const std::string& s) {
  // Runs before the form is known, so names in a statement that is not understood are measured
  // too.
  const std::regex identifier(kId);
  for (std::sregex_iterator it(s.begin(), s.end(), identifier), end; it != end; ++it)
    if (characters(unquoted((*it)[1])) > 64) violations_.push_back("identifier over 64 characters: " + (*it)[1].str());

  std::smatch m;
  if (std::regex_match(s, m, std::regex("CREATE TABLE " + kId + R"( \(([\s\S]*)\)([^)]*))"))) {
    const std::string table = unquoted(m[1]);
    for (const std::string& def : splitTopLevel(m[2], ',')) {
      std::smatch k;
      const std::string d = trimmed(def);
      if (d.empty()) continue;
      // Key and check forms are tried first and a column is what remains. Definitions are read in
      // order, so a key listed before its column would find none.
      if (std::regex_match(d, k, std::regex(R"(PRIMARY KEY \(([\s\S]*)\))"))) checkKey("primary key of " + table, table, k[1]);
      else if (std::regex_match(d, k, std::regex("UNIQUE KEY " + kId + R"( \(([\s\S]*)\))")))
        checkKey("unique key " + unquoted(k[1]), table, k[2]);
      else if (std::regex_match(d, k, std::regex("CONSTRAINT " + kId + R"( CHECK \(([\s\S]*)\))")))
        checkConstraint(table, unquoted(k[1]), k[2]);
      else addColumn(table, d);
    }
    std::smatch comment;
    // Needs a named string, because the match results point into it.
    const std::string options = m[3];
    if (std::regex_search(options, comment, std::regex(R"(COMMENT=('(?:[^'\\]|''|\\.)*'))")))
      checkComment("table " + table, comment[1], 2048);
  } else if (std::regex_match(s, m, std::regex("ALTER TABLE " + kId + R"( ADD COLUMN ([\s\S]*))"))) {
    addColumn(unquoted(m[1]), m[2]);
  } else if (std::regex_match(s, m, std::regex("ALTER TABLE " + kId + R"( ADD PRIMARY KEY \(([\s\S]*)\))"))) {
    checkKey("primary key of " + unquoted(m[1]), unquoted(m[1]), m[2]);
  } else if (std::regex_match(s, m, std::regex("CREATE SPATIAL INDEX " + kId + " ON " + kId + " \\(" + kId + "\\)"))) {
    // At most one problem is reported, in this order. A spatial index has no byte sum, and one
    // over several columns doesn't match the pattern.
    const Column* c = column(unquoted(m[2]), unquoted(m[3]));
    const std::string what = "spatial index " + unquoted(m[1]);
    if (!c) violations_.push_back(what + ": no column " + unquoted(m[3]));
    else if (!c->notNull) violations_.push_back(what + ": column may hold NULL");
    else if (!c->srid) violations_.push_back(what + ": column has no SRID");
  } else if (std::regex_match(s, m, std::regex("CREATE (?:UNIQUE )? ?INDEX " + kId + " ON " + kId + R"( \(([\s\S]*)\))"))) {
    checkKey("index " + unquoted(m[1]), unquoted(m[2]), m[3]);
  } else if (std::regex_match(s, m, std::regex("ALTER TABLE " + kId + " ADD CONSTRAINT " + kId + R"( FOREIGN KEY \(([^)]*)\) REFERENCES )" +
                                                   kId + R"( \(([^)]*)\)[A-Z ]*)"))) {
    // Both sides are looked up and measured, so the referenced table must have been read as well,
    // even when its key is fine.
    checkKey("foreign key " + unquoted(m[2]), unquoted(m[1]), m[3]);
    checkKey("foreign key " + unquoted(m[2]) + " (referenced)", unquoted(m[4]), m[5]);
  } else if (std::regex_match(s, m, std::regex("ALTER TABLE " + kId + " ADD CONSTRAINT " + kId + R"( CHECK \(([\s\S]*)\))"))) {
    checkConstraint(unquoted(m[1]), unquoted(m[2]), m[3]);
  } else if (!std::regex_match(s, std::regex("ALTER TABLE " + kId + R"( AUTO_INCREMENT = \d+)"))) {
    // Setting the counter's start is accepted unchecked; any other form is reported, so new kinds
    // of statement don't pass unnoticed.
    violations_.push_back("statement not understood: " + s);
  }
}

}  // namespace qb::test
