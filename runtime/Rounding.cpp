#include "runtime/Rounding.h"

#include "runtime/Exception.h"

#include <cfenv>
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
