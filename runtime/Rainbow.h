#pragma once
// The 1148-entry rainbow palette, dark blue through blue, cyan, green and
// yellow to red, mapping a value within a range to a colour (0x00BBGGRR).
#include "runtime/Colors.h"

#include <array>

constexpr int RainbowSize = 1148;

// A compile-time constant, so no build step and no race between threads.
extern const std::array<TColor, RainbowSize> RainbowTable;

// Entry round((Value clamped to Min..Max - Min) * 1147 / (Max - Min)),
// halves to even, counted from the red end when Reverse. Entry 0 when
// Min = Max or for NaN.
TColor RainbowColor(double Value, double Min, double Max, bool Reverse);
