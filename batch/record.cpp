#include "batch/record.h"

#include <ctime>

#include "batch/text.h"

namespace m1v::batch {

const char* const LEADING_COLUMNS[7] = {"path", "size", "mtime", "status", "kind", "reason", "message"};
const char* const TRAILING_COLUMN = "seconds";

const char* statusName(FileStatus status) {
  switch (status) {
    case FileStatus::Clean: return "clean";
    case FileStatus::Damaged: return "damaged";
    case FileStatus::Unusable: return "unusable";
  }
  return "unusable";
}

bool parseStatus(const std::string& name, FileStatus& status) {
  for (const FileStatus s : {FileStatus::Clean, FileStatus::Damaged, FileStatus::Unusable}) {
    if (name == statusName(s)) {
      status = s;
      return true;
    }
  }
  return false;
}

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
    if (text != "null" || format == Format::Ndjson) out += text;
  } else {
    const std::string& bytes = std::get<std::string>(value);
    if (format == Format::Ndjson)
      appendJsonString(out, bytes);
    else
      appendCsvField(out, bytes);
  }
}

Value textOrNull(const std::string& text) { return text.empty() ? Value{} : Value{text}; }

}  // namespace

std::string formatRecord(const Record& record, const std::vector<std::string>& columns, Format format) {
  std::vector<Value> values = {
      Value{record.path},
      record.size < 0 ? Value{} : Value{record.size},
      textOrNull(record.mtime),
      Value{std::string(statusName(record.status))},
      textOrNull(record.kind),
      textOrNull(record.reason),
      textOrNull(record.message),
  };
  std::vector<const char*> names(std::begin(LEADING_COLUMNS), std::end(LEADING_COLUMNS));
  for (size_t i = 0; i < columns.size(); ++i) {
    names.push_back(columns[i].c_str());
    values.push_back(i < record.values.size() ? record.values[i] : Value{});
  }
  names.push_back(TRAILING_COLUMN);
  values.push_back(Value{record.seconds});

  std::string out;
  out.reserve(512);
  if (format == Format::Ndjson) out += '{';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    if (format == Format::Ndjson) {
      appendJsonString(out, names[i]);
      out += ':';
    }
    appendValue(out, values[i], format);
  }
  if (format == Format::Ndjson) out += '}';
  out += '\n';
  return out;
}

std::string csvHeader(const std::vector<std::string>& columns) {
  std::string out;
  for (const char* name : LEADING_COLUMNS) {
    appendCsvField(out, name);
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
