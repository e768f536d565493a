// The decoder's computed tables, generated into tables.cpp by tools/mpeg-tables.
#pragma once

#include <cstdint>

extern const int32_t SynthesisWindow[512];
extern const int32_t DctCoefficients64[16];
extern const int32_t DctCoefficients32[8];
extern const int32_t DctCoefficients16[4];
extern const int32_t DctCoefficients8[2];
extern const int32_t DctCoefficients4[1];
extern const int32_t ScaleFactorTable[64];
