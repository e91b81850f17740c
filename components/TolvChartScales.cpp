// An axis scale per axis: the axis labels the data values through it, and
// its slider tunes its parameter while the data range in view stays.
#include "components/TolvChartCore.h"

#include "runtime/VelmoraMessaging.h"

#include <algorithm>
#include <cmath>

namespace {

// Brings a value into the Single range before it goes through a scale; a NaN passes unchanged.
double Clamped(double v) { return std::clamp(v, -MaxSingle, MaxSingle); }

// Half the Single range: view ends beyond it are refused.
constexpr double kHalfSingle = 1.7014117331926443e38;

} // namespace

// The axis works in transformed values and shows data values, hence the inverse for labels. The
// handlers keep a pointer to the chart's own scale, so a changed parameter takes effect without
// new handlers; the type matters for SetLog, so call this again after changing it.
void TTolvChartCore::AttachLabelMapping(TTolvScaleAxis Axis)
{
    TTolvAxes& axis = Axis == saX ? static_cast<TTolvAxes&>(*XAxes) : *YAxes;
    if (!HasScale(Axis))
        return;
    const TScale* scale = &Scale(Axis);
    axis.OnValueToLabel = [scale](double y) { return scale->InvTransform(y); };
    axis.OnLabelToValue = [scale](double x) { return scale->Transform(x); };
    // Transformed axes make the decade ladder of the data values.
    axis.SetLog(scale->scaletype != stLin);
}

void TTolvChartCore::SetScale(TTolvScaleAxis Axis, const TScale& Value)
{
    if (HasScale(Axis) && Scale(Axis).Hash() == Value.Hash())
        return;
    TTolvAxes& axis = Axis == saX ? static_cast<TTolvAxes&>(*XAxes) : *YAxes;
    // Saved only when the first scale arrives. AttachLabelMapping overwrites the log setting, so
    // saving it on a later replacement would store the scale's setting instead of the axis's own.
    if (!HasScale(Axis))
        fLogBeforeScale[Axis] = axis.Log();
    ScaleRef(Axis) = Value;
    (Axis == saX ? fXScaleSet : fYScaleSet) = true;
    AttachLabelMapping(Axis);
    UpdateScaleBars();
    InvalidateAxes();
}

void TTolvChartCore::ClearScale(TTolvScaleAxis Axis)
{
    // A drag ends even when there is no scale to remove.
    fScaleDragging[Axis] = false;
    if (!HasScale(Axis))
        return;
    TTolvAxes& axis = Axis == saX ? static_cast<TTolvAxes&>(*XAxes) : *YAxes;
    // The handlers go before the scale they point to is reset, and the log setting from before the
    // first scale returns.
    axis.OnValueToLabel = nullptr;
    axis.OnLabelToValue = nullptr;
    axis.SetLog(fLogBeforeScale[Axis]);
    (Axis == saX ? fXScaleSet : fYScaleSet) = false;
    ScaleRef(Axis) = TScale();
    UpdateScaleBars();
    InvalidateAxes();
}

void TTolvChartCore::ClearScales()
{
    ClearScale(saX);
    ClearScale(saY);
}

// The view is captured as data values under the old type and applied under the new one, so a view
// of data 1 to 100 still shows 1 to 100. CaptureAnchors must therefore run before the type
// changes.
void TTolvChartCore::ChangeScaleType(TTolvScaleAxis Axis, TScaleType NewType)
{
    if (!HasScale(Axis) || Scale(Axis).scaletype == NewType)
        return;
    CaptureAnchors(Axis);
    fScaleDragging[Axis] = false;
    ScaleRef(Axis).ChangeScaleType(NewType);
    ApplyAnchors(Axis);
    AttachLabelMapping(Axis);
    UpdateScaleBars();
    InvalidateAxes();
    DoDrawRepaint();
    AnnounceScaleChange(Axis);
}

// For scales altered directly: handlers, sliders and axes are refreshed, but the view limits are
// not converted and nothing is redrawn.
void TTolvChartCore::ScalesChangedExternally()
{
    AttachLabelMapping(saX);
    AttachLabelMapping(saY);
    UpdateScaleBars();
    InvalidateAxes();
}

void TTolvChartCore::SetShowScaleBars(bool Value)
{
    if (Value == fShowScaleBars)
        return;
    fShowScaleBars = Value;
    UpdateScaleBars();
    InvalidateAxes();
    DoDrawRepaint();
}

bool TTolvChartCore::ScaleBarWanted(TTolvScaleAxis Axis) const
{
    return fShowScaleBars && HasScale(Axis) && Scale(Axis).HasLinearRange();
}

