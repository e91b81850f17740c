#include "runtime/AnsiCodec.h"
#include "runtime/DateTime.h"
#include "runtime/Exception.h"
#include "runtime/NumberText.h"
#include "runtime/Rounding.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

TEST(Rounding, HalvesGoToTheEvenNeighbour)
{
    const struct {
        double x;
        int64_t expected;
    } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
                 {2.4999999, 2}, {2.5000001, 3}, {374.5, 374}, {375.5, 376}, {-7.51, -8}};
    for (const auto& c : cases)
        EXPECT_EQ(RoundHalfEven(c.x), c.expected) << c.x;
    // The loop form rounds alike, also when the caller left another mode set.
    std::fesetround(FE_UPWARD);
    {
        const THalfEvenRounding round;
        for (const auto& c : cases)
            EXPECT_EQ(round(c.x), c.expected) << c.x;
        for (double x : {1073741823.5, -1073741824.0, 0.49999999999999994, 268435455.5})
            EXPECT_EQ(round(x), RoundHalfEven(x)) << x;
    }
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    std::fesetround(FE_TONEAREST);
}

TEST(Rounding, RoundToAPowerOfTen)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        int digit;
        double expected;
    } cases[] = {
        {1.23456, -3, 1.235}, {2.5, 0, 2},        {3.5, 0, 4},      {-2.5, 0, -2},    {0.125, -2, 0.12},
        {1250, 2, 1200},      {1350, 2, 1400},    {1e300, -20, 1e300}, {1e-30, 20, 0}, {inf, -3, inf},
        {-inf, 2, -inf},      {2.5e20, 20, 2e20}, {7, -20, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundTo(c.x, c.digit), c.expected) << c.x << " " << c.digit;
    EXPECT_TRUE(std::isnan(RoundTo(std::nan(""), -3)));
}

TEST(Rounding, RefusesValuesWithoutAnInteger)
{
    EXPECT_THROW(RoundHalfEven(std::numeric_limits<double>::quiet_NaN()), Exception);
    EXPECT_THROW(RoundHalfEven(std::numeric_limits<double>::infinity()), Exception);
    EXPECT_THROW(RoundHalfEven(1e300), Exception);
    // An int result is refused where no int holds it, never wrapped round.
    EXPECT_EQ(RoundToInt(2147483647.4), 2147483647);
    EXPECT_EQ(RoundToInt(-2147483648.5), -2147483648);
    for (const double x : {2147483647.5, -2147483649.0, 429496729.65e1, -1e18}) {
        try {
            RoundToInt(x);
            ADD_FAILURE() << x << " gave an int";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Floating point overflow") << x;
        }
    }
}

TEST(AnsiCodec, MapsWindows1252BothWays)
{
    const QString text = QString::fromUtf8("a\xC3\xA4\xE2\x82\xAC\xE2\x80\x9C\xC5\xB8\xC3\xBF");
    const QByteArray bytes = ToAnsi(text);
    EXPECT_EQ(bytes, QByteArray("a\xE4\x80\x93\x9F\xFF"));
    EXPECT_EQ(FromAnsi(bytes), text);
}

TEST(AnsiCodec, UnmappableCharactersBecomeQuestionMarks)
{
    // A CJK character and an emoji (a surrogate pair counts once).
    EXPECT_EQ(ToAnsi(QString::fromUtf8("x\xE4\xB8\xAD\xF0\x9F\x98\x80y")), QByteArray("x??y"));
}

TEST(AnsiCodec, FirstUnmappableNamesWhatWouldBecomeAQuestionMark)
{
    const struct {
        const char* utf8;
        const char* first;
    } cases[] = {
        {"plain ?'\"\\", ""},
        {"caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x9C", ""},            // all in the code page
        {"x\xE4\xB8\xADy\xE2\x9C\x93", "\xE4\xB8\xAD"},           // the first of two
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // a surrogate pair whole
        {"\xCE\xB1", "\xCE\xB1"},                                    // Greek alpha
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirstUnmappable(QString::fromUtf8(c.utf8)), QString::fromUtf8(c.first)) << c.utf8;
    // A lone surrogate cannot be stored either.
    EXPECT_EQ(FirstUnmappable(QString(QChar(0xD800))).size(), 1);
}

TEST(AnsiCodec, EveryByteSurvivesARoundTrip)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    EXPECT_EQ(ToAnsi(FromAnsi(all)), all);
}

TEST(NumberText, GeneralFormatWith15Digits)
{
    const struct {
        double x;
        const char* expected;
    } cases[] = {
        {0, "0"},
        {12, "12"},
        {-12, "-12"},
        {0.1, "0.1"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {123456.789, "123456.789"},
        {0.00001, "0.00001"},
        {0.000001, "1E-6"},
        {-0.0000015, "-1.5E-6"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1E15"},
        {1.5e20, "1.5E20"},
        {100, "100"},
        {1e14, "100000000000000"},
        {0.1 + 0.2, "0.3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GeneralFloatText(c.x, TFormatSettings::Invariant()), QString::fromLatin1(c.expected)) << c.expected;
}

TEST(NumberText, UsesTheGivenDecimalSeparator)
{
    TFormatSettings comma;
    comma.DecimalSeparator = QLatin1Char(',');
    EXPECT_EQ(GeneralFloatText(2.5, comma), QStringLiteral("2,5"));
    EXPECT_EQ(GeneralFloatText(2.5e-7, comma), QStringLiteral("2,5E-7"));
    double v = 0;
    EXPECT_TRUE(ParseFloat(QStringLiteral("2,5"), comma, v));
    EXPECT_EQ(v, 2.5);
    EXPECT_TRUE(ParseFloat(QStringLiteral(" 2.5 "), comma, v));
    EXPECT_EQ(v, 2.5);
}

TEST(NumberText, SpecialValuesAndBadText)
{
    const auto fs = TFormatSettings::Invariant();
    EXPECT_EQ(GeneralFloatText(std::nan(""), fs), QStringLiteral("NAN"));
    EXPECT_EQ(GeneralFloatText(-HUGE_VAL, fs), QStringLiteral("-INF"));
    double v = 7;
    for (const char* bad : {"", "abc", "1.5x", "1,5"}) {
        EXPECT_FALSE(ParseFloat(QString::fromLatin1(bad), fs, v)) << bad;
        EXPECT_EQ(v, 7);
    }
}

TEST(DateTime, DaysSince18991230)
{
    EXPECT_EQ(DateTimeFromQt(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
    EXPECT_EQ(DateTimeFromQt(QDateTime(QDate(2000, 1, 1), QTime(12, 0))), 36526.5);
    EXPECT_EQ(DateTimeToQt(36526.75), QDateTime(QDate(2000, 1, 1), QTime(18, 0)));
    const QDateTime t(QDate(2026, 12, 12), QTime(16, 15, 13, 250));
    EXPECT_EQ(DateTimeToQt(DateTimeFromQt(t)), t);
}
