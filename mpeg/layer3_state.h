// Layer III state of the decoder object (overlap buffers, bit reservoir, granule state).
// Placeholder until the Layer III stages land.
#pragma once

struct Layer3State {};
