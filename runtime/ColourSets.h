#pragma once
// The fixed colour sets from which class, colony and legend colours are
// picked by index, with wrap-around. Colours are 0x00BBGGRR.
#include "runtime/Colors.h"

#include <array>
#include <cstdint>

constexpr int ColourSetCount = 101;
extern const std::array<TColor, ColourSetCount> ColourSetTable;
// The selected set; nothing changes it.
constexpr uint8_t ColourSetIndex = 4;

// I wrapped into 0..N-1, negative I included.
int WrapColourIndex(int I, int N);
TColor ColourSetColor(int I); // in the set ColourSetIndex
TColor ColourSet0Color(int I);
TColor ColourSet1Color(int I);
TColor ColourSet2Color(int I);
TColor ColourSet3Color(int I);
TColor ColourSet4Color(int I);
