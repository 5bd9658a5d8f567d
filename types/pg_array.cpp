/*
 * Translates PostgreSQL array text to JSON and back, with one recursive-descent reader for each
 * direction. Each reader moves a single cursor through its input and appends to one output string;
 * a method that succeeds leaves the cursor just past what it took. A failure returns false up
 * through the recursion, and the partial output is then dropped for nullopt. Elements stay text
 * both ways, so the number 1 in an array becomes the JSON string "1".
 */
#include "types/pg_array.h"

#include <cstdint>
#include <cstdio>

namespace qb {

namespace {

// Depth counts from 0 in both readers, so six nested levels pass and a seventh is refused, which
// also bounds the recursion.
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
      // The bounds are skipped, not read: in "[0:1]={1,2}" the '=' is at 5, so reading starts at
      // 6, on the brace.
      const size_t eq = s_.find('=');
      if (eq == std::string_view::npos) return std::nullopt;
      i_ = eq + 1;
    }
    std::string out;
    if (!level(out, 0)) return std::nullopt;
    // Text left after the closing brace, as in "{1}x", refuses the whole value.
    return i_ == s_.size() ? std::optional<std::string>(out) : std::nullopt;
  }

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  bool level(std::string& out, int depth) {
    if (!at('{') || depth >= kMaxDimensions) return false;
    ++i_;
    out += '[';
    // An empty array needs its own case, since element() refuses an empty unquoted value; that
    // refusal also turns down "{1,}".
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
        // Steps onto the escaped character, which is then taken literally, so an escaped quote
        // does not end the element. A backslash at the very end of the input fails.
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
    // Only the unquoted word is a null; a quoted "NULL" has already returned above as a string.
    if (value == "NULL") out += "null";
    else appendJsonString(value, out);
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  std::optional<std::string> read() {
    std::string out;
    blanks();
    if (!array(out, 0)) return std::nullopt;
    blanks();
    return i_ == s_.size() ? std::optional<std::string>(out) : std::nullopt;
  }

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool array(std::string& out, int depth) {
    if (!at('[') || depth >= kMaxDimensions) return false;
    ++i_;
    out += '{';
    blanks();
    if (at(']')) {
      ++i_;
      out += '}';
      return true;
    }
    for (bool first = true;; first = false) {
      if (!first) out += ',';
      blanks();
      if (at('[')) {
        if (!array(out, depth + 1)) return false;
      } else if (!scalar(out)) {
        return false;
      }
      blanks();
      if (at(',')) {
        ++i_;
        continue;
      }
      if (!at(']')) return false;
      ++i_;
      out += '}';
      return true;
    }
  }

  // Inside quotes only the quote and the backslash need escaping. Quoting also keeps a string
  // "NULL" apart from a null, and commas and braces apart from the array's own.
  static void quote(std::string_view value, std::string& out) {
    out += '"';
    for (char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }

  static void utf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Starts on the first digit and leaves the cursor after the fourth.
  bool hex4(uint32_t& cp) {
    if (i_ + 4 > s_.size()) return false;
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      cp = cp * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }

  bool string(std::string& value) {
    for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_) {
      if (s_[i_] != '\\') {
        value += s_[i_];
        continue;
      }
      if (++i_ == s_.size()) return false;
      switch (s_[i_]) {
        case '"': value += '"'; break;
        case '\\': value += '\\'; break;
        case '/': value += '/'; break;
        case 'b': value += '\b'; break;
        case 'f': value += '\f'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        case 'u': {
          ++i_;
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          // A character past U+FFFF comes as two escapes, high half first: D83D then DE00 gives
          // 0x10000 + 0xF400 + 0x200 = 0x1F600. Either half alone is refused, as it has no UTF-8
          // form.
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t low = 0;
            if (s_.substr(i_, 2) != "\\u") return false;
            i_ += 2;
            if (!hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return false;
          }
          utf8(cp, value);
          // hex4 stopped one past the last digit and the loop's own increment follows, so without
          // this step back the next character would be lost.
          --i_;
          break;
        }
        default: return false;
      }
    }
    if (!at('"')) return false;
    ++i_;
    return true;
  }

  bool scalar(std::string& out) {
    if (at('"')) {
      std::string value;
      if (!string(value)) return false;
      quote(value, out);
      return true;
    }
    const size_t from = i_;
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != ']' && s_[i_] != ' ' && s_[i_] != '[' && s_[i_] != '"') ++i_;
    const std::string_view token = s_.substr(from, i_ - from);
    // A null stays bare, because quoted it would be the four-letter string.
    if (token == "null") out += "NULL";
    else if (token == "true" || token == "false" ||
             (!token.empty() && token.find_first_not_of("-+.0123456789eE") == std::string_view::npos))
      quote(token, out);
    else return false;
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<std::string> jsonAsArrayText(std::string_view json) { return JsonReader(json).read(); }

std::optional<std::string> arrayTextAsJson(std::string_view text) { return Reader(text).read(); }

}  // namespace qb
