/*
 * Builds one PostgreSQL script of awkward schema and data and hands out the same string to every
 * caller. The text is assembled on the first call from raw literals with the two long names
 * spliced in, and lives until the program ends, so the returned reference stays valid. Tables come
 * before those that reference them, so the statements must keep their order.
 */
#include "support/faithful_source.h"

namespace qb::test {

const std::string& faithfulSource() {
  // At 60 characters the name still fits PostgreSQL's limit of 63.
  static const std::string kLongIndex(60, 'i');  // "books_" + it + "_ndx": 70 characters
  static const std::string kDigitTable = kFaithfulDigitTable;
  // Serial ids run to 5, then the DELETE keeps 1 to 3, the authors the books point at. Raw
  // literals leave the backslash in '\x00ff' for PostgreSQL. The digit table stays in double
  // quotes, since an unquoted name cannot start with a digit.
  static const std::string kSource = R"(
CREATE TABLE authors (id serial PRIMARY KEY, name text NOT NULL UNIQUE, bio text DEFAULT 'none',
                      born date DEFAULT CURRENT_DATE);
INSERT INTO authors (name) VALUES ('Ann'), ('ann'), ('ann '), ('Bob'), ('Cy');
DELETE FROM authors WHERE id > 3;
CREATE TABLE books (isbn varchar(300) PRIMARY KEY, author_id integer REFERENCES authors (id), title text NOT NULL,
                    cover bytea, CONSTRAINT books_title_author UNIQUE (title, author_id));
CREATE INDEX books_title_idx ON books (title);
CREATE INDEX )" + kLongIndex + R"( ON books (cover);
INSERT INTO books VALUES ('978-1', 1, 'Emoji 😀 Tales', '\x00ff'), ('978-2', 2, 'emoji 😀 tales', NULL),
                         ('978-3', 3, 'Emoji 😀 Tales ', '\x00');
CREATE TABLE tags (tag text PRIMARY KEY);
INSERT INTO tags VALUES ('abc'), ('ABC'), ('abc '), ('😀');
CREATE TABLE book_tags (isbn varchar(300) REFERENCES books ON DELETE CASCADE,
                        tag text REFERENCES tags DEFERRABLE INITIALLY DEFERRED, PRIMARY KEY (isbn, tag));
INSERT INTO book_tags VALUES ('978-1', 'abc'), ('978-1', 'ABC'), ('978-2', 'abc '), ('978-3', '😀');
CREATE TABLE blobs (b bytea PRIMARY KEY, note varchar(1000));
INSERT INTO blobs VALUES ('\x00', 'zero'), ('\x0000', 'two zeros'), ('\x41', 'A'), ('\x61', 'a');
CREATE TABLE pairs (a integer, b integer DEFAULT 0, PRIMARY KEY (a, b));
INSERT INTO pairs VALUES (1, 0), (1, 1);
CREATE TABLE pair_refs (a integer, b integer DEFAULT 0,
                        FOREIGN KEY (a, b) REFERENCES pairs MATCH FULL ON UPDATE SET DEFAULT);
INSERT INTO pair_refs VALUES (1, 1), (NULL, NULL);
CREATE TABLE ")" + kDigitTable + R"(" (v text);
INSERT INTO ")" + kDigitTable + R"(" VALUES ('x');
)";
  return kSource;
}

}  // namespace qb::test
