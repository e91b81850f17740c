#pragma once
// Data series of a chart: X and Y values as Singles with one colour per
// point, optional labels, objects, tags, data arrays and histograms per
// point, and running extents. Three kinds paint themselves into the chart's
// series bitmap: area (a band down to y = 0 per segment), point (squares)
// and line (points joined by lines in the colour of the later point). A
// series with an opacity below 1 paints into a layer blended onto the
// bitmap.
//
// Non-finite points are stored as given (but +inf becomes 0) and left out of
// the extents and of the picture. Readers outside the points give a neutral
// value (the series colour, 0, "", -1, null); writers outside them do
// nothing. Main thread only.
#include "components/OwningList.h"
#include "components/TolvCommon.h"
#include "numerics/SimpleHisto.h"
#include "runtime/matrices.h"

#include <QImage>
#include <QPoint>

#include <algorithm>
#include <memory>
#include <vector>

constexpr TColor clRed = 0x0000FF;

// One point taken out of a series; ZValue belongs to the series.
struct TTolvDataPoint {
    float XValue = 0;
    QString XLabel;
    float YValue = 0;
    TColor Color = 0;
    TColor ShadowColor = 0;
    void* anObject = nullptr;
    TSimplehistogram* ZValue = nullptr;
    TSingleArray Data;
    int32_t Tag = 0;
};

class TTolvSeries : public TTolvCommon {
public:
    explicit TTolvSeries(TTolvChartCore* aChart);

    // Moves the series to another chart, whose list then owns it. A series
    // leaves its chart for none only through TakeOffChart (which hands it
    // over); a null chart here raises an Exception.
    void SetChart(TTolvChartCore* aChart) override;
    void SetChart(std::nullptr_t) = delete;
    // Takes the series off its chart, which forgets it (also as the holder
    // of the mouse), and hands it to the caller: null when no chart's list
    // held it. Taken off while the chart handles an event, the series gets
    // nothing more from that event, so the caller may free it at once.
    [[nodiscard]] std::unique_ptr<TTolvSeries> TakeOffChart();
    void SetColor(TColor Value) override;
    bool MouseIn(int x, int y) override;
    virtual bool IsDensityPlot() const { return false; }
    virtual int BarWidth() const { return 0; }

    int Count() const { return FCount; }
    // The point arrays get exactly n elements (new points are zero).
    void SetCount(int n);
    void Clear() { SetCount(0); }
    int Highlighted() const { return fHighlighted; }
    void SetHighlighted(int Value) { fHighlighted = Value; }
    float Opacity() const { return fOpacity; }
    void SetOpacity(float Value) { fOpacity = Value; }
    int XLabelCount() const { return fXLabelCount; }
    // The arrays themselves: their length is the capacity, not Count.
    const TSingleArray& XValues() const { return fXValues; }
    const TSingleArray& YValues() const { return fYValues; }
    const std::vector<TColor>& ColorArray() const { return fColors; }

    TColor Colors(int i) const;
    void SetColors(int i, TColor c);
    float XValue(int i) const;
    void SetXValue(int i, float v);
    float YValue(int i) const;
    void SetYValue(int i, float v);
    void* Objects(int i) const;
    void SetObjects(int i, void* o);
    QString XLabel(int i) const;
    void SetXLabel(int i, const QString& Lab);
    int32_t Tags(int i) const;
    void SetTags(int i, int32_t t);
    TSimplehistogram* ZValue(int n) const;
    // Appends a histogram to the per-point list, creating the list.
    void AddZValue(std::unique_ptr<TSimplehistogram> h);
    std::vector<TSingleArray>& Datas() { return fDatas; }

    void PushColors();
    void PopColors();

    // Appending points (arrays grow in steps of 128; no repaint).
    void AddXY(float X, float Y, TColor aColor);
    void AddXY(float X, float Y);
    void AddXY(float X, float Y, void* anobject);
    void AddY(float Y); // X is the point's index
    void AddXY(const QString& Lab, float Y);
    void AddY(const TVector& Y);
    void AddY(const TSingleArray& Y);
    // Replacing all points with the first Size of each array (at most the
    // shorter length); each point gets the series colour.
    void AddXY(const TSingleArray& X, const TSingleArray& Y, int Size);
    void AddXY(const TSingleArray& X, const TSingleArray& Y);
    // These two also ask the chart to redraw.
    void AddXY(const TIntArray& X, const TIntArray& Y);
    void AddXY(const TIntArray& Y);
    // Count := the shorter length.
    void AddXYarray(const TVector& X, const TVector& Y);
    // Copies Count colours when Size = Count > 0 and aColors holds them.
    void AddColors(const std::vector<TColor>& aColors, int Size);
    void AddColors(const std::vector<TColor>& aColors);

