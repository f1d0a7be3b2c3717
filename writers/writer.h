// m1vinspect's output forms: text (for people), CSV (one table), JSON (one document) and
// NDJSON (one object per line). A writer is the collector's record sink; what a form writes
// after the streamed part (the GOP and error lists of a JSON document, the tables that follow a
// text picture table) is spooled to temporary files, so memory stays flat.
#pragma once
#include <cstdio>
#include <string>

#include "inspect/collector.h"
#include "inspect/records.h"

namespace m1v::inspect {

enum class Format : uint8_t { Text, Csv, Json, Ndjson };
enum class Table : uint8_t { Pictures, Gops, Macroblocks };

// The version of writers/m1vinspect.schema.json that the JSON and NDJSON output follow.
constexpr int SCHEMA_VERSION = 1;

struct WriterSettings {
  Format format = Format::Text;
  bool pictures = false;          // per-picture records (text, json, ndjson)
  bool macroblocks = false;       // macroblock records (ndjson)
  Table table = Table::Pictures;  // the one table of csv
  bool headersOnly = false;
  bool buffer = false;                   // picture records carry the buffer verifier's fields (--check)
  std::string input;                     // the input's name as shown
  std::string container = "elementary";  // containerKindName() of the input
  int videoStream = -1;                  // the container's video stream id, -1: none
  const char* version = "";
  std::FILE* out = nullptr;
};

struct Writer;

// nullptr: no temporary file could be made for a spool.
Writer* createWriter(const WriterSettings& settings);
RecordSink writerSink(Writer* writer);
// Writes what was spooled, the summary and the --check section (a record that came through the
// sink); false when the output could not be written.
bool finishWriter(Writer* writer, const Summary& summary);
// A write has failed already (a closed pipe, a full disk).
bool writerFailed(const Writer* writer);
int writerError(const Writer* writer);  // errno of the failed write
void destroyWriter(Writer* writer);

}  // namespace m1v::inspect
