// The named fields of every record, in one place for every form: each function hands the
// record's fields, in their fixed order, to an emitter, which writes them as JSON members, CSV
// cells or text lines. A field without a value (not decoded, not present) is handed on as null,
// so that every record of a kind has the same fields. The names are ffprobe's where one means
// the same (pict_type, coded_picture_number, display_picture_number, pkt_pos, pkt_size).
//
// An emitter has: integer(name, v), real(name, v, decimals), text(name, s), boolean(name, b),
// null(name), data(name, DataBlock), matrix(name, 64 bytes row-major), beginObject(name),
// endObject(), histogram(name, bins).
#pragma once
#include <cmath>
#include <string>

#include "inspect/records.h"

namespace m1v::inspect {

// Bit i of changed stands for names[i], so the order of this table is part of the meaning of the
// mask. 0x9, bits 0 and 3, gives "size,bit_rate"; a mask of 0 gives an empty string, and bits from
// 10 up are ignored.
inline std::string changedFieldNames(uint32_t changed) {
  static const char* const names[] = {"size",
                                      "pel_aspect_ratio",
                                      "picture_rate",
                                      "bit_rate",
                                      "vbv_buffer_size",
                                      "constrained_parameters_flag",
                                      "intra_quantizer_matrix",
                                      "non_intra_quantizer_matrix",
                                      "user_data",
                                      "extension_data"};
  std::string text;
  for (int bit = 0; bit < 10; ++bit) {
    if ((changed & (1u << bit)) == 0) continue;
    if (!text.empty()) text += ',';
    text += names[bit];
  }
  return text;
}

// Pads each number to two digits, as in 01:02:03;04 with the drop-frame flag set and 01:02:03:04
// without it. snprintf keeps the text within the buffer whatever the numbers are.
inline std::string timeCode(const GopRecord& g) {
  char text[32];
  // SMPTE's way of telling drop-frame time codes: a semicolon before the pictures.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", g.hours, g.minutes, g.seconds,
                g.dropFrameFlag != 0 ? ';' : ':', g.pictures);
  return text;
}

// Hands on two fields whether or not the block is there, so the columns after them do not move. An
// absent block has a null length, which sets it apart from a present block of length 0.
template <class E>
void dataFields(E& e, const char* lengthName, const char* textName, const DataBlock& block) {
  if (block.present)
    e.integer(lengthName, int64_t(block.length));
  else
    e.null(lengthName);
  e.data(textName, block);
}

// The value is evaluated before the call even when present is false. A caller whose value needs a
// division must therefore guard the divisor in the argument too, which is why many calls here test
// the same condition twice.
template <class E>
void optionalInteger(E& e, const char* name, bool present, int64_t value) {
  if (present)
    e.integer(name, value);
  else
    e.null(name);
}

template <class E>
void optionalReal(E& e, const char* name, bool present, double value, int decimals) {
  if (present)
    e.real(name, value, decimals);
  else
    e.null(name);
}

