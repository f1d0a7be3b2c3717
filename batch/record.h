// One catalogue record per file: who the file is (path, size, modification time), its status,
// what kind of file it is or why it cannot be analyzed, the analysis's own fields, and the time
// the analysis took. The same record is one NDJSON line or one CSV row.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace m1v::batch {

// The file's status, in the words of the exit statuses.
enum class FileStatus : uint8_t {
  Clean,          // analyzed, no error found
  Damaged,        // analyzed, errors found (the record is complete)
  Unusable,       // could not be analyzed: not MPEG-1 video, unreadable, not a file, timed out
  Nonconforming,  // analyzed without errors, but the conformance checks found one
};

const char* statusName(FileStatus status);  // "clean", "damaged", "unusable", "nonconforming"
bool parseStatus(const std::string& name, FileStatus& status);

// A field's value: absent (null), a flag, a whole number, a real number, or text (bytes).
using Value = std::variant<std::monostate, bool, int64_t, double, std::string>;

enum class Format : uint8_t { Ndjson, Csv };

struct Record {
  std::string path;   // as the walk reached it (bytes)
  int64_t size = -1;  // -1: unknown
  std::string mtime;  // "2024-05-01T12:00:00.123456789Z", empty: unknown
  FileStatus status = FileStatus::Unusable;
  std::string kind;           // what the file holds; empty when it is not MPEG-1 video
  std::string reason;         // why it could not be analyzed, as a short code; empty otherwise
  std::string message;        // the reason, or what was found, in words
  std::vector<Value> values;  // one per column of the analysis
  double seconds = 0;         // the analysis's wall-clock time
};

// The fields every record has before the analysis's columns, and the one after them.
extern const char* const LEADING_COLUMNS[7];  // path size mtime status kind reason message
extern const char* const TRAILING_COLUMN;     // seconds

// One NDJSON line or one CSV row, with its line feed; columns names the record's values.
std::string formatRecord(const Record& record, const std::vector<std::string>& columns, Format format);
// The CSV header row, with its line feed.
std::string csvHeader(const std::vector<std::string>& columns);

// The modification time of a stat result in the records' form.
std::string formatTime(int64_t seconds, long nanoseconds);

}  // namespace m1v::batch
