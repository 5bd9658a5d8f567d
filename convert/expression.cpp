#include "convert/expression.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <regex>
#include <string_view>

#include "convert/names.h"
#include "db/ascii.h"

namespace qb {

namespace {

using S = ValueSort;

// Raised inside the translation; its text is the reason.
struct Refused {
  std::string why;
};

enum class Tok { Name, QuotedName, String, Number, Op, Open, Close, Comma, OpenBracket, CloseBracket, Cast, End };

struct Token {
  Tok kind;
  std::string text;  // a string literal's value, a quoted name unquoted, others as written
};

bool isOpChar(char c) { return std::string_view("+-*/<>=~!@#%^&|`?").find(c) != std::string_view::npos; }

// The text between the quote at s[i] and its closing twin, a doubled quote standing for one; i ends
// past the closing quote.
std::string quotedText(const std::string& s, size_t& i, const char* unterminated) {
  const char quote = s[i];
  std::string value;
  for (++i;; ++i) {
    if (i >= s.size()) throw Refused{unterminated};
    if (s[i] == quote) {
      if (i + 1 < s.size() && s[i + 1] == quote) {
        value += quote;
        ++i;
        continue;
      }
      ++i;
      return value;
    }
    value += s[i];
  }
}

std::vector<Token> tokens(const std::string& s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '\'') {
      out.push_back({Tok::String, quotedText(s, i, "an unterminated string")});
    } else if (c == '"') {
      out.push_back({Tok::QuotedName, quotedText(s, i, "an unterminated name")});
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.' ||
                              ((s[j] == '+' || s[j] == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E'))))
        ++j;
      out.push_back({Tok::Number, s.substr(i, j - i)});
      i = j;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80) {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '$' ||
                              static_cast<unsigned char>(s[j]) >= 0x80))
        ++j;
      // E'...' strings hold backslash escapes; none of the printers this reads writes them for ordinary text.
      if (j < s.size() && s[j] == '\'') throw Refused{"a string with a prefix (" + s.substr(i, j - i) + "'...')"};
      out.push_back({Tok::Name, s.substr(i, j - i)});
      i = j;
    } else if (c == '.') {
      out.push_back({Tok::Op, "."});
      ++i;
    } else if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
      out.push_back({Tok::Cast, "::"});
      i += 2;
    } else if (c == '(' || c == ')' || c == ',' || c == '[' || c == ']') {
      const Tok kinds[] = {Tok::Open, Tok::Close, Tok::Comma, Tok::OpenBracket, Tok::CloseBracket};
      out.push_back({kinds[std::string_view("(),[]").find(c)], std::string(1, c)});
      ++i;
    } else if (isOpChar(c)) {
      size_t j = i;
      while (j < s.size() && isOpChar(s[j])) ++j;
      out.push_back({Tok::Op, s.substr(i, j - i)});
      i = j;
    } else {
      throw Refused{std::string("the character '") + c + "'"};
    }
  }
  out.push_back({Tok::End, ""});
  return out;
}

// One translated piece of the expression.
struct Piece {
  Piece(std::string t, ValueSort s, std::optional<std::string> l = std::nullopt, bool n = false)
      : text(std::move(t)), sort(s), literal(std::move(l)), number(n) {}
  std::string text;
  ValueSort sort = S::Other;
  std::optional<std::string> literal;  // a string literal's value, before any cast
  bool number = false;                 // a bare numeric literal
};

// A PostgreSQL type a cast may name, and how MySQL writes the cast of a value that is not a literal.
struct CastRow {
  std::string_view pgName;  // as format_type prints it, without a modifier
  ValueSort sort;
  std::string_view mysqlType;  // CAST(x AS this)
};

constexpr CastRow kCasts[] = {
    {"text", S::Text, "CHAR"},
    {"character varying", S::Text, "CHAR"},
    {"character", S::Text, "CHAR"},
    {"bpchar", S::Text, "CHAR"},
    {"name", S::Text, "CHAR"},
    {"smallint", S::Integer, "SIGNED"},
    {"integer", S::Integer, "SIGNED"},
    {"bigint", S::Integer, "SIGNED"},
    {"numeric", S::Decimal, "DECIMAL(65,30)"},
    {"real", S::Float, "DOUBLE"},
    {"double precision", S::Float, "DOUBLE"},
    {"boolean", S::Boolean, ""},
    {"date", S::Date, "DATE"},
    {"timestamp without time zone", S::DateTime, "DATETIME(6)"},
    {"time without time zone", S::Time, "TIME(6)"},
};

