#include "runtime/fmath.h"

#include "runtime/Rounding.h"

#include <cmath>
#include <numbers>

thread_local int32_t MathErrorCode = 0;

namespace {

constexpr int32_t SgnZero = 1;

// Constants of the Lambert W approximations (ACM TOMS 743), computed once.
struct TLambertConstants {
    int NBits;
    Float EM, EM9, C13, C23, EM2, TB, X0, X1, AN3, AN4, AN5, AN6, S2, S21, S22, S23;

    TLambertConstants()
    {
        const int32_t saved = MathErrorCode;
        NBits = RoundToInt(-Log2(MachineEpsilon));
        EM = -std::exp(-1.0);
        EM9 = -std::exp(-9.0);
        C13 = 1.0 / 3.0;
        C23 = 2.0 * C13;
        EM2 = 2.0 / EM;
        TB = -EM2;
        X0 = Power(MachineEpsilon, 1.0 / 6.0) * 0.5;
        X1 = (1.0 - 17.0 * Power(MachineEpsilon, 2.0 / 7.0)) * EM;
        AN3 = 8.0 / 3.0;
        AN4 = 135.0 / 83.0;
        AN5 = 166.0 / 39.0;
        AN6 = 3167.0 / 3549.0;
        S2 = std::sqrt(2.0);
        S21 = 2.0 * S2 - 3.0;
        S22 = 4.0 - 3.0 * S2;
        S23 = S2 - 2.0;
        MathErrorCode = saved;
    }
};

const TLambertConstants& LC()
{
    static const TLambertConstants c;
    return c;
}

} // namespace

Float SetMathError(int32_t Code, Float Value)
{
    MathErrorCode = Code;
    return Value;
}

int Sgn(Float X)
{
    if (X > 0.0)
        return 1;
    if (X < 0.0)
        return -1;
    return SgnZero;
}

void SwapDouble(double& A, double& B)
{
    const double t = A;
    A = B;
    B = t;
}

Float Exp10(Float X)
{
    MathErrorCode = 0;
    const Float Z = X * 2.302585092994046;
    if (Z < ExpArgMin)
        return SetMathError(-4, 0.0);
    if (Z > ExpArgMax)
        return SetMathError(-3, FloatMax);
    return std::exp(Z);
}

Float Log2(Float X)
{
    MathErrorCode = 0;
    if (X < 0.0)
        return SetMathError(-1, -FloatMax);
    if (X == 0.0)
        return SetMathError(-2, -FloatMax);
    return std::log(X) * 1.4426950408889634;
}

bool PowerSpecialCase(Float X, Float Y, Float& R)
{
    if (X == 0.0) {
        if (Y == 0.0)
            R = 1.0;
        else if (Y > 0.0)
            R = 0.0;
        else if (Y < 0.0)
            R = SetMathError(-2, FloatMax);
        else
            R = Y; // NaN exponent: no value to give
        return true;
    }
    if (Y == 0.0) {
        R = 1.0;
        return true;
    }
    if (Y == 1.0) {
        R = X;
        return true;
    }
    return false;
}

Float IntPower(Float X, int32_t N)
{
    Float R;
    if (PowerSpecialCase(X, N, R))
        return R;
    bool Invert = N < 0;
    Float B;
    // Keep the base at most 1 in magnitude so the products cannot overflow.
    if (std::fabs(X) > 1.0) {
        B = 1.0 / X;
        Invert = !Invert;
    } else {
        B = X;
    }
    R = 1.0;
    int64_t M = N < 0 ? -static_cast<int64_t>(N) : N;
    while (M > 0) {
        if (M & 1)
            R *= B;
        B *= B;
        M >>= 1;
    }
    if (Invert) {
        if (std::fabs(R) < FloatMinPositive)
            return SetMathError(-3, Sgn(R) * FloatMax);
        return 1.0 / R;
    }
    return R;
}

