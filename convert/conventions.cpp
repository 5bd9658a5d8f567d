/*
 * Reads a collation's name for its case folding, accent folding and padding; a "_bin" suffix turns
 * both foldings off whatever else it says.
 */
#include "convert/conventions.h"

namespace qb {

CollationFolding foldingOf(std::string_view collation) {
  const bool binary = collation.ends_with("_bin");
  const bool noPad = collation.find("_nopad_") != std::string_view::npos || collation.find("_0900_") != std::string_view::npos;
  return {!binary && collation.find("_cs") == std::string_view::npos,
          !binary && collation.find("_as") == std::string_view::npos, !noPad};
}

}  // namespace qb
