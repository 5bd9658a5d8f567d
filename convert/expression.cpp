/*
 * Translates a PostgreSQL expression, as the catalogue prints it, into MySQL text, or refuses it
 * with a reason. A recursive-descent reader walks the token list once, with one method per
 * precedence level from OR down to casts, and each level returns a Piece: finished MySQL text plus
 * the sort of its value. The sorts travel upwards and decide what may be combined, so an operation
 * known to differ between the servers throws Refused instead of being written. translateExpression
 * catches that and puts the reason into the why of an otherwise empty result.
 */
#include "convert/expression.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

#include "convert/names.h"
#include "convert/pg_tokens.h"
#include "db/ascii.h"

namespace qb {

namespace {

using S = ValueSort;

// Raised inside the translation; its text is the reason.
struct Refused {
  // Completes the sentence "MySQL has no translation of ...", so it reads best as a noun phrase
  // such as "BETWEEN SYMMETRIC".
  std::string why;
};

// One translated piece of the expression.
struct Piece {
  Piece(std::string t, ValueSort s, std::optional<std::string> l = std::nullopt, bool n = false)
      : text(std::move(t)), sort(s), literal(std::move(l)), number(n) {}
  // Complete in itself: operators and CASE come in their own parentheses, and calls and constants
  // need none. Pieces can therefore be joined without regard to MySQL's precedence, and a new kind
  // of compound piece must keep to this.
  std::string text;
  // What the checks go by when this piece meets another one; a wrong sort here lets a wrong
  // combination through further up.
  ValueSort sort = S::Other;
  std::optional<std::string> literal;  // a string literal's value, before any cast
  // Lets cast change the sort and leave the text alone: 5::numeric stays 5 but becomes a Decimal.
  bool number = false;                 // a bare numeric literal
  bool jsonType = false;               // JSON_TYPE's answer, which names the kinds otherwise than jsonb_typeof
};

// The deepest nesting the translation follows: a catalogue may hold expressions nested thousands deep,
// which a recursive reading must not follow down the stack.
constexpr int kMaxDepth = 100;

// A PostgreSQL type a cast may name, and how MySQL writes the cast of a value that is not a literal.
struct CastRow {
  // Compared exactly with what typeName returns, so a name of several words has single blanks
  // between them.
  std::string_view pgName;  // as format_type prints it, without a modifier
  ValueSort sort;
  // Empty where MySQL has no such cast; a value that is not boolean already is then refused.
  std::string_view mysqlType;  // CAST(x AS this)
};

// A type without a row here, such as timestamp with time zone or bytea, is refused in cast, for
// literals as well. Adding a row also opens castLiteral to that type, whose default branch writes
// the literal as CAST('...' AS mysqlType).
constexpr CastRow kCasts[] = {
    {"text", S::Text, "CHAR"},
    {"character varying", S::Text, "CHAR"},
    {"character", S::Text, "CHAR"},
    {"bpchar", S::Text, "CHAR"},
    {"name", S::Text, "CHAR"},
    {"smallint", S::Integer, "SIGNED"},
    {"integer", S::Integer, "SIGNED"},
    {"bigint", S::Integer, "SIGNED"},
    {"numeric", S::Decimal, "DECIMAL"},  // the widest: castType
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
  // A NULL argument has sort Null, which none of the rows list, so a call such as lower(NULL) is
  // refused.
  std::initializer_list<ValueSort> argument;  // the sorts it takes
  std::string_view mysqlName;
  ValueSort result;  // Null: the argument's own
};

// The row is chosen by name and argument sort together, which is why length stands here twice: it
// counts characters of a text but bytes of a bytea. The rows serve calls with exactly one
// argument, so btrim(x, 'ab') finds none and is refused.
const FunctionRow kFunctions[] = {
    {"length", {S::Text, S::Enum}, "CHAR_LENGTH", S::Integer},
    {"length", {S::Bytes}, "LENGTH", S::Integer},
    {"char_length", {S::Text, S::Enum}, "CHAR_LENGTH", S::Integer},
    {"character_length", {S::Text, S::Enum}, "CHAR_LENGTH", S::Integer},
    {"lower", {S::Text, S::Enum}, "LOWER", S::Text},
    {"upper", {S::Text, S::Enum}, "UPPER", S::Text},
    {"abs", {S::Integer, S::Decimal, S::Float}, "ABS", S::Null},
    // The destination holds text as UTF-8, as a PostgreSQL database in UTF-8 does.
    {"octet_length", {S::Text, S::Enum, S::Bytes}, "LENGTH", S::Integer},
    {"btrim", {S::Text, S::Enum}, "TRIM", S::Text},
    {"ltrim", {S::Text, S::Enum}, "LTRIM", S::Text},
    {"rtrim", {S::Text, S::Enum}, "RTRIM", S::Text},
};

bool numeric(ValueSort s) { return s == S::Integer || s == S::Decimal || s == S::Float; }
bool textual(ValueSort s) { return s == S::Text || s == S::Enum; }

// Whether two sorts may meet in a comparison with the same meaning on both servers.
bool comparable(ValueSort a, ValueSort b) {
  // Tested before Other and Json, so NULL may meet any sort: a comparison with it yields NULL on
  // both servers.
  if (a == S::Null || b == S::Null) return true;
  if (a == S::Other || b == S::Other || a == S::Json || b == S::Json) return false;
  if (numeric(a) && numeric(b)) return true;
  if (textual(a) && textual(b)) return true;
  if ((a == S::Boolean && (b == S::Boolean || b == S::Integer)) || (b == S::Boolean && a == S::Integer)) return true;
  // What is left must match exactly: a Date meets a Date, but a Date against a DateTime is
  // refused.
  return a == b;
}

std::string myString(const std::string& value) { return mysqlString(value); }

}  // namespace

// Gives the value as a quoted MySQL literal, with quotes doubled and backslashes and NUL bytes
// escaped: it's becomes 'it''s' and a\b becomes 'a\\b'. Going byte by byte does not harm UTF-8,
// whose multi-byte characters contain none of these three bytes. The doubled backslash counts on
// the server treating a backslash as an escape, as its default SQL mode does.
std::string mysqlString(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += "''";
    else if (c == '\\') out += "\\\\";
    else if (c == '\0') out += "\\0";
    else out += c;
  }
  return out + "'";
}