// Codes from the header are handed on as read, next to the values worked out from them, so a code
// that has no meaning still shows while its derived fields are null.
template <class E>
void sequenceFields(E& e, const SequenceRecord& s) {
  e.integer("sequence_header", s.index);
  e.integer("sequence", s.sequence);
  e.integer("offset", s.offset);
  e.boolean("new_sequence", s.newSequence);
  e.text("changed", changedFieldNames(s.changed));
  e.integer("width", s.width);
  e.integer("height", s.height);
  e.integer("mb_width", s.mbWidth);
  e.integer("mb_height", s.mbHeight);
  e.integer("pel_aspect_ratio_code", s.aspectRatioCode);
  // The ratio is a pel's height over its width, so the sample aspect ratio is its inverse and the
  // display ratio divides by it. With 1.0950 and a 352x240 picture, they are 0.9132 and 352 / (240
  // * 1.095) = 1.3394. A ratio that is not positive leaves the three fields null.
  const double pel = pelAspectRatio(s.aspectRatioCode);
  optionalReal(e, "pel_aspect_ratio", pel > 0, pel, 4);
  optionalReal(e, "sample_aspect_ratio", pel > 0, pel > 0 ? 1.0 / pel : 0.0, 4);
  optionalReal(e, "display_aspect_ratio", pel > 0 && s.height > 0,
               pel > 0 && s.height > 0 ? double(s.width) / (double(s.height) * pel) : 0.0, 4);
  e.integer("picture_rate_code", s.pictureRateCode);
  const auto [numerator, denominator] = pictureRate(s.pictureRateCode);
  // A numerator of 0 means the code has no rate. Both branches hand on the same two names, so the
  // set of fields stays the same. 30000/1001 gives 29.970030.
  if (numerator != 0) {
    e.text("frame_rate", std::to_string(numerator) + "/" + std::to_string(denominator));
    e.real("frame_rate_value", double(numerator) / double(denominator), 6);
  } else {
    e.null("frame_rate");
    e.null("frame_rate_value");
  }
  e.integer("bit_rate_code", s.bitRateCode);
  // All 18 bits set marks a variable rate, so there is no figure to give. Any other code counts
  // units of 400 bits per second: 2880 is 1152000.
  const bool variable = s.bitRateCode == 0x3FFFF;
  e.boolean("bit_rate_variable", variable);
  optionalInteger(e, "bit_rate", !variable, int64_t(s.bitRateCode) * 400);
  e.integer("vbv_buffer_size_code", s.vbvBufferSizeCode);
  // The code counts units of 16384 bits, so 20 gives 327680; the result is in bits, not bytes.
  e.integer("vbv_buffer_size", int64_t(s.vbvBufferSizeCode) * 16384);
  e.boolean("constrained_parameters_flag", s.constrainedParameters != 0);
  e.boolean("marker_bit", s.markerBit);
  e.boolean("load_intra_quantizer_matrix", s.loadIntraMatrix);
  e.boolean("load_non_intra_quantizer_matrix", s.loadNonIntraMatrix);
  e.matrix("intra_quantizer_matrix", s.intraMatrix);
  e.matrix("non_intra_quantizer_matrix", s.nonIntraMatrix);
  dataFields(e, "user_data_length", "user_data", s.userData);
  dataFields(e, "extension_data_length", "extension_data", s.extensionData);
}

// A negative firstPicture and an m of 0 mean there is no value, and both are written as null.
template <class E>
void gopFields(E& e, const GopRecord& g) {
  e.integer("gop", g.index);
  e.integer("sequence", g.sequence);
  e.integer("offset", g.offset);
  e.text("time_code", timeCode(g));
  e.boolean("drop_frame_flag", g.dropFrameFlag != 0);
  e.boolean("closed_gop", g.closedGop != 0);
  e.boolean("broken_link", g.brokenLink != 0);
  e.boolean("marker_bit", g.markerBit);
  optionalInteger(e, "first_picture", g.firstPicture >= 0, g.firstPicture);
  e.integer("pictures", g.pictureCount);
  e.text("types", g.types);
  e.text("coded_types", g.codedTypes);
  e.boolean("types_truncated", g.typesTruncated);
  optionalInteger(e, "m", g.m != 0, g.m);
  e.integer("size", g.bytes);
  // Bytes times eight over seconds: 75000 bytes in 0.5 s are 1200000 bits per second. A group
  // without a duration gets null instead of a division by zero.
  optionalReal(e, "bit_rate", g.duration > 0, g.duration > 0 ? double(g.bytes) * 8.0 / g.duration : 0.0, 0);
  e.real("duration", g.duration, 6);
  dataFields(e, "user_data_length", "user_data", g.userData);
  dataFields(e, "extension_data_length", "extension_data", g.extensionData);
}

// A damaged picture counts as decoded, so its quantizer, macroblock and vector figures are still
// written; with any other status they are null.
inline bool decodedPicture(const PictureRecord& p) {
  return p.status == PictureStatus::Decoded || p.status == PictureStatus::Damaged;
}

