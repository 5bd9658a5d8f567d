#include "types/pg_array.h"

#include <cstdio>

namespace qb {

namespace {

constexpr int kMaxDimensions = 6;  // PostgreSQL's MAXDIM

// As PostgreSQL's escape_json.
void appendJsonString(std::string_view s, std::string& out) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
          out += hex;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::optional<std::string> read() {
    // Bounds other than 1: "[0:1]={...}".
    if (at('[')) {
      const size_t eq = s_.find('=');
      if (eq == std::string_view::npos) return std::nullopt;
      i_ = eq + 1;
    }
    std::string out;
    if (!level(out, 0)) return std::nullopt;
    return i_ == s_.size() ? std::optional<std::string>(out) : std::nullopt;
  }

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  bool level(std::string& out, int depth) {
    if (!at('{') || depth >= kMaxDimensions) return false;
    ++i_;
    out += '[';
    if (at('}')) {
      ++i_;
      out += ']';
      return true;
    }
    for (bool first = true;; first = false) {
      if (!first) out += ',';
      if (at('{')) {
        if (!level(out, depth + 1)) return false;
      } else if (!element(out)) {
        return false;
      }
      if (at(',')) {
        ++i_;
        continue;
      }
      if (!at('}')) return false;
      ++i_;
      out += ']';
      return true;
    }
  }

  bool element(std::string& out) {
    std::string value;
    if (at('"')) {
      for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_) {
        if (s_[i_] == '\\' && ++i_ == s_.size()) return false;
        value += s_[i_];
      }
      if (!at('"')) return false;
      ++i_;
      appendJsonString(value, out);
      return true;
    }
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != '{' && s_[i_] != '"') value += s_[i_++];
    if (value.empty() || isBlank(value.front()) || isBlank(value.back())) return false;
    if (value == "NULL") out += "null";
    else appendJsonString(value, out);
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<std::string> arrayTextAsJson(std::string_view text) { return Reader(text).read(); }

}  // namespace qb