namespace {

// A quoted name or a string gives an empty word, so a column called "and" or the text 'or' is
// never taken for a keyword.
std::string lowerWord(const Token& t) { return t.kind == Tok::Name ? asciiLower(t.text) : std::string(); }

// One object translates one expression: pos_ only moves forward and used_ collects columns as they
// are met, so run is called once. The precedence chain is orExpr, andExpr, notExpr, isExpr,
// comparison, likeExpr, additive, multiplicative, unary, primary, each reading its operands
// through the next.
class Translator {
 public:
  // The tokens are read here, so a TokenError leaves the constructor; translateExpression builds
  // the object inside its try for that reason.
  Translator(const std::string& text, const ExpressionScope& scope) : toks_(pgTokens(text)), scope_(scope) {}

  TranslatedExpression run() {
    Piece p = orExpr();
    // Each level stops quietly at a token it does not know. Without this check, a valid beginning
    // followed by something unread would pass as the whole expression.
    if (peek().kind != Tok::End) throw Refused{"\"" + peek().text + "\" where the expression should end"};
    TranslatedExpression out;
    out.mysql = p.text;
    out.sort = p.sort;
    // Indices into scope.columns, without repeats, in the order of first use.
    out.columns = used_;
    return out;
  }

 private:
  // Looking or reading past the end gives the last token again, the End token, so lookahead such
  // as peek(1) needs no bounds check and loops waiting for a delimiter can stop at End. The list
  // must hold at least one token, or size() - 1 would wrap round.
  const Token& peek(size_t ahead = 0) const { return toks_[std::min(pos_ + ahead, toks_.size() - 1)]; }
  Token take() { return toks_[std::min(pos_++, toks_.size() - 1)]; }
  bool word(const char* w, size_t ahead = 0) const { return lowerWord(peek(ahead)) == w; }
  bool op(const char* o) const { return peek().kind == Tok::Op && peek().text == o; }
  // For punctuation that must be there; the token is thrown away once its kind is confirmed.
  void expect(Tok kind, const char* what) {
    if (peek().kind != kind) throw Refused{std::string("expected ") + what + " before \"" + peek().text + "\""};
    take();
  }

  // One level deeper for as long as it lives.
  struct Deeper {
    // The outermost orExpr takes level 1, so 99 nested parentheses still pass and the 100th, at
    // level 101, is refused. Every way back into the recursion goes through a method holding a
    // Deeper: orExpr for parentheses, arguments and list items, notExpr and unary for repeated
    // prefixes.
    explicit Deeper(int& depth) : depth_(depth) {
      if (++depth_ > kMaxDepth) {
        // A constructor that throws gets no destructor call, so the level is given back here.
        --depth_;
        throw Refused{"an expression nested more than " + std::to_string(kMaxDepth) + " deep"};
      }
    }
    ~Deeper() { --depth_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;
    int& depth_;
  };

