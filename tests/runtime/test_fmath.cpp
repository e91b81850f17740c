#include "runtime/fmath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <thread>

namespace {

TEST(FMath, ConstantsHaveTheirBitPatterns)
{
    struct Case {
        const char* name;
        double value;
        uint64_t bits;
    };
    const Case cases[] = {
        {"FloatMax", FloatMax, 0x7FEFFFFFFFFFFFFBull},
        {"FloatMinPositive", FloatMinPositive, 0x0004000000000001ull},
        {"MachineEpsilon", MachineEpsilon, std::bit_cast<uint64_t>(std::ldexp(1.0, -52))},
        {"ExpArgMin", ExpArgMin, std::bit_cast<uint64_t>(-708.3964185322641)},
        {"ExpArgMax", ExpArgMax, std::bit_cast<uint64_t>(709.782712893384)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::bit_cast<uint64_t>(c.value), c.bits) << c.name;
    EXPECT_TRUE(std::isnormal(std::exp(ExpArgMin)));
    EXPECT_TRUE(std::isfinite(std::exp(ExpArgMax)));
}

TEST(FMath, SgnOfZeroIsOne)
{
    EXPECT_EQ(Sgn(0.0), 1);
    EXPECT_EQ(Sgn(-0.0), 1);
    EXPECT_EQ(Sgn(-0.5), -1);
    EXPECT_EQ(Sgn(3.0), 1);
    EXPECT_EQ(Sgn(NAN), 1);
}

// Failing paths leave their code; IntPower and Power leave an earlier code
// alone on success, the others clear it.
TEST(FMath, PowerFamilyResultsAndCodes)
{
    struct Case {
        const char* what;
        double (*f)();
        double expected;
        int code;
    };
    const int untouched = 77;
    const Case cases[] = {
        {"Power(0,-1)", [] { return Power(0, -1); }, FloatMax, -2},
        {"Power(0,2)", [] { return Power(0, 2); }, 0.0, untouched},
        {"Power(0,0)", [] { return Power(0, 0); }, 1.0, untouched},
        {"Power(5,1)", [] { return Power(5, 1); }, 5.0, untouched},
        {"Power(-8,1/3)", [] { return Power(-8, 1.0 / 3.0); }, 0.0, -1},
        {"Power(-2,3)", [] { return Power(-2, 3); }, -8.0, untouched},
        {"Power(2,0.5)", [] { return Power(2, 0.5); }, std::sqrt(2.0), untouched},
        {"Power(10,400.5)", [] { return Power(10, 400.5); }, FloatMax, -3},
        {"Power(10,-400.5)", [] { return Power(10, -400.5); }, 0.0, -4},
        {"IntPower(10,-400)", [] { return IntPower(10, -400); }, 0.0, untouched},
        {"IntPower(0.1,-400)", [] { return IntPower(0.1, -400); }, FloatMax, -3},
        {"IntPower(-0.5,-1025)", [] { return IntPower(-0.5, -1025); }, -FloatMax, -3},
        {"IntPower(2,10)", [] { return IntPower(2, 10); }, 1024.0, untouched},
        {"IntPower(2,-2)", [] { return IntPower(2, -2); }, 0.25, untouched},
        {"IntPower(2,INT_MIN)", [] { return IntPower(2, INT32_MIN); }, 0.0, untouched},
        {"Exp10(400)", [] { return Exp10(400); }, FloatMax, -3},
        {"Exp10(-400)", [] { return Exp10(-400); }, 0.0, -4},
        {"Exp10(2)", [] { return Exp10(2); }, 100.0, 0},
        {"Log2(0)", [] { return Log2(0); }, -FloatMax, -2},
        {"Log2(-1)", [] { return Log2(-1); }, -FloatMax, -1},
        {"Log2(8)", [] { return Log2(8); }, 3.0, 0},
    };
    for (const Case& c : cases) {
        MathErrorCode = untouched;
        const double r = c.f();
        EXPECT_NEAR(r, c.expected, std::fabs(c.expected) * 1e-14) << c.what;
        EXPECT_EQ(MathErrorCode, c.code) << c.what;
    }
}

TEST(FMath, LambertWAtKnownValues)
{
    const double EM = -std::exp(-1.0);
    MathErrorCode = 0;
    EXPECT_EQ(LambertW(EM, true, false), -1.0);
    EXPECT_EQ(LambertW(EM, false, false), -1.0);
    EXPECT_NEAR(LambertW(1, true, false), 0.567143290410, 1e-12);
    EXPECT_NEAR(LambertW(-0.1, false, false), -3.57715206396, 1e-11);
    EXPECT_EQ(MathErrorCode, 0);

    struct Fail {
        double x;
        bool upper, offset;
    };
    for (const Fail& f : {Fail{0.5, false, false}, Fail{0.0, false, false}, Fail{-0.5, true, false},
                          Fail{-0.01, true, true}}) {
        MathErrorCode = 0;
        EXPECT_EQ(LambertW(f.x, f.upper, f.offset), 0.0) << f.x;
        EXPECT_EQ(MathErrorCode, -1) << f.x;
    }
}

// W * exp(W) = x in every region of both branches, with and without offset.
TEST(FMath, LambertWInvertsWExpWOnEveryBranchRegion)
{
    const double EM = -std::exp(-1.0);
    const double upper[] = {1e-5, -1e-4, 0.001, -0.3678, -0.36, -0.2, 0.5, 3, 19.9, 20.5, 1e3, 1e10, 1e300};
    for (double x : upper) {
        const double w = LambertW(x, true, false);
        EXPECT_GE(w, -1.0) << x;
        EXPECT_NEAR(w * std::exp(w), x, std::fabs(x) * 1e-13) << x;
    }
    const double lower[] = {-0.3678, -0.36, -0.2, -0.01, -1e-4, -1e-5, -1e-100};
    for (double x : lower) {
        const double w = LambertW(x, false, false);
        EXPECT_LE(w, -1.0) << x;
        EXPECT_NEAR(w * std::exp(w), x, std::fabs(x) * 1e-12) << x;
    }
    for (double d : {1e-6, 0.01, 0.3}) {
        const double w = LambertW(d, true, true);
        EXPECT_NEAR(w * std::exp(w), d + EM, 1e-13) << d;
        const double wl = LambertW(d, false, true);
        EXPECT_NEAR(wl * std::exp(wl), d + EM, 1e-13) << d;
    }
}

TEST(FMath, ArcTan2FloatQuadrants)
{
    const double pi = std::numbers::pi;
    struct Case {
        double y, x, expected;
    };
    const Case cases[] = {{0, 0, 0}, {1, 0, pi / 2}, {-1, 0, -pi / 2}, {0, -1, pi},
                          {-1, -1, -3 * pi / 4}, {1, -1, 3 * pi / 4}, {1, 1, pi / 4}, {-1, 1, -pi / 4}};
    for (const Case& c : cases) {
        MathErrorCode = 5;
        EXPECT_DOUBLE_EQ(ArcTan2Float(c.y, c.x), c.expected) << c.y << "," << c.x;
        EXPECT_EQ(MathErrorCode, 0);
    }
}

TEST(FMath, ErrorCodeIsPerThread)
{
    MathErrorCode = 0;
    int other = 123;
    std::thread t([&other] {
        Log2(-1);
        other = MathErrorCode;
    });
    t.join();
    EXPECT_EQ(other, -1);
    EXPECT_EQ(MathErrorCode, 0);
}

TEST(FMath, SwapDouble)
{
    double a = 1, b = 2;
    SwapDouble(a, b);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
}

} // namespace
