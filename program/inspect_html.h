// m1vinspect --html: the HTML report fed from the same records as the other forms (and from the
// decoder's macroblock events, for the vector lengths), written when the run is over.
#pragma once
#include <string>

#include "include/m1v/decoder.h"
#include "inspect/collector.h"
#include "inspect/records.h"

namespace m1v::inspect {

struct HtmlTee;

HtmlTee* createHtmlTee(const std::string& title);
// The records the page is made of (the buffer plot from the --check records).
RecordSink htmlTeeSink(HtmlTee* tee);
// The decoder's events it needs: the macroblocks' vectors.
DecoderEvents htmlTeeEvents(HtmlTee* tee);
// Writes the page; false (errno set) when it cannot be written.
bool finishHtmlTee(HtmlTee* tee, const Summary& summary, const std::string& path);
void destroyHtmlTee(HtmlTee* tee);

}  // namespace m1v::inspect
