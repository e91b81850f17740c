#include "runtime/ColourSets.h"

const std::array<TColor, ColourSetCount> ColourSetTable = {
    // set 0, entries 0..11
    0x00A6CEE3, 0x001F78B4, 0x00B2DF8A, 0x0033A02C, 0x00FB9A99, 0x00E31A1C, 0x00FDBF6F, 0x00FF7F00, 0x00CAB2D6,
    0x006A3D9A, 0x00FFFF99, 0x00B15928,
    // set 1, entries 12..37
    0x00FFA3F0, 0x00DC7500, 0x00003F99, 0x005C004C, 0x00191919, 0x00315C00, 0x0048CE2B, 0x0099CCFF, 0x00808080,
    0x00B5FF94, 0x00007C8F, 0x0000CC9D, 0x008800C2, 0x00803300, 0x0005A4FF, 0x00BBA8FF, 0x00006642, 0x001000FF,
    0x00F2F15E, 0x008F9900, 0x0066FFE0, 0x00FF0A74, 0x00000099, 0x0080FFFF, 0x0000FFFF, 0x000550FF,
    // set 4, entries 38..65
    0x000000FF, 0x0000E4E4, 0x0000FF00, 0x00FFFF00, 0x00FFB0B0, 0x00FF00FF, 0x00E4E4E4, 0x000000B0, 0x0000BABA,
    0x0000B000, 0x00B0B000, 0x00FF8484, 0x00B000B0, 0x00BABABA, 0x00000087, 0x00008787, 0x00008700, 0x00878700,
    0x00FF4949, 0x00870087, 0x00878787, 0x00000055, 0x00005454, 0x00005500, 0x00555500, 0x00FF0000, 0x00550055,
    0x00085454,
    // set 3, entries 66..93
    0x00FFFFFF, 0x00FFFF00, 0x000DBCFF, 0x00FF88FF, 0x00B0B0FF, 0x00FF00FF, 0x00E4E4E4, 0x000000B0, 0x0000BABA,
    0x0000B000, 0x00B0B000, 0x00FF8484, 0x00B000B0, 0x00BABABA, 0x00000087, 0x00008787, 0x00008700, 0x00878700,
    0x00FF4949, 0x00870087, 0x00878787, 0x00000055, 0x00005454, 0x00005500, 0x00555500, 0x00FF0000, 0x00550055,
    0x00FF5454,
    // set 2, entries 94..100
    0x002F47FF, 0x00FF840B, 0x0066D89D, 0x007C4E6F, 0x005FC8F6, 0x0056A6FF, 0x00D0DD8D,
};

int WrapColourIndex(int I, int N)
{
    if (I >= 0)
        return I % N;
    return N + ((I + 1) % N) - 1; // C++ % truncates, as the formula expects
}

namespace {

TColor Entry(int First, int Count, int I) { return ColourSetTable[static_cast<size_t>(First + WrapColourIndex(I, Count))] & 0x00FFFFFF; }

} // namespace

TColor ColourSet0Color(int I) { return Entry(0, 12, I); }
TColor ColourSet1Color(int I) { return Entry(12, 26, I); }
TColor ColourSet2Color(int I) { return Entry(94, 7, I); }
TColor ColourSet3Color(int I) { return Entry(66, 28, I); }
TColor ColourSet4Color(int I) { return Entry(38, 28, I); }

TColor ColourSetColor(int I)
{
    switch (ColourSetIndex) {
    case 0: return ColourSet0Color(I);
    case 1: return ColourSet1Color(I);
    case 2: return ColourSet2Color(I);
    case 3: return ColourSet3Color(I);
    default: return ColourSet4Color(I);
    }
}
