/*
 * Checks what the command-line tool shows and writes: the summary table, the JSON report, progress
 * lines, the replacement of an output file, and the reading of a password file. Most tests call
 * the functions directly and compare text; the symbolic link test also runs the program. One set
 * of four sample results feeds the summary, report and log tests, so a change to it moves expected
 * text in several places. Progress is captured in a memory stream, where the board must be
 * destroyed and the stream closed before the buffer is read. The two file fixtures put the process
 * id in their paths, so test processes running side by side do not share files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "cli/password.h"
#include "cli/progress_board.h"
#include "cli/replacing_file.h"
#include "cli/report.h"
#include "cli/text_layout.h"
#include "cli/usage_error.h"
#include "support/cli_process.h"

namespace qb::cli {
namespace {

// Builds a result from the fields the summary needs. The others, such as the row path, the step
// times and the verification, keep TableResult's own defaults until a test sets them.
TableResult result(const std::string& table, const std::string& target, int64_t listed, int64_t read, int64_t written,
                   double seconds, TableStatus status, long errorNumber = 0, const std::string& errorText = {}) {
  TableResult r;
  r.table = table;
  r.target = target;
  r.listedRows = listed;
  r.rowsRead = read;
  r.rowsWritten = written;
  r.seconds = seconds;
  r.status = status;
  r.errorNumber = errorNumber;
  r.errorText = errorText;
  return r;
}

// One table for each of four outcomes, in an order the tests index by: 0 ok, 1 failed, 2 stopped,
// 3 not started. The failed one has a name with a two-byte letter and an error of two lines, to
// exercise padding and indentation. The list is returned by value, so a test may change its copy.
std::vector<TableResult> sampleResults() {
  return {result("orders", "orders", 1000, 1000, 1000, 2.0, TableStatus::Ok),
          result("Straße", "straße", 5, 3, 0, 0.25, TableStatus::Failed, 1062, "Duplicate entry\n'x'"),
          result("big", "big", 100, 40, 0, 1.0, TableStatus::Stopped),
          result("zz", "", 7, 0, 0, 0, TableStatus::NotStarted)};
}

// A short status per table and a totals row; each failure's whole text once, below.
TEST(CliSummary, AlignsColumnsTotalsTheRunAndListsFailuresBelow) {
  // The 4 is the run's own duration, not the tables' sum of 2 + 0.25 + 1 + 0 = 3.25. Rates count
  // rows written: 1000 / 4 = 250 for the total, and 0 for Straße although 3 rows were read. Straße
  // takes seven bytes but is padded as six columns, and the second line of its error is indented
  // under the first.
  EXPECT_EQ(summaryTable(sampleResults(), 4),
            "table   rows read  rows written  seconds  rows/s  status\n"
            "------  ---------  ------------  -------  ------  ------\n"
            "orders       1000          1000     2.00     500  ok\n"
            "Straße          3             0     0.25       0  failed\n"
            "big            40             0     1.00       0  stopped\n"
            "zz              0             0     0.00       0  not started\n"
            "total        1043          1000     4.00     250  1 ok, 1 failed, 1 stopped, 1 not started\n"
            "failures:\n"
            "  Straße: Error 1062 Duplicate entry\n"
            "    'x'\n");
  // Quiet keeps the lines of what did not go well, and the totals of the whole run.
  const std::string quiet = summaryTable(sampleResults(), 4, true);
  EXPECT_EQ(quiet.find("orders"), std::string::npos) << quiet;
  // The newline before and the space after tie the match to the start of a table row.
  EXPECT_NE(quiet.find("\nzz "), std::string::npos) << quiet;
  // The ok table has lost its row but still counts in the totals.
  EXPECT_NE(quiet.find("1 ok, 1 failed"), std::string::npos) << quiet;
  EXPECT_EQ(failureList({sampleResults()[0]}), "");
}

// On an 80-column terminal a 62-character name is cut with an ellipsis and the columns stay
// whole; the failures below name it whole. Short names are never cut.
TEST(CliSummary, ALongNameIsCutToTheWidthAndTheColumnsStay) {
  const std::string longName = "customer_order_line_adjustments_by_region_and_fiscal_quarter_x";
  // Guards the premise: the name has to be too long for the width used below, or nothing would be
  // cut.
  ASSERT_EQ(longName.size(), 62u);
  // The two names differ in their last character alone, which the cut removes, so the failure list
  // is what tells them apart.
  std::vector<TableResult> results = {result(longName, "t", 10, 10, 10, 1.0, TableStatus::Ok),
                                      result(longName + "2", "t2", 5, 5, 0, 1.0, TableStatus::Failed, 1062, "dup")};
  const std::string table = summaryTable(results, 2, false, 80);
  std::istringstream lines(table);
  std::string header;
  std::getline(lines, header);
  // A byte offset serves as a column here because the header is plain ASCII.
  const size_t status = header.find("status");
  // Stops at the failures, whose lines carry whole names and may be wider than the terminal.
  for (std::string line; std::getline(lines, line) && line != "failures:";) {
    // Strictly less than 80: a row may fill 79 columns at most, leaving the last one free.
    EXPECT_LT(textColumns(line), 80u) << line;
    // The rule and the totals row hold no table name, so they have no ellipsis to look for.
    if (line.starts_with("---") || line.starts_with("total")) continue;
    EXPECT_NE(line.find("\u2026 "), std::string::npos) << line;
    // The status column starts where its header does.
    EXPECT_EQ(textColumns(line.substr(0, line.find_last_of(' ') + 1)), status) << line;
  }
  EXPECT_NE(table.find("  " + longName + "2: Error 1062 dup"), std::string::npos) << table;
  // A width that everything fits into changes nothing.
  EXPECT_EQ(summaryTable(sampleResults(), 4, false, 80), summaryTable(sampleResults(), 4));
  const std::string verified = verificationTable(results, 80);
  EXPECT_NE(verified.find("\u2026"), std::string::npos) << verified;
}

TEST(CliReport, JsonHoldsSettingsRunAndTables) {
  Options o;
  o.from = "postgresql://u@h/db?sslmode=require";
  o.to = "mysql://u@h/db";
  // The quote in the schema's name shows that settings are escaped.
  o.schema = "s\"1";
  o.tables = {"a*"};
  o.mode = Mode::Drop;
  o.jobs = 2;
  o.conventions.mapping = Mapping::Django;
  o.conventions.names = NameRule::Prefixed;
  o.conventions.collation = "utf8mb4_unicode_ci";
  o.timeout = 30;
  o.snapshot = "00000003-0000001B-1";
  RunRecord run;
  run.started = "2026-01-01T00:00:00.000Z";
  run.ended = "2026-01-01T00:00:05.000Z";
  run.sourceVersion = "15.1";
  run.targetVersion = "10.11.6-MariaDB";
  run.dialect = "mariadb";
  run.tableCollation = "utf8mb4_unicode_ci";
  run.stopped = true;
  run.exitStatus = 1;
  run.constraints = "skipped";
  std::vector<TableResult> results = sampleResults();
  // Set on the first table alone, so the second can show how an unset row path is written.
  results[0].rowPath = "load-data";
  results[0].copySeconds = 1.5;
  results[0].indexSeconds = 0.25;
  // Parsed before comparing, so key order and spacing in the report are free to change.
  const nlohmann::json json = nlohmann::json::parse(reportJson(o, run, results));
  EXPECT_EQ(json["format_version"], 1);
  EXPECT_EQ(json["tool"], "quillbridge-cli");
  EXPECT_FALSE(json["tool_version"].get<std::string>().empty());
  // The whole object is compared, so a setting added to or dropped from the report fails here
  // until the expected text follows. Unset choices such as script and verify appear as null, not
  // as missing keys.
  EXPECT_EQ(json["settings"], nlohmann::json::parse(R"({"from": "postgresql://u@h/db?sslmode=require",
      "to": "mysql://u@h/db", "schema": "s\"1", "tables": ["a*"], "exclude": [], "mode": "drop", "data": true,
      "indexes": "apply", "constraints": "apply", "script": null, "jobs": 2, "verify": null,
      "conventions": "django", "collation": "utf8mb4_unicode_ci", "index_names": "prefixed", "names": "source", "resume": false, "timeout": 30,
      "snapshot": "00000003-0000001B-1"})"));
  EXPECT_EQ(json["started"], "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(json["ended"], "2026-01-01T00:00:05.000Z");
  EXPECT_EQ(json["source_version"], "15.1");
  EXPECT_EQ(json["target_version"], "10.11.6-MariaDB");
  EXPECT_EQ(json["dialect"], "mariadb");
  EXPECT_EQ(json["table_collation"], "utf8mb4_unicode_ci");
  EXPECT_EQ(json["stopped"], true);
  EXPECT_EQ(json["exit_status"], 1);
  EXPECT_EQ(json["error"], nullptr);
  EXPECT_EQ(json["constraints"], "skipped");
  EXPECT_EQ(json["constraints_error"], nullptr);
  ASSERT_EQ(json["tables"].size(), 4u);
  // Also a whole-object comparison; the rate is 1000 rows written / 2.0 s = 500.
  EXPECT_EQ(json["tables"][0], nlohmann::json::parse(R"({"table": "orders", "target": "orders", "listed_rows": 1000,
      "rows_read": 1000, "rows_written": 1000, "seconds": 2.0, "rows_per_second": 500.0, "row_path": "load-data",
      "copy_seconds": 1.5, "index_seconds": 0.25, "status": "ok", "changes": []})"));
  EXPECT_EQ(json["tables"][1]["row_path"], nullptr);
  EXPECT_EQ(json["tables"][1]["status"], "failed");
  EXPECT_EQ(json["tables"][1]["error_number"], 1062);
  EXPECT_EQ(json["tables"][1]["error"], "Duplicate entry\n'x'");
  EXPECT_EQ(json["tables"][2]["status"], "stopped");
  EXPECT_EQ(json["tables"][3]["status"], "not started");
  // A table that did not fail has no error key at all, unlike the run's own error, which is null.
  // The lookup uses contains because operator[] on a const JSON object must not be given an absent
  // key.
  EXPECT_FALSE(json["tables"][3].contains("error"));
}

// Whatever a name or a server's message holds, the report is written and reads back as JSON: text
// that is not UTF-8 (a message in the server's own encoding) keeps its place as U+FFFD.
TEST(CliReport, AnyTextReadsBack) {
  // Each pair is the text put in and the text expected back. The nul case gives its length, 5,
  // because a string made from the literal alone would end at the nul. In the Latin-1 case each
  // lone \xe9 byte becomes one U+FFFD, three bytes in UTF-8, and the letters around it stay.
  const std::pair<std::string, std::string> cases[] = {
      {"q\"b\\", "q\"b\\"},
      {"a\tb\r\n", "a\tb\r\n"},
      {std::string("nul\0x", 5), std::string("nul\0x", 5)},
      {"\x1f\x7f", "\x1f\x7f"},
      {"ü😀", "ü😀"},
      {"Latin-1 \xe9t\xe9", "Latin-1 \xef\xbf\xbdt\xef\xbf\xbd"},
  };
  for (const auto& [text, read] : cases) {
    // The same text goes in as name, target and message, so one round covers several fields.
    TableResult r = result(text, text, 1, 0, 0, 0, TableStatus::Failed, 1, text);
    RunRecord run;
    run.error = text;
    const nlohmann::json json = nlohmann::json::parse(reportJson(Options{}, run, {r}));
    EXPECT_EQ(json["tables"][0]["table"], read);
    EXPECT_EQ(json["tables"][0]["error"], read);
    EXPECT_EQ(json["error"], read);
  }
}

// Unsettled means failed, stopped, not started, or compared and found different. An ok table that
// was not compared counts as settled, and the order of the results is kept.
TEST(CliReport, AQuietRunNamesOnlyTheTablesThatDidNotSettle) {
  std::vector<TableResult> results = sampleResults();
  TableResult differs = results[0], equal = results[0], notCompared = results[0];
  differs.table = "differs";
  differs.verification = TableVerification{};
  differs.verification->equal = false;
  equal.table = "equal";
  equal.verification = TableVerification{};
  equal.verification->equal = true;
  results.insert(results.end(), {differs, equal, notCompared});
  std::vector<std::string> named;
  for (const TableResult& r : unsettled(results)) named.push_back(r.table);
  EXPECT_EQ(named, (std::vector<std::string>{"Straße", "big", "zz", "differs"}));
}

// The folder is not made here: each test makes it when it needs it, since one begins by showing
// what happens without it.
class ReportFile : public ::testing::Test {
 protected:
  // rmdir removes an empty folder only, so a test that leaves other files there has to clear the
  // folder itself.
  void TearDown() override {
    std::remove(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  // Files in the folder besides the report itself: a temporary file left behind.
  size_t strays() const {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) n += entry.path() != path_;
    return n;
  }
  // Has to be declared before path_, which is built from it: members are initialised in order of
  // declaration.
  const std::string dir_ = ::testing::TempDir() + "qb_report_" + std::to_string(::getpid());
  const std::string path_ = dir_ + "/run.json";
};

TEST_F(ReportFile, TheEarlierFileStaysUntilTheNewOneIsWhole) {
  ::mkdir(dir_.c_str(), 0700);
  // The temporary stream closes at the end of the statement, so the text is in the file before its
  // mode is changed.
  std::ofstream(path_) << "earlier";
  ::chmod(path_.c_str(), 0640);
  {
    // The inner block ends without a call to replace, so the destructor runs as it would for a run
    // that gave up.
    ReplacingFile file(path_, "--report");
    EXPECT_EQ(qb::test::readFile(path_), "earlier");  // made, not yet written
  }
  EXPECT_EQ(qb::test::readFile(path_), "earlier");  // given up: the earlier file as it was
  EXPECT_EQ(strays(), 0u);
  {
    ReplacingFile file(path_, "--report");
    // An empty string means success; a failure comes back as text.
    EXPECT_EQ(file.replace("{}\n"), "");
  }
  EXPECT_EQ(qb::test::readFile(path_), "{}\n");
  EXPECT_EQ(strays(), 0u);
  struct stat st {};
  ::stat(path_.c_str(), &st);
  // The mask drops the file type bits. The earlier file's 0640 must carry over to the new
  // contents.
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";
}

// An early failure is thrown by the constructor as a usage error; a late one is returned by
// replace as text, when the work is already done.
TEST_F(ReportFile, AFolderThatCannotTakeItFailsFirstOrLate) {
  // No folder: refused before any work.
  try {
    ReplacingFile file(path_, "--report");
    ADD_FAILURE() << "made in a missing folder";
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find("--report: cannot write " + path_), std::string::npos) << e.what();
  }
  ::mkdir(dir_.c_str(), 0700);
  EXPECT_THROW(ReplacingFile(dir_, "--report"), UsageError) << "a folder in the report's place";
  // The folder goes while the run works: the rename fails and says so.
  ReplacingFile file(path_, "--report");
  std::filesystem::remove_all(dir_);
  const std::string error = file.replace("{}\n");
  EXPECT_NE(error.find("--report: cannot write " + path_), std::string::npos) << error;
}

// A symbolic link planted where a file is to be written would send the text to its target: refused,
// the target left as it was, by the file class and by the program for each file it writes.
TEST_F(ReportFile, ASymbolicLinkInItsPlaceIsRefusedAndItsTargetKept) {
  ::mkdir(dir_.c_str(), 0700);
  const std::string victim = dir_ + "/victim", folder = dir_ + "/folder";
  ::mkdir(folder.c_str(), 0700);
  // The link points in turn to a file, to a folder and to nothing; the last matters because
  // opening a dangling link for writing would create its target.
  for (const std::string& target : {victim, folder, dir_ + "/missing"}) {
    SCOPED_TRACE(target);
    std::ofstream(victim, std::ios::trunc) << "keep";
    // Removes the link of the round before, not what it points to; symlink fails if the path is
    // taken.
    std::remove(path_.c_str());
    ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
    try {
      ReplacingFile file(path_, "--script");
      ADD_FAILURE() << "a symbolic link was taken";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), "--script: " + path_ + " is a symbolic link; give the path of the file itself");
    }
    for (const char* option : {"--script", "--report"}) {
      const qb::test::CliOutcome run =
          qb::test::runCli({"--from", "postgresql://127.0.0.1:1/db", "--to", "mysql://127.0.0.1:1/db", option, path_});
      EXPECT_EQ(run.status, 2) << option;
      // The message is checked as well as the status, because a failed connection also ends with
      // status 2.
      EXPECT_NE(run.err.find(std::string(option) + ": " + path_ + " is a symbolic link"), std::string::npos) << run.err;
    }
    EXPECT_EQ(qb::test::readFile(victim), "keep");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
  }
  // The victim and the folder are still inside, so the fixture's rmdir could not remove this.
  std::filesystem::remove_all(dir_);
}

// Names and messages come from the source and the servers: a control character in one is shown as
// an escape, never sent to the terminal, in the summary, the failures and the log lines.
TEST(CliSummary, ControlCharactersInNamesAndMessagesAreShownEscaped) {
  // The literal is split before "2J" because a hex escape takes as many digits as follow, and
  // would swallow the 2. The bytes \xc2\x9b are U+009B, a control character that terminals may
  // read as the start of a sequence.
  TableResult odd{"t\x1b]0;owned\x07\xc2\x9b" "2J", "t", 1, 1, 0, 0, TableStatus::Failed, 1146, "no\x1b[2J table\r\n`t`", {}, {}, 0, {}, 0, 0};
  const std::string summary = summaryTable({odd}, 1);
  EXPECT_NE(summary.find("t\\x1b]0;owned\\x07\\u009b2J "), std::string::npos) << summary;
  // The carriage return turns into a space, while the newline survives as a line break with the
  // failure list's indentation.
  EXPECT_NE(summary.find("Error 1146 no\\x1b[2J table \n    `t`"), std::string::npos) << summary;
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  {
    // False asks for plain log lines instead of live ones. The block destroys the board while its
    // stream is still open.
    ProgressBoard board(out, false, 1);
    board.started(0, odd.table, 1);
    board.ended(0, odd);
  }
  // The buffer and size from open_memstream are valid only after a flush or close, and the buffer
  // is then the caller's to free.
  std::fclose(out);
  const std::string log = summary + std::string(buffer, size);
  std::free(buffer);
  // The cast matters where char is signed: bytes of UTF-8 letters would be negative and fail the
  // comparison.
  for (char c : log) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
  // Both bytes of U+009B pass the loop above, so it needs a check of its own.
  EXPECT_EQ(log.find("\xc2\x9b"), std::string::npos) << log;
}

TEST(CliProgress, ClockTextAndLogLines) {
  EXPECT_EQ(clockText(0), "0:00");
  // Fractions are dropped: 65.4 s is 1 minute and 5 seconds. Hours appear once needed, as in 3723
  // = 3600 + 2 * 60 + 3, and a negative time shows as zero.
  EXPECT_EQ(clockText(65.4), "1:05");
  EXPECT_EQ(clockText(3723), "1:02:03");
  EXPECT_EQ(clockText(-3), "0:00");

  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  {
    ProgressBoard board(out, false, 2);
    board.started(0, "orders", 10);
    board.rows(0, 5);
    board.ended(0, sampleResults()[1]);
  }
  std::fclose(out);
  const std::string log(buffer, size);
  std::free(buffer);
  // Two lines, no terminal controls, the failure on one line.
  EXPECT_NE(log.find(" start orders\n"), std::string::npos) << log;
  // The line counts rows written, 0, not the 3 read, and gives the error's number without its
  // two-line text. The name comes from the result, not from the earlier start call.
  EXPECT_NE(log.find(" end Straße: failed, 0 rows in 0.25 s (Error 1062)\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  // One line for the start and one for the end; the row count in between added none.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

TEST(CliProgress, LiveLinesFitTheTerminal) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  {
    // Live lines for a run of three tables on a terminal 24 columns wide.
    ProgressBoard board(out, true, 3, 24);
    board.started(0, "a_table_whose_name_is_longer_than_the_terminal_üüü", 1000);
    board.started(1, "short", 10);
    board.rows(1, 5);
  }
  std::fclose(out);
  std::string screen(buffer, size);
  std::free(buffer);
  // Terminal controls out, then every line within 23 code points so none wraps.
  for (size_t esc; (esc = screen.find('\x1b')) != std::string::npos;)
    screen.erase(esc, screen.find_first_of("AJ", esc) - esc + 1);
  std::erase(screen, '\r');
  size_t start = 0, lines = 0;
  for (size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    const std::string line = screen.substr(start, end - start);
    // Counts the bytes that are not UTF-8 continuation bytes, so each ü counts once.
    const size_t width = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
    EXPECT_LE(width, 23u) << line;
  }
  // Two tables under way and the total make three lines at the least.
  EXPECT_GE(lines, 3u);
  EXPECT_NE(screen.find("  a_table_whose_name_is"), std::string::npos) << screen;
  EXPECT_NE(screen.find("total: 0 of 3 tables"), std::string::npos) << screen;
}

// The total line counts a table's bytes done by its rows read: half of one of two equal tables is
// a quarter of the run, with time left.
TEST(CliProgress, TheTotalSaysTheRunsShareAndTimeLeft) {
  EXPECT_EQ(sizeText(512), "512 B");
  // Units step by 1024: 3 MB and 400 kB is 3.39, shown as 3.4. Round large sizes such as 120 GB
  // show no decimal.
  EXPECT_EQ(sizeText(3 * 1024 * 1024 + 400 * 1024), "3.4 MB");
  EXPECT_EQ(sizeText(int64_t{120} << 30), "120 GB");
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  {
    ProgressBoard board(out, true, 2, 200);
    // The run is 2000 rows and 2 MB; the one table started below is half of both.
    board.estimate(2000, int64_t{2} << 20);
    board.started(0, "a", 1000, int64_t{1} << 20);
    // Gives the run some elapsed time, which an estimate of the time left has to rest on.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    board.rows(0, 500);
    board.phase(0, "copy");
  }
  std::fclose(out);
  const std::string screen(buffer, size);
  std::free(buffer);
  // The live lines are redrawn, so the last total is the one to read. The table has 500 of its
  // 1000 rows, so half of its 1 MB counts as done: 512 kB of 2.0 MB.
  const size_t total = screen.rfind("total: 0 of 2 tables, 500 of 2000 rows, 512 kB of 2.0 MB, ");
  ASSERT_NE(total, std::string::npos) << screen;
  // Three quarters to go: some time left, then the rate and the time so far.
  const std::string line = screen.substr(total, screen.find('\n', total) - total);
  EXPECT_NE(line.find(" left, "), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(" elapsed")) << line;
}

// A verbose run's statement line: one line, its time, and no row sent as text.
TEST(CliProgress, StatementLinesAreOneLineWithoutRows) {
  // Line breaks between statements become one space and the last one is dropped; 0.0123 s is shown
  // to the millisecond.
  EXPECT_EQ(statementLine("SET a = 0;\r\nDROP TABLE `t`;\r\n", 0.0123, true), "sql 0.012 s: SET a = 0; DROP TABLE `t`;");
  // The text ends at VALUES, so row contents such as 'secret' stay out of the log.
  EXPECT_EQ(statementLine("INSERT INTO `t` (`a`) VALUES ('secret'),('x')", 1.5, false),
            "sql 1.500 s (failed): INSERT INTO `t` (`a`) VALUES");
}

// Each live line names its table's step; past the copy its rows stand and no time left is guessed.
// A stop says at once which tables it rolls back, above the live lines.
TEST(CliProgress, LiveLinesNameTheStepAndAStopSaysWhatItDoes) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  {
    ProgressBoard board(out, true, 2, 200);
    board.started(0, "orders", 1000);
    board.rows(0, 400);
    board.started(1, "items", 10);
    board.rows(1, 10);
    board.phase(1, "indexes");
    board.stopping();
  }
  std::fclose(out);
  const std::string screen(buffer, size);
  std::free(buffer);
  // No phase was reported for this table: a started table counts as copying.
  EXPECT_NE(screen.find("  orders  copy  400 rows  "), std::string::npos) << screen;
  // The newline right after the rows shows that neither a rate nor a time left follows.
  EXPECT_NE(screen.find("  items  indexes  10 rows\n"), std::string::npos) << screen;
  // Names the two tables started and not yet ended, in the order they started.
  EXPECT_NE(screen.find("stopping: rolling back `orders`, `items` ... Ctrl-C again to quit now\n"), std::string::npos)
      << screen;
}

class PasswordFile : public ::testing::Test {
 protected:
  // The mode is set with chmod after writing because the umask would alter a mode given at
  // creation. After a mode without owner write, such as 0400, an ordinary user could not write the
  // file again.
  void write(const std::string& text, mode_t mode) {
    std::ofstream(path_, std::ios::trunc) << text;
    ::chmod(path_.c_str(), mode);
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_ = ::testing::TempDir() + "qb_pw_" + std::to_string(::getpid());
};

TEST_F(PasswordFile, ReadsTheFirstLineOfAnOwnerOnlyFile) {
  // Only the line's end is stripped, with or without a carriage return, and the space within the
  // password stays. An empty file gives an empty password, not an error.
  const std::pair<std::string, std::string> cases[] = {
      {"s3cret\n", "s3cret"}, {"s3cret", "s3cret"}, {"two words\r\nsecond line\n", "two words"}, {"", ""}};
  for (const auto& [text, password] : cases) {
    write(text, 0600);
    EXPECT_EQ(readPasswordFile(path_), password);
  }
  // Read-only for the owner is accepted too: what counts is that group and others have no access.
  write("x\n", 0400);
  EXPECT_EQ(readPasswordFile(path_), "x");
}

TEST_F(PasswordFile, RefusesFilesOthersCanReach) {
  // Read or write access for the group or for others is enough to refuse, even write alone, as in
  // 0620.
  for (mode_t mode : {0640, 0604, 0660, 0666, 0620}) {
    write("s3cret\n", mode);
    try {
      readPasswordFile(path_);
      ADD_FAILURE() << std::oct << mode << " accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find("chmod 600"), std::string::npos) << e.what();
      // The refusal must not quote the file's contents.
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
    }
  }
  // A missing file and a folder are reported as usage errors too, not taken as an empty password.
  EXPECT_THROW(readPasswordFile(path_ + "_missing"), UsageError);
  EXPECT_THROW(readPasswordFile(::testing::TempDir()), UsageError);
}

}  // namespace
}  // namespace qb::cli
