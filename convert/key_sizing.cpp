#include "convert/key_sizing.h"

#include <algorithm>

namespace qb {

namespace {

// What a unique key turns a character or binary type into: TEXT and BLOB have no length a key
// could use.
MyBase boundedBase(const MyType& type) {
  switch (type.base) {
    case MyBase::Text:
    case MyBase::LongText: return MyBase::VarChar;
    case MyBase::LongBlob: return MyBase::VarBinary;
    default: return type.base;
  }
}

bool isString(const MyType& type) { return type.isBounded() || type.isTextOrBlob(); }

// How one key part competes for the budget.
struct Part {
  bool string = false;             // false: a fixed-size part
  int unitBytes = 1;
  std::optional<int> wantedUnits;  // the whole length; none for TEXT/BLOB without a declared one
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
      return !(parts[i].wantedUnits && *parts[i].wantedUnits * parts[i].unitBytes <= share);
    });
    if (satisfied == open.end()) {
      for (size_t i : open) units[i] = std::max(1, share / parts[i].unitBytes);
      break;
    }
    for (auto it = satisfied; it != open.end(); ++it) {
      units[*it] = *parts[*it].wantedUnits;
      remaining -= units[*it] * parts[*it].unitBytes;
    }
    open.erase(satisfied, open.end());
  }
  return units;
}

Part partOf(const MyType& type, std::optional<int32_t> declaredLength, KeyKind kind) {
  Part part;
  if (!isString(type)) {
    part.fixedBytes = static_cast<int>(type.keyBytes().value_or(0));
    return part;
  }
  part.string = true;
  part.unitBytes = type.unitBytes();
  if (type.isBounded()) part.wantedUnits = static_cast<int>(type.length);
  else if (kind == KeyKind::Unique) part.wantedUnits = declaredLength;
  return part;
}

}  // namespace

SizedKeys sizeKeys(const std::vector<KeyColumnType>& columns, const std::vector<KeyShape>& keys) {
  SizedKeys sized;
  sized.types.reserve(columns.size());
  for (const KeyColumnType& c : columns) sized.types.push_back(c.type);

  // A column in several unique keys takes the shortest length any of them allows.
  std::vector<std::optional<int>> bound(columns.size());
  for (const KeyShape& key : keys) {
    if (key.kind != KeyKind::Unique) continue;
    std::vector<Part> parts;
    for (size_t c : key.columns) parts.push_back(partOf(columns.at(c).type, columns.at(c).declaredLength, KeyKind::Unique));
    const std::vector<int> units = sharedUnits(parts);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (!parts[i].string) continue;
      const size_t c = key.columns[i];
      bound[c] = bound[c] ? std::min(*bound[c], units[i]) : units[i];
    }
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    if (!bound[c]) continue;
    const MyType& type = columns[c].type;
    const int64_t length = type.isTextOrBlob() ? *bound[c] : std::min<int64_t>(type.length, *bound[c]);
    // Bounded, keeping its character set and collation.
    MyType& t = sized.types[c] = type;
    t.base = boundedBase(type);
    t.length = length;
  }

  for (const KeyShape& key : keys) {
    std::vector<std::optional<int>> prefixes(key.columns.size());
    if (key.kind == KeyKind::Plain) {
      std::vector<Part> parts;
      for (size_t c : key.columns) parts.push_back(partOf(sized.types[c], std::nullopt, KeyKind::Plain));
      const std::vector<int> units = sharedUnits(parts);
      for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i].string && (!parts[i].wantedUnits || units[i] < *parts[i].wantedUnits)) prefixes[i] = units[i];
    }
    sized.prefixes.push_back(std::move(prefixes));
  }
  return sized;
}

}  // namespace qb
