/*
 * Copies header records field by field into the event structures handed to clients, without
 * reading any bits. Each function writes just part of its structure and leaves the rest as the
 * caller had it; tellRejectedSequenceHeader alone also raises the event.
 */
#include "syntax/header_events.h"

#include "syntax/header_syntax.h"

namespace m1v {

void describeSequenceHeader(const SequenceHeader& h, SequenceHeaderInfo& info) {
  info.horizontalSize = h.horizontalSize;
  info.verticalSize = h.verticalSize;
  // Rounded up to whole macroblocks of 16 samples: 352 gives 22, 353 gives 23.
  info.mbWidth = macroblocksFor(h.horizontalSize);
  info.mbHeight = macroblocksFor(h.verticalSize);
  info.aspectRatioCode = h.aspectRatioCode;
  info.pictureRateCode = h.pictureRateCode;
  info.bitRate = h.bitRate;
  info.markerBit = h.markerBit;
  info.vbvBufferSize = h.vbvBufferSize;
  info.constrainedParameters = h.constrainedParameters;
}

void tellRejectedSequenceHeader(const DecoderEvents& events, const SequenceHeader& size,
                                SequenceHeaderInfo& info) {
  info.horizontalSize = size.horizontalSize;
  info.verticalSize = size.verticalSize;
  info.rejected = true;
  if (events.sequenceHeader != nullptr) events.sequenceHeader(events.user, info);
}

void describeGroup(const GroupOfPicturesHeader& g, GroupInfo& info) {
  info.dropFrameFlag = g.dropFrameFlag;
  info.hours = g.timeCodeHours;
  info.minutes = g.timeCodeMinutes;
  info.markerBit = g.markerBit;
  info.seconds = g.timeCodeSeconds;
  info.pictures = g.timeCodePictures;
  info.closedGop = g.closedGop;
  info.brokenLink = g.brokenLink;
}

void describePictureCodes(const PictureHeader& p, PictureHeaderInfo& info) {
  info.fieldsKnown = true;
  info.vbvDelay = p.vbvDelay;
  info.fullPelForwardVector = p.fullPelForwardVector;
  info.forwardFCode = p.forwardFCode;
  info.fullPelBackwardVector = p.fullPelBackwardVector;
  info.backwardFCode = p.backwardFCode;
}

}  // namespace m1v
