#pragma once
// The chart without its window: series, tools, two axes and their scales,
// the view and its automatic scaling, the mapping between values and pixels,
// the layout of the plot area and the drawing of everything into 32-bit
// images. TTolvChart (TolvChart.h) is the widget over it; tests drive this
// class alone.
//
// Images: SerBitmap holds the plot area with the series, ToolBitmap the
// same with the tools on top, Buffer the whole control (axes, title, plot,
// legend, glyphs). The axes image is kept with the state that produced it
// and reused while that state stays the same. The frames of a gesture (a
// tool dragged, the mouse over a tool, the zoom rectangle) reuse SerBitmap
// as well while the view, the plot's size and the series stay as they were
// at the last Draw, so their cost does not grow with the number of points.
//
// The mouse (TolvChartMouse.cpp): a right drag pans, a left drag draws a
// zoom rectangle (towards the lower left it undoes the zoom), a press on a
// tool hands the gesture to it; what the tools report is fired when the
// button goes up. Objects removed while the chart handles an event stay
// alive until the event is over, and nothing keeps pointing at them.
// Scales (TolvChartScales.cpp): an axis with a scale shows transformed
// values and labels the data values; its slider tunes the scale while the
// data range in view stays. The legend, plotting shortcuts, tool
// management and pictures are in TolvChartOutput.cpp.
//
// Mappings never divide by zero: a view of no width maps to the middle of
// the bitmap, a bitmap narrower than 2 pixels maps every pixel to 0, and
// pixel positions are clamped to +/-2^28 before rounding (halves to even),
// so a deep zoom cannot overflow. Automatic scaling never leaves a view of
// no width. Main thread only.
#include "components/Scales.h"
#include "components/TolvAxes.h"
#include "components/TolvChartTools.h"
#include "components/TolvLegend.h"
#include "components/TolvSeries.h"
#include "components/TolvTools.h"
#include "runtime/Result.h"
#include "runtime/Rounding.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QRectF>
#include <QStringList>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class QObject;
class QPainter;

enum TTolvScaleAxis { saX, saY };
enum TTolvDensityPlotStyle { dpsColorMap, dpsContour };

class TTolvChartCore;