Float Power(Float X, Float Y)
{
    Float R;
    if (PowerSpecialCase(X, Y, R))
        return R;
    if (std::fabs(Y) < 2147483647.0 && Y == std::trunc(Y))
        return IntPower(X, RoundToInt(Y)); // Y is whole here, so rounding is exact
    if (X <= 0.0)
        return SetMathError(-1, 0.0);
    const Float Z = Y * std::log(X);
    if (Z < ExpArgMin)
        return SetMathError(-4, 0.0);
    if (Z > ExpArgMax)
        return SetMathError(-3, FloatMax);
    return std::exp(Z);
}

Float LambertW(Float X, bool UpperBranch, bool Offset)
{
    const TLambertConstants& c = LC();
    Float XX, DELX;
    if (Offset) {
        if (X < 0.0)
            return SetMathError(-1, 0.0);
        XX = X + c.EM;
        DELX = X;
    } else {
        if (X < c.EM)
            return SetMathError(-1, 0.0);
        if (X == c.EM)
            return -1.0;
        XX = X;
        DELX = X - c.EM;
    }

    Float W;
    if (UpperBranch) {
        if (std::fabs(XX) <= c.X0)
            return XX / (1.0 + XX / (1.0 + XX / (2.0 + XX / (0.6 + 0.34 * XX))));
        if (XX <= c.X1) {
            const Float V = std::sqrt(c.TB * DELX);
            return V / (1.0 + V / (3.0 + V / (c.AN3 + V / (c.AN4 + V / (c.AN5 + c.AN6 * V))))) - 1.0;
        }
        if (XX <= 20.0) {
            const Float RETA = std::sqrt(1.0 - XX / c.EM) * c.S2;
            const Float AN2 = 4.612634277343749 * std::sqrt(std::sqrt(RETA + 1.09556884765625));
            W = RETA / (1.0 + RETA / (3.0 + (c.S21 * AN2 + c.S22) * RETA / (c.S23 * (AN2 + RETA)))) - 1.0;
        } else {
            const Float ZL = std::log(XX);
            const Float E = std::exp(-1.124491989777808 / (ZL + 0.4225028202459761));
            W = std::log(XX / std::log(Power(XX / ZL, E)));
        }
    } else {
        if (XX >= 0.0)
            return SetMathError(-1, 0.0);
        if (XX <= c.X1) {
            const Float V = std::sqrt(c.TB * DELX);
            return V / (V / (V / (V / (c.AN4 + V / (c.AN6 * V - c.AN5)) - c.AN3) + 3.0) - 1.0) - 1.0;
        }
        if (XX <= c.EM9) {
            const Float ZL = std::log(-XX);
            const Float T = -1.0 - ZL;
            const Float TS = std::sqrt(T);
            W = ZL - 2.0 * TS / (c.S2 + (c.C13 - T / (270.0 + 127.0471381349219 * TS)) * TS);
        } else {
            const Float ZL = std::log(-XX);
            const Float U = 2.0 - c.EM2 * XX;
            W = std::log(XX / std::log(-XX / (1.0 + (1.0 - 0.5043921323068457 * (ZL + 1.0)) * (std::sqrt(U) + U / 3.0))));
        }
    }

    const int passes = c.NBits >= 52 ? 2 : 1;
    for (int i = 0; i < passes; ++i) {
        const Float ZN = std::log(XX / W) - W;
        const Float T = 1.0 + W;
        const Float Y = 2.0 * T * (T + c.C23 * ZN);
        W = W * (1.0 + ZN / T * (Y - ZN) / (Y - 2.0 * ZN));
    }
    return W;
}

Float ArcTan2Float(Float Y, Float X)
{
    MathErrorCode = 0;
    if (X == 0.0) {
        if (Y == 0.0)
            return 0.0;
        if (Y > 0.0)
            return std::numbers::pi / 2.0;
        if (Y < 0.0)
            return -std::numbers::pi / 2.0;
        return Y; // NaN
    }
    const Float T = std::atan(Y / X);
    if (X < 0.0)
        return Y >= 0.0 ? T + std::numbers::pi : T - std::numbers::pi;
    return T;
}
