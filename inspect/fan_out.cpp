/*
 * Gives the decoder or the collector a single callback table whose functions loop over a list's
 * members in order. The table's user pointer is the fan itself, so the members are read anew at
 * each call, but which callbacks are set is decided once, when the table is made: a member added
 * afterwards is told only of what an earlier one wanted.
 */
#include "inspect/fan_out.h"

namespace m1v::inspect {

namespace {

// One forwarder per callback of a list; CALLBACKS(FORWARD) writes them all.
#define M1V_FORWARD(Fan, members, name, Argument)                     \
  void tell_##name(void* user, Argument value) {                      \
    for (const auto& member : static_cast<const Fan*>(user)->members) \
      if (member.name != nullptr) member.name(member.user, value);    \
  }
#define M1V_FORWARD_EVENT(name, Argument) M1V_FORWARD(EventFanOut, observers, name, Argument)
// Records are passed by const reference, so their strings are not copied for each sink.
#define M1V_FORWARD_RECORD(name, Record) M1V_FORWARD(RecordFanOut, sinks, name, const Record&)
M1V_DECODER_EVENTS(M1V_FORWARD_EVENT)
M1V_INSPECT_RECORDS(M1V_FORWARD_RECORD)

// A callback is set where some member wants it.
#define M1V_SET_IF_WANTED(members, name) \
  for (const auto& member : fan.members) \
    if (member.name != nullptr) fanned.name = tell_##name;
#define M1V_SET_EVENT(name, Argument) M1V_SET_IF_WANTED(observers, name)
#define M1V_SET_RECORD(name, Record) M1V_SET_IF_WANTED(sinks, name)

}  // namespace

DecoderEvents fanOutEvents(EventFanOut& fan) {
  DecoderEvents fanned;
  fanned.user = &fan;
  M1V_DECODER_EVENTS(M1V_SET_EVENT)
  return fanned;
}

RecordSink fanOutRecords(RecordFanOut& fan) {
  RecordSink fanned;
  fanned.user = &fan;
  M1V_INSPECT_RECORDS(M1V_SET_RECORD)
  return fanned;
}

}  // namespace m1v::inspect