// A function MySQL has under its own name, by the sort of its argument.
struct FunctionRow {
  std::string_view pgName;
  std::initializer_list<ValueSort> argument;  // the sorts it takes
  std::string_view mysqlName;
  ValueSort result;  // Null: the argument's own
};

const FunctionRow kFunctions[] = {
    {"length", {S::Text, S::Enum}, "CHAR_LENGTH", S::Integer},
    {"length", {S::Bytes}, "LENGTH", S::Integer},
    {"char_length", {S::Text, S::Enum}, "CHAR_LENGTH", S::Integer},
    {"character_length", {S::Text, S::Enum}, "CHAR_LENGTH", S::Integer},
    {"lower", {S::Text, S::Enum}, "LOWER", S::Text},
    {"upper", {S::Text, S::Enum}, "UPPER", S::Text},
    {"abs", {S::Integer, S::Decimal, S::Float}, "ABS", S::Null},
};

bool numeric(ValueSort s) { return s == S::Integer || s == S::Decimal || s == S::Float; }
bool textual(ValueSort s) { return s == S::Text || s == S::Enum; }

// Whether two sorts may meet in a comparison with the same meaning on both servers.
bool comparable(ValueSort a, ValueSort b) {
  if (a == S::Null || b == S::Null) return true;
  if (a == S::Other || b == S::Other) return false;
  if (numeric(a) && numeric(b)) return true;
  if (textual(a) && textual(b)) return true;
  if ((a == S::Boolean && (b == S::Boolean || b == S::Integer)) || (b == S::Boolean && a == S::Integer)) return true;
  return a == b;
}

std::string myString(const std::string& value) { return mysqlString(value); }

}  // namespace

std::string mysqlString(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += "''";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out + "'";
}

namespace {

std::string lowerWord(const Token& t) { return t.kind == Tok::Name ? asciiLower(t.text) : std::string(); }

class Translator {
 public:
  Translator(const std::string& text, const ExpressionScope& scope) : toks_(tokens(text)), scope_(scope) {}

  TranslatedExpression run() {
    Piece p = orExpr();
    if (peek().kind != Tok::End) throw Refused{"\"" + peek().text + "\" where the expression should end"};
    TranslatedExpression out;
    out.mysql = p.text;
    out.sort = p.sort;
    out.columns = used_;
    return out;
  }

 private:
  const Token& peek(size_t ahead = 0) const { return toks_[std::min(pos_ + ahead, toks_.size() - 1)]; }
  Token take() { return toks_[std::min(pos_++, toks_.size() - 1)]; }
  bool word(const char* w, size_t ahead = 0) const { return lowerWord(peek(ahead)) == w; }
  bool op(const char* o) const { return peek().kind == Tok::Op && peek().text == o; }
  void expect(Tok kind, const char* what) {
    if (peek().kind != kind) throw Refused{std::string("expected ") + what + " before \"" + peek().text + "\""};
    take();
  }

  Piece orExpr() {
    Piece left = andExpr();
    while (word("or")) {
      take();
      left = logical(left, "OR", andExpr());
    }
    return left;
  }

  Piece andExpr() {
    Piece left = notExpr();
    while (word("and")) {
      take();
      left = logical(left, "AND", notExpr());
    }
    return left;
  }

  Piece logical(const Piece& a, const char* op, const Piece& b) {
    for (const Piece* p : {&a, &b})
      if (p->sort != S::Boolean && p->sort != S::Null) throw Refused{std::string(op) + " over a value that is no truth value"};
    return {"(" + a.text + " " + op + " " + b.text + ")", S::Boolean};
  }

  Piece notExpr() {
    if (!word("not")) return isExpr();
    take();
    Piece inner = notExpr();
    if (inner.sort != S::Boolean && inner.sort != S::Null) throw Refused{"NOT over a value that is no truth value"};
    return {"(NOT " + inner.text + ")", S::Boolean};
  }

  Piece isExpr() {
    Piece left = comparison();
    while (word("is")) {
      take();
      const bool negated = word("not");
      if (negated) take();
      if (!word("null")) throw Refused{"IS " + std::string(negated ? "NOT " : "") + peek().text};
      take();
      left = {"(" + left.text + (negated ? " IS NOT NULL)" : " IS NULL)"), S::Boolean};
    }
    return left;
  }

  static bool comparisonOp(const std::string& o) {
    return o == "=" || o == "<>" || o == "!=" || o == "<" || o == "<=" || o == ">" || o == ">=";
  }

