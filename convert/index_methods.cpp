#include "convert/index_methods.h"

namespace qb {

namespace {

// A GIN index serves containment and search operators (arrays, jsonb, trigrams, text search), which
// MySQL has not: a btree prefix index over the text form would serve no query it served.
constexpr IndexMethod kMethods[] = {
    {"btree", true, nullptr},
    {"hash", true, "a btree index is made (InnoDB has no hash index); it serves equality as the hash index did"},
    {"gist", true, "a btree index over the columns is made: the GiST operators (overlap, distance, containment) have "
                   "no MySQL form"},
    {"spgist", true, "a btree index over the columns is made: the SP-GiST operators have no MySQL form"},
    {"brin", true, "a btree index is made in place of the block-range index: larger, and it serves the same queries"},
    {"gin", false, "it serves only its method's operators (containment, search), which MySQL has not: it is not created"},
};

}  // namespace

IndexMethod indexMethodOf(const std::string& method) {
  for (const IndexMethod& m : kMethods)
    if (method == m.method) return m;
  return {"", true, "the index method is not known to the conversion: a btree index over the columns is made"};
}

}  // namespace qb
