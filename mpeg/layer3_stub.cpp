// Placeholder Layer III decoder until the Layer III stages land: its frames make no synthesis call, so
// they come out as silence.
#include "mpeg/decoder.h"

void DecodeLayer3(MpegDecoder* d) {
    if (d->lsf) DecodeLayer3Lsf(d);
}

void DecodeLayer3Lsf(MpegDecoder*) {}

void ResetLayer3State(MpegDecoder*) {}