// The buffer verifier's figures, after a picture's own fields when the check ran (null where it
// gave none: no rate to check at, or a vbv_delay of 0xFFFF for the model's delay).
template <class E>
void pictureBufferFields(E& e, const PictureBuffer& b) {
  optionalReal(e, "vbv_removal_time", b.known, b.removalSeconds, 6);
  optionalInteger(e, "vbv_occupancy_before", b.known, b.occupancyBefore);
  optionalInteger(e, "vbv_occupancy_after", b.known, b.occupancyAfter);
  // This field has a condition of its own: a negative model delay makes it null while the other
  // figures are still written.
  optionalReal(e, "vbv_delay_model", b.known && b.modelVbvDelay >= 0, b.modelVbvDelay, 3);
  optionalInteger(e, "vbv_overflow_bits", b.known, b.overflowBits);
  optionalInteger(e, "vbv_underflow_bits", b.known, b.underflowBits);
}

// The buffer flag adds six fields at the end. A CSV header and its rows must be made with the same
// flag, or the rows will have more or fewer cells than there are names.
template <class E>
void pictureFields(E& e, const PictureRecord& p, bool buffer = false) {
  e.integer("coded_picture_number", p.coded);
  e.integer("display_picture_number", p.display);
  e.text("pict_type", std::string(1, pictureTypeLetter(p.type)));
  e.integer("picture_coding_type", p.type);
  e.integer("temporal_reference", p.temporalReference);
  e.integer("sequence", p.sequence);
  optionalInteger(e, "gop", p.gop >= 0, p.gop);
  e.integer("offset", p.offset);
  e.integer("pkt_pos", p.pktPos);
  e.integer("pkt_size", p.pktSize);
  e.integer("size", p.size);
  optionalInteger(e, "vbv_delay", p.fieldsKnown, p.vbvDelay);
  // This and the next three fields use a negative value for "not there", which keeps a real 0
  // apart from an absent one.
  optionalInteger(e, "full_pel_forward_vector", p.fullPelForward >= 0, p.fullPelForward);
  optionalInteger(e, "forward_f_code", p.forwardFCode >= 0, p.forwardFCode);
  optionalInteger(e, "full_pel_backward_vector", p.fullPelBackward >= 0, p.fullPelBackward);
  optionalInteger(e, "backward_f_code", p.backwardFCode >= 0, p.backwardFCode);
  e.text("status", statusName(p.status));
  e.text("skip_reason", skipReasonName(p.skip));
  e.boolean("truncated", p.truncated);
  e.integer("errors", p.errors);
  e.integer("slices", p.slices);
  const bool decoded = decodedPicture(p);
  // A decoded picture may still have no quantizer counted, and then there is no minimum, mean or
  // maximum to give; the test also guards the division.
  const bool quantized = decoded && p.quantizerCount > 0;
  optionalInteger(e, "quantizer_min", quantized, p.quantizerMin);
  optionalReal(e, "quantizer_mean", quantized,
               quantized ? double(p.quantizerSum) / double(p.quantizerCount) : 0.0, 3);
  optionalInteger(e, "quantizer_max", quantized, p.quantizerMax);
  // The names go with the columns of p.macroblocks by index, so the order here must follow the
  // order in which that array is filled.
  static const char* const kinds[KIND_COLUMNS] = {"mb_intra",        "mb_forward", "mb_backward",
                                                  "mb_interpolated", "mb_skipped", "mb_concealed"};
  for (int k = 0; k < KIND_COLUMNS; ++k) optionalInteger(e, kinds[k], decoded, int64_t(p.macroblocks[k]));
  // Index c picks the same component in maximum, sum and count: forward x, forward y, backward x,
  // backward y.
  static const char* const components[4][2] = {{"forward_x_max", "forward_x_mean"},
                                               {"forward_y_max", "forward_y_mean"},
                                               {"backward_x_max", "backward_x_mean"},
                                               {"backward_y_max", "backward_y_mean"}};
  for (int c = 0; c < 4; ++c) {
    optionalInteger(e, components[c][0], decoded, p.vectors.maximum[c]);
    // A decoded picture without vectors in a component gets a mean of 0, not null; null is kept
    // for pictures that were not decoded.
    const double mean = p.vectors.count[c] > 0 ? double(p.vectors.sum[c]) / double(p.vectors.count[c]) : 0.0;
    optionalReal(e, components[c][1], decoded, mean, 3);
  }
  optionalReal(e, "decode_time", decoded, p.decodeSeconds, 6);
  // The time follows display order, not coded order: display number 50 at 25 pictures per second
  // is 2.000000.
  optionalReal(e, "pts_time", p.frameRate > 0, p.frameRate > 0 ? double(p.display) / p.frameRate : 0.0, 6);
  if (p.hasMd5)
    e.text("md5", p.md5);
  else
    e.null("md5");
  dataFields(e, "user_data_length", "user_data", p.userData);
  dataFields(e, "extension_data_length", "extension_data", p.extensionData);
  dataFields(e, "extra_information_length", "extra_information", p.extraInformation);
  // Comes last, so turning the check on leaves the positions of the other columns unchanged.
  if (buffer) pictureBufferFields(e, p.buffer);
}

