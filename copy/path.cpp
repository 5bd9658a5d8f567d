/*
 * Gives each copy path its fixed lowercase name, and "?" for a value outside the four cases.
 */
#include "copy/path.h"

namespace qb {

std::string_view copyPathName(CopyPath path) {
  switch (path) {
    case CopyPath::LoadData: return "load-data";
    case CopyPath::BulkInsert: return "bulk-insert";
    case CopyPath::PreparedInsert: return "prepared-insert";
    case CopyPath::TextInsert: return "text-insert";
  }
  return "?";
}

}  // namespace qb
