// m1vinspect --html: the HTML report fed from the same records as the other forms (and from the
// decoder's macroblock events, for the vector lengths), written when the run is over.
#pragma once
#include <string>

#include "conformance/buffer_model.h"
#include "include/m1v/decoder.h"
#include "inspect/collector.h"
#include "inspect/records.h"

namespace m1v::inspect {

struct HtmlTee;

// inner: the writer's sink, which every record still reaches first.
HtmlTee* createHtmlTee(const std::string& title, const RecordSink& inner);
RecordSink htmlTeeSink(HtmlTee* tee);
// The decoder's events, with the macroblocks' vectors counted on the way.
DecoderEvents htmlTeeEvents(HtmlTee* tee, const DecoderEvents& inner);
// The buffer verifier's record of a picture (user: the tee), for the buffer plot.
void htmlTeeBufferRecord(void* tee, const BufferRecord& record);
// The check ran: its buffer's size (0: no buffer check applied), the rate it fills at, and
// whether it fills only while there is room. The page gets the buffer section.
void setHtmlTeeBuffer(HtmlTee* tee, double bufferBits, double rate, bool fillWhenFull);
// Writes the page; false (errno set) when it cannot be written.
bool finishHtmlTee(HtmlTee* tee, const Summary& summary, const std::string& path);
void destroyHtmlTee(HtmlTee* tee);

}  // namespace m1v::inspect
