#include "runtime/Rounding.h"

#include "runtime/Exception.h"

#include <cfenv>
#include <climits>
#include <cmath>

int64_t RoundHalfEven(double x)
{
    if (!std::isfinite(x))
        throw Exception("Invalid floating point operation");
    if (x >= 9223372036854775807.0 || x < -9223372036854775808.0)
        throw Exception("Floating point overflow");
    // nearbyint follows the current rounding mode; make sure it is to-nearest-even.
    const int mode = std::fegetround();
    if (mode != FE_TONEAREST)
        std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(x);
    if (mode != FE_TONEAREST)
        std::fesetround(mode);
    return static_cast<int64_t>(r);
}

int RoundToInt(double x)
{
    const int64_t r = RoundHalfEven(x);
    if (r < INT_MIN || r > INT_MAX)
        throw Exception("Floating point overflow");
    return static_cast<int>(r);
}

double RoundTo(double Value, int Digit)
{
    // Scaling by the exact power of ten (multiplying for decimals) keeps
    // 1.235 from becoming 1.2350000000000001.
    const double factor = std::pow(10.0, std::abs(Digit));
    const double scaled = Digit < 0 ? Value * factor : Value / factor;
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 4503599627370496.0) // 2^52: no fraction left
        return Value;
    const double whole = static_cast<double>(RoundHalfEven(scaled));
    return Digit < 0 ? whole / factor : whole * factor;
}

THalfEvenRounding::THalfEvenRounding() : mode_(std::fegetround())
{
    if (mode_ != FE_TONEAREST)
        std::fesetround(FE_TONEAREST);
}

THalfEvenRounding::~THalfEvenRounding()
{
    if (mode_ != FE_TONEAREST)
        std::fesetround(mode_);
}