  Piece comparison() {
    Piece left = likeExpr();
    while (peek().kind == Tok::Op && comparisonOp(peek().text)) {
      std::string o = take().text;
      if (o == "!=") o = "<>";
      if (word("any") || word("all")) {
        left = anyOrAll(left, o);
        continue;
      }
      Piece right = likeExpr();
      compared(left, right, o);
      left = {"(" + left.text + " " + o + " " + right.text + ")", S::Boolean};
    }
    return left;
  }

  // Text orders by the database's collation in PostgreSQL and by code point on the destination; an
  // enum by its labels' order there and by its text against a string here. Equality holds alike.
  static void compared(const Piece& a, const Piece& b, const std::string& o) {
    if (!comparable(a.sort, b.sort)) throw Refused{"a comparison (" + o + ") between values MySQL compares otherwise"};
    const bool ordering = o == "<" || o == "<=" || o == ">" || o == ">=" || o == "BETWEEN";
    if (ordering && (textual(a.sort) || textual(b.sort)))
      throw Refused{"an ordering (" + o + ") of text or enum values, which the two servers order differently"};
  }

  // x = ANY (ARRAY[...]) is how PostgreSQL prints x IN (...); x <> ALL (ARRAY[...]) is NOT IN.
  Piece anyOrAll(const Piece& left, const std::string& o) {
    const bool any = word("any");
    take();
    if (!((any && o == "=") || (!any && o == "<>")))
      throw Refused{o + (any ? " ANY" : " ALL") + " over an array"};
    expect(Tok::Open, "(");
    const std::vector<Piece> items = arrayItems();
    expect(Tok::Close, ")");
    return inList(left, items, !any);
  }

  Piece inList(const Piece& left, const std::vector<Piece>& items, bool negated) {
    std::string list;
    for (const Piece& item : items) {
      compared(left, item, "IN");
      list += (list.empty() ? "" : ", ") + item.text;
    }
    return {"(" + left.text + (negated ? " NOT IN (" : " IN (") + list + "))", S::Boolean};
  }

  // ARRAY[a, b] or (ARRAY[a, b])::type[], the cast of the whole array left out: each item carries its own.
  std::vector<Piece> arrayItems() {
    const bool wrapped = peek().kind == Tok::Open;
    if (wrapped) take();
    if (!word("array")) throw Refused{"ANY or ALL over something other than a list of values"};
    take();
    expect(Tok::OpenBracket, "[");
    std::vector<Piece> items;
    while (true) {
      items.push_back(orExpr());
      if (peek().kind != Tok::Comma) break;
      take();
    }
    expect(Tok::CloseBracket, "]");
    if (wrapped) expect(Tok::Close, ")");
    if (peek().kind == Tok::Cast) {
      take();
      typeName();
      expect(Tok::OpenBracket, "[");
      expect(Tok::CloseBracket, "]");
    }
    return items;
  }

  Piece likeExpr() {
    Piece left = additive();
    while (true) {
      bool negated = false;
      size_t ahead = 0;
      if (word("not") && (word("like", 1) || word("in", 1) || word("between", 1))) {
        negated = true;
        ahead = 1;
      }
      if (peek(ahead).kind == Tok::Op && (peek(ahead).text == "~~" || peek(ahead).text == "!~~")) {
        negated = peek(ahead).text == "!~~";
        take();
        left = like(left, additive(), negated);
      } else if (word("like", ahead)) {
        pos_ += ahead + 1;
        left = like(left, additive(), negated);
      } else if (word("in", ahead)) {
        pos_ += ahead + 1;
        expect(Tok::Open, "(");
        std::vector<Piece> items;
        while (true) {
          items.push_back(orExpr());
          if (peek().kind != Tok::Comma) break;
          take();
        }
        expect(Tok::Close, ")");
        left = inList(left, items, negated);
      } else if (word("between", ahead)) {
        pos_ += ahead + 1;
        if (word("symmetric")) throw Refused{"BETWEEN SYMMETRIC"};
        const Piece low = additive();
        if (!word("and")) throw Refused{"BETWEEN without AND"};
        take();
        const Piece high = additive();
        compared(left, low, "BETWEEN");
        compared(left, high, "BETWEEN");
        left = {"(" + left.text + (negated ? " NOT BETWEEN " : " BETWEEN ") + low.text + " AND " + high.text + ")",
                S::Boolean};
      } else if (peek().kind == Tok::Op && !comparisonOp(peek().text)) {
        throw Refused{"the operator " + peek().text};
      } else {
        return left;
      }
    }
  }

  static Piece like(const Piece& text, const Piece& pattern, bool negated) {
    if (!textual(text.sort) || !(textual(pattern.sort) || pattern.sort == S::Null))
      throw Refused{"LIKE over a value that is not text"};
    return {"(" + text.text + (negated ? " NOT LIKE " : " LIKE ") + pattern.text + ")", S::Boolean};
  }

