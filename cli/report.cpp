#include "cli/report.h"

#include "cli/usage_error.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace qb::cli {

namespace {

constexpr const char* kStatusNames[] = {"not started", "ok", "failed", "stopped"};

// Terminal columns a UTF-8 text takes, one per code point.
size_t width(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string statusText(const TableResult& r) {
  if (r.status != TableStatus::Failed) return statusName(r.status);
  std::string text = "failed: Error " + std::to_string(r.errorNumber) + " " + r.errorText;
  // One line per table whatever the server's message holds.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

void pad(std::string& out, const std::string& text, size_t to, bool right) {
  const size_t w = width(text);
  const std::string fill(to > w ? to - w : 0, ' ');
  out += right ? fill + text : text + fill;
}

std::string jsonNumber(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return buf;
}

std::string jsonStrings(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + jsonString(items[i]);
  return out + "]";
}

}  // namespace

const char* statusName(TableStatus status) { return kStatusNames[static_cast<int>(status)]; }

double rowsPerSecond(const TableResult& r) { return r.seconds > 0 ? static_cast<double>(r.rowsWritten) / r.seconds : 0; }

namespace {

// Columns aligned, numbers to the right, the last column unpadded.
std::string alignedTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const std::string& h : header) widths.push_back(width(h));
  for (const auto& row : rows)
    for (size_t i = 0; i + 1 < row.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) out += "  ";
      if (i + 1 == cells.size())
        out += cells[i];  // the last column is unpadded
      else
        pad(out, cells[i], widths[i], i > 0);
    }
    return out + "\n";
  };
  std::string out = line(header);
  std::vector<std::string> rule;
  for (size_t i = 0; i < header.size(); ++i)
    rule.push_back(std::string(i + 1 == header.size() ? width(header[i]) : widths[i], '-'));
  out += line(rule);
  for (const auto& row : rows) out += line(row);
  return out;
}

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

const char* verdictName(const TableVerification& v) {
  if (v.error) return "failed";
  return v.equal ? "equal" : "differs";
}

std::string jsonVerification(const std::optional<TableVerification>& v) {
  if (!v) return "null";
  std::string out = "{\"result\": " + jsonString(verdictName(*v)) + ", \"text\": " + jsonString(verificationText(*v));
  if (!v->error) {
    out += ", \"source_rows\": " + std::to_string(v->sourceRows) + ", \"target_rows\": " + std::to_string(v->targetRows);
    if (v->difference)
      out += ", \"column\": " + jsonString(v->difference->column) +
             ", \"source_nulls\": " + std::to_string(v->difference->sourceNulls) +
             ", \"target_nulls\": " + std::to_string(v->difference->targetNulls);
    out += ", \"counted_only\": " + jsonStrings(v->countedOnly);
  }
  return out + "}";
}

}  // namespace

std::string summaryTable(const std::vector<TableResult>& results) {
  const std::vector<std::string> header = {"table", "rows read", "rows written", "seconds", "rows/s", "status"};
  std::vector<std::vector<std::string>> rows;
  for (const TableResult& r : results)
    rows.push_back({r.table, std::to_string(r.rowsRead), std::to_string(r.rowsWritten), fixed(r.seconds, 2),
                    fixed(rowsPerSecond(r), 0), statusText(r)});
  return alignedTable(header, rows);
}

