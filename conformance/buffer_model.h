// The video buffering verifier: bits enter a buffer of vbv_buffer_size x 16,384 bits at the
// header's rate, and each picture's data (with the sequence and GOP headers before it) leaves it
// at once at the picture's decoding time. With coded vbv_delay values the first decoding time is
// the arrival of the first picture_start_code plus its delay and the next ones follow one picture
// period apart; with vbv_delay 0xFFFF the buffer fills until full, then waits, and the first
// picture is decoded when it is full.
#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>

namespace m1v {

// The buffer as the verifier sees it around one picture's removal, in decoding order.
struct BufferRecord {
  int64_t pictureIndex;
  int64_t offset;           // of the picture's data: its sequence or GOP header, else its start code
  int64_t bits;             // the data removed: the picture with the headers before it
  double removalSeconds;    // decoding time, from the first bit of the stream
  int64_t occupancyBefore;  // bits in the buffer just before the removal
  int64_t occupancyAfter;   // and just after
  int codedVbvDelay;        // as coded (0xFFFF: variable rate)
  double modelVbvDelay;     // the delay the model gives, in 90 kHz ticks (< 0: not defined)
  int64_t overflowBits;     // above the buffer's size just before the removal, 0: none
  int64_t underflowBits;    // of the picture's data not yet arrived at its decoding time, 0: none
};

enum class BufferCheck : uint8_t {
  NotYet,        // no sequence header seen
  ConstantRate,  // vbv_delay values given: removal times from the first one
  FillWhenFull,  // vbv_delay 0xFFFF: the buffer fills at the rate until full, then waits
  NoRate,        // bit_rate 0x3FFFF and no rate supplied: no buffer check applies
};

// One picture's data, complete: [dataStart, dataEnd) in bytes.
struct PictureData {
  int64_t pictureIndex;
  int64_t dataStart, dataEnd;
  int64_t startCodeEnd;
  int vbvDelay;
};

struct BufferModel {
  BufferCheck mode = BufferCheck::NotYet;
  double rate = 0;  // bit/s
  double bufferBits = 0;
  double period = 0;  // seconds
  double firstRemoval = -1;
  int64_t removed = 0;     // pictures removed
  double removedBits = 0;  // their data
  double arrivedBits = 0;  // what has entered (the fill-when-full mode)
  double lastRemoval = 0;
  int64_t knownBytes = 0;  // the stream is at least this long
  bool ended = false;      // knownBytes is the stream's length
  std::deque<PictureData> waiting;
};

// Queues a picture whose data has ended; records are given out once they no longer depend on
// how the stream goes on.
void addPictureData(BufferModel& model, const PictureData& picture);
void setKnownLength(BufferModel& model, int64_t bytes, bool final);

// Gives out every record that can be computed, each with the bits by which the buffer overflowed
// before the removal and the bits of the picture that had not arrived at its decoding time:
// emit(record, overflowBits, missingBits).
template <typename Emit>
void drainBuffer(BufferModel& model, Emit&& emit) {
  while (!model.waiting.empty()) {
    const PictureData& p = model.waiting.front();
    const double available = double(model.knownBytes) * 8;  // bits that exist, as far as known
    const double pictureEnd = double(p.dataEnd) * 8;
    BufferRecord record{};
    record.pictureIndex = p.pictureIndex;
    record.offset = p.dataStart;
    record.bits = (p.dataEnd - p.dataStart) * 8;
    record.codedVbvDelay = p.vbvDelay;
    record.modelVbvDelay = -1;
    double arrived = 0;
    double time = 0;
    if (model.mode == BufferCheck::ConstantRate) {
      if (model.firstRemoval < 0)
        model.firstRemoval = double(p.startCodeEnd) * 8 / model.rate + p.vbvDelay / 90000.0;
      time = model.firstRemoval + double(model.removed) * model.period;
      arrived = model.rate * time;
      if (arrived > available && !model.ended) return;  // depends on data not seen yet
      arrived = std::min(arrived, available);
      record.modelVbvDelay = (time - double(p.startCodeEnd) * 8 / model.rate) * 90000.0;
    } else {
      // Fill when full: between removals the input runs until the buffer is full.
      double add = 0;
      if (model.removed == 0) {
        add = model.bufferBits;
        time = model.bufferBits / model.rate;
      } else {
        time = model.lastRemoval + model.period;
        add = std::min(model.rate * model.period, model.bufferBits - (model.arrivedBits - model.removedBits));
      }
      arrived = model.arrivedBits + std::max(add, 0.0);
      if (arrived > available && !model.ended) return;
      if (arrived > available) {
        // The whole stream is in; the first picture waits no longer than its arrival.
        if (model.removed == 0) time = available / model.rate;
        arrived = available;
      }
      model.arrivedBits = arrived;
    }
    record.removalSeconds = time;
    record.occupancyBefore = int64_t(arrived - model.removedBits + 0.5);
    record.occupancyAfter = record.occupancyBefore - record.bits;
    const double overflow = arrived - model.removedBits - model.bufferBits;
    const double missing = pictureEnd - arrived;
    record.overflowBits = overflow > 0.5 ? int64_t(overflow + 0.5) : 0;
    record.underflowBits = missing > 0.5 ? int64_t(missing + 0.5) : 0;
    emit(record, record.overflowBits, record.underflowBits);
    model.removedBits += double(record.bits);
    model.lastRemoval = time;
    ++model.removed;
    model.waiting.pop_front();
  }
}

}  // namespace m1v
