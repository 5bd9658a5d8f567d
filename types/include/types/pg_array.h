#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb {

// An array's output text ("{a,\"b c\",NULL}", "{{1,2},{3,4}}", "[0:1]={1,2}") as the JSON array of
// its elements' texts, as PostgreSQL's to_json(value::text[]) prints it: nested arrays for each
// dimension, NULL as null, the bounds dropped. nullopt when the text is no array of ',' delimiters.
std::optional<std::string> arrayTextAsJson(std::string_view text);

// The way back: a JSON array (nested by dimension; strings, numbers, booleans and null) as an array's
// input text, every element quoted. nullopt when the text is no such JSON.
std::optional<std::string> jsonAsArrayText(std::string_view json);

}  // namespace qb