// Turns the view ends and the other limits into data values, which stay fixed while the scale's
// parameter moves. ApplyAnchors uses only fAnchorLo and fAnchorHi; the rest is kept in
// fDragAnchor.
void TTolvChartCore::CaptureAnchors(TTolvScaleAxis Axis)
{
    const TScale& s = Scale(Axis);
    const auto inv = [&s](double v) { return s.InvTransform(Clamped(v)); };
    const bool x = Axis == saX;
    fAnchorLo[Axis] = inv(x ? MinX : MinY);
    fAnchorHi[Axis] = inv(x ? MaxX : MaxY);
    TTolvScaleAnchor& a = fDragAnchor[Axis];
    a.DataMin = inv(x ? MinXVal() : MinYVal());
    a.DataMax = inv(x ? MaxXVal() : MaxYVal());
    a.SuperValid = x ? fSuperXValid : fSuperYValid;
    // SuperMin and SuperMax mean something only while SuperValid is set.
    if (a.SuperValid) {
        a.SuperMin = inv(x ? fSuperMinX : fSuperMinY);
        a.SuperMax = inv(x ? fSuperMaxX : fSuperMaxY);
    }
    if (x ? XMinMan : YMinMan)
        a.ManMin = inv(x ? MinXMan : MinYMan);
    if (x ? XMaxMan : YMaxMan)
        a.ManMax = inv(x ? MaxXMan : MaxYMan);
}

void TTolvChartCore::ApplyAnchors(TTolvScaleAxis Axis)
{
    const TScale& s = Scale(Axis);
    const float lo = float(s.Transform(Clamped(fAnchorLo[Axis])));
    const float hi = float(s.Transform(Clamped(fAnchorHi[Axis])));
    // The old view stays when the new one would be empty, reversed or not finite; the negated
    // comparison also catches NaN. With both ends below half the Single range, hi - lo cannot
    // overflow a float.
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || std::fabs(lo) >= kHalfSingle ||
        std::fabs(hi) >= kHalfSingle)
        return;
    (Axis == saX ? MinX : MinY) = lo;
    (Axis == saX ? MaxX : MaxY) = hi;
}

void TTolvChartCore::AnnounceScaleChange(TTolvScaleAxis Axis)
{
    // Axis and scale are stored before the handler and the message, so a receiver can already read
    // them.
    fChangedAxis = Axis;
    fChangedScale = Scale(Axis);
    if (OnScaleChanged)
        OnScaleChanged(*this, Axis);
    const int index = Axis == saX ? XParIndex : YParIndex;
    if (index >= 0)
        PostAndProcessInt(MessageSender(), kScaleChangedMessage, index);
}

void TTolvChartCore::ScaleBarMoved(TTolvScaleAxis Axis, int Position, bool Final)
{
    if (!HasScale(Axis))
        return;
    TDispatch dispatch(*this);
    TScale& s = ScaleRef(Axis);
    // Only the first move of a drag captures the anchors. Later moves start from the same data
    // values, so rounding does not add up and the view does not drift. A single final move
    // captures too, but starts no drag.
    if (!fScaleDragging[Axis]) {
        CaptureAnchors(Axis);
        fScaleBarLast[Axis] = s.GetLinearRange();
        fScaleDragging[Axis] = !Final;
    }
    s.BarToPar(Position);
    ApplyAnchors(Axis);
    AttachLabelMapping(Axis);
    UpdateScaleBarHint(Axis);
    InvalidateAxes();
    const float par = s.GetLinearRange();
    // Neighbouring slider positions can give the same parameter, so tracking is reported only when
    // it differs from the last one.
    if (!Final && OnScaleTracking && par != fScaleBarLast[Axis]) {
        fChangedAxis = Axis;
        fChangedScale = s;
        OnScaleTracking(*this, Axis);
    }
    fScaleBarLast[Axis] = par;
    DoDrawRepaint();
    if (Final) {
        // Cleared before the announcement, so a handler that moves the slider again begins with
        // fresh anchors.
        fScaleDragging[Axis] = false;
        AnnounceScaleChange(Axis);
    }
}

QString TTolvChartCore::ScaleBarHint(TTolvScaleAxis Axis) const
{
    if (!HasScale(Axis))
        return {};
    const TScale& s = Scale(Axis);
    const TLinearRangeInfo info = s.LinearRangeInfo();
    if (!info.Available)
        return {};
    const QString units = info.Units.isEmpty() ? QString() : QStringLiteral(" ") + info.Units;
    // asprintf reads %s as UTF-8, hence the conversions; their temporaries live until the call
    // returns. Numbers get six significant digits.
    return QString::asprintf("%s %s - %s: %.6g%s   (%.6g .. %.6g)", Axis == saX ? "X" : "Y",
                             qUtf8Printable(ScaleTypeName(s.scaletype)), qUtf8Printable(info.Name),
                             double(info.Value), qUtf8Printable(units), double(info.Min), double(info.Max));
}
