/*
 * Turns a Record into one line of text, NDJSON or CSV, and builds the CSV header to match. Both
 * walk the columns in the same order: the leading ones, the analysis's own, then the trailing one.
 * The escaping and number forms come from batch/text.h; what is decided here is how an absent
 * value looks, null in NDJSON and an empty field in CSV.
 */
#include "batch/record.h"

#include <ctime>

#include "batch/text.h"

namespace m1v::batch {

// formatRecord picks these by index, so their order is tied to the putText calls there as well as
// to the header row.
const char* const LEADING_COLUMNS[7] = {"path", "size", "mtime", "status", "kind", "reason", "message"};
const char* const TRAILING_COLUMN = "seconds";

const char* statusName(FileStatus status) {
  switch (status) {
    case FileStatus::Clean: return "clean";
    case FileStatus::Damaged: return "damaged";
    case FileStatus::Unusable: return "unusable";
    case FileStatus::Nonconforming: return "nonconforming";
  }
  // Reached only by a value outside the enumeration.
  return "unusable";
}

// Compares with statusName's own words, so the two cannot drift apart, but a new status has to be
// added to this list to be readable. An unknown name leaves status untouched.
bool parseStatus(const std::string& name, FileStatus& status) {
  for (const FileStatus s :
       {FileStatus::Clean, FileStatus::Damaged, FileStatus::Unusable, FileStatus::Nonconforming}) {
    if (name == statusName(s)) {
      status = s;
      return true;
    }
  }
  return false;
}

// Always UTC with nine decimals, so equal times give equal text: 1714564800 seconds and 5
// nanoseconds give "2024-05-01T12:00:00.000000005Z". A time that gmtime_r cannot convert gives an
// empty string, which the record writes as unknown.
std::string formatTime(int64_t seconds, long nanoseconds) {
  const std::time_t t = std::time_t(seconds);
  std::tm utc{};
  if (gmtime_r(&t, &utc) == nullptr) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, nanoseconds);
  return text;
}

namespace {

void appendValue(std::string& out, const Value& value, Format format) {
  if (std::holds_alternative<std::monostate>(value)) {
    if (format == Format::Ndjson) out += "null";
  } else if (const bool* flag = std::get_if<bool>(&value)) {
    out += *flag ? "true" : "false";
  } else if (const int64_t* number = std::get_if<int64_t>(&value)) {
    appendInteger(out, *number);
  } else if (const double* real = std::get_if<double>(&value)) {
    std::string text;
    appendDouble(text, *real);
    // appendDouble writes NaN and infinities as "null", which a CSV row shows as an empty field
    // instead.
    if (text != "null" || format == Format::Ndjson) out += text;
  } else {
    const std::string& bytes = std::get<std::string>(value);
    if (format == Format::Ndjson)
      appendJsonString(out, bytes);
    else
      appendCsvField(out, bytes);
  }
}

}  // namespace

std::string formatRecord(const Record& record, const std::vector<std::string>& columns, Format format) {
  std::string out;
  out.reserve(512);
  bool first = true;
  // Starts a field: the comma between fields, then the key in NDJSON. It has to be called for CSV
  // too, even for an absent value, or the row would lose a column.
  const auto name = [&](const char* field) {
    if (!first) out += ',';
    first = false;
    if (format == Format::Ndjson) {
      appendJsonString(out, field);
      out += ':';
    }
  };
  const auto null = [&] {
    if (format == Format::Ndjson) out += "null";
  };
  const auto putText = [&](const char* field, const std::string& text) {
    name(field);
    // Empty text stands for unknown here and becomes null; an empty string among the analysis's
    // values is still written as a string.
    if (text.empty())
      null();
    else if (format == Format::Ndjson)
      appendJsonString(out, text);
    else
      appendCsvField(out, text);
  };
  if (format == Format::Ndjson) out += '{';
  putText(LEADING_COLUMNS[0], record.path);
  name(LEADING_COLUMNS[1]);
  if (record.size >= 0)
    appendInteger(out, record.size);
  else
    null();
  putText(LEADING_COLUMNS[2], record.mtime);
  putText(LEADING_COLUMNS[3], statusName(record.status));
  putText(LEADING_COLUMNS[4], record.kind);
  putText(LEADING_COLUMNS[5], record.reason);
  putText(LEADING_COLUMNS[6], record.message);
  // The columns set the number of fields: missing values are filled with null, and surplus ones
  // are dropped.
  for (size_t i = 0; i < columns.size(); ++i) {
    name(columns[i].c_str());
    if (i < record.values.size())
      appendValue(out, record.values[i], format);
    else
      null();
  }
  name(TRAILING_COLUMN);
  appendDouble(out, record.seconds);
  if (format == Format::Ndjson) out += '}';
  out += '\n';
  return out;
}

std::string csvHeader(const std::vector<std::string>& columns) {
  std::string out;
  for (const char* name : LEADING_COLUMNS) {
    appendCsvField(out, name);
    // The comma can follow each name because the trailing column closes the row.
    out += ',';
  }
  for (const std::string& name : columns) {
    appendCsvField(out, name);
    out += ',';
  }
  out += TRAILING_COLUMN;
  out += '\n';
  return out;
}

}  // namespace m1v::batch