  // Operators of one level are read in a loop, not by recursion: a OR b OR c becomes ((a OR b) OR
  // c) and costs a single level of depth however long the chain is.
  Piece orExpr() {
    const Deeper deeper(depth_);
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

  // Demands truth values on both sides because MySQL would accept any number or string here and
  // convert it. NULL is let through as an unknown truth value.
  Piece logical(const Piece& a, const char* op, const Piece& b) {
    for (const Piece* p : {&a, &b})
      if (p->sort != S::Boolean && p->sort != S::Null) throw Refused{std::string(op) + " over a value that is no truth value"};
    return {"(" + a.text + " " + op + " " + b.text + ")", S::Boolean};
  }

  // NOT binds looser than IS and the comparisons, so NOT a = b reads as NOT (a = b). The recursion
  // handles NOT NOT a, one level deeper for each NOT.
  Piece notExpr() {
    if (!word("not")) return isExpr();
    take();
    const Deeper deeper(depth_);
    Piece inner = notExpr();
    if (inner.sort != S::Boolean && inner.sort != S::Null) throw Refused{"NOT over a value that is no truth value"};
    return {"(NOT " + inner.text + ")", S::Boolean};
  }

  // Reads a whole comparison first, so a = b IS NULL tests the outcome of the comparison. The loop
  // allows tests to follow each other, as in x IS NULL IS FALSE.
  Piece isExpr() {
    Piece left = comparison();
    while (word("is")) {
      take();
      const bool negated = word("not");
      if (negated) take();
      // Kept before the word is taken, since both the refusal and the written text need it.
      const std::string what = asciiUpper(peek().text);
      if (word("null")) {
        take();
        // Takes a value of any sort, Other and Json included, as it asks only whether there is a
        // value. The truth tests below do check the sort.
        left = {"(" + left.text + (negated ? " IS NOT NULL)" : " IS NULL)"), S::Boolean};
        continue;
      }
      // MySQL's IS TRUE, IS FALSE and IS UNKNOWN answer as PostgreSQL's do, never NULL.
      if (!(word("true") || word("false") || word("unknown"))) throw Refused{"IS " + std::string(negated ? "NOT " : "") + peek().text};
      take();
      if (left.sort != S::Boolean && left.sort != S::Null) throw Refused{"IS " + what + " over a value that is no truth value"};
      left = {"(" + left.text + (negated ? " IS NOT " : " IS ") + what + ")", S::Boolean};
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
      // ANY and ALL are caught before the right operand is read, because likeExpr would take the
      // word for a function call.
      if (word("any") || word("all")) {
        left = anyOrAll(left, o);
        continue;
      }
      Piece right = likeExpr();
      if (left.jsonType || right.jsonType) {
        // Swapping the sides is harmless: jsonKinds accepts no operators here but = and <>, which
        // read the same both ways. If both sides are JSON_TYPE answers, the right one has no
        // literal and is refused.
        left = left.jsonType ? jsonKinds(left, o, {right}) : jsonKinds(right, o, {left});
        continue;
      }
      compared(left, right, o);
      left = {"(" + left.text + " " + o + " " + right.text + ")", S::Boolean};
    }
    return left;
  }

  // Text orders by the database's collation in PostgreSQL and by code point on the destination; an
  // enum by its labels' order there and by its text against a string here. Equality holds alike.
  static void compared(const Piece& a, const Piece& b, const std::string& o) {
    if (!comparable(a.sort, b.sort)) throw Refused{"a comparison (" + o + ") between values MySQL compares otherwise"};
    // The operator's name doubles as the switch: "IN" and "=" count as equality, "BETWEEN" as
    // ordering. So text = text passes while text < text is refused, and a new caller must pass a
    // name that falls on the right side.
    const bool ordering = o == "<" || o == "<=" || o == ">" || o == ">=" || o == "BETWEEN";
    if (ordering && (textual(a.sort) || textual(b.sort)))
      throw Refused{"an ordering (" + o + ") of text or enum values, which the two servers order differently"};
  }

  // x = ANY (ARRAY[...]) is how PostgreSQL prints x IN (...); x <> ALL (ARRAY[...]) is NOT IN.
  Piece anyOrAll(const Piece& left, const std::string& o) {
    // Read before the word is taken, as it is what tells the two forms apart afterwards. Example:
    // x = ANY (ARRAY[1, 2]) becomes (x IN (1, 2)) and x <> ALL (ARRAY[1, 2]) becomes (x NOT IN (1,
    // 2)).
    const bool any = word("any");
    take();
    if (!((any && o == "=") || (!any && o == "<>")))
      throw Refused{o + (any ? " ANY" : " ALL") + " over an array"};
    expect(Tok::Open, "(");
    const std::vector<Piece> items = arrayItems();
    expect(Tok::Close, ")");
    return inList(left, items, !any);
  }

  // jsonb_typeof names the kinds 'object', 'array', 'string', 'number', 'boolean' and 'null'; MySQL's
  // JSON_TYPE 'OBJECT', ... and a number by its kind of number.
  static Piece jsonKinds(const Piece& type, const std::string& o, const std::vector<Piece>& kinds) {
    // One jsonb kind may stand for several of MySQL's, so even a plain equality is written as a
    // list: jsonb_typeof(c) = 'number' becomes (JSON_TYPE(c) IN ('INTEGER', 'DOUBLE', 'DECIMAL')).
    static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
        {"object", "'OBJECT'"}, {"array", "'ARRAY'"}, {"string", "'STRING'"},
        {"number", "'INTEGER', 'DOUBLE', 'DECIMAL'"}, {"boolean", "'BOOLEAN'"}, {"null", "'NULL'"}};
    if (o != "=" && o != "<>" && o != "IN" && o != "NOT IN") throw Refused{"jsonb_typeof compared by " + o};
    std::string list;
    for (const Piece& kind : kinds) {
      // The name has to be known now to be replaced; a column or a computed text cannot be mapped.
      // A cast to text keeps the literal, so 'object'::text is accepted.
      if (!kind.literal) throw Refused{"jsonb_typeof compared with something other than a kind's name"};
      const auto* row = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& k) { return k.first == *kind.literal; });
      if (row == std::end(kKinds)) throw Refused{"jsonb_typeof compared with '" + *kind.literal + "', which it never answers"};
      list += (list.empty() ? "" : ", ") + std::string(row->second);
    }
    const bool negated = o == "<>" || o == "NOT IN";
    return {"(" + type.text + (negated ? " NOT IN (" : " IN (") + list + "))", S::Boolean};
  }

