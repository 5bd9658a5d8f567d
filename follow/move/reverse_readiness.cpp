/*
 * Tells in advance whether --reverse could later follow the destination's changes back to the
 * source. One function reads the destination's binary log settings and the login's rights; the
 * other asks no server and goes through a table's plan column by column. Findings marked Fails
 * stand for what the way back cannot work with, those marked Changes for what it can run with at
 * some loss. The messages carry statements for the server settings and rights.
 */
#include "follow/reverse_readiness.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace qb::follow {

namespace {

Finding finding(std::string reason, Severity severity = Severity::Fails) {
  return {"", std::move(reason), std::nullopt, {}, severity};
}

// A day: the way back is for the hours after a cut-over, and a log purged under it cannot resume.
constexpr long long kShortestRetention = 86400;

}  // namespace

std::vector<Finding> reverseDestinationReadiness(MyConnection& target) {
  // The two servers differ below in the name of a privilege, and in whether SET PERSIST can be
  // advised.
  const bool maria = std::string_view(mysql_get_server_info(target.handle())).find("MariaDB") != std::string_view::npos;
  MyResult res = target.query(
      "SELECT @@global.log_bin, @@global.binlog_format, @@global.binlog_row_image, @@global.server_id, "
      "@@global.binlog_expire_logs_seconds, CURRENT_USER()");
  std::vector<std::optional<std::string>> row;
  std::vector<Finding> out;
  // Without a full row there is nothing to judge, and value() could not index it.
  if (!res.next(row) || row.size() < 6) return out;
  const auto value = [&](size_t i) { return row[i].value_or(""); };
  const std::string config = maria ? "the server's option file" : "the server's option file (or SET PERSIST)";
  if (value(0) != "1")
    out.push_back(finding("binary logging is off: --reverse reads the binary log, and the cut-over records where it "
                          "stands only while it is on (log_bin = ON in " + config + ", then restart the server)"));
  // Upper case is for the comparison alone; the message shows the value as the server gave it.
  std::string format = value(1);
  std::transform(format.begin(), format.end(), format.begin(), ::toupper);
  if (format != "ROW")
    out.push_back(finding("binlog_format is " + value(1) + ": --reverse reads changes as rows (SET GLOBAL binlog_format = "
                          "'ROW'; and binlog_format = ROW in " + config + ")"));
  std::string image = value(2);
  std::transform(image.begin(), image.end(), image.begin(), ::toupper);
  if (image != "FULL")
    out.push_back(finding("binlog_row_image is " + value(2) + ": --reverse needs every column of each changed row "
                          "(SET GLOBAL binlog_row_image = 'FULL'; and binlog_row_image = FULL in " + config + ")"));
  if (value(3) == "0")
    out.push_back(finding("server_id is 0: a server without an id sends no binary log (SET GLOBAL server_id = 1; and "
                          "server_id = 1 in " + config + ")"));
  // Zero means that logs do not expire by age, so it is passed over, as is a NULL, which reads as
  // 0 here. 3600 is reported, 86400 itself is not.
  const long long retention = std::atoll(value(4).c_str());
  if (retention > 0 && retention < kShortestRetention)
    out.push_back(finding("the binary log is kept " + value(4) + " s: a way back not resumed within that time cannot go "
                          "on (SET GLOBAL binlog_expire_logs_seconds = 604800;)", Severity::Changes));

  // The login's rights, as the server lists them for its account.
  const std::string account = value(5);
  // The last @ divides user from host, because a user name may contain one itself. An account
  // app@localhost becomes 'app'@'localhost', the form in which the GRANTEE column holds it.
  const size_t at = account.rfind('@');
  const std::string grantee = "'" + account.substr(0, at) + "'@'" + (at == std::string::npos ? "%" : account.substr(at + 1)) + "'";
  std::string quoted;
  // The quotes inside grantee are part of the value compared, so it has to be escaped as a string
  // of its own.
  appendQuoted(target.handle(), grantee, quoted);
  MyResult rights = target.query("SELECT PRIVILEGE_TYPE FROM information_schema.USER_PRIVILEGES WHERE GRANTEE = " + quoted);
  std::vector<std::string> held;
  // This reuses row, so value() no longer gives the settings from here on; account was copied out
  // before.
  while (rights.next(row))
    if (row[0]) held.push_back(*row[0]);
  const auto holds = [&](const char* right) { return std::find(held.begin(), held.end(), right) != held.end(); };
  std::vector<std::string> missing;
  // MariaDB lists the right to look at the binary log's state as BINLOG MONITOR, MySQL as
  // REPLICATION CLIENT.
  for (const char* right : {"REPLICATION SLAVE", maria ? "BINLOG MONITOR" : "REPLICATION CLIENT"})
    if (!holds(right)) missing.push_back(right);
  // MariaDB asks for one right more, and SUPER is accepted in its place.
  if (maria && !holds("REPLICATION SLAVE ADMIN") && !holds("SUPER")) missing.push_back("REPLICATION SLAVE ADMIN");
  if (!missing.empty()) {
    std::string list;
    for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
    out.push_back(finding("the login lacks " + list + ", which reading the binary log takes (GRANT " + list +
                          " ON *.* TO " + grantee + ";)"));
  }
  return out;
}

// A column gets at most one finding: the cases that stop the way back are tested first and go on
// to the next column, the milder ones follow.
std::vector<Finding> reverseTableReadiness(const TablePlan& plan) {
  std::vector<Finding> out;
  const auto& columns = plan.source.columns;
  for (size_t i = 0; i < columns.size(); ++i) {
    const PgColumnType& type = columns[i].type;
    std::string why;
    // MySQL's JSON travels in the binary log in its own binary form, which the way back does not read.
    const bool binaryJson = plan.destination.jsonDocuments || plan.destination.dialect == Dialect::MySql8;
    // The design's lists run parallel to the source columns; the index is tested first in case a
    // list is shorter.
    if (binaryJson && i < plan.design.columnTypes.size() && plan.design.columnTypes[i].base == MyBase::Json) {
      out.push_back({columns[i].field.name,
                     "--reverse: MySQL keeps the column as JSON, whose binary form in the binary log cannot be read "
                     "back: a change to it stops the way back",
                     std::nullopt, {}, Severity::Fails});
      continue;
    }
    // A column without a rule counts as sent unchanged.
    const SentAs sent = i < plan.design.columnRules.size() ? plan.design.columnRules[i].sent : SentAs::AsIs;
    if (sent == SentAs::EpochDateTime) {
      out.push_back({columns[i].field.name,
                     "--reverse: an interval kept as a datetime from 1970-01-01 does not go back: a change to it stops "
                     "the way back",
                     std::nullopt, {}, Severity::Fails});
      continue;
    }
    // Category A marks PostgreSQL's array types. An array sent as a JSON array is left out of this
    // warning.
    if (type.category == 'A' && sent != SentAs::JsonArray)
      why = "an array is kept on MySQL as text: a value written there does not go back as an array";
    else if (i < plan.design.columnRules.size() && plan.design.columnRules[i].sent == SentAs::Microseconds)
      why = "an interval is kept as microseconds: one written there goes back as hours, minutes and seconds";
    if (!why.empty()) out.push_back({columns[i].field.name, "--reverse: " + why, std::nullopt, {}, Severity::Changes});
  }
  return out;
}

}  // namespace qb::follow
