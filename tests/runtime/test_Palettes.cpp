/*
 * Pins colour lookups to literal values, so a shifted or edited table entry shows up as a failed
 * comparison. Cyclic lookups are checked at both ends of a set and for negative indices. Rainbow
 * lookups are checked first against raw table entries and then through the value mapping, whose
 * expectations are given as table indices.
 */
#include "runtime/ColourSets.h"
#include "runtime/Rainbow.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ColourSets, WrappedLookups)
{
    struct Case {
        const char* what;
        TColor got, expected;
    };
    const Case cases[] = {
        {"set4(0)", ColourSet4Color(0), 0x000000FF},
        {"set4(28)", ColourSet4Color(28), 0x000000FF},
        {"set4(-1)", ColourSet4Color(-1), 0x00085454},
        {"set4(-28)", ColourSet4Color(-28), 0x000000FF},
        {"set4(-29)", ColourSet4Color(-29), 0x00085454},
        {"set0(-12)", ColourSet0Color(-12), ColourSet0Color(0)},
        {"set0(0)", ColourSet0Color(0), 0x00A6CEE3},
        {"set0(11)", ColourSet0Color(11), 0x00B15928},
        {"set1(0)", ColourSet1Color(0), 0x00FFA3F0},
        {"set1(25)", ColourSet1Color(25), 0x000550FF},
        {"set1(-1)", ColourSet1Color(-1), 0x000550FF},
        {"set2(0)", ColourSet2Color(0), 0x002F47FF},
        {"set2(6)", ColourSet2Color(6), 0x00D0DD8D},
        {"set2(7)", ColourSet2Color(7), 0x002F47FF},
        {"set3(0)", ColourSet3Color(0), 0x00FFFFFF},
        {"set3(27)", ColourSet3Color(27), 0x00FF5454},
        {"set3(-1)", ColourSet3Color(-1), 0x00FF5454},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;

    // Starting at -60 covers several negative cycles, where the C++ remainder alone would be
    // negative. For i = -60 the wrapped index must be 3, because 3 + 60 = 63 is a multiple of 7.
    for (int i = -60; i < 60; ++i) {
        EXPECT_EQ(ColourSetColor(i), ColourSet4Color(i)) << i;
        const int w = WrapColourIndex(i, 7);
        EXPECT_GE(w, 0);
        EXPECT_LT(w, 7);
        EXPECT_EQ((w - i) % 7, 0) << i;
    }
    EXPECT_EQ(ColourSetTable[65], 0x00085454u);
    EXPECT_EQ(ColourSetTable[94], 0x002F47FFu);
}

TEST(Rainbow, TableRuns)
{
    struct Case {
        int i;
        TColor c;
    };
    // The entries sit on both sides of each join between runs: 0 to 127, then four runs of 255
    // entries up to 1147.
    const Case cases[] = {
        {0, 0x00800000},   {127, 0x00FF0000}, {128, 0x00FF0100}, {382, 0x00FFFF00}, {383, 0x00FEFF00},
        {637, 0x0000FF00}, {638, 0x0000FF01}, {892, 0x0000FFFF}, {893, 0x0000FEFF}, {1147, 0x000000FF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RainbowTable[static_cast<size_t>(c.i)], c.c) << c.i;
}

TEST(Rainbow, ColorOfValue)
{
    struct Case {
        const char* what;
        TColor got;
        int entry;
    };
    // Value 5 of 0 to 10 lands on 0.5 * 1147 = 573.5, which rounds to 574, and its mirror is 1147
    // - 574 = 573. NaN and empty ranges give entry 0 even when reversed.
    const Case cases[] = {
        {"tie rounds to even", RainbowColor(5, 0, 10, false), 574},
        {"tie reversed", RainbowColor(5, 0, 10, true), 573},
        {"below min", RainbowColor(-3, 0, 10, false), 0},
        {"above max", RainbowColor(30, 0, 10, false), 1147},
        {"above max reversed", RainbowColor(30, 0, 10, true), 0},
        {"min = max", RainbowColor(30, 4, 4, false), 0},
        {"min = max reversed", RainbowColor(30, 4, 4, true), 0},
        {"NaN", RainbowColor(NAN, 0, 10, false), 0},
        {"NaN reversed", RainbowColor(NAN, 0, 10, true), 0},
        {"infinite range", RainbowColor(1, -INFINITY, INFINITY, false), 0},
        {"at max", RainbowColor(255, 0, 255, false), 1147},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, RainbowTable[static_cast<size_t>(c.entry)]) << c.what;
    // Literal colours here tie the ends to fixed values, since the loop above only compares with
    // the table itself.
    EXPECT_EQ(RainbowColor(-3, 0, 10, false), 0x00800000u);
    EXPECT_EQ(RainbowColor(30, 0, 10, false), 0x000000FFu);
}

} // namespace