    std::vector<TTolvDataPoint> AsDataPointArray();
    // Puts the points back in the records' order; needs at least Count
    // records (Exception "Too few data points" otherwise, nothing changed).
    // Each of the series' own histograms goes to the first record naming
    // it; those no record names follow behind in their old order.
    void FromDataPointArray(const std::vector<TTolvDataPoint>& DataPoints);

    // Running extents over the finite points; valid when HasExtent().
    float MinXVal = 0, MaxXVal = 0, MinYVal = 0, MaxYVal = 0;
    bool HasExtent() const { return fHasExtent; }

    int PointSize = 1;
    bool IncludeYZero = false, IncludeXZero = false;
    bool Equalized = false;
    float Thickness = 1;
    bool fLegendSeen = false;

    // The pixel of a point that is not drawn.
    static constexpr int kNoPixelValue = INT32_MIN;

    // The colours points are painted in, as Colors reads them, without
    // copying.
    struct TColorSource {
        const TColor* Colors;
        size_t N;
        TColor Fallback;
        TColor operator[](size_t i) const { return i < N ? Colors[i] : Fallback; }
    };

protected:
    // Points in bitmap pixels; kNoPixel for a point that is not drawn.
    static constexpr int kNoPixel = kNoPixelValue;
    QRgb PointRgb(int i) const;
    TColorSource PointColors() const;
    // Called before stored values change while fWatchValues is set: a
    // series that keeps pixels of the old values makes them now.
    virtual void ValuesChanging() const {}
    mutable bool fWatchValues = false;

private:
    void BeforeValuesChange() const
    {
        if (fWatchValues)
            ValuesChanging();
    }
    void Grow();
    void ResetExtent();
    void Widen(float X, float Y);

    int FCount = 0;
    int fHighlighted = -1;
    TSingleArray fXValues, fYValues;
    std::vector<QString> fXLabels;
    int fXLabelCount = 0;
    std::vector<TColor> fColors, ShadowColors;
    float fOpacity = 1;
    std::vector<void*> fObjects;
    std::unique_ptr<std::vector<std::unique_ptr<TSimplehistogram>>> fZValues;
    std::vector<TSingleArray> fDatas;
    std::vector<int32_t> fTags;
    bool fHasExtent = false;
};

class TTolvAreaSeries : public TTolvSeries {
public:
    using TTolvSeries::TTolvSeries;
    void Paint() override;
};

class TTolvPointSeries : public TTolvSeries {
public:
    explicit TTolvPointSeries(TTolvChartCore* aChart) : TTolvPointSeries(aChart, true) {}
    ~TTolvPointSeries() override;
    void Paint() override;
    // Reports the first point within twice PointSize of (x, y), control
    // pixels, and highlights it.
    bool MouseIn(int x, int y) override;

    // The last painted position of every point, in bitmap pixels
    // (kNoPixelValue for a point not drawn); empty before the first paint.
    // Made from the view of that paint when first asked for, or before the
    // values change.
    const std::vector<QPoint>& Points() const;
    bool ShowPoints;

protected:
    TTolvPointSeries(TTolvChartCore* aChart, bool aShowPoints);
    // Ends a paint: keeps its view for Points (every point's pixel when
    // PixelsMade, in PaintedPixels()), and widens a view of no width for the
    // next paint.
    void EndPaint(bool PixelsMade);
    // Where a paint puts every point's pixel.
    std::vector<QPoint>& PaintedPixels() { return fPoints; }

private:
    void ValuesChanging() const override { Points(); }
    void WidenFlatView();

    struct TPaintedView;
    std::unique_ptr<TPaintedView> fView;
    mutable std::vector<QPoint> fPoints;
    mutable bool fPointsMade = false;
    // Cells of the painted points for the hit test, made at the first test
    // after a paint.
    class THitGrid;
    std::unique_ptr<THitGrid> fHitGrid;
};

class TTolvLineSeries : public TTolvPointSeries {
public:
    explicit TTolvLineSeries(TTolvChartCore* aChart) : TTolvPointSeries(aChart, false) {}
    void Paint() override;

    bool ShowLines = true;
};

// The chart's series, owned; MaxCount is the largest Count, 0 when empty.
class TTolvSeriesList : public TOwningList<TTolvSeries> {
public:
    int MaxCount() const;
};
