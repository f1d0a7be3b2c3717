// The fan-outs of m1vinspect's run: the decoder's events told to an ordered list of observers,
// and the collector's records handed to an ordered list of sinks. Each observer or sink sets
// only the callbacks it needs; a callback that none of them sets stays nullptr, so the decoder
// skips the work of an event nobody wants (a macroblock's).
#pragma once
#include <vector>

#include "include/m1v/decoder.h"
#include "inspect/collector.h"

namespace m1v::inspect {

struct EventFanOut {
  std::vector<DecoderEvents> observers;  // told in this order
};

struct RecordFanOut {
  std::vector<RecordSink> sinks;  // handed each record in this order
};

// The callbacks that tell every observer (every sink) in turn; the fan-out must outlive them.
DecoderEvents fanOutEvents(EventFanOut& fan);
RecordSink fanOutRecords(RecordFanOut& fan);

// An observer's callbacks: for each event, the function of the observer's own named after it
// (pictureEnd(MapTee&, const PictureInfo&)), where it has one; the rest stay nullptr.
template <class Observer>
DecoderEvents observerEvents(Observer& observer) {
  DecoderEvents events;
  events.user = &observer;
#define M1V_BIND_EVENT(name, Argument)                                      \
  if constexpr (requires(Observer & o, Argument value) { name(o, value); }) \
    events.name = [](void* user, Argument value) { name(*static_cast<Observer*>(user), value); };
  M1V_DECODER_EVENTS(M1V_BIND_EVENT)
#undef M1V_BIND_EVENT
  return events;
}

// The same for records: sequence(HtmlTee&, const SequenceRecord&) and the like.
template <class Observer>
RecordSink observerSink(Observer& observer) {
  RecordSink sink;
  sink.user = &observer;
#define M1V_BIND_RECORD(name, Record)                                              \
  if constexpr (requires(Observer & o, const Record& record) { name(o, record); }) \
    sink.name = [](void* user, const Record& record) { name(*static_cast<Observer*>(user), record); };
  M1V_INSPECT_RECORDS(M1V_BIND_RECORD)
#undef M1V_BIND_RECORD
  return sink;
}

}  // namespace m1v::inspect
