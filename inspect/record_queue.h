// The collector's way out: its records go to the sink in the order it makes them, but may wait
// on the way. Before the first sequence header nothing is handed on (up to a bound), so that an
// input that is not MPEG-1 video gives no records at all. With the buffer verifier's figures
// (m1vinspect --check), a picture's record waits for its figures, which depend on the data after
// it (the bits that arrive before its decoding time), and every record after it waits too.
#pragma once
#include <cstdint>
#include <deque>
#include <variant>
#include <vector>

#include "inspect/collector.h"
#include "inspect/records.h"

namespace m1v::inspect {

// A picture that is not selected: only its buffer figures go out.
struct FiguresOnly {
  int64_t coded;
};

using Outgoing =
    std::variant<SequenceRecord, GopRecord, PictureRecord, FiguresOnly, MacroblockRecord, ErrorRecord>;

// About this many bytes of records wait for their pictures' figures at most; beyond it the
// oldest picture goes on without them (and its figures follow for the buffer plot, when they come).
constexpr size_t MAX_WAITING_BYTES = size_t(64) << 20;

struct RecordQueue {
  RecordSink sink;
  FigureSource figures;
  bool started = false;
  std::vector<Outgoing> deferred;  // before the first sequence header
  std::deque<Outgoing> waiting;    // behind a picture whose figures are not yet known
  size_t waitingBytes = 0;
  std::deque<int64_t> owed;  // pictures handed on without their figures, which may still come
};

// Whether the sink takes the record at all.
bool wanted(const RecordSink& sink, const Outgoing& record);
// A record on its way; it is copied only when it has to wait.
void sendRecord(RecordQueue& queue, const SequenceRecord& record);
void sendRecord(RecordQueue& queue, const GopRecord& record);
void sendRecord(RecordQueue& queue, const PictureRecord& record);
void sendRecord(RecordQueue& queue, const FiguresOnly& record);
void sendRecord(RecordQueue& queue, const MacroblockRecord& record);
void sendRecord(RecordQueue& queue, const ErrorRecord& record);
// The first sequence record: it goes ahead of the records deferred before it.
void startRecords(RecordQueue& queue, const SequenceRecord& first);
// Everything deferred goes on (too many records came before any sequence header).
void releaseDeferred(RecordQueue& queue);
// Hands on what no longer waits (the verifier has told more); final: nothing waits any more.
void releaseWaiting(RecordQueue& queue, bool final);

}  // namespace m1v::inspect
