#pragma once
// The chart without its window: series, tools, two axes and their scales,
// the view and its automatic scaling, the mapping between values and pixels,
// the layout of the plot area and the drawing of everything into 32-bit
// images. TTolvChart (TolvChart.h) is the widget over it; tests drive this
// class alone.
//
// Images: SerBitmap holds the plot area with the series, ToolBitmap the
// same with the tools on top, Buffer the whole control (axes, title, plot,
// glyphs). The axes image is kept with the state that produced it and
// reused while that state stays the same.
//
// Mappings never divide by zero: a view of no width maps to the middle of
// the bitmap, a bitmap narrower than 2 pixels maps every pixel to 0, and
// pixel positions are clamped to +/-2^28 before rounding (halves to even),
// so a deep zoom cannot overflow. Automatic scaling never leaves a view of
// no width. Main thread only.
#include "components/Scales.h"
#include "components/TolvAxes.h"
#include "components/TolvChartTools.h"
#include "components/TolvSeries.h"
#include "components/TolvTools.h"
#include "runtime/Rounding.h"

#include <QFont>
#include <QImage>
#include <QRectF>

#include <functional>
#include <memory>

class QPainter;

enum TTolvScaleAxis { saX, saY };
enum TTolvDensityPlotStyle { dpsColorMap, dpsContour };

class TTolvChartCore;

