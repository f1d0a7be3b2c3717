// The collector: a plain client of the decoder's events (or of the start-code scan's, which
// gives the same events without decoding) that turns them into m1vinspect's records and hands
// each to a sink as soon as it is final, keeping only what the summary needs.
//
// It is a pure function of the event sequence and the end of the run: it reads nothing of the
// decoder but what the events carry, so events replayed in the same order give the same records.
//
// Order of the records: a picture's record waits until its display number is known (an I or P
// picture's when the next I or P picture arrives), so picture records come in coded order, each a
// few pictures late; a GOP's record follows its last picture's. Macroblock records of a picture
// come when the picture is decoded, before its picture record. Nothing is handed on before the
// first sequence header (up to a bound), so that an input that is not MPEG-1 video gives no
// records at all. With the buffer verifier's figures (m1vinspect --check), a picture's record
// and every record after it wait until the verifier has its figures (see record_queue.h).
#pragma once
#include <cstdint>
#include <vector>

#include "include/m1v/decoder.h"
#include "inspect/records.h"
#include "inspect/selection.h"

namespace m1v::inspect {

// The collector's records, X(name, record type), in the order a sink's callbacks are listed.
// buffer: the verifier's figures of each picture it gave figures for, selected or not (the
// HTML report's plot), just before the picture's own record; check: the --check section,
// once, after every other record.
#define M1V_INSPECT_RECORDS(X)    \
  X(sequence, SequenceRecord)     \
  X(gop, GopRecord)               \
  X(picture, PictureRecord)       \
  X(macroblock, MacroblockRecord) \
  X(error, ErrorRecord)           \
  X(buffer, PictureBuffer)        \
  X(check, CheckRecord)

struct RecordSink {
  void* user = nullptr;
#define M1V_RECORD_CALLBACK(name, Record) void (*name)(void* user, const Record& record) = nullptr;
  M1V_INSPECT_RECORDS(M1V_RECORD_CALLBACK)
#undef M1V_RECORD_CALLBACK
};

enum class Figures : uint8_t {
  Known,   // given
  None,    // there are none and will be none
  NotYet,  // they depend on data still to come
};

// The buffer verifier as the collector asks it (m1vinspect --check). It observes the same
// events, each before the collector does.
struct FigureSource {
  void* user = nullptr;
  // The figures of picture `coded`, asked in coded order as its record is finished. While they
  // are NotYet the record, and every record after it, waits (within a bound).
  Figures (*picture)(void* user, int64_t coded, PictureBuffer& figures) = nullptr;
  // The end of a run that found MPEG-1 video: its last pictures' figures, and its section.
  void (*finish)(void* user, int64_t totalBytes, CheckRecord& section) = nullptr;
};

struct CollectorSettings {
  bool headersOnly = false;  // the events come from the start-code scan: no decoding facts
  bool md5 = false;          // digests of each picture (and macroblock) and of the whole sequence
  bool macroblocks = false;  // macroblock records for the selected pictures
  Selection selection;       // the pictures whose picture and macroblock records are handed on
  FigureSource figures;      // --check: each picture record with its buffer figures
};

struct Collector;

Collector* createCollector(const CollectorSettings& settings, const RecordSink& sink);
void destroyCollector(Collector* collector);

// The callbacks to give the decoder (or the scan); user is the collector.
DecoderEvents collectorEvents(Collector* collector, bool withMacroblocks);

// An MPEG-2 sequence extension was met: the input is not MPEG-1 video and decoding should stop.
bool collectorStopped(const Collector* collector);
int64_t mpeg2Offset(const Collector* collector);
// A sequence header took effect.
bool collectorSawSequence(const Collector* collector);
int64_t collectorPictures(const Collector* collector);  // picture headers so far
// Records went to the sink: a sequence header came, or too many records came before any.
bool collectorStarted(const Collector* collector);

// Damage a demultiplexer passed over in the container around the video, at a file offset.
void collectorContainerError(Collector* collector, int64_t fileOffset, const char* what);

// The end of the run: everything pending is handed on and the summary completed.
void finishCollector(Collector* collector, EndKind end, int64_t bytesRead, int errorNumber);
const Summary& collectorSummary(const Collector* collector);
// How the decoder shared out the groups of pictures, for the summary.
void collectorDecoding(Collector* collector, const ParallelCounts& counts);

}  // namespace m1v::inspect
