#pragma once
// The chart's colour table (TGammaScale): 256 colours interpolated in HSV
// space between a minimum and a maximum colour along a gamma curve, with the
// opacity interpolated alongside; the shape types of tools and vertices; and
// the small colour helpers the chart draws with.
#include "runtime/Colors.h"

#include <QString>

#include <array>
#include <cstdint>

class QPainter;
class TIniFile;

// 0xAARRGGBB.
using TAlphaColor = uint32_t;

enum TTolvShapeType : uint8_t { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle, stCross };

// Black on light colours, white on dark ones (relative luminance above 0.5).
TColor ContrastColor(TColor Color);

class TGammaScale {
public:
    static constexpr int Size = 256;
    using TColorArray = std::array<TAlphaColor, Size>;

    TGammaScale();

    float Gamma() const { return fGamma; }
    void SetGamma(float Value); // 0 or less becomes 1 at the rebuild
    bool Vert() const { return fVert; }
    void SetVert(bool Value) { fVert = Value; }
    TAlphaColor MinColor() const { return fMinColor; }
    void SetMinColor(TAlphaColor Value);
    TAlphaColor MaxColor() const { return fMaxColor; }
    void SetMaxColor(TAlphaColor Value);
    void SetMinMaxColors(TAlphaColor aMinColor, TAlphaColor aMaxColor);
    void SetMinMax(double aMin, double aMax);
    const TColorArray& Table() const { return cache; }

    // The table entry of Value over MinValue..MaxValue, its alpha cleared.
    TAlphaColor GetColor(double Value) const;
    // The table as a bar filling R (right and bottom exclusive) by the
    // drawing rules of lines: the last column (row) of the bar stays as it
    // was. The value range becomes R's rows (Vert) or columns.
    void Draw(const TRect& R, QPainter& Canvas);

    // Keys "MinColor", "MaxColor" (signed 32-bit), "Gamma", "Vert".
    void WriteToINI(TIniFile& Ini, const QString& Section) const;
    // Each key with the current value as default; a value that cannot be
    // read ends the reading. The table is rebuilt in any case.
    void ReadFromINI(const TIniFile& Ini, const QString& Section);

    double MaxValue = 255;
    double MinValue = 0;

private:
    void Rebuild();

    float fGamma = 1;
    bool fVert = false;
    TAlphaColor fMaxColor = 0xFFFF0000;
    TAlphaColor fMinColor = 0xFF0000FF;
    TColorArray cache{};
};
