#include "runtime/Rainbow.h"

#include "runtime/Rounding.h"

#include <cmath>

namespace {

constexpr TColor Bgr(unsigned B, unsigned G, unsigned R) { return (B << 16) | (G << 8) | R; }

constexpr std::array<TColor, RainbowSize> BuildRainbow()
{
    std::array<TColor, RainbowSize> t{};
    int k = 0;
    for (unsigned i = 0; i < 128; ++i)
        t[k++] = Bgr(128 + i, 0, 0);
    for (unsigned g = 1; g <= 255; ++g)
        t[k++] = Bgr(255, g, 0);
    for (int b = 254; b >= 0; --b)
        t[k++] = Bgr(static_cast<unsigned>(b), 255, 0);
    for (unsigned r = 1; r <= 255; ++r)
        t[k++] = Bgr(0, 255, r);
    for (int g = 254; g >= 0; --g)
        t[k++] = Bgr(0, static_cast<unsigned>(g), 255);
    return t;
}

} // namespace

constinit const std::array<TColor, RainbowSize> RainbowTable = BuildRainbow();

TColor RainbowColor(double Value, double Min, double Max, bool Reverse)
{
    if (Min == Max || std::isnan(Value))
        return RainbowTable[0];
    double v = Value;
    if (v < Min)
        v = Min;
    if (v > Max)
        v = Max;
    double f = (v - Min) * (RainbowSize - 1) / (Max - Min);
    // Infinite or NaN bounds must not index outside the table.
    if (!(f >= 0.0))
        f = 0.0;
    if (f > RainbowSize - 1)
        f = RainbowSize - 1;
    const int F = RoundToInt(f);
    return (Reverse ? RainbowTable[static_cast<size_t>(RainbowSize - 1 - F)] : RainbowTable[static_cast<size_t>(F)]) &
           0x00FFFFFF;
}