  Piece additive() {
    Piece left = multiplicative();
    while (op("+") || op("-")) {
      const std::string o = take().text;
      left = arithmetic(left, o, multiplicative());
    }
    return left;
  }

  Piece multiplicative() {
    Piece left = unary();
    while (op("*") || op("/") || op("%")) {
      const std::string o = take().text;
      left = arithmetic(left, o, unary());
    }
    return left;
  }

  // PostgreSQL divides integers to an integer; MySQL's / gives a decimal, its DIV the integer.
  static Piece arithmetic(const Piece& a, const std::string& o, const Piece& b) {
    for (const Piece* p : {&a, &b})
      if (!numeric(p->sort) && p->sort != S::Null)
        throw Refused{"arithmetic (" + o + ") on a value that is not a number"};
    ValueSort sort = S::Integer;
    if (a.sort == S::Float || b.sort == S::Float) sort = S::Float;
    else if (a.sort == S::Decimal || b.sort == S::Decimal) sort = S::Decimal;
    const bool integers = a.sort == S::Integer && b.sort == S::Integer;
    const std::string written = o == "/" && integers ? "DIV" : o;
    return {"(" + a.text + " " + written + " " + b.text + ")", sort};
  }

  Piece unary() {
    if (op("-")) {
      take();
      Piece inner = unary();
      if (!numeric(inner.sort)) throw Refused{"a minus sign before a value that is not a number"};
      return {"(-" + inner.text + ")", inner.sort};
    }
    Piece p = primary();
    while (peek().kind == Tok::Cast) {
      take();
      p = cast(p, typeName());
    }
    return p;
  }

  // A type name as format_type prints it: words, maybe quoted, maybe schema-qualified, maybe with a
  // modifier; returned without the modifier.
  std::string typeName() {
    static constexpr std::string_view kMultiWord[] = {
        "character varying", "double precision", "bit varying", "timestamp without time zone",
        "timestamp with time zone", "time without time zone", "time with time zone"};
    std::string name;
    while (peek().kind == Tok::Name || peek().kind == Tok::QuotedName) {
      // A word after the first belongs to the type only where it continues a type name of several words.
      if (!name.empty() && name.back() != '.') {
        const std::string longer = name + " " + peek().text;
        const bool continues = std::any_of(std::begin(kMultiWord), std::end(kMultiWord), [&](std::string_view m) {
          return m.starts_with(longer) && (m.size() == longer.size() || m[longer.size()] == ' ');
        });
        if (!continues) break;
      }
      const Token t = take();
      name += (name.empty() || name.back() == '.' ? "" : " ") + t.text;
      if (peek().kind == Tok::Op && peek().text == ".") name += take().text;
    }
    if (name.empty()) throw Refused{"a cast to an unreadable type"};
    if (peek().kind == Tok::Open) {
      take();
      while (peek().kind != Tok::Close && peek().kind != Tok::End) take();
      expect(Tok::Close, ")");
    }
    return name;
  }

  Piece cast(const Piece& value, const std::string& type) {
    if (std::find(scope_.enumTypes.begin(), scope_.enumTypes.end(), type) != scope_.enumTypes.end()) {
      if (!value.literal) throw Refused{"a cast to the enum " + type};
      return {myString(*value.literal), S::Enum, value.literal};
    }
    const auto* row = std::find_if(std::begin(kCasts), std::end(kCasts), [&](const CastRow& r) { return r.pgName == type; });
    if (row == std::end(kCasts)) throw Refused{"a cast to " + type};
    if (value.literal) return castLiteral(*value.literal, *row);
    if (value.number) {
      if (!numeric(row->sort)) throw Refused{"a number cast to " + type};
      return {value.text, row->sort};
    }
    if (value.sort == S::Null) return {"NULL", S::Null};
    if ((textual(row->sort) && textual(value.sort)) || (row->sort == S::Integer && value.sort == S::Integer) ||
        row->sort == value.sort)
      return {value.text, value.sort == S::Enum ? S::Text : value.sort};
    if (row->mysqlType.empty()) throw Refused{"a cast to " + type};
    if (value.sort == S::Other || value.sort == S::Boolean || value.sort == S::Bytes)
      throw Refused{"a cast to " + type + " from a value MySQL holds otherwise"};
    return {"CAST(" + value.text + " AS " + std::string(row->mysqlType) + ")", row->sort};
  }

