/*
 * Copies a query result cell by cell into a Rowset; the given column names must follow the
 * result's order.
 */
#include "db/catalogue.h"

namespace qb {

Rowset rowsetOf(const PgResult& res, std::vector<std::string> columns) {
  Rowset rowset(std::move(columns));
  for (int r = 0; r < res.rows(); ++r) {
    Rowset::Row row;
    row.reserve(res.columns());
    for (int c = 0; c < res.columns(); ++c) row.push_back(res.optValue(r, c));
    rowset.addRow(std::move(row));
  }
  return rowset;
}

}  // namespace qb
