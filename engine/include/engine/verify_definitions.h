#pragma once

#include <string>
#include <vector>

#include "convert/foreign_key_script.h"
#include "convert/table_plan.h"
#include "db/mysql.h"

namespace qb {

// Each way the destination table's definitions differ from what the plan's table script (and, with
// `indexes`, its index script) created: its columns with their types, NULL, whether they have a
// default, collation, counter and generation; its primary key, unique keys and indexes with their
// columns and prefixes; its checks by name. What the destination has beside them (a column or an
// index of a table that was there already) is not a difference. "column `c` is int, where the plan
// made bigint", "unique key `users_email_key` missing". Throws DbError.
std::vector<std::string> definitionDifferences(MyConnection& target, const TablePlan& plan, bool indexes);

// The same for the foreign keys the run added to the destination table `table`: each by its name
// (or that name with the "_<n>" a clash in the database gave it), with its columns, the table and
// columns it references and its actions. A key whose referenced table the destination does not
// hold was left out by the run, and is not looked for. Throws DbError.
std::vector<std::string> foreignKeyDifferences(MyConnection& target, const std::string& table,
                                               const std::vector<ForeignKeyStatement>& keys);

// A column type as the destination's information_schema spells it (COLUMN_TYPE) or the script
// writes it, in one form: lower case, integer display widths gone but tinyint(1)'s, "integer" as
// "int", without its character set, collation or counter.
std::string comparableType(const std::string& type);

}  // namespace qb
