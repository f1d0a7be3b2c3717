// m1v: an MPEG-1 video (ISO/IEC 11172-2) elementary-stream decoder that measures what it decodes.
//
// WHAT IT DOES
//   A decoder reads one elementary stream through a byte source, decodes every picture for real
//   (variable-length codes, dequantization, inverse DCT, motion compensation) and tells its client,
//   in stream order, what it meets: sequence and GOP headers, picture headers, slices, macroblocks,
//   finished pictures with a view of their samples, and diagnostics. At the end it gives the totals
//   of the run and how the run ended, as values. The records it hands over are in types.h, the
//   standard's fixed facts (start codes, picture types and rates, matrices) in standard.h.
//
// USE
//   m1v::DecoderSettings settings;
//   settings.input = m1v::fileSource(stdin);              // or memorySource, or your own read
//   settings.threads = 0;                                 // one per core; 1 (the default): none
//   settings.events.user = &mine;                         // any subset of the callbacks
//   settings.events.pictureEnd = [](void* user, const m1v::PictureInfo& p) { ... };
//   m1v::Decoder* decoder = m1v::createDecoder(settings); // nullptr: out of memory
//   if (decoder == nullptr) return 1;
//   m1v::EndKind end;
//   while ((end = m1v::step(decoder)) == m1v::EndKind::Running) {}   // or m1v::run(decoder)
//   const m1v::Totals totals = m1v::totals(decoder);      // what the run counted
//   const m1v::EndInfo& why = m1v::endInfo(decoder);      // message, errno for read errors
//   m1v::destroyDecoder(decoder);
//
// ONE HANDLE, ANY NUMBER OF THREADS
//   A Decoder is the one handle for every way of decoding. settings.threads chooses: 1 decodes in
//   the calling thread and starts no thread; 0 or N decodes groups of pictures on that many threads
//   at once (see PARALLEL DECODING below), yet tells its client exactly what one thread would: the
//   same events in the same order with the same contents, the same totals, the same end. Only the
//   wall-clock figures (decodeSeconds) differ. (Library 2.0: this handle replaces the separate
//   ParallelDecoder of 1.x and its ParallelSettings, whose fields are now DecoderSettings'.)
//
// OWNERSHIP
//   The client owns the byte source's opaque object (a FILE* stays open) and the event user
//   pointer; both must outlive the decoder. The decoder owns everything it allocates, all through
//   settings.allocator (with several threads, the window read ahead and the events kept for their
//   turn use the C++ allocator). Every pointer an event carries (planes, user data, messages)
//   points into the decoder and is valid only during that callback; copy what you keep.
//   Totals::pictureTypeLog and EndInfo::message stay valid until destroyDecoder.
//
// THREADS
//   A decoder has no process-wide state: decoders on different threads run at the same time with
//   no locking. One decoder is used by one thread at a time; callbacks run on the thread that
//   called step(). requestInterrupt() alone may be called from any thread or a signal handler.
//   The free functions about CPU levels, cores and the sources may be called from any thread.
//
// ENDS
//   step() never throws and never ends the process. It returns Running while there is more to do;
//   any other value is the end of the run, returned again by every later call.
//
// PARALLEL DECODING (threads other than 1)
//   The stream is read ahead into a bounded window and cut into segments, one a group of pictures
//   (small ones are joined): at the group's header (a sequence header directly before it goes
//   with it), or, when B pictures follow the group's intra picture before its first P picture
//   (the leading B pictures of an open group, which predict from the group before), at that P
//   picture, so that the leading B pictures stay with the segment before, which decoded both their
//   references. Each segment is decoded by a decoder of its own on a pool of threads: it first
//   reads the sequence headers in force there and, where its first pictures predict from pictures
//   before it, decodes those again from the last intra picture (for a segment that starts at a P
//   picture, the group's intra picture alone). The results -- events, totals, the picture-type log
//   -- are kept and handed on in stream order once every segment before them is done. A segment's
//   result is used only if everything it started from is what decoding the whole stream in order
//   gives at that point (the sequence state, the reference pictures it used, sample for sample)
//   and it ended cleanly where the next segment begins: no diagnostic, no skipped or damaged
//   picture. Otherwise -- an error, a size or matrix change it could not know of, data that is no
//   clean boundary, no group headers at all, a group larger than the window, a read that fails --
//   decoding goes on in turn, by one decoder, from the last point that is certain, and in parallel
//   again from the next segment whose result fits. So the results never depend on the number of
//   threads; only the time does.
//
//   Threads and callbacks.
//   Callbacks run on the thread that calls step(), in stream order. The byte source's read is
//   called on a reading thread of the parallel decoder's own, one call at a time, for at most 64
//   KiB a call; it reads ahead of the decoding only while more segments are wanted, a few MiB at a
//   time, and stops soon after a sequence_end_code that ends the run (afterwards only what a single
//   decoder would read is read). A source whose reads change what it reports (a demultiplexer that
//   lists the damage it met) may so report more than with one decoder. step() may wait for the
//   decoding threads; it returns at least every few milliseconds. destroyDecoder waits for a read
//   in progress to return. requestInterrupt() may be called from any thread or a signal
//   handler.
//
//   Memory.
//   Bounded: a fixed number of segments decoded ahead (about two per thread, one with planes,
//   fewer for very large pictures), each with a decoder of its own and the events it keeps for its
//   turn, and a window of input read ahead (a few MiB beyond the segments, never more than 64 MiB).
//   The decoders use settings.allocator; the window and the kept events use the C++ allocator.
#pragma once
#include <cstdio>