  Piece inList(const Piece& left, const std::vector<Piece>& items, bool negated) {
    // Handled apart because the items must be renamed as well as listed; the sort Other of such a
    // piece would also fail the check below.
    if (left.jsonType) return jsonKinds(left, negated ? "NOT IN" : "IN", items);
    std::string list;
    for (const Piece& item : items) {
      // The left side is checked against each item separately, so one unsuitable item refuses the
      // whole list.
      compared(left, item, "IN");
      list += (list.empty() ? "" : ", ") + item.text;
    }
    return {"(" + left.text + (negated ? " NOT IN (" : " IN (") + list + "))", S::Boolean};
  }

  // ARRAY[a, b] or (ARRAY[a, b])::type[], the cast of the whole array left out: each item carries its own.
  std::vector<Piece> arrayItems() {
    // Example: (ARRAY['a'::character varying, 'b'::character varying])::text[] has the outer
    // parenthesis, which is closed again before the cast is looked for.
    const bool wrapped = peek().kind == Tok::Open;
    if (wrapped) take();
    if (!word("array")) throw Refused{"ANY or ALL over something other than a list of values"};
    take();
    expect(Tok::OpenBracket, "[");
    std::vector<Piece> items;
    while (true) {
      // An empty ARRAY[] is refused here, as a closing bracket is no value; MySQL has no empty IN
      // list to write it as.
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
      // NOT is recognised here only when LIKE, IN or BETWEEN follows, and it is not taken yet:
      // ahead says how many words stand before the operator, and pos_ += ahead + 1 then passes
      // both.
      if (word("not") && (word("like", 1) || word("in", 1) || word("between", 1))) {
        negated = true;
        ahead = 1;
      }
      if (peek(ahead).kind == Tok::Op && isRegexOp(peek(ahead).text)) {
        const std::string o = take().text;
        left = regex(left, additive(), o);
      } else if (peek(ahead).kind == Tok::Op && (peek(ahead).text == "~~" || peek(ahead).text == "!~~")) {
        // ~~ and !~~ are PostgreSQL's operator spellings of LIKE and NOT LIKE. The text must be
        // read before take moves on.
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
        // The bounds are read below the level of AND. With orExpr, x BETWEEN 1 AND 5 would lose
        // its AND to a logical operation between the bounds.
        const Piece low = additive();
        if (!word("and")) throw Refused{"BETWEEN without AND"};
        take();
        const Piece high = additive();
        compared(left, low, "BETWEEN");
        compared(left, high, "BETWEEN");
        left = {"(" + left.text + (negated ? " NOT BETWEEN " : " BETWEEN ") + low.text + " AND " + high.text + ")",
                S::Boolean};
      } else if (peek().kind == Tok::Op && !comparisonOp(peek().text)) {
        // Arithmetic operators were consumed further down and comparisons belong to the caller, so
        // what is left, such as || or ~~*, has no translation. Refusing it here names the operator
        // in the reason.
        throw Refused{"the operator " + peek().text};
      } else {
        return left;
      }
    }
  }

  static bool isRegexOp(const std::string& o) { return o == "~" || o == "~*" || o == "!~" || o == "!~*"; }

  // A pattern both servers' engines read as PostgreSQL does: literal characters, bracket expressions,
  // anchors, groups, alternation, the quantifiers and the escapes of digits and blanks. Embedded options
  // ("(?"), back references and PostgreSQL's own escapes (\m, \y, ...) are refused.
  static void checkPattern(const std::string& p) {
    static constexpr std::string_view kEscapes = "dDsS.\\-[](){}+*?^$|/";
    for (size_t i = 0; i < p.size(); ++i) {
      // Unsigned, so the bytes of a UTF-8 character do not turn negative and count as control
      // characters below.
      const unsigned char c = static_cast<unsigned char>(p[i]);
      if (c == '\\') {
        if (i + 1 >= p.size() || kEscapes.find(p[i + 1]) == std::string_view::npos)
          throw Refused{"a pattern with the escape \\" + (i + 1 < p.size() ? std::string(1, p[i + 1]) : std::string())};
        // Passes over the escaped character, so that \(? is read as an optional parenthesis and
        // not as the start of a "(?" group.
        ++i;
      } else if (c == '(' && i + 1 < p.size() && p[i + 1] == '?') {
        throw Refused{"a pattern with options or a special group (\"(?\")"};
      } else if (c < 0x20) {
        throw Refused{"a pattern with a control character"};
      }
    }
  }

