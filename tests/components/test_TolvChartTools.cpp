#include "components/TolvChartTools.h"

#include "runtime/IniFile.h"
#include "support/TempDir.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

int Red(TAlphaColor c) { return (c >> 16) & 0xFF; }
int Green(TAlphaColor c) { return (c >> 8) & 0xFF; }
int Blue(TAlphaColor c) { return c & 0xFF; }

} // namespace

TEST(GammaScale, EndsMiddleAndGamma)
{
    TGammaScale g;
    EXPECT_EQ(g.GetColor(0), 0x000000FFu);
    EXPECT_EQ(g.GetColor(255), 0x00FF0000u);
    EXPECT_EQ(g.GetColor(-1e300), 0x000000FFu);
    EXPECT_EQ(g.GetColor(1e300), 0x00FF0000u);
    EXPECT_EQ(g.GetColor(std::nan("")), 0x000000FFu);
    EXPECT_EQ(g.Table()[0], 0xFF0000FFu) << "opaque in the table";
    // 127.5 rounds to the even entry 128, whose hue lies near 120 degrees.
    const TAlphaColor mid = g.GetColor(127.5);
    EXPECT_EQ(mid, g.Table()[128] & 0xFFFFFF);
    EXPECT_NE(mid, g.Table()[127] & 0xFFFFFF);
    EXPECT_EQ(Green(mid), 255);
    EXPECT_LT(Red(mid), 8);
    EXPECT_LT(Blue(mid), 8);

    g.SetGamma(2); // t = (128/255)^2 = 0.252: hue near 180, nearer blue
    const TAlphaColor cyan = g.Table()[128];
    EXPECT_EQ(Red(cyan), 0);
    EXPECT_EQ(Green(cyan), 255);
    EXPECT_GE(Blue(cyan), 250);

    g.SetGamma(-3);
    EXPECT_EQ(g.Gamma(), 1.0f);
    g.SetMinMax(4, 4);
    EXPECT_EQ(g.GetColor(100), g.Table()[0] & 0xFFFFFF);
}

TEST(GammaScale, GreyAndOpacity)
{
    TGammaScale g;
    g.SetMinMaxColors(0x00000000, 0xFFFFFFFF); // transparent black to opaque white
    EXPECT_EQ(g.Table()[0], 0x00000000u);
    EXPECT_EQ(g.Table()[255], 0xFFFFFFFFu);
    const TAlphaColor m = g.Table()[51]; // t = 0.2
    EXPECT_EQ(m >> 24, 51u);
    EXPECT_EQ(Red(m), 51);
    EXPECT_EQ(Red(m), Green(m));
    EXPECT_EQ(Red(m), Blue(m));
}

// A bar's lines leave out their end pixel, as lines do.
TEST(GammaScale, DrawSetsTheRangeAndCoversTheBar)
{
    QImage img(30, 120, QImage::Format_RGB32);
    img.fill(Qt::black);
    TGammaScale g;
    g.SetVert(true);
    QPainter p(&img);
    g.Draw({5, 7, 15, 107}, p);
    g.Draw({20, 0, 20, 50}, p); // empty: nothing
    p.end();
    EXPECT_EQ(g.MinValue, 7);
    EXPECT_EQ(g.MaxValue, 106);
    EXPECT_EQ(img.pixel(5, 7), 0xFF0000FFu);
    EXPECT_EQ(img.pixel(13, 106), 0xFFFF0000u);
    EXPECT_EQ(img.pixel(14, 50), 0xFF000000u);
    EXPECT_EQ(img.pixel(4, 50), 0xFF000000u);
    EXPECT_EQ(img.pixel(9, 6), 0xFF000000u);
    EXPECT_EQ(img.pixel(9, 107), 0xFF000000u);
    EXPECT_EQ(img.pixel(25, 10), 0xFF000000u);

    g.SetVert(false);
    QPainter q(&img);
    g.Draw({0, 110, 30, 115}, q);
    q.end();
    EXPECT_EQ(g.MaxValue, 29);
    EXPECT_EQ(img.pixel(0, 110), 0xFF0000FFu);
    EXPECT_EQ(img.pixel(29, 113), 0xFFFF0000u);
    EXPECT_EQ(img.pixel(29, 114), 0xFF000000u);
}

TEST(GammaScale, IniKeys)
{
    TempDir dir;
    TIniFile ini(dir.path() + "/chart.ini");
    TGammaScale g;
    g.SetGamma(1.5f);
    g.SetVert(true);
    g.WriteToINI(ini, "Colors");
    EXPECT_EQ(ini.ReadString("Colors", "MinColor", ""), QString("-16776961"));
    EXPECT_EQ(ini.ReadString("Colors", "MaxColor", ""), QString("-65536"));
    EXPECT_EQ(ini.ReadSection("Colors"), QStringList({"MinColor", "MaxColor", "Gamma", "Vert"}));
    TGammaScale back;
    back.ReadFromINI(ini, "Colors");
    EXPECT_EQ(back.Gamma(), 1.5f);
    EXPECT_TRUE(back.Vert());
    EXPECT_EQ(back.Table(), g.Table());

    ini.WriteString("Other", "Gamma", "0");
    ini.WriteString("Other", "MaxColor", "not a number");
    ini.WriteInteger("Other", "MinColor", int32_t(0xFF00FF00));
    back.ReadFromINI(ini, "Other");
    EXPECT_EQ(back.Gamma(), 1.0f);
    EXPECT_EQ(back.MinColor(), 0xFF00FF00u);
    EXPECT_EQ(back.MaxColor(), 0xFFFF0000u) << "kept";
}

TEST(ChartColors, Contrast)
{
    EXPECT_EQ(ContrastColor(0xFFFFFF), 0x000000u);
    EXPECT_EQ(ContrastColor(0x000000), 0xFFFFFFu);
    EXPECT_EQ(ContrastColor(0x00FF00), 0x000000u);
    EXPECT_EQ(ContrastColor(0xFF0000), 0xFFFFFFu);
}
