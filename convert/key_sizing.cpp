#include "convert/key_sizing.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace qb {

namespace {

// Character and binary types: how many bytes one unit of their length takes, and what a unique key
// turns them into. TEXT and BLOB types have no length a key could use.
struct StringType {
  std::string_view base;
  int unitBytes;
  bool isTextOrBlob;
  std::string_view boundedBase;
};

constexpr StringType kStringTypes[] = {
    {"longtext", kBytesPerCharacter, true, "varchar"},
    {"mediumtext", kBytesPerCharacter, true, "varchar"},
    {"text", kBytesPerCharacter, true, "varchar"},
    {"tinytext", kBytesPerCharacter, true, "varchar"},
    {"longblob", 1, true, "varbinary"},
    {"mediumblob", 1, true, "varbinary"},
    {"blob", 1, true, "varbinary"},
    {"tinyblob", 1, true, "varbinary"},
    {"varchar", kBytesPerCharacter, false, "varchar"},
    {"char", kBytesPerCharacter, false, "char"},
    {"varbinary", 1, false, "varbinary"},
    {"binary", 1, false, "binary"},
};

struct FixedType {
  std::string_view base;
  int bytes;
};

// InnoDB's stored sizes; numeric without digits is decimal(10,0).
constexpr FixedType kFixedTypes[] = {
    {"tinyint", 1}, {"smallint", 2}, {"mediumint", 3}, {"integer", 4}, {"int", 4}, {"bigint", 8},
    {"float", 4},   {"double", 8},   {"date", 3},      {"numeric", 5},  {"year", 1},
};

// Fractional seconds take (p + 1) / 2 bytes on top of the whole part.
constexpr FixedType kTimeTypes[] = {{"time", 3}, {"datetime", 5}, {"timestamp", 4}};

struct ParsedType {
  std::string base;
  std::vector<int> args;
};

ParsedType parsed(const std::string& typeText) {
  ParsedType t;
  const size_t end = typeText.find_first_of("( ");
  t.base = typeText.substr(0, end);
  if (end == std::string::npos || typeText[end] != '(') return t;
  size_t i = end + 1;
  while (i < typeText.size() && typeText[i] != ')') {
    size_t used = 0;
    try {
      t.args.push_back(std::stoi(typeText.substr(i), &used));
    } catch (const std::exception&) {
      break;
    }
    i += used;
    if (i < typeText.size() && typeText[i] == ',') ++i;
  }
  return t;
}

const StringType* stringTypeOf(const std::string& base) {
  for (const StringType& s : kStringTypes)
    if (s.base == base) return &s;
  return nullptr;
}

int decimalBytes(int precision, int scale) {
  static constexpr std::array<int, 9> kLeftover = {0, 1, 1, 2, 2, 3, 3, 4, 4};
  const auto bytes = [](int digits) { return digits / 9 * 4 + kLeftover[digits % 9]; };
  return bytes(precision - scale) + bytes(scale);
}

// How one key part competes for the budget.
struct Part {
  const StringType* string = nullptr;  // null: a fixed-size part
  std::optional<int> wantedUnits;      // the whole length; none for TEXT/BLOB without a declared one
  int fixedBytes = 0;
};

// Shares the budget left by the fixed parts between the string parts: each part that wants no more
// than an equal share gets what it wants, the rest split what is left. Gives units per part.
std::vector<int> sharedUnits(const std::vector<Part>& parts) {
  std::vector<int> units(parts.size(), 0);
  int remaining = kMaxKeyBytes;
  std::vector<size_t> open;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].string) open.push_back(i);
    else remaining -= parts[i].fixedBytes;
  }
  while (!open.empty()) {
    const int share = std::max(remaining, 0) / static_cast<int>(open.size());
    const auto satisfied = std::partition(open.begin(), open.end(), [&](size_t i) {
      return !(parts[i].wantedUnits && *parts[i].wantedUnits * parts[i].string->unitBytes <= share);
    });
    if (satisfied == open.end()) {
      for (size_t i : open) units[i] = std::max(1, share / parts[i].string->unitBytes);
      break;
    }
    for (auto it = satisfied; it != open.end(); ++it) {
      units[*it] = *parts[*it].wantedUnits;
      remaining -= units[*it] * parts[*it].string->unitBytes;
    }
    open.erase(satisfied, open.end());
  }
  return units;
}

Part partOf(const KeyColumnType& column, KeyKind kind) {
  const ParsedType t = parsed(column.typeText);
  Part part;
  part.string = stringTypeOf(t.base);
  if (!part.string) {
    part.fixedBytes = keyPartBytes(column.typeText).value_or(0);
    return part;
  }
  if (!part.string->isTextOrBlob) {
    if (!t.args.empty()) part.wantedUnits = t.args[0];
  } else if (kind == KeyKind::Unique) {
    part.wantedUnits = column.declaredLength;
  }
  return part;
}

}  // namespace

std::optional<int> keyPartBytes(const std::string& typeText) {
  const ParsedType t = parsed(typeText);
  if (const StringType* s = stringTypeOf(t.base)) {
    if (s->isTextOrBlob) return std::nullopt;
    return (t.args.empty() ? 1 : t.args[0]) * s->unitBytes;
  }
  if (t.base == "decimal") return decimalBytes(t.args.empty() ? 10 : t.args[0], t.args.size() < 2 ? 0 : t.args[1]);
  for (const FixedType& f : kTimeTypes)
    if (f.base == t.base) return f.bytes + (t.args.empty() ? 0 : (t.args[0] + 1) / 2);
  for (const FixedType& f : kFixedTypes)
    if (f.base == t.base) return f.bytes;
  return 8;
}

SizedKeys sizeKeys(const std::vector<KeyColumnType>& columns, const std::vector<KeyShape>& keys) {
  SizedKeys sized;
  sized.typeTexts.reserve(columns.size());
  for (const KeyColumnType& c : columns) sized.typeTexts.push_back(c.typeText);

  // A column in several unique keys takes the shortest length any of them allows.
  std::vector<std::optional<int>> bound(columns.size());
  for (const KeyShape& key : keys) {
    if (key.kind != KeyKind::Unique) continue;
    std::vector<Part> parts;
    for (size_t c : key.columns) parts.push_back(partOf(columns.at(c), KeyKind::Unique));
    const std::vector<int> units = sharedUnits(parts);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (!parts[i].string) continue;
      const size_t c = key.columns[i];
      bound[c] = bound[c] ? std::min(*bound[c], units[i]) : units[i];
    }
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    if (!bound[c]) continue;
    const ParsedType t = parsed(columns[c].typeText);
    const StringType* s = stringTypeOf(t.base);
    const int length = s->isTextOrBlob || t.args.empty() ? *bound[c] : std::min(t.args[0], *bound[c]);
    sized.typeTexts[c] = std::string(s->boundedBase) + "(" + std::to_string(length) + ")";
  }

  for (const KeyShape& key : keys) {
    std::vector<std::optional<int>> prefixes(key.columns.size());
    if (key.kind == KeyKind::Plain) {
      std::vector<Part> parts;
      for (size_t c : key.columns) parts.push_back(partOf({sized.typeTexts[c], std::nullopt}, KeyKind::Plain));
      const std::vector<int> units = sharedUnits(parts);
      for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i].string && (!parts[i].wantedUnits || units[i] < *parts[i].wantedUnits)) prefixes[i] = units[i];
    }
    sized.prefixes.push_back(std::move(prefixes));
  }
  return sized;
}

}  // namespace qb