#include "standard.h"
#include "types.h"

namespace m1v {

// ------------------------------------------------------------------------------ sources

// Reads a C stream (opened in binary mode); the decoder never closes it.
ByteSource fileSource(std::FILE* file);

// Reads bytes held in memory through the reader, which keeps the position.
ByteSource memorySource(MemoryReader* reader);

// ------------------------------------------------------------------------------ the decoder

struct Decoder;

// nullptr: out of memory. With several threads, resources the parallel decoding cannot get
// (threads, the window) make it decode in turn instead.
Decoder* createDecoder(const DecoderSettings& settings);
// One bounded piece: a header, a skipped picture, <= 100 macroblocks; with several threads, one
// group handed on, one step in turn, or a short wait (it returns at least every few milliseconds).
EndKind step(Decoder* decoder);
EndKind run(Decoder* decoder);  // steps until the end
const EndInfo& endInfo(const Decoder* decoder);
Totals totals(const Decoder* decoder);
int64_t bytePosition(const Decoder* decoder);  // bytes whose events have been told
void requestInterrupt(Decoder* decoder);       // async-signal-safe; the next step() ends the run
void destroyDecoder(Decoder* decoder);

// How the groups of pictures were decoded (with one thread: all in turn).
ParallelCounts parallelCounts(const Decoder* decoder);

// ------------------------------------------------------------------------------ the header-only scan

// Reads the input once, at the speed of reading it, and tells the events a resilient decoder that
// reads past sequence_end_codes would tell for everything that needs no decoding: sequence, GOP
// and picture headers with their extension and user data (1 MiB of each kept), slices, each
// picture's end (the first start code after its slices that is not a slice's, its bits those from
// its start code to there) and the end codes. Nothing is decoded: pictures carry no decoding facts
// and are never skipped, slices no quantizer_scale (-1). A header cut short by the next start
// code reads zeros for the fields it lacks. keepGoing (may be nullptr) is asked after each block
// read, with the bytes read so far; false ends the scan as Interrupted. Callbacks run on the
// calling thread; nothing is allocated through an Allocator.
HeaderScanResult scanHeaders(const ByteSource& input, const DecoderEvents& events,
                             bool (*keepGoing)(void* user, int64_t bytesRead), void* user);

// ------------------------------------------------------------------------------ machine and names

bool cpuAvailable(Cpu cpu);    // Best and Scalar always are
Cpu resolveCpu(Cpu cpu);       // the level that runs: Best becomes the fastest one available
const char* cpuName(Cpu cpu);  // "best", "scalar", "sse2", "avx2"
bool parseCpu(const char* name, Cpu* cpu);
// M1V_CPU from the environment (unset or empty: Best); false with a bad value.
bool cpuFromEnvironment(Cpu* cpu);

int availableCores();  // the cores the process may run on (at least 1)
// M1V_THREADS from the environment: a whole number 1..1024; unset or empty: 0 (one per core);
// false with any other value (threads is then left alone).
bool threadsFromEnvironment(int* threads);

const char* endKindName(EndKind kind);
const char* version();  // the library's version, as pkg-config gives it

}  // namespace m1v
