// An existing catalogue, read back for --resume: which files already have a record (by path,
// size and modification time) and with what status, and where its last complete record ends.
// It is read in pieces, so a catalogue of millions of records needs memory for their keys only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "batch/record.h"

namespace m1v::batch {

// A file's identity in the catalogue.
std::string recordKey(std::string_view path, int64_t size, std::string_view mtime);

struct Catalogue {
  std::unordered_map<std::string, FileStatus> records;  // by recordKey
  int64_t completeBytes = 0;  // the catalogue up to the end of its last complete line
  int64_t ignored = 0;        // complete lines that are not records (left as they are)
  bool hasHeader = false;     // CSV: the header row is there
};

class CatalogueReader {
 public:
  explicit CatalogueReader(Format format) : format_(format) {}
  // The next bytes of the catalogue.
  void feed(std::string_view bytes);
  // The end of the catalogue. A trailing line without its line feed (a write cut short) is not
  // part of it: completeBytes stops before it. false with a message when the file is a
  // catalogue of the other format, or a CSV file without the columns a record needs.
  bool finish(Catalogue& catalogue, std::string& error);

 private:
  void line(std::string_view text);
  Format format_;
  Catalogue catalogue_;
  std::string pending_;  // the bytes after the last complete line
  bool quoted_ = false;  // CSV: the pending bytes end inside a quoted field
  int64_t offset_ = 0;   // of the first pending byte
  std::string error_;
  std::vector<int> columns_;  // CSV: where path, size, mtime and status are
};

// One NDJSON line's path, size, mtime and status; false when the line is not such a record.
bool parseNdjsonRecord(std::string_view line, std::string& path, int64_t& size, std::string& mtime,
                       FileStatus& status);

// The fields of one CSV record (without its line feed); false when its quoting is broken.
bool splitCsvRecord(std::string_view record, std::vector<std::string>& fields);

}  // namespace m1v::batch
