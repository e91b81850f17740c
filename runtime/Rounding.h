#pragma once
// Rounding to an integer: halves go to the even neighbour (stored values
// such as temperature x 10 depend on it). NaN and infinities are refused
// ("Invalid floating point operation"), and so is a result the integer type
// cannot hold ("Floating point overflow"): it is never wrapped round.
#include <cstdint>

int64_t RoundHalfEven(double x);
int RoundToInt(double x);

// Value rounded to a multiple of 10^Digit (Digit -2 keeps two decimals),
// halves to even. Values too large to have a fraction at that step, and NaN
// and infinities, come back unchanged.
double RoundTo(double Value, int Digit);

// The same rounding for loops over many values (pixels of a chart): the
// rounding mode is made to-nearest once for the object's lifetime instead of
// once per value, and a value is rounded by adding and taking away 1.5 * 2^52,
// which leaves no fraction bits in to-nearest mode. The caller keeps the
// values finite and within +/-2^30 (clamp first).
class THalfEvenRounding {
public:
    THalfEvenRounding();
    ~THalfEvenRounding();
    THalfEvenRounding(const THalfEvenRounding&) = delete;
    THalfEvenRounding& operator=(const THalfEvenRounding&) = delete;
    int operator()(double x) const { return static_cast<int>(Nearest(x)); }
    // The rounded value as a double.
    double Nearest(double x) const
    {
        // Without -ffast-math the compiler keeps the two operations.
        return (x + kShift) - kShift;
    }

private:
    static constexpr double kShift = 6755399441055744.0;
    int mode_;
};
