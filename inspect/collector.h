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
// records at all.
#pragma once
#include <cstdint>
#include <vector>

#include "include/m1v/decoder.h"
#include "inspect/records.h"
#include "inspect/selection.h"

namespace m1v::inspect {

struct RecordSink {
  void* user = nullptr;
  void (*sequence)(void* user, const SequenceRecord& record) = nullptr;
  void (*gop)(void* user, const GopRecord& record) = nullptr;
  void (*picture)(void* user, const PictureRecord& record) = nullptr;
  void (*macroblock)(void* user, const MacroblockRecord& record) = nullptr;
  void (*error)(void* user, const ErrorRecord& record) = nullptr;
};

struct CollectorSettings {
  bool headersOnly = false;  // the events come from the start-code scan: no decoding facts
  bool md5 = false;          // digests of each picture (and macroblock) and of the whole sequence
  bool macroblocks = false;  // macroblock records for the selected pictures
  Selection selection;       // the pictures whose picture and macroblock records are handed on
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
