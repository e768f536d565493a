// Decimal numbers in the disc's small text files.
#pragma once

#include <cstdint>

// The value of a decimal text as the standard conversion reads it (leading blanks, a sign, the digits;
// anything after them ignored; no digits gives 0), held within the range of a 32-bit integer.
int32_t DecimalValue(const char* text);
