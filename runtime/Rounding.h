#pragma once
// Rounding to an integer: halves go to the even neighbour (stored values
// such as temperature x 10 depend on it). NaN and infinities are refused.
#include <cstdint>

int64_t RoundHalfEven(double x);
inline int RoundToInt(double x) { return static_cast<int>(RoundHalfEven(x)); }