// The two motion flags are handed on as they are, but whether a vector is written depends on
// m.forward and m.backward, which are separate fields. A vector of 0 is thus kept apart from no
// vector.
template <class E>
void macroblockFields(E& e, const MacroblockRecord& m) {
  e.integer("picture", m.picture);
  e.text("pict_type", std::string(1, pictureTypeLetter(m.type)));
  e.integer("address", m.address);
  e.integer("row", m.row);
  e.integer("column", m.column);
  e.text("kind", kindName(m.kind));
  optionalInteger(e, "quantizer", m.quantizer >= 0, m.quantizer);
  e.boolean("macroblock_quant", m.quant);
  e.integer("coded_block_pattern", m.codedBlockPattern);
  e.boolean("motion_forward", m.motionForward);
  e.boolean("motion_backward", m.motionBackward);
  optionalInteger(e, "forward_x", m.forward, m.forwardX);
  optionalInteger(e, "forward_y", m.forward, m.forwardY);
  optionalInteger(e, "backward_x", m.backward, m.backwardX);
  optionalInteger(e, "backward_y", m.backward, m.backwardY);
  e.integer("skipped_before", m.skippedBefore);
  if (m.hasMd5)
    e.text("md5", m.md5);
  else
    e.null("md5");
}

template <class E>
void errorFields(E& e, const ErrorRecord& r) {
  e.text("severity", r.severity == Severity::Error ? "error" : "warning");
  e.text("cause", r.cause);
  e.text("message", r.message);
  e.integer("offset", r.offset);
  optionalInteger(e, "picture", r.picture >= 0, r.picture);
  // Slice rows count from 1, so 0 stands for an error that belongs to no slice.
  optionalInteger(e, "slice", r.sliceRow > 0, r.sliceRow);
  // Row and column need the picture's width in macroblocks as well as the address: 47 in a picture
  // 22 wide is row 2, column 3. Without a width the address is still written and these two are
  // null, which also avoids a division by zero.
  const bool mb = r.mbAddress >= 0 && r.mbWidth > 0;
  optionalInteger(e, "mb_address", r.mbAddress >= 0, r.mbAddress);
  optionalInteger(e, "mb_row", mb, mb ? r.mbAddress / r.mbWidth : 0);
  optionalInteger(e, "mb_column", mb, mb ? r.mbAddress % r.mbWidth : 0);
}

// ------------------------------------------------------------------------------ the summary

// What m1vanalyze's report counts: decoded I, P and B pictures, their sizes from the picture
// start code to the start code after the slices.
struct AnalyzerFigures {
  uint64_t frames = 0, bits = 0;
  double pixels = 0;  // coded size in samples
};

// types[0] holds the figures for the types together, so the sum starts at 1 to avoid counting
// pictures twice, and it stops at 3 to leave out D pictures.
inline AnalyzerFigures analyzerFigures(const Summary& s) {
  AnalyzerFigures a;
  for (int t = 1; t <= 3; ++t) {
    a.frames += uint64_t(s.types[t].decoded);
    a.bits += s.types[t].bits;
  }
  // The size is taken in whole macroblocks, so it can exceed width times height: 22 by 15
  // macroblocks are 84480 samples.
  a.pixels = double(s.mbWidth) * 16.0 * double(s.mbHeight) * 16.0;
  return a;
}