  static Piece castLiteral(const std::string& value, const CastRow& row) {
    static const std::regex kNumber(R"([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
    switch (row.sort) {
      case S::Text: return {myString(value), S::Text, value};
      case S::Integer:
      case S::Decimal:
      case S::Float:
        if (!std::regex_match(value, kNumber)) throw Refused{"the number '" + value + "'"};
        return {value[0] == '-' ? "(" + value + ")" : value, row.sort, std::nullopt, true};
      case S::Boolean: {
        const std::string v = asciiLower(value);
        if (v == "true" || v == "t") return {"TRUE", S::Boolean};
        if (v == "false" || v == "f") return {"FALSE", S::Boolean};
        throw Refused{"the truth value '" + value + "'"};
      }
      default: return {"CAST(" + myString(value) + " AS " + std::string(row.mysqlType) + ")", row.sort};
    }
  }

  Piece primary() {
    const Token t = peek();
    switch (t.kind) {
      case Tok::Open: {
        take();
        Piece inner = orExpr();
        expect(Tok::Close, ")");
        return inner;
      }
      case Tok::String:
        take();
        // An untyped literal: PostgreSQL prints every literal with its type, so this one is text.
        return {myString(t.text), S::Text, t.text};
      case Tok::Number:
        take();
        return {t.text, t.text.find_first_of(".eE") == std::string::npos ? S::Integer : S::Decimal, std::nullopt, true};
      case Tok::Name: {
        const std::string w = asciiLower(t.text);
        if (peek(1).kind == Tok::Open) return call(w);
        take();
        if (w == "true" || w == "false") return {asciiUpper(w), S::Boolean};
        if (w == "null") return {"NULL", S::Null};
        if (t.text == "VALUE" && scope_.value) return columnPiece(*scope_.value);
        return column(w);
      }
      case Tok::QuotedName:
        take();
        if (peek().kind == Tok::Open) throw Refused{"the function \"" + t.text + "\""};
        return column(t.text);
      default: throw Refused{"\"" + t.text + "\" where a value should be"};
    }
  }

  Piece column(const std::string& name) {
    if (peek().kind == Tok::Op && peek().text == ".") throw Refused{"a qualified name"};
    for (size_t i = 0; i < scope_.columns.size(); ++i)
      if (scope_.columns[i].source == name) return columnPiece(i);
    throw Refused{"the name " + name + ", which is no column of the table"};
  }

  Piece columnPiece(size_t i) {
    const ExpressionColumn& c = scope_.columns.at(i);
    if (c.counter) throw Refused{"the column " + c.source + ", MySQL's auto-increment column"};
    if (std::find(used_.begin(), used_.end(), i) == used_.end()) used_.push_back(i);
    return {quoted(c.target), c.sort};
  }

  Piece call(const std::string& name) {
    take();
    take();  // (
    std::vector<Piece> args;
    if (peek().kind != Tok::Close) {
      while (true) {
        args.push_back(orExpr());
        if (peek().kind != Tok::Comma) break;
        take();
      }
    }
    expect(Tok::Close, ")");
    if (args.size() == 1)
      for (const FunctionRow& f : kFunctions)
        if (f.pgName == name && std::find(f.argument.begin(), f.argument.end(), args[0].sort) != f.argument.end())
          return {std::string(f.mysqlName) + "(" + args[0].text + ")", f.result == S::Null ? args[0].sort : f.result};
    throw Refused{"the function " + name + "()"};
  }

  std::vector<Token> toks_;
  size_t pos_ = 0;
  const ExpressionScope& scope_;
  std::vector<size_t> used_;
};

}  // namespace

TranslatedExpression translateExpression(const std::string& pgText, const ExpressionScope& scope) {
  try {
    return Translator(pgText, scope).run();
  } catch (const Refused& r) {
    TranslatedExpression out;
    out.why = "MySQL has no translation of " + r.why;
    return out;
  }
}

ValueSort sortOf(char pgCategory, const MyType& type, bool enumType) {
  if (enumType) return S::Enum;
  switch (pgCategory) {
    case 'B': return S::Boolean;
    case 'S': return type.isCharacter() ? S::Text : S::Other;
    case 'N':
      if (type.isInteger()) return S::Integer;
      if (type.base == MyBase::Decimal) return S::Decimal;
      if (type.base == MyBase::Float || type.base == MyBase::Double) return S::Float;
      return S::Other;
    case 'D':
      if (type.base == MyBase::Date) return S::Date;
      if (type.base == MyBase::Time) return S::Time;
      if (type.base == MyBase::DateTime) return S::DateTime;
      return S::Other;
    case 'U': return type.base == MyBase::LongBlob ? S::Bytes : S::Other;
    default: return S::Other;
  }
}

}  // namespace qb