  // ~ matches case-sensitively, ~* ignoring case: said by the pattern's leading option, which both
  // servers' engines read (PCRE on MariaDB, ICU on MySQL 8), as their REGEXP otherwise follows the
  // collation.
  static Piece regex(const Piece& text, const Piece& pattern, const std::string& o) {
    if (!textual(text.sort)) throw Refused{"a pattern match (" + o + ") over a value that is not text"};
    // checkPattern needs the pattern's text at translation time, so a pattern from a column or an
    // expression cannot be accepted.
    if (!pattern.literal) throw Refused{"a pattern match (" + o + ") with a pattern that is no literal"};
    checkPattern(*pattern.literal);
    const bool negated = o[0] == '!';
    const bool caseless = o.back() == '*';
    // The option goes in before quoting, and quoting doubles the backslashes so that the engine
    // receives them singly: c ~* '\d+' is written c REGEXP '(?i)\\d+'.
    const std::string match = text.text + " REGEXP " + myString((caseless ? "(?i)" : "(?-i)") + *pattern.literal);
    return {negated ? "(NOT (" + match + "))" : "(" + match + ")", S::Boolean};
  }

  static Piece like(const Piece& text, const Piece& pattern, bool negated) {
    // A NULL pattern is allowed, as the result is then NULL on both servers; unlike for a regular
    // expression, the pattern may be any text value.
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
    // Float wins over Decimal and Decimal over Integer; an operand of sort Null leaves the other's
    // sort, and two of them count as Integer.
    if (a.sort == S::Float || b.sort == S::Float) sort = S::Float;
    else if (a.sort == S::Decimal || b.sort == S::Decimal) sort = S::Decimal;
    // 7 / 2 becomes (7 DIV 2), which is 3, while 7 / 2.0 keeps its slash and gives a Decimal. This
    // is why the sort of each operand must be right: an integer taken for a decimal would bring in
    // a fraction.
    const bool integers = a.sort == S::Integer && b.sort == S::Integer;
    const std::string written = o == "/" && integers ? "DIV" : o;
    return {"(" + a.text + " " + written + " " + b.text + ")", sort};
  }

