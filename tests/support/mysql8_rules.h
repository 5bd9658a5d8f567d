#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qb::test {

// Checks scripts against the rules by which MySQL 8 refuses what MariaDB takes: no literal default
// on a TEXT/BLOB column and no expression default outside parentheses (the current timestamp on a
// datetime/timestamp column aside), no TEXT/BLOB key part without a prefix, no identifier over 64
// characters, no key over 3072 bytes (utf8mb4); no check, generated column or functional key part
// naming an AUTO_INCREMENT column, no functional key part over TEXT/BLOB without a CAST, check names
// unique in the database, comments within 1,024 (column) and 2,048 (table) characters; a spatial
// column's SRS as `SRID n` (MariaDB's REF_SYSTEM_ID is not MySQL's), a SPATIAL index over one whole
// NOT NULL column that has one (the optimizer uses no other). It reads the statements the tool writes (CREATE
// TABLE, ADD COLUMN, ADD PRIMARY KEY, CREATE INDEX, ADD CONSTRAINT ... FOREIGN KEY, AUTO_INCREMENT)
// and remembers column types across scripts, so a table's script goes in before its indexes and
// constraints. Any other statement is reported as not understood.
class MySql8Rules {
 public:
  void check(const std::string& script);
  const std::vector<std::string>& violations() const { return violations_; }

 private:
  struct Column {
    std::string table, name, type;
    bool notNull = false;
    bool srid = false;  // a spatial column's `SRID n`
  };
  void checkStatement(const std::string& statement);
  void addColumn(const std::string& table, const std::string& definition);
  void checkKey(const std::string& what, const std::string& table, const std::string& parts);
  const Column* column(const std::string& table, const std::string& name) const;
  void checkExpression(const std::string& what, const std::string& table, const std::string& expression);
  void checkConstraint(const std::string& table, const std::string& name, const std::string& expression);
  void checkComment(const std::string& what, const std::string& literal, size_t limit);

  std::vector<Column> columns_;
  std::vector<std::string> violations_;
  std::vector<std::string> checkNames_;
};

}  // namespace qb::test