std::string verificationTable(const std::vector<TableResult>& results) {
  const std::vector<std::string> header = {"table", "source rows", "destination rows", "verification"};
  std::vector<std::vector<std::string>> rows;
  for (const TableResult& r : results) {
    if (!r.verification) {
      rows.push_back({r.table, "", "", "not compared"});
      continue;
    }
    const TableVerification& v = *r.verification;
    std::string text = oneLine(verificationText(v));
    if (!v.error && !v.countedOnly.empty()) {
      text += " (counted only:";
      for (const std::string& c : v.countedOnly) text += " " + c;
      text += ")";
    }
    rows.push_back({r.table, v.error ? "" : std::to_string(v.sourceRows), v.error ? "" : std::to_string(v.targetRows),
                    text});
  }
  return alignedTable(header, rows);
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string settingsJson(const Options& o) {
  std::string out = "{\n";
  out += "    \"from\": " + jsonString(o.from) + ",\n";
  out += "    \"to\": " + jsonString(o.to) + ",\n";
  out += "    \"schema\": " + (o.schema ? jsonString(*o.schema) : std::string("null")) + ",\n";
  out += "    \"tables\": " + jsonStrings(o.tables) + ",\n";
  out += "    \"exclude\": " + jsonStrings(o.exclude) + ",\n";
  out += "    \"mode\": " + jsonString(modeName(o.mode)) + ",\n";
  out += std::string("    \"data\": ") + (o.data ? "true" : "false") + ",\n";
  out += "    \"indexes\": " + jsonString(dispositionName(o.indexes)) + ",\n";
  out += "    \"constraints\": " + jsonString(dispositionName(o.constraints)) + ",\n";
  out += "    \"script\": " + (o.script.empty() ? std::string("null") : jsonString(o.script)) + ",\n";
  out += "    \"jobs\": " + std::to_string(o.jobs) + ",\n";
  out += std::string("    \"verify\": ") + (o.verifyOnly ? "\"only\"" : o.verify ? "\"after copy\"" : "null") + "\n";
  return out + "  }";
}

std::string reportJson(const Options& o, const RunRecord& run, const std::vector<TableResult>& results) {
  std::string out = "{\n";
  out += "  \"settings\": " + settingsJson(o) + ",\n";
  out += "  \"started\": " + jsonString(run.started) + ",\n";
  out += "  \"ended\": " + jsonString(run.ended) + ",\n";
  out += "  \"source_version\": " + jsonString(run.sourceVersion) + ",\n";
  out += "  \"target_version\": " + jsonString(run.targetVersion) + ",\n";
  out += "  \"dialect\": " + jsonString(run.dialect) + ",\n";
  out += std::string("  \"stopped\": ") + (run.stopped ? "true" : "false") + ",\n";
  out += "  \"exit_status\": " + std::to_string(run.exitStatus) + ",\n";
  out += "  \"constraints\": " + jsonString(run.constraints) + ",\n";
  out += "  \"constraints_error\": " +
         (run.constraintsError.empty() ? std::string("null") : jsonString(run.constraintsError)) + ",\n";
  out += "  \"tables\": [";
  for (size_t i = 0; i < results.size(); ++i) {
    const TableResult& r = results[i];
    out += i ? ",\n" : "\n";
    out += "    {\"table\": " + jsonString(r.table) + ", \"target\": " + jsonString(r.target) +
           ", \"listed_rows\": " + std::to_string(r.listedRows) + ", \"rows_read\": " + std::to_string(r.rowsRead) +
           ", \"rows_written\": " + std::to_string(r.rowsWritten) + ", \"seconds\": " + jsonNumber(r.seconds) +
           ", \"rows_per_second\": " + jsonNumber(rowsPerSecond(r)) + ", \"status\": " +
           jsonString(statusName(r.status));
    if (r.status == TableStatus::Failed)
      out += ", \"error_number\": " + std::to_string(r.errorNumber) + ", \"error\": " + jsonString(r.errorText);
    if (o.verify || o.verifyOnly) out += ", \"verification\": " + jsonVerification(r.verification);
    out += "}";
  }
  out += results.empty() ? "]\n" : "\n  ]\n";
  return out + "}\n";
}

std::string utcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

namespace {

std::optional<std::ofstream> openReport(const Options& options) {
  if (options.report.empty()) return std::nullopt;
  std::optional<std::ofstream> report(std::in_place, options.report, std::ios::binary | std::ios::trunc);
  if (!*report) throw UsageError("--report: cannot write " + options.report);
  return report;
}

int finishReport(std::optional<std::ofstream>& report, const Options& options, const std::string& json, int status) {
  if (!report) return status;
  *report << json;
  report->flush();
  if (*report) return status;
  std::fprintf(stderr, "quillbridge-cli: --report: cannot write %s\n", options.report.c_str());
  return 2;
}

}  // namespace

int reportedRun(const Options& options, RunRecord& record, const std::function<int()>& body,
                const std::function<std::string()>& finish) {
  record.started = utcNow();
  std::optional<std::ofstream> report;
  int status = 2;
  try {
    report = openReport(options);
    status = body();
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quillbridge-cli: %s\n", e.what());
    status = 2;
  }
  record.ended = utcNow();
  record.exitStatus = status;
  return finishReport(report, options, finish(), status);
}

}  // namespace qb::cli