  // A cast binds tighter than the minus sign, so -5::numeric casts 5 first and then negates it,
  // giving (-5).
  Piece unary() {
    if (op("-")) {
      take();
      const Deeper deeper(depth_);
      Piece inner = unary();
      if (!numeric(inner.sort)) throw Refused{"a minus sign before a value that is not a number"};
      return {"(-" + inner.text + ")", inner.sort};
    }
    Piece p = primary();
    // Casts are applied from left to right, each seeing the sort and literal the one before left
    // behind.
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
        // After "timestamp", the word "without" goes on because "timestamp without" begins a
        // listed name; after "date", the word "and" does not, so x::date AND y stops at the date.
        // The test for a following blank keeps half a word from counting as a match.
        const std::string longer = name + " " + peek().text;
        const bool continues = std::any_of(std::begin(kMultiWord), std::end(kMultiWord), [&](std::string_view m) {
          return m.starts_with(longer) && (m.size() == longer.size() || m[longer.size()] == ' ');
        });
        if (!continues) break;
      }
      const Token t = take();
      // A schema stays in front with its point and no blanks, as in app.mood, so an enum is found
      // only if the scope spells it the same way.
      name += (name.empty() || name.back() == '.' ? "" : " ") + t.text;
      if (peek().kind == Tok::Op && peek().text == ".") name += take().text;
    }
    if (name.empty()) throw Refused{"a cast to an unreadable type"};
    if (peek().kind == Tok::Open) {
      take();
      while (peek().kind != Tok::Close && peek().kind != Tok::End) take();
      // Also what ends a modifier that is never closed: the loop above stops at End and this
      // refuses it.
      expect(Tok::Close, ")");
    }
    return name;
  }

  Piece cast(const Piece& value, const std::string& type) {
    if (std::find(scope_.enumTypes.begin(), scope_.enumTypes.end(), type) != scope_.enumTypes.end()) {
      // Only a literal can be checked off as a label's text; it keeps its literal, so a further
      // cast to text starts again from the same string. Enum names are looked up before the
      // built-in types.
      if (!value.literal) throw Refused{"a cast to the enum " + type};
      return {myString(*value.literal), S::Enum, value.literal};
    }
    const auto* row = std::find_if(std::begin(kCasts), std::end(kCasts), [&](const CastRow& r) { return r.pgName == type; });
    if (row == std::end(kCasts)) throw Refused{"a cast to " + type};
    // A literal is converted here and now, as its text is known, and so comes out without a CAST
    // for text, numbers and truth values.
    if (value.literal) return castLiteral(*value.literal, *row);
    if (value.number) {
      // A number cast to text or to a truth value is refused; between numeric sorts the digits
      // stay and just the sort changes.
      if (!numeric(row->sort)) throw Refused{"a number cast to " + type};
      return {value.text, row->sort};
    }
    if (value.sort == S::Null) return {"NULL", S::Null};
    // Casts that change nothing for MySQL are dropped: varchar to text, integer to bigint, or any
    // sort to itself. An enum comes out as Text, since that is what it is from here on.
    if ((textual(row->sort) && textual(value.sort)) || (row->sort == S::Integer && value.sort == S::Integer) ||
        row->sort == value.sort)
      return {value.text, value.sort == S::Enum ? S::Text : value.sort};
    if (row->mysqlType.empty()) throw Refused{"a cast to " + type};
    // A boolean, for instance, is 'true' as text in PostgreSQL, but MySQL would turn its TRUE into
    // '1'.
    if (value.sort == S::Other || value.sort == S::Boolean || value.sort == S::Bytes)
      throw Refused{"a cast to " + type + " from a value MySQL holds otherwise"};
    return {"CAST(" + value.text + " AS " + castType(*row) + ")", row->sort};
  }

  // A numeric is cast to MySQL's widest decimal, as the type table maps a numeric without a modifier.
  static std::string castType(const CastRow& row) {
    // A bare DECIMAL means DECIMAL(10,0) to MySQL and would round the fraction away, so the
    // precision and scale are written out.
    std::string type(row.mysqlType);
    if (row.sort == S::Decimal)
      type += "(" + std::to_string(kWidestDecimalPrecision) + "," + std::to_string(kWidestDecimalScale) + ")";
    return type;
  }

  static Piece castLiteral(const std::string& value, const CastRow& row) {
    switch (row.sort) {
      // The literal is carried along: the catalogue prints 'abc'::text, and a pattern or a jsonb
      // kind must still be readable after that cast.
      case S::Text: return {myString(value), S::Text, value};
      case S::Integer:
      case S::Decimal:
      case S::Float:
        if (value.size() > kMaxNumberChars)
          throw Refused{"a number of more than " + std::to_string(kMaxNumberChars) + " characters"};
        // One leading sign is taken off before the check. On an empty value, value[0] is the
        // terminating NUL, so nothing is cut off.
        if (!isPlainNumber(value[0] == '-' || value[0] == '+' ? value.substr(1) : value))
          throw Refused{"the number '" + value + "'"};
        // A negative number gets parentheses, so that -'-5'::integer is written (-(-5)) and the
        // two signs do not run together. It counts as a bare number from here on, which lets a
        // second cast such as '5'::integer::numeric give 5 as a Decimal.
        return {value[0] == '-' ? "(" + value + ")" : value, row.sort, std::nullopt, true};
      case S::Boolean: {
        const std::string v = asciiLower(value);
        if (v == "true" || v == "t") return {"TRUE", S::Boolean};
        if (v == "false" || v == "f") return {"FALSE", S::Boolean};
        throw Refused{"the truth value '" + value + "'"};
      }
      // Reached by the date and time sorts: '2020-01-31'::date becomes CAST('2020-01-31' AS DATE),
      // which keeps it from being compared as a string.
      default: return {"CAST(" + myString(value) + " AS " + std::string(row.mysqlType) + ")", row.sort};
    }
  }

  Piece primary() {
    const Token t = peek();
    switch (t.kind) {
      case Tok::Open: {
        take();
        // The parentheses are not copied, since a compound piece brings its own. A literal inside
        // stays a literal, so ('a') still serves as a pattern.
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
        // Without a point or exponent it is an Integer, which makes 7 / 2 an integer division and
        // 7.0 / 2 not.
        return {t.text, t.text.find_first_of(".eE") == std::string::npos ? S::Integer : S::Decimal, std::nullopt, true};
      case Tok::Name: {
        const std::string w = asciiLower(t.text);
        // Constructs come before calls, because trim( and extract( look like calls but have words
        // such as FROM inside. Only an unquoted name gets here, so "case" in quotes is still a
        // column.
        if (const Construct* c = construct(w)) return (this->*c->read)();
        if (peek(1).kind == Tok::Open) return call(w);
        take();
        if (w == "true" || w == "false") return {asciiUpper(w), S::Boolean};
        if (w == "null") return {"NULL", S::Null};
        // Compared as written, not in lower case: VALUE stands for the scope's value column where
        // there is one, while value is looked up like any other name.
        if (t.text == "VALUE" && scope_.value) return columnPiece(*scope_.value);
        return column(w);
      }
      case Tok::QuotedName:
        take();
        if (peek().kind == Tok::Open) throw Refused{"the function \"" + t.text + "\""};
        // Looked up with its case kept, whereas unquoted names were folded to lower case, as
        // PostgreSQL does.
        return column(t.text);
      default: throw Refused{"\"" + t.text + "\" where a value should be"};
    }
  }

  // SQL's constructs with a syntax of their own, which the catalogue prints by keyword.
  struct Construct {
    std::string_view word;
    // Called with the keyword still unread: the readers take it themselves, and unsupported peeks
    // at it to name the construct.
    Piece (Translator::*read)();
  };

  const Construct* construct(const std::string& w) const {
    static const Construct kConstructs[] = {
        {"case", &Translator::caseExpr},        {"extract", &Translator::extractExpr},
        {"trim", &Translator::trimExpr},         {"normalize", &Translator::unsupported},
        {"overlay", &Translator::unsupported},   {"position", &Translator::unsupported},
        {"substring", &Translator::unsupported}, {"array", &Translator::unsupported},
        {"row", &Translator::unsupported},       {"exists", &Translator::unsupported},
        {"interval", &Translator::unsupported},  {"cast", &Translator::unsupported},
        {"collate", &Translator::unsupported},   {"xmlelement", &Translator::unsupported},
        {"nullif", &Translator::unsupported},    {"greatest", &Translator::unsupported},
        {"least", &Translator::unsupported},
    };
    for (const Construct& c : kConstructs)
      if (c.word == w) return &c;
    return nullptr;
  }

  Piece unsupported() { throw Refused{"the construct " + asciiUpper(peek().text)}; }

  // The sort of a value that is one of several (CASE's results, coalesce's arguments): they must
  // compare with each other as on PostgreSQL.
  static ValueSort commonSort(const std::vector<Piece>& values, const char* what) {
    ValueSort sort = S::Null;
    for (const Piece& v : values) {
      // sort starts as Null, which comparable accepts against anything, so Other, Json and
      // JSON_TYPE answers have to be refused by name.
      if (v.jsonType || v.sort == S::Other || v.sort == S::Json || !comparable(sort, v.sort))
        throw Refused{std::string(what) + " over values of different kinds"};
      // Widens along Integer, Decimal, Float: the values 1, 2.5 and a double give Float in any
      // order. A NULL among them changes nothing, and the result is Null only if all are.
      if (sort == S::Null || (sort == S::Integer && numeric(v.sort)) || (sort == S::Decimal && v.sort == S::Float)) sort = v.sort;
      if (sort == S::Enum && v.sort == S::Text) sort = S::Text;
    }
    return sort;
  }

  Piece caseExpr() {
    take();
    const Deeper deeper(depth_);
    // Present in CASE x WHEN 1 ..., where each WHEN holds a value compared with x; absent in CASE
    // WHEN c ..., where each holds a condition. orExpr stops by itself before WHEN, THEN, ELSE and
    // END, since none of them continues an expression.
    std::optional<Piece> subject;
    if (!word("when")) subject = orExpr();
    std::string out = "(CASE" + (subject ? " " + subject->text : std::string());
    std::vector<Piece> results;
    if (!word("when")) throw Refused{"CASE without WHEN"};
    while (word("when")) {
      take();
      const Piece condition = orExpr();
      if (subject) compared(*subject, condition, "=");
      else if (condition.sort != S::Boolean && condition.sort != S::Null)
        throw Refused{"CASE WHEN over a value that is no truth value"};
      if (!word("then")) throw Refused{"CASE WHEN without THEN"};
      take();
      results.push_back(orExpr());
      out += " WHEN " + condition.text + " THEN " + results.back().text;
    }
    // A CASE without ELSE gives NULL on both servers when nothing matches, and NULL would not
    // alter the common sort, so no result is added for it.
    if (word("else")) {
      take();
      results.push_back(orExpr());
      out += " ELSE " + results.back().text;
    }
    if (!word("end")) throw Refused{"CASE without END"};
    take();
    return {out + " END)", commonSort(results, "CASE")};
  }

  // The fields both servers extract alike, whole numbers; PostgreSQL's seconds carry the fraction,
  // its week, day of week and epoch count otherwise.
  Piece extractExpr() {
    static constexpr std::string_view kFields[] = {"year", "quarter", "month", "day", "hour", "minute"};
    take();
    expect(Tok::Open, "(");
    // The field may come as a word or as a string, as in EXTRACT('year' FROM d); any other token
    // leaves it empty and is refused just below.
    const std::string field = peek().kind == Tok::Name || peek().kind == Tok::String ? asciiLower(take().text) : "";
    if (std::find(std::begin(kFields), std::end(kFields), field) == std::end(kFields))
      throw Refused{"EXTRACT of " + (field.empty() ? std::string("this field") : field)};
    if (!word("from")) throw Refused{"EXTRACT without FROM"};
    take();
    const Piece value = orExpr();
    expect(Tok::Close, ")");
    const bool clock = field == "hour" || field == "minute";
    // A Date gives the calendar fields, a Time only hour and minute, a DateTime both kinds. So the
    // hour of a Date and the year of a Time are refused.
    if (!(value.sort == S::Date && !clock) && value.sort != S::DateTime && !(value.sort == S::Time && clock))
      throw Refused{"EXTRACT of " + field + " from a value that is no date or time"};
    return {"EXTRACT(" + asciiUpper(field) + " FROM " + value.text + ")", S::Integer};
  }

  // TRIM(BOTH|LEADING|TRAILING [chars] FROM x). PostgreSQL takes away any of the characters given,
  // MySQL the whole text given as a unit: the same for one character or for blanks.
  Piece trimExpr() {
    take();
    expect(Tok::Open, "(");
    std::string side = "BOTH";
    if (word("both") || word("leading") || word("trailing")) side = asciiUpper(take().text);
    std::optional<Piece> chars;
    if (!word("from")) chars = orExpr();
    if (!word("from")) throw Refused{"TRIM without FROM"};
    take();
    const Piece value = orExpr();
    expect(Tok::Close, ")");
    if (!textual(value.sort)) throw Refused{"TRIM of a value that is not text"};
    std::string removed;
    if (chars) {
      // size() counts bytes, so a single character outside ASCII is refused too. Without chars,
      // nothing is written before FROM and both servers remove blanks.
      if (!chars->literal || chars->literal->size() != 1) throw Refused{"TRIM of other characters than one"};
      removed = chars->text + " ";
    }
    return {"TRIM(" + side + " " + removed + "FROM " + value.text + ")", S::Text};
  }

  Piece column(const std::string& name) {
    if (peek().kind == Tok::Op && peek().text == ".") throw Refused{"a qualified name"};
    // An exact comparison with the source's spelling; the caller has already folded unquoted
    // names.
    for (size_t i = 0; i < scope_.columns.size(); ++i)
      if (scope_.columns[i].source == name) return columnPiece(i);
    throw Refused{"the name " + name + ", which is no column of the table"};
  }

  Piece columnPiece(size_t i) {
    // at() throws for an index outside the columns, and translateExpression does not catch that,
    // so scope.value must be a valid index.
    const ExpressionColumn& c = scope_.columns.at(i);
    if (c.counter) throw Refused{"the column " + c.source + ", MySQL's auto-increment column"};
    // Recorded once however often the expression names it, and after the counter check, so a
    // refused column never enters the list.
    if (std::find(used_.begin(), used_.end(), i) == used_.end()) used_.push_back(i);
    return {quoted(c.target), c.sort};
  }

  Piece call(const std::string& name) {
    // primary has only looked at the name and the parenthesis; both are taken here.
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
    if (name == "coalesce" && !args.empty()) {
      std::string list;
      for (const Piece& a : args) list += (list.empty() ? "" : ", ") + a.text;
      return {"COALESCE(" + list + ")", commonSort(args, "coalesce")};
    }
    if ((name == "num_nonnulls" || name == "num_nulls") && !args.empty()) {
      std::string sum;
      // Each test is 1 or 0 in MySQL, so their sum is the count: num_nonnulls(a, b) becomes ((a IS
      // NOT NULL) + (b IS NOT NULL)). Arguments may be of any sort.
      for (const Piece& a : args) sum += (sum.empty() ? "" : " + ") + ("(" + a.text + (name == "num_nulls" ? " IS NULL)" : " IS NOT NULL)"));
      return {"(" + sum + ")", S::Integer};
    }
    if ((name == "jsonb_typeof" || name == "json_typeof") && args.size() == 1 && args[0].sort == S::Json) {
      // Given the sort Other, not Text, so that code which does not look at jsonType will not
      // treat the answer as ordinary text with PostgreSQL's names in it.
      Piece type{"JSON_TYPE(" + args[0].text + ")", S::Other};
      type.jsonType = true;
      return type;
    }
    if (args.size() == 1)
      for (const FunctionRow& f : kFunctions)
        if (f.pgName == name && std::find(f.argument.begin(), f.argument.end(), args[0].sort) != f.argument.end())
          return {std::string(f.mysqlName) + "(" + args[0].text + ")", f.result == S::Null ? args[0].sort : f.result};
    throw Refused{"the function " + name + "()"};
  }

  std::vector<Token> toks_;
  size_t pos_ = 0;
  // Held by reference, so the caller's scope has to outlive the Translator; within
  // translateExpression it does.
  const ExpressionScope& scope_;
  std::vector<size_t> used_;
  int depth_ = 0;
};

}  // namespace

// Returns a refusal or unreadable text as a result with why set and mysql left empty, never as
// part of a translation. Errors other than Refused and TokenError pass through to the caller.
TranslatedExpression translateExpression(const std::string& pgText, const ExpressionScope& scope) {
  try {
    return Translator(pgText, scope).run();
  } catch (const Refused& r) {
    TranslatedExpression out;
    out.why = "MySQL has no translation of " + r.why;
    return out;
  } catch (const TokenError& e) {
    TranslatedExpression out;
    out.why = "the expression is not read: " + e.why;
    return out;
  }
}

// Combines PostgreSQL's type category with the MySQL type chosen for the column, since neither is
// enough alone: a number the destination holds as something non-numeric becomes Other and is then
// refused in arithmetic. The answer is never Json, so a caller that wants jsonb_typeof translated
// must set that sort itself.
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