using TOnZoom = std::function<void(TTolvChartCore& Sender)>;
using TOnSerPoint = std::function<void(TTolvSeries& ser, int n)>;
using TChartMouseEvent =
    std::function<void(TTolvChartCore& Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>;

// Everything the cached axes image depends on.
struct TTolvAxesState {
    float MinX = 0, MaxX = 0, MinY = 0, MaxY = 0, MaxXPlus = 0;
    double XProbe0 = 0, XProbe1 = 0, XProbe2 = 0, YProbe0 = 0, YProbe1 = 0, YProbe2 = 0;
    int BufWidth = 0, BufHeight = 0, CtrlWidth = 0, CtrlHeight = 0;
    QString ChartTitle, XTitle, YTitle, FontName, Categories, Legend;
    double FontSize = 0;
    TColor BackColor = 0, TitleColor = 0;
    int MarkSize = 0, SeriesCount = 0, BarWidth = 0;
    bool XLog = false, YLog = false, XVisible = false, YVisible = false, Grid = false, Camera = false;
    bool Valid = false;

    // Equal only when both are valid and every field matches exactly.
    bool operator==(const TTolvAxesState& o) const;
    bool operator!=(const TTolvAxesState& o) const { return !(*this == o); }
};

// The data range of an axis in data units when a scale drag began.
struct TTolvScaleAnchor {
    double DataMin = 0, DataMax = 0, SuperMin = 0, SuperMax = 0, ManMin = 0, ManMax = 0;
    bool SuperValid = false;
};

class TTolvChartCore {
public:
    TTolvChartCore();
    virtual ~TTolvChartCore();
    TTolvChartCore(const TTolvChartCore&) = delete;
    TTolvChartCore& operator=(const TTolvChartCore&) = delete;

    // The control's size; the widget keeps it, a chart without one is
    // given it here.
    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    virtual void SetSize(int aWidth, int aHeight);
    QFont Font;

    // Creates a series of type T on this chart.
    template <typename T>
    T* AddSeries()
    {
        return Series.Add(std::make_unique<T>(this));
    }

    void BeginUpdate() { UpdateOn = true; }
    void EndUpdate();
    // Renders everything into Buffer.
    void Draw();
    // Shows Buffer on the control; nothing without one.
    virtual void DoRepaint() {}
    void DoDrawRepaint();
    void InvalidateAxes() { fAxesPainted = false; }
    bool AxesUpToDate() const;
    // View := data extents.
    void Reset();
    void ResetSuperMaxMin();
    void SeriesClear() { Series.Clear(); }

    // Values and pixels: bitmap pixels are SerBitmap's, screen pixels the
    // control's (bitmap + PanelRect's left or top).
    int XValueToBitmap(double X) const;
    double XValueToBitmapF(double X) const;
    int XValueToScreen(double X) const { return XValueToBitmap(X) + fPanelRect.Left; }
    double XValueToScreenF(double X) const { return XValueToBitmapF(X) + fPanelRect.Left; }
    double XScreenToValue(int X) const { return XScreenToValueF(X); }
    double XScreenToValueF(double X) const;
    int YValueToBitmap(double Y) const;
    double YValueToBitmapF(double Y) const;
    int YValueToScreen(double Y) const { return YValueToBitmap(Y) + fPanelRect.Top; }
    double YValueToScreenF(double Y) const { return YValueToBitmapF(Y) + fPanelRect.Top; }
    double YScreenToValue(int Y) const { return YScreenToValueF(Y); }
    double YScreenToValueF(double Y) const;
    double XAddPointSize(double X, int size) const { return XScreenToValue(XValueToScreen(X) + size); }
    double YAddPointSize(double Y, int size) const { return YScreenToValue(YValueToScreen(Y) - size); }
    QPointF ValueToScreen(QPointF p) const;
    QRectF ValueRectToAbsolute(const QRectF& R) const;
    QRectF AbsoluteToValueRect(const QRectF& R) const;
    // The X view between two screen columns, the Y view between two rows.
    void ZoomXScreen(int A, int B);
    void ZoomYScreen(int A, int B);

    // The pixel mapping of a whole series at once, the same arithmetic as
    // XValueToBitmap / YValueToBitmap.
    struct TPixelMap {
        double Min, Span, Pixels;
        bool Flat, Flip;
        int Middle;     // a view of no width: the whole pixel
        double MiddleF; // and the exact one
        double F(double v) const
        {
            if (Flat)
                return MiddleF;
            const double t = (v - Min) / Span;
            return (Flip ? 1 - t : t) * Pixels;
        }
        int I(double v, const THalfEvenRounding& round) const
        {
            if (Flat)
                return Middle;
            double f = F(v);
            if (!(f > -kPixelLimit))
                f = -kPixelLimit; // NaN too
            else if (f > kPixelLimit)
                f = kPixelLimit;
            return round(f);
        }
        static constexpr double kPixelLimit = 268435456.0; // 2^28
    };
    TPixelMap XPixelMap() const;
    TPixelMap YPixelMap() const;

    // Data extents of the visible series and the tools that scale.
    float MinXVal() const;
    float MaxXVal() const;
    float MinYVal() const;
    float MaxYVal() const;

    // Writing computes the view.
    bool XAutoScale() const { return fXAutoscale; }
    void SetXAutoScale(bool Value);
    bool YAutoScale() const { return fYAutoscale; }
    void SetYAutoScale(bool Value);

    TColor BackColor() const { return fBackColor; }
    void SetBackColor(TColor Value);
    TColor TitleColor() const { return fTitleColor; }
    void SetTitleColor(TColor Value);
    TColor FontColor() const { return fFontColor; }
    void SetFontColor(TColor Value) { fFontColor = Value; }
    bool ShowLegend() const { return fShowLegend; }
    void SetShowLegend(bool Value);
    bool ShowGrid() const { return fShowGrid; }
    void SetShowGrid(bool Value);
    bool XSuperMax() const { return fXSuperMax; }
    void SetXSuperMax(bool Value);
    bool YSuperMax() const { return fYSuperMax; }
    void SetYSuperMax(bool Value);
    const QString& Title() const { return fTitle; }
    void SetTitle(const QString& Value) { fTitle = Value; }
    const TRect& PanelRect() const { return fPanelRect; }
    // Normalised; sizes SerBitmap and ToolBitmap to it and clears them.
    void SetPanelRect(const TRect& Value);
    int DotSize() const { return fDotSize; }
    // Odd and at least 1; every series takes it as its point size.
    void SetDotSize(int Value);

    // Below the Y axis and left of the X axis.
    TRect CornerRect() const { return {0, fPanelRect.Bottom, fPanelRect.Left, Buffer.height()}; }
    // The 16 x 16 glyph cell at the left edge.
    TRect TopLeftRect() const { return {0, 16, 16, 32}; }
    QRectF ValueRect() const { return QRectF(QPointF(MinX, MinY), QPointF(MaxX, MaxY)); }
    // The first series carries X labels.
    bool Categorical() const;

    bool HasXScale() const { return fXScaleSet; }
    bool HasYScale() const { return fYScaleSet; }
    const TScale& XScale() const { return fXScale; }
    const TScale& YScale() const { return fYScale; }
    int XParIndex = -1, YParIndex = -1;

    // Shows a cursor over the control; nothing without one.
    virtual void SetControlCursor(Qt::CursorShape) {}

    QString Caption;
    QImage SerBitmap, ToolBitmap, Buffer, Legend;
    bool ToolCreation = false, FirstVertex = false;
    TTolvSeriesList Series;
    TTolvToolList Tools;
    std::unique_ptr<TTolvHorAxes> XAxes;
    std::unique_ptr<TTolvVertAxes> YAxes;
    TGammaScale ColorTable;
    bool UpdateOn = false;
    float MaxXPlus = 0;
    float MinXBefore = 0, MaxXBefore = 0, MinYBefore = 0, MaxYBefore = 0;
    float MinX = 0, MaxX = 1, MinY = 0, MaxY = 1;
    float MinXMan = 0, MaxXMan = 0, MinYMan = 0, MaxYMan = 0;
    bool XMinMan = false, XMaxMan = false, YMinMan = false, YMaxMan = false;
    int MarkSize = 6;
    bool ForCamera = false;
    TTolvDensityPlotStyle DensityPlotStyle = dpsColorMap;
    // The object that receives the mouse while a gesture lasts.
    TTolvCommon* MouseCaptureControl = nullptr;

    TOnZoom OnZoom, OnXAutoscale, OnYAutoscale;
    TOnSerPoint OnSerPoint;
    TChartMouseEvent OnXYCornerClick, OnTopLeftClick;

    // The glyphs drawn in the top-left and bottom-left corners.
    static const QImage& CameraGlyph();
    static const QImage& CornerGlyph();

protected:
    // Points in control coordinates to and from those of the window the
    // control sits in; unchanged without one.
    virtual QPointF ClientToForm(QPointF p) const { return p; }
    virtual QPointF FormToClient(QPointF p) const { return p; }

    TTolvAxesState CaptureAxesState() const;

    TRect fPanelRect;
    bool Draggin = false, Moving = false, Zooming = false, DblClicked = false;
    TRect Zoomrect;
    int LastX = 0, LastY = 0, PickupX = 0, PickupY = 0;
    bool LeftButtonDown = false, RightButtonDown = false;
    QString fTitle;
    bool fXAutoscale = true, fYAutoscale = true;
    TColor fBackColor = 0, fTitleColor = 0, fFontColor = 0;
    bool fShowLegend = false, fShowGrid = true;
    int fDotSize = 1;
    bool fXSuperMax = false, fYSuperMax = false;
    float fSuperMinX = 0, fSuperMaxX = 0, fSuperMinY = 0, fSuperMaxY = 0;
    bool fSuperXValid = false, fSuperYValid = false;
    // The axis scales and the drag of their sliders: while a drag lasts,
    // automatic scaling keeps the data range of its start in view.
    TScale fXScale, fYScale;
    bool fXScaleSet = false, fYScaleSet = false;
    bool fScaleDragging[2] = {false, false};
    TTolvScaleAnchor fDragAnchor[2];
    QImage fAxesBmp;
    TTolvAxesState fAxesState;
    bool fAxesPainted = false, fKeepAxes = false;

private:
    struct TAutoAxis;
    void AutoScaleAxis(TAutoAxis& axis);
    void Layout();
    void DrawTitle(QPainter& p);
    void PaintTools();
    int TextHeight(const QString& s) const;

    int fWidth = 0, fHeight = 0;
};
