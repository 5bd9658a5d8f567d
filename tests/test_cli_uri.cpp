/*
 * Checks how command-line addresses are taken apart, using tables of addresses and expected
 * results with no server involved. Source addresses become libpq keywords; target addresses become
 * separate parts, plus a string of transport options built from them by a second call. Both
 * parsers report a bad address by throwing UsageError, so the refusal test feeds them malformed or
 * password-bearing input and inspects the message. Failure output carries the address, which
 * identifies the table entry.
 */
#include <gtest/gtest.h>

#include "cli/uri.h"
#include "cli/usage_error.h"

namespace qb::cli {
namespace {

TEST(CliSourceUri, BecomesLibpqKeywords) {
  struct Case {
    const char* uri;
    Keywords keywords;
  } cases[] = {
      {"postgresql://alice@db.example:5433/shop",
       {{"host", "db.example"}, {"port", "5433"}, {"dbname", "shop"}, {"user", "alice"}}},
      {"postgres://db.example/shop", {{"host", "db.example"}, {"dbname", "shop"}}},
      {"postgresql://", {}},
      {"postgresql:///shop", {{"dbname", "shop"}}},
      {"postgresql://al%40ice@h/sh%20op", {{"host", "h"}, {"dbname", "sh op"}, {"user", "al@ice"}}},
      {"postgresql://[::1]:5432/db", {{"host", "::1"}, {"port", "5432"}, {"dbname", "db"}}},
      {"postgresql://%2Fvar%2Frun%2Fpostgresql/db", {{"host", "/var/run/postgresql"}, {"dbname", "db"}}},
      {"postgresql://h1:1,h2/db", {{"host", "h1,h2"}, {"port", "1,"}, {"dbname", "db"}}},
      {"postgresql://u@h/db?sslmode=require&application_name=a%26b",
       {{"host", "h"}, {"dbname", "db"}, {"user", "u"}, {"sslmode", "require"}, {"application_name", "a&b"}}},
      {"postgresql://h/db?service=prod&host=other", {{"host", "other"}, {"dbname", "db"}, {"service", "prod"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseSourceUri(c.uri), c.keywords) << c.uri;
}

// Here an absent part is an empty string, unlike the source side, where its keyword is missing.
// Percent-encoding is undone after the split, so "b%3Ab" is the user "b:b" and not a user with a
// password.
TEST(CliTargetUri, SplitsIntoItsParts) {
  struct Case {
    const char* uri;
    const char *host, *port, *database, *user;
    // An option's value is wrapped in braces when it holds a semicolon, which would otherwise end
    // it early: "/etc/ca;1.pem" becomes "{/etc/ca;1.pem}". The ssl-mode keeps the letter case it
    // was typed in.
    const char* transport;  // transportKeywords
  } cases[] = {
      {"mysql://bob@127.0.0.1:3307/shop", "127.0.0.1", "3307", "shop", "bob", ""},
      {"mysql://localhost/shop", "localhost", "", "shop", "", ""},
      {"mariadb://b%3Ab@h/d%2Db", "h", "", "d-b", "b:b", ""},
      {"mysql://u@[::1]:3306/x", "::1", "3306", "x", "u", ""},
      {"mysql://h/x?ssl-mode=required", "h", "", "x", "", "SSLMODE=required;"},
      {"mysql://h/x?ssl-mode=VERIFY_IDENTITY&ssl-ca=%2Fetc%2Fca%3B1.pem&ssl-cert=c.pem&ssl-key=k.pem", "h", "", "x", "",
       "SSLMODE=VERIFY_IDENTITY;SSLCA={/etc/ca;1.pem};SSLCERT=c.pem;SSLKEY=k.pem;"},
      {"mysql://u@localhost/x?socket=%2Frun%2Fmysqld%2Fmysqld.sock", "localhost", "", "x", "u",
       "SOCKET=/run/mysqld/mysqld.sock;"},
  };
  for (const Case& c : cases) {
    const TargetAddress a = parseTargetUri(c.uri);
    EXPECT_EQ(a.host, c.host) << c.uri;
    EXPECT_EQ(a.port, c.port) << c.uri;
    EXPECT_EQ(a.database, c.database) << c.uri;
    EXPECT_EQ(a.user, c.user) << c.uri;
    EXPECT_EQ(transportKeywords(a), c.transport) << c.uri;
  }
}

// Parameter names are decoded before they are judged: "ssl%70assword" is sslpassword and is
// refused like it. An empty password, as in "alice:@h", counts as a password too.
TEST(CliUri, RefusesPasswordsAndMalformedAddresses) {
  struct Case {
    bool source;
    const char* uri;
    const char* messagePart;
  } cases[] = {
      {true, "postgresql://alice:secret@h/db", "holds a password"},
      {true, "postgresql://alice:@h/db", "holds a password"},
      {true, "postgresql://h/db?password=secret", "holds a password"},
      // The client key's passphrase is a secret too; the report and the script repeat the address.
      {true, "postgresql://h/db?sslpassword=secret", "holds a password"},
      {true, "postgresql://h/db?sslmode=require&ssl%70assword=secret", "holds a password"},
      {false, "mysql://bob:secret@h/db", "holds a password"},
      {true, "mysql://h/db", "must begin with postgresql://"},
      {false, "postgresql://h/db", "must begin with mysql://"},
      {true, "postgresql://h:54x2/db", "invalid port"},
      {true, "postgresql://h/d%zzb", "percent-encoding"},
      {true, "postgresql://h/db%4", "percent-encoding"},
      {true, "postgresql://h/db?sslmode", "has no value"},
      {true, "postgresql://[::1/db", "unterminated"},
      {false, "mysql://h/db?ssl=1", "unknown parameter \"ssl\""},
      {false, "mysql://h/db?password=secret", "holds a password"},
      {false, "mysql://h/db?ssl-mode=STRICT", "ssl-mode \"STRICT\" is none of"},
      {false, "mysql://h/db?ssl-mode=VERIFY_CA", "needs ssl-ca"},
      {false, "mysql://h/db?ssl-mode=verify_identity&ssl-cert=c.pem", "needs ssl-ca"},
      {false, "mysql://h1,h2/db", "one host"},
      {false, "mysql://h/db/x", "whole path"},
      // A NUL would end the name where the server reads it: "shop%00x" would write into "shop".
      {false, "mysql://h/shop%00x", "NUL"},
      {false, "mysql://bob%00admin@h/db", "NUL"},
      {true, "postgresql://h/shop%00x", "NUL"},
      {true, "postgresql://h/db?application_name=a%00b", "NUL"},
      {false, "mysql://h", "names no database"},
      {false, "mysql://h:3306/", "names no database"},
      {false, "mysql://h/?ssl-mode=REQUIRED", "names no database"},
  };
  for (const Case& c : cases) {
    try {
      // The parsers return different types, so both branches are cast to void to let the
      // conditional compile.
      c.source ? (void)parseSourceUri(c.uri) : (void)parseTargetUri(c.uri);
      // Reached only when the parser returned without throwing. The failure is not fatal, so the
      // remaining addresses are still tried.
      ADD_FAILURE() << c.uri << " was accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << c.uri << ": " << e.what();
      // The refused password never appears in the message.
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace qb::cli
