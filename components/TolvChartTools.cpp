#include "components/TolvChartTools.h"

#include "runtime/GdiDrawing.h"
#include "runtime/IniFile.h"
#include "runtime/Rounding.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

struct THsv {
    double H, S, V;
};

THsv ToHsv(TAlphaColor c)
{
    const double r = ((c >> 16) & 0xFF) / 255.0, g = ((c >> 8) & 0xFF) / 255.0, b = (c & 0xFF) / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    THsv hsv{-1, mx > 0 ? d / mx : 0, mx};
    if (mx == 0 || d == 0)
        return hsv; // grey and black have no hue
    if (r == mx)
        hsv.H = 60 * ((g - b) / d);
    else if (g == mx)
        hsv.H = 60 * ((b - r) / d + 2);
    else
        hsv.H = 60 * ((r - g) / d + 4);
    if (hsv.H < 0)
        hsv.H += 360;
    return hsv;
}

TAlphaColor FromHsv(double H, double S, double V)
{
    double r = V, g = V, b = V;
    if (S != 0) {
        const double k = std::floor(H / 60), f = H / 60 - k;
        const double p = V * (1 - S), q = V * (1 - S * f), u = V * (1 - S * (1 - f));
        switch (int(k)) {
        case 0: r = V, g = u, b = p; break;
        case 1: r = q, g = V, b = p; break;
        case 2: r = p, g = V, b = u; break;
        case 3: r = p, g = q, b = V; break;
        case 4: r = u, g = p, b = V; break;
        default: r = V, g = p, b = q; break;
        }
    }
    const auto byte = [](double ch) { return TAlphaColor(std::clamp(RoundToInt(ch * 255), 0, 255)); };
    return byte(r) << 16 | byte(g) << 8 | byte(b);
}

} // namespace

TColor ContrastColor(TColor Color)
{
    const double r = Color & 0xFF, g = (Color >> 8) & 0xFF, b = (Color >> 16) & 0xFF;
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 > 0.5 ? 0x000000 : 0xFFFFFF;
}

TGammaScale::TGammaScale() { Rebuild(); }

void TGammaScale::SetGamma(float Value)
{
    fGamma = Value;
    Rebuild();
}

void TGammaScale::SetMinColor(TAlphaColor Value)
{
    fMinColor = Value;
    Rebuild();
}

void TGammaScale::SetMaxColor(TAlphaColor Value)
{
    fMaxColor = Value;
    Rebuild();
}

void TGammaScale::SetMinMaxColors(TAlphaColor aMinColor, TAlphaColor aMaxColor)
{
    fMinColor = aMinColor;
    fMaxColor = aMaxColor;
    Rebuild();
}

void TGammaScale::SetMinMax(double aMin, double aMax)
{
    MinValue = aMin;
    MaxValue = aMax;
}

void TGammaScale::Rebuild()
{
    if (!(fGamma > 0))
        fGamma = 1;
    const THsv lo = ToHsv(fMinColor), hi = ToHsv(fMaxColor);
    const double alo = fMinColor >> 24, ahi = fMaxColor >> 24;
    for (int i = 0; i < Size; ++i) {
        const double t = static_cast<float>(std::pow(i / double(Size - 1), double(fGamma)));
        const TAlphaColor rgb =
            FromHsv(lo.H + t * (hi.H - lo.H), lo.S + t * (hi.S - lo.S), lo.V + t * (hi.V - lo.V));
        const TAlphaColor alpha = TAlphaColor(std::clamp(RoundToInt(alo + t * (ahi - alo)), 0, 255));
        cache[size_t(i)] = alpha << 24 | rgb;
    }
}

TAlphaColor TGammaScale::GetColor(double Value) const
{
    const float factor = MaxValue != MinValue ? static_cast<float>((Size - 1) / (MaxValue - MinValue)) : 0.0f;
    const double pos = factor * (Value - MinValue);
    // NaN falls on the first entry, infinities on the ends.
    const int index = std::isnan(pos) ? 0 : RoundToInt(std::clamp(pos, 0.0, double(Size - 1)));
    return cache[size_t(index)] & 0x00FFFFFF;
}

void TGammaScale::Draw(const TRect& R, QPainter& Canvas)
{
    if (R.IsEmpty())
        return;
    const auto pen = [](TAlphaColor c) { return QColor(QRgb(c | 0xFF000000)); };
    if (fVert) {
        SetMinMax(R.Top, R.Bottom - 1);
        for (int y = R.Top; y < R.Bottom; ++y)
            GdiLine(Canvas, R.Left, y, R.Right - 1, y, pen(GetColor(y)));
    } else {
        SetMinMax(R.Left, R.Right - 1);
        for (int x = R.Left; x < R.Right; ++x)
            GdiLine(Canvas, x, R.Top, x, R.Bottom - 1, pen(GetColor(x)));
    }
}

void TGammaScale::WriteToINI(TIniFile& Ini, const QString& Section) const
{
    Ini.WriteInteger(Section, QStringLiteral("MinColor"), static_cast<int32_t>(fMinColor));
    Ini.WriteInteger(Section, QStringLiteral("MaxColor"), static_cast<int32_t>(fMaxColor));
    Ini.WriteFloat(Section, QStringLiteral("Gamma"), fGamma);
    Ini.WriteBool(Section, QStringLiteral("Vert"), fVert);
}

void TGammaScale::ReadFromINI(const TIniFile& Ini, const QString& Section)
{
    try {
        fGamma = static_cast<float>(Ini.ReadFloat(Section, QStringLiteral("Gamma"), fGamma));
        fVert = Ini.ReadBool(Section, QStringLiteral("Vert"), fVert);
        fMinColor = static_cast<TAlphaColor>(
            Ini.ReadInteger(Section, QStringLiteral("MinColor"), static_cast<int32_t>(fMinColor)));
        fMaxColor = static_cast<TAlphaColor>(
            Ini.ReadInteger(Section, QStringLiteral("MaxColor"), static_cast<int32_t>(fMaxColor)));
    } catch (const std::exception&) {
        // What was read stays; the rest keeps its value.
    }
    Rebuild();
}
