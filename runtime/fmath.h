#pragma once
// Floating-point functions that never raise on domain or range problems: they
// return a substitute value and leave a code in MathErrorCode.
#include <cstdint>

using Float = double;

// 0 no error, -1 domain, -2 singularity, -3 overflow, -4 underflow.
// Per thread: the analysis workers call these helpers in parallel.
extern thread_local int32_t MathErrorCode;

constexpr Float FloatMax = 1.797693134862315e308;         // 0x7FEFFFFFFFFFFFFB
constexpr Float FloatMinPositive = 5.56268464626801e-309; // 0x0004000000000001
constexpr Float MachineEpsilon = 2.220446049250313e-16;   // 2^-52
constexpr Float ExpArgMin = -708.3964185322641;           // smallest argument of exp giving a normal number
constexpr Float ExpArgMax = 709.782712893384;             // largest argument of exp below overflow

// Sets MathErrorCode to Code and returns Value.
Float SetMathError(int32_t Code, Float Value);

// 1 for X > 0, -1 for X < 0, 1 otherwise (zero and NaN).
int Sgn(Float X);
void SwapDouble(double& A, double& B);

// Exp10, Log2 and ArcTan2Float clear MathErrorCode on entry; IntPower, Power
// and LambertW change it only when they fail.
Float Exp10(Float X);
Float Log2(Float X);
// Settles X^Y for X = 0, Y = 0 and Y = 1; true when it did.
bool PowerSpecialCase(Float X, Float Y, Float& R);
Float IntPower(Float X, int32_t N);
Float Power(Float X, Float Y);
// Principal branch (W >= -1) when UpperBranch, else the lower branch
// (W <= -1); with Offset, X is the distance of the argument from -1/e.
Float LambertW(Float X, bool UpperBranch, bool Offset);
// Angle of the point (X, Y) in (-pi, pi].
Float ArcTan2Float(Float Y, Float X);