using TOnZoom = std::function<void(TTolvChartCore& Sender)>;
using TOnSerPoint = std::function<void(TTolvSeries& ser, int n)>;
using TChartMouseEvent =
    std::function<void(TTolvChartCore& Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>;
using TChartMouseMoveEvent = std::function<void(TTolvChartCore& Sender, Qt::KeyboardModifiers Shift, int X, int Y)>;
using TOnScaleChanged = std::function<void(TTolvChartCore& Sender, TTolvScaleAxis Axis)>;
using TOnSelectToolChange = std::function<void(TTolvSelectTool& Tool)>;
using TOnSelectToolClick = std::function<void(TTolvSelectTool& Tool, Qt::KeyboardModifiers Shift, int X, int Y)>;
using TOnToolDragOut = std::function<void(TTolvChartCore& Sender, TTolvTool& Tool, int X, int Y, bool& DragOut)>;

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

// What the series layer was painted from: while it stays the same, a
// gesture's frame reuses the layer.
struct TTolvSeriesKey {
    struct TSeries {
        const void* Series;
        const void *X, *Y, *Colors;
        int Count, PointSize;
        bool Visible, Points, Lines;
        TColor Color;
        float Opacity, Thickness, MinX, MaxX, MinY, MaxY;
        bool operator==(const TSeries& o) const;
    };
    float MinX = 0, MaxX = 0, MinY = 0, MaxY = 0, MaxXPlus = 0;
    int Width = 0, Height = 0;
    TColor BackColor = 0;
    std::vector<TSeries> Series;
    bool operator==(const TTolvSeriesKey& o) const;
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
    // Puts a series that no chart owns (one taken off its chart) on this
    // chart, which then owns it.
    template <typename T>
    T* AddSeries(std::unique_ptr<T> Owned)
    {
        Owned->SetChart(this);
        return Series.Add(std::move(Owned));
    }
    // Creates a tool of type T on this chart (further arguments go to its
    // constructor after the chart).
    template <typename T, typename... Args>
    T* AddTool(Args&&... args)
    {
        return Tools.Add(std::make_unique<T>(this, std::forward<Args>(args)...));
    }

    void BeginUpdate() { UpdateOn = true; }
    void EndUpdate();
    // Renders everything into Buffer.
    void Draw();
    // A frame of a gesture: as Draw, but the series layer is kept while the
    // view, the plot size and the series are as at the last Draw.
    void DrawInteraction();
    // Shows Buffer on the control; nothing without one.
    virtual void DoRepaint() {}
    void DoDrawRepaint();
    // DrawInteraction and DoRepaint; while the chart handles an event, once
    // when the event is over, however often asked.
    void DoDrawInteraction();
    void InvalidateAxes() { fAxesPainted = false; }
    bool AxesUpToDate() const;
    bool SeriesLayerUpToDate() const;
    // View := data extents.
    void Reset();
    void ResetSuperMaxMin();
    void SeriesClear() { Series.Clear(); }
    // Copies SerBitmap into ToolBitmap, paints the tools on it and puts it
    // into Buffer; while the chart handles an event, the frame drawn when
    // the event is over does it.
    void PaintTools();
    // The chart forgets the object: the tools under the mouse, the object
    // holding the mouse.
    void ForgetObject(const TTolvCommon* Object);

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
    // The cells of the numbers and captions the axes write, in Buffer
    // pixels, as the chart is laid out now (category texts are not among
    // them). While the camera glyph is drawn, none meets TopLeftRect.
    std::vector<TRect> AxisTextRects() const;
    // How far the Y axis' band was moved right so that nothing the axes
    // write meets the camera glyph; 0 when nothing would.
    int GlyphRoom() const { return fGlyphRoom; }
    QRectF ValueRect() const { return QRectF(QPointF(MinX, MinY), QPointF(MaxX, MaxY)); }
    // The first series carries X labels.
    bool Categorical() const;

    bool HasXScale() const { return fXScaleSet; }
    bool HasYScale() const { return fYScaleSet; }
    const TScale& XScale() const { return fXScale; }
    const TScale& YScale() const { return fYScale; }
    int XParIndex = -1, YParIndex = -1;
    // Free for the caller; the tools pass it to their move events.
    int64_t Tag = 0;

    // Shows a cursor over the control; nothing without one.
    virtual void SetControlCursor(Qt::CursorShape) {}
    // The platform's hold of the mouse; nothing without a control.
    virtual void CaptureMouseInput() {}
    virtual void ReleaseMouseCapture() {}

    // ---------------------------------------------------------- mouse
    void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    // Buttons: those held.
    void MouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, int X, int Y);
    void MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    // Swallows the next button-down; opens the editor (OnDblClick instead
    // when set) unless the legend was pressed.
    void DblClick();
    void MouseLeave();
    // Whether a tool dragged to (X, Y) left the chart: false without
    // OnToolDragOut, which may change the answer.
    bool ToolDraggedOut(TTolvTool& Tool, int X, int Y);
    bool LeftClick() const { return LeftButtonDown; }
    bool RightClick() const { return RightButtonDown; }
    bool IsZooming() const { return Zooming; }
    bool IsMoving() const { return Moving; }
    const TRect& ZoomRect() const { return Zoomrect; }

    // ---------------------------------------------------------- legend
    const TRect& LegendRect() const { return fLegend.Rect; }
    // -2 outside, -1 the "All" row, else the series index.
    int LegendItemAt(int X, int Y) const;
    void DrawLegendBitmap();
    // Forgets the captions of series the user hid.
    void ResetHiddenSeries() { fLegend.Hidden.clear(); }
    // Shows or hides a series; the caption is remembered while hidden.
    void SetSeriesVisible(TTolvSeries& Ser, bool Show);
    // A legend row clicked: "All" shows all when some are hidden, else hides
    // all; a series row flips it.
    void ToggleLegendRow(int Row);
    int VisibleSeriesCount() const;
    // The right end the X axis may use: left of the legend when one shows.
    int PlotRightLimit() const;

    // ---------------------------------------------------------- plotting
    void QuickPlot(const TVector& vector);
    void QuickPlot(const TIntArray& vector);
    void QuickPlot(const TSingleMatrix& m);
    // Points up to the shorter array.
    void QuickPlot(const TVector& Xv, const TVector& Yv, int Psize, TColor aColor);
    void QuickPlot(const TPolygon& p, int Psize, TColor aColor);
    void QuickPlot(const TVector& vector, double miny, double maxy);
    void Plot(const TVector& Xv, const TVector& Yv, TColor aColor);
    void Plot(const TVector& Yv, TColor aColor);

    // ---------------------------------------------------------- tools
    void DeleteTool(TTolvTool* Tool);
    void DeleteToolByObject(const void* anObject);
    template <typename T>
    void DeleteTools()
    {
        DeleteToolsIf([](const TTolvTool& t) { return dynamic_cast<const T*>(&t) != nullptr; });
    }
    void DeleteBlackMarked();
    TTolvSelectTool* ActiveSelectTool() const;
    std::vector<float> GetHorCursorPositions() const;
    QStringList GetBandNames() const;
    std::vector<float> GetBandPositions() const;
    // Overlapping neighbouring bands share their joint span in proportion to
    // their widths and meet at one edge.
    void NormalizeBandTools();
    // A select tool at the values, unless a tool already has anObject.
    void AddContour(const TSingleArray& xv, const TSingleArray& yv, void* anObject, TColor Color);
    // The contour in whole screen pixels; maxr := its bounding rectangle.
    TPolygon ContourToScreen(const TPolygon& p, QRectF& maxr) const;
    // The same, scaled down to fit the room maxr gives (its size) and moved
    // to the origin; maxr := the scaled bounding rectangle.
    TPolygon ContourToCircumscribedRectangle(const TPolygon& p, QRectF& maxr) const;

    // ---------------------------------------------------------- pictures
    // The chart at Scale times the control's size (bounded) with fonts,
    // marks and pens scaled, on the clipboard; with Stretch the plot shows
    // the screen's picture stretched.
    void CopyToClipboard(float Scale, bool Stretch);
    // The chart drawn at bmap's size into bmap.
    void CopyToBitmap(QImage& bmap);
    // The control's picture without glyphs and with the compact legend.
    QImage AsBitmap();
    // A 32-bit BMP file of the control's picture.
    TStatus SaveToFile(const QString& FileName);
    // The largest side and area of a picture made for the clipboard.
    static constexpr int kMaxPictureSide = 16384;
    static constexpr int64_t kMaxPicturePixels = int64_t(1) << 26;

    // ---------------------------------------------------------- scales
    bool HasScale(TTolvScaleAxis Axis) const { return Axis == saX ? fXScaleSet : fYScaleSet; }
    const TScale& Scale(TTolvScaleAxis Axis) const { return Axis == saX ? fXScale : fYScale; }
    // For changes in place, followed by ScalesChangedExternally.
    TScale& ScaleRef(TTolvScaleAxis Axis) { return Axis == saX ? fXScale : fYScale; }
    // Nothing when the axis has a scale of the same hash; else the axis
    // takes a copy and labels its data values.
    void SetScale(TTolvScaleAxis Axis, const TScale& Value);
    void SetXScale(const TScale& Value) { SetScale(saX, Value); }
    void SetYScale(const TScale& Value) { SetScale(saY, Value); }
    void ClearScale(TTolvScaleAxis Axis);
    void ClearScales();
    // Keeps the data range in view; announces the change.
    void ChangeScaleType(TTolvScaleAxis Axis, TScaleType NewType);
    void ScalesChangedExternally();
    bool ShowScaleBars() const { return fShowScaleBars; }
    void SetShowScaleBars(bool Value);
    // Whether the axis' scale has a slider to show (the control adds its own
    // conditions).
    bool ScaleBarWanted(TTolvScaleAxis Axis) const;
    // The room a shown slider takes (18), else 0.
    virtual int ScaleBarStrip(TTolvScaleAxis) const { return 0; }
    int XScaleBarStrip() const { return ScaleBarStrip(saX); }
    int YScaleBarStrip() const { return ScaleBarStrip(saY); }
    // The slider of the axis at Position (0..1000); Final when released.
    void ScaleBarMoved(TTolvScaleAxis Axis, int Position, bool Final);
    // The slider's hint: axis, scale type, parameter, value and limits.
    QString ScaleBarHint(TTolvScaleAxis Axis) const;
    const TScale& ChangedScale() const { return fChangedScale; }
    TTolvScaleAxis ChangedAxis() const { return fChangedAxis; }
    // What the sliders show; nothing without a control.
    virtual void UpdateScaleBars() {}
    virtual void PlaceScaleBars() {}
    virtual void UpdateScaleBarHint(TTolvScaleAxis) {}
    // The sender of message 110; none without a control.
    virtual QObject* MessageSender() { return nullptr; }
    static constexpr int32_t kScaleChangedMessage = 110;
    TOnScaleChanged OnScaleTracking, OnScaleChanged;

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
    // The tools under the mouse, the active one first; not owned.
    std::vector<TTolvTool*> MouseControls;
    // What the tools reported during the gesture.
    TTolvEvents tolvEvents;

    TOnZoom OnZoom, OnXAutoscale, OnYAutoscale;
    TOnSerPoint OnSerPoint;
    TChartMouseEvent OnXYCornerClick, OnTopLeftClick, OnXAxesClick, OnYAxesClick;
    // The control's own mouse events, before the chart's handling.
    TChartMouseEvent OnMouseDown, OnMouseUp;
    TChartMouseMoveEvent OnMouseMove;
    TOnZoom OnDblClick;
    TOnSelectToolChange OnSelectToolCreate, OnSelectToolChange;
    TOnSelectToolClick OnSelectToolClick;
    std::function<void(TTolvHorCursorTool& Tool)> OnCursorToolChange;
    std::function<void(TTolvBandTool& Tool)> OnBandToolChange, OnBandToolClick;
    std::function<void(TTolvCommon& Sender)> OnEndCapture;
    TOnToolDragOut OnToolDragOut;

    // The glyphs drawn in the top-left and bottom-left corners.
    static const QImage& CameraGlyph();
    static const QImage& CornerGlyph();

protected:
    // Points in control coordinates to and from those of the window the
    // control sits in; unchanged without one.
    virtual QPointF ClientToForm(QPointF p) const { return p; }
    virtual QPointF FormToClient(QPointF p) const { return p; }
    // Shows the control's pop-up menu at (X, Y); false without one.
    virtual bool ShowPopupMenu(int, int) { return false; }
    // The chart editor, run on this chart; nothing without one.
    virtual void ExecuteEditor() {}

    TTolvAxesState CaptureAxesState() const;
    TTolvSeriesKey CaptureSeriesKey() const;
    // The span of an event handler. When the outermost one returns, the
    // frame asked for meanwhile is drawn (not when it leaves by an
    // exception), and the objects removed meanwhile are freed.
    class TDispatch {
    public:
        explicit TDispatch(TTolvChartCore& c);
        ~TDispatch() noexcept(false);
        TDispatch(const TDispatch&) = delete;
        TDispatch& operator=(const TDispatch&) = delete;

    private:
        TTolvChartCore& c_;
        int exceptions_;
    };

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
    TTolvSeriesKey fSeriesKey;
    bool fSeriesPainted = false;
    TTolvLegend fLegend;
    int fLegendPress = TTolvLegend::kNoRow;

private:
    struct TAutoAxis;
    void AutoScaleAxis(TAutoAxis& axis);
    void Layout();
    // The plot area for a legend LW wide and F taken on the right.
    void LayoutPlot(int LW, int F);
    // How far right the axes' texts, and the band the Y axis' numbers may
    // take, must move to clear the camera glyph; 0 when none meets it.
    int GlyphCover() const;
    void DrawTitle(QPainter& p);
    void Render(bool KeepSeries);
    void PaintToolsNow();
    int TextHeight(const QString& s) const;
    void Retire(std::unique_ptr<TTolvCommon> Object);
    // Whether the object is still the chart's: on its lists, one of its
    // axes, or deleted during the event being handled.
    bool Keeps(const TTolvCommon* Object) const;
    void DeleteToolsIf(const std::function<bool(const TTolvTool&)>& Doomed);
    void ApplyHiddenSeries();
    // Draws the chart at Size (the control's size when empty) and hands
    // over the picture; the chart is drawn again at its own size after.
    QImage DrawPicture(QSize Size);
    // Mouse.
    void PanPreview();
    void Hover(int X, int Y);
    void EndZoom(int X, int Y);
    void Click(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void FireToolEvents(TTolvCommon& C, Qt::KeyboardModifiers Shift, int X, int Y);
    // Scales.
    void AttachLabelMapping(TTolvScaleAxis Axis);
    void CaptureAnchors(TTolvScaleAxis Axis);
    void ApplyAnchors(TTolvScaleAxis Axis);
    void AnnounceScaleChange(TTolvScaleAxis Axis);

    int fWidth = 0, fHeight = 0;
    int fGlyphRoom = 0;
    QSize fPictureSize;
    int fDispatchDepth = 0;
    bool fFramePending = false;
    std::vector<std::unique_ptr<TTolvCommon>> fRetired;
    bool fShowScaleBars = true;
    float fScaleBarLast[2] = {0, 0};
    double fAnchorLo[2] = {0, 0}, fAnchorHi[2] = {0, 0};
    bool fLogBeforeScale[2] = {false, false};
    TScale fChangedScale;
    TTolvScaleAxis fChangedAxis = saX;
};