// Writes one nested object. Size statistics need only the headers, so they appear whenever there
// are pictures; the figures that come from decoding are null after a headers-only run.
// analyzerType adds four members, so objects written with and without it differ in shape.
template <class E>
void typeSummaryFields(E& e, const char* name, const TypeSummary& t, const Summary& s, bool analyzerType) {
  e.beginObject(name);
  const Moments& m = t.sizes;
  e.integer("count", m.count);
  const bool decoding = !s.headersOnly;
  optionalInteger(e, "decoded", decoding, t.decoded);
  const bool any = m.count > 0;
  optionalReal(e, "size_mean", any, m.mean, 3);
  optionalReal(e, "size_stddev", any, m.deviation(), 3);
  optionalInteger(e, "size_min", any, m.minimum);
  optionalInteger(e, "size_min_picture", any, m.minimumAt);
  optionalInteger(e, "size_max", any, m.maximum);
  optionalInteger(e, "size_max_picture", any, m.maximumAt);
  const bool counted = decoding && t.decoded > 0;
  optionalInteger(e, "bits", decoding, int64_t(t.bits));
  if (analyzerType) {
    const AnalyzerFigures a = analyzerFigures(s);
    // The average is split into whole bytes and the bits left over. 100050 bits in 10 pictures
    // average 10005 bits: 1250 bytes here and 5 bits in the next field.
    const uint64_t bytes = counted ? t.bits / (8 * uint64_t(t.decoded)) : 0;
    optionalInteger(e, "avg_size_bytes", counted, int64_t(bytes));
    optionalInteger(e, "avg_size_bits", counted, counted ? int64_t((t.bits / uint64_t(t.decoded)) % 8) : 0);
    // Compares with three bytes per sample, in percent: 12672 bytes for 84480 samples are 1267200
    // / 253440 = 5.00. The byte average has already been truncated, so the left-over bits do not
    // count.
    optionalReal(e, "compression_rate", counted && a.pixels > 0,
                 a.pixels > 0 ? double(bytes) * 100.0 / (a.pixels * 3.0) : 0.0, 2);
    // Columns 0 to 3 are intra, forward, backward and interpolated; skipped and concealed
    // macroblocks are left out of the base of this share.
    const uint64_t coded = t.macroblocks[0] + t.macroblocks[1] + t.macroblocks[2] + t.macroblocks[3];
    optionalReal(e, "interpolated_share", counted && coded > 0,
                 coded > 0 ? double(t.macroblocks[3]) * 100.0 / double(coded) : 0.0, 2);
  }
  optionalReal(e, "decode_time", decoding, t.decodeSeconds, 6);
  optionalReal(e, "decode_time_mean", counted, counted ? t.decodeSeconds / double(t.decoded) : 0.0, 6);
  e.endObject();
}

// Writes the whole report in a fixed order. After a headers-only run most figures that need
// decoding are null, so that a 0 can be read as a result. Each beginObject must be matched by its
// endObject, because the JSON and text emitters track the nesting by counting.
template <class E>
void summaryFields(E& e, const Summary& s, const std::string& input) {
  const bool decoding = !s.headersOnly;
  e.text("input", input);
  e.boolean("headers_only", s.headersOnly);
  e.integer("bytes_read", s.bytesRead);
  e.text("end", endName(s.end));
  e.integer("sequences", s.sequences);
  e.integer("sequence_headers", s.sequenceHeaders);
  e.integer("sequence_end_codes", s.sequenceEndCodes);
  e.integer("width", s.width);
  e.integer("height", s.height);
  e.integer("mb_width", s.mbWidth);
  e.integer("mb_height", s.mbHeight);
  e.integer("picture_rate_code", s.pictureRateCode);
  const auto [numerator, denominator] = pictureRate(s.pictureRateCode);
  if (numerator != 0) {
    e.text("frame_rate", std::to_string(numerator) + "/" + std::to_string(denominator));
    e.real("frame_rate_value", double(numerator) / double(denominator), 6);
  } else {
    e.null("frame_rate");
    e.null("frame_rate_value");
  }
  // m1vanalyze's "Required display speed": the rate rounded to whole pictures.
  e.integer("display_speed", roundedPictureRate(s.pictureRateCode));
  e.integer("pictures", s.pictures);
  optionalInteger(e, "decoded", decoding, s.decoded);
  optionalInteger(e, "damaged", decoding, s.damaged);
  optionalInteger(e, "skipped", decoding, s.skipped);
  e.real("duration", s.duration, 6);
  e.real("bit_rate", s.bitRate, 0);
  e.real("bit_rate_max_1s", s.bitRateMaxOneSecond, 0);
  e.text("display_order", s.displayOrder);
  e.boolean("display_order_truncated", s.displayOrderTruncated);

  e.beginObject("gops");
  e.integer("count", s.gops);
  e.integer("closed", s.closedGops);
  e.integer("open", s.openGops);
  e.integer("broken_links", s.brokenLinks);
  // The case of no groups is tested first, so that gopFixed is not consulted for a stream without
  // any.
  e.text("verdict", s.gops == 0 ? "none" : s.gopFixed ? "fixed" : "variable");
  optionalInteger(e, "n", s.gops > 0, s.gopN);
  optionalInteger(e, "m", s.gops > 0 && s.gopM != 0, s.gopM);
  e.text("pattern", s.gopPattern);
  e.integer("irregular", s.irregularGops);
  e.histogram("n_histogram", s.nHistogram);
  e.integer("n_histogram_other", s.nHistogramOther);
  e.endObject();

  e.beginObject("picture_types");
  typeSummaryFields(e, "all", s.types[0], s, false);
  for (int t = I_PICTURE; t <= D_PICTURE; ++t) {
    // The emitters take a C string, so the letter needs its terminating zero. Only I, P and B get
    // the extra analyzer figures; "all" and D do not.
    const char name[2] = {pictureTypeLetter(t), '\0'};
    typeSummaryFields(e, name, s.types[t], s, t <= B_PICTURE);
  }
  e.endObject();

  const AnalyzerFigures a = analyzerFigures(s);
  const bool frames = decoding && a.frames > 0;
  // Unlike its neighbours, this is 0 rather than null when only headers were read.
  e.integer("analyzer_frames", decoding ? int64_t(a.frames) : 0);
  optionalInteger(e, "avg_frame_size_bytes", frames, frames ? int64_t(a.bits / (8 * a.frames)) : 0);
  optionalInteger(e, "avg_frame_size_bits", frames, frames ? int64_t((a.bits / a.frames) % 8) : 0);
  // Works from the exact average in bytes, not the truncated one that typeSummaryFields uses, so
  // the two rates can differ slightly even for a stream with a single picture type.
  const double rate =
      frames && a.pixels > 0 ? (double(a.bits) / (double(a.frames) * 8.0)) * 100.0 / (a.pixels * 3.0) : 0;
  optionalReal(e, "compression_rate", frames, rate, 2);
  // The rate is a percentage of 24 bits per sample, so one percent is 0.24 bits: a rate of 5.00
  // gives 1.20.
  optionalReal(e, "bits_per_pixel", frames, rate * 0.24, 2);

  e.beginObject("quantizer");
  const bool quantized = decoding && s.quantizerCount > 0;
  optionalInteger(e, "min", quantized, s.quantizerMin);
  optionalReal(e, "mean", quantized, quantized ? double(s.quantizerSum) / double(s.quantizerCount) : 0.0, 3);
  optionalInteger(e, "max", quantized, s.quantizerMax);
  // Depends on decoding alone, so it can hold a number while the three fields before it are null.
  optionalInteger(e, "intra_max", decoding, s.intraQuantizerMax);
  e.endObject();

  e.beginObject("macroblocks");
  static const char* const kinds[KIND_COLUMNS] = {"intra",        "forward", "backward",
                                                  "interpolated", "skipped", "concealed"};
  static const char* const shares[KIND_COLUMNS] = {"intra_share",        "forward_share", "backward_share",
                                                   "interpolated_share", "skipped_share", "concealed_share"};
  // The total takes in the six kinds, skipped and concealed included, so the shares below add up
  // to 100 apart from rounding. The interpolated_share of a picture type has a smaller base and is
  // not comparable with the one here.
  uint64_t total = 0;
  for (int k = 0; k < KIND_COLUMNS; ++k) total += s.types[0].macroblocks[k];
  for (int k = 0; k < KIND_COLUMNS; ++k)
    optionalInteger(e, kinds[k], decoding, int64_t(s.types[0].macroblocks[k]));
  optionalInteger(e, "total", decoding, int64_t(total));
  for (int k = 0; k < KIND_COLUMNS; ++k)
    optionalReal(e, shares[k], decoding && total > 0,
                 total > 0 ? double(s.types[0].macroblocks[k]) * 100.0 / double(total) : 0.0, 2);
  e.endObject();

  e.beginObject("vectors");
  static const char* const components[4] = {"forward_x", "forward_y", "backward_x", "backward_y"};
  for (int c = 0; c < 4; ++c) {
    e.beginObject(components[c]);
    const int64_t count = s.vectors.count[c];
    optionalInteger(e, "max", decoding, s.vectors.maximum[c]);
    optionalReal(e, "mean", decoding, count > 0 ? double(s.vectors.sum[c]) / double(count) : 0.0, 3);
    // m1vanalyze's figures: whole pixels, half a pixel rounding up, of the truncated average.
    optionalInteger(e, "max_pixels", decoding, (int64_t(s.vectors.maximum[c]) + 1) / 2);
    // The integer division drops the fraction before the rounding: a sum of 7 over 2 vectors is 3
    // half pixels, and (3 + 1) / 2 gives 2 pixels. The mean two fields up keeps the fraction and
    // is 3.500.
    optionalInteger(e, "mean_pixels", decoding, ((count > 0 ? s.vectors.sum[c] / count : 0) + 1) / 2);
    e.endObject();
  }
  e.endObject();

  optionalReal(e, "decode_time", decoding, s.decodeSeconds, 6);
  optionalReal(e, "decode_time_mean", decoding && s.decoded > 0,
               s.decoded > 0 ? s.decodeSeconds / double(s.decoded) : 0.0, 6);
  optionalReal(e, "decode_pictures_per_second", decoding && s.decodeSeconds > 0,
               s.decodeSeconds > 0 ? double(s.decoded) / s.decodeSeconds : 0.0, 1);
  // The groups of pictures decoded at the same time and in turn: a count of threads above one
  // with no group decoded ahead would be a parallel decoding that never ran.
  const bool shared = decoding && s.hasDecoding;
  // The object is written even without decoding figures; its members are then null, so the shape
  // of the report does not change.
  e.beginObject("decoding");
  optionalInteger(e, "threads", shared, s.decoding.threads);
  optionalInteger(e, "gops_parallel", shared, s.decoding.groupsAhead);
  // Groups decoded in turn come from two counters, the leading groups and those that fell back,
  // and are reported as one sum.
  optionalInteger(e, "gops_sequential", shared, s.decoding.leadingGroups + s.decoding.fallbackGroups);
  optionalInteger(e, "fallbacks", shared, s.decoding.fallbacks);
  e.endObject();
  e.integer("errors", s.errors);
  e.integer("warnings", s.warnings);
  // The one object whose member names come from the data: it holds a count for each cause that was
  // recorded and is empty when there was none. Readers cannot count on a given name being there.
  e.beginObject("causes");
  for (const auto& [cause, count] : s.errorsByCause) e.integer(cause.c_str(), count);
  e.endObject();
  if (s.hasMd5)
    e.text("md5", s.md5);
  else
    e.null("md5");
}

}  // namespace m1v::inspect
