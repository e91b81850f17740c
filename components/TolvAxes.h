#pragma once
// The chart's two axes: the labels of the visible range ("nice" linear
// steps of 1, 2 or 5 times a power of ten, a decade ladder for logarithmic
// or transformed axes, or the first series' category texts), the room they
// need, their ticks, numbers and caption, the grid blended into the chart's
// Buffer, and the markers of the horizontal axis (cursor tools on the
// chart).
//
// An axis is in axis coordinates (the chart's view); its labels show data
// values through ValueToLabel. Non-finite ranges make no labels; the ladders
// are capped, so no range makes them run away. Main thread only.
#include "components/TolvChartTools.h"
#include "components/TolvCommon.h"
#include "runtime/Colors.h"

#include <QPoint>
#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QFontMetrics;
class QPainter;

struct TTolvLabel {
    double value = 0;    // position in axis coordinates
    double linvalue = 0; // the data value shown
    bool ShowText = false;
    bool Zero = false;
    int Precision = 0;
    QString Text;
    QSize ts;
    int Orientation = 0; // tenths of a degree
};

struct TTolvLabelList : std::vector<TTolvLabel> {
    bool Log = false;
    int Height = 0;
    int Left = 0; // how far turned category labels reach left of the axis (<= 0)
};

using TOnValueToLabel = std::function<double(double)>;

class TTolvAxes : public TTolvCommon {
public:
    // Labels are never more than this.
    static constexpr int kMaxLabels = 4096;

    TTolvAxes(TTolvChartCore* aChart, bool aVertAxes) : TTolvCommon(aChart), VertAxes(aVertAxes) {}

    // Within ClientRect.
    bool MouseIn(int x, int y) override;
    void Paint() override {}
    virtual void CreateLabels() {}
    virtual void PaintGrid() {}
    // The axis' band beside the plot, in control pixels.
    virtual TRect ClientRect() const { return {}; }
    bool Log() const { return fLog; }
    virtual void SetLog(bool Value) { fLog = Value; }

    // OnValueToLabel when set; else 10^x on a logarithmic axis (x itself
    // when that fails); else x.
    double ValueToLabel(double x) const;
    // OnLabelToValue when set; else log10(x) on a logarithmic axis; else x.
    double LabelToValue(double x) const;

    // Steps of 1, 2 or 5 times a power of ten from Lo to Hi, about Count of
    // them; none when either is not finite or Hi <= Lo.
    void CreateLinearLabels(double Lo, double Hi, int Count);
    // The decade ladder of a logarithmic or transformed axis (1..9, 10..90,
    // ... with texts at the powers of ten; below zero mirrored, and 0).
    // False when the axis is not Log or not Visible, or its range is not
    // finite. May move the chart's view of this axis into the range the
    // mapping can take. Falls back to linear steps in data units when no
    // power of ten is in view. Throws Exception "Outrageous Log Scale" when
    // a view end maps to no finite data value.
    bool CreateLogLabels();
    // The widest number text among the labels with text; 0 without.
    int WidestLabel() const;
    // A copy of List, or none for null.
    virtual void SetMarkers(const std::vector<double>* List);
    const std::vector<double>* Markers() const { return fMarkers.get(); }

    // A number Paint writes, and its cell in the chart's Buffer.
    struct TPlacedNumber {
        double Value;
        int Precision;
        TRect Rect;
    };
    // The numbers Paint writes as the chart is laid out now; none when the
    // axis is hidden or the chart has no Buffer.
    virtual std::vector<TPlacedNumber> PlacedNumbers() const { return {}; }
    // The cell of the caption Paint writes; empty without one.
    virtual TRect CaptionRect() const { return {}; }
    // What the numbers and the caption cover (not category texts): a
    // number's cell with its raised exponent.
    std::vector<TRect> TextRects() const;

    const bool VertAxes;
    TTolvLabelList labels;
    TOnValueToLabel OnValueToLabel, OnLabelToValue;

protected:
    // Metrics of the chart's font on its Buffer.
    QFontMetrics Metrics() const;
    // A painter on the chart's Buffer with the axis' font and colour; false
    // (nothing begun) when the axis is hidden or there is no Buffer.
    bool BeginPaint(QPainter& p) const;
    // The label of data value 0, else null.
    const TTolvLabel* ZeroLabel() const;
    // The number a label shows.
    double Shown(const TTolvLabel& l) const { return labels.Log ? l.linvalue : l.value; }
    // The labels with text placed one by one, the zero label first (the
    // others give way to it) from an empty LastRect, the others from Last;
    // those Place draws are kept.
    using TPlace = std::function<TNumberPlace(const TTolvLabel& l, const TRect& LastRect, const TRect& AvoidRect)>;
    std::vector<TPlacedNumber> PlaceNumbers(const TRect& Last, const TPlace& Place) const;
    // Lines of the grid at the screen positions of the labels with text
    // that lie inside [lo, hi), each more than 10 pixels from the last.
    void PaintGridLines(bool vertical) const;

    std::unique_ptr<std::vector<double>> fMarkers;

private:
    bool fLog = false;
};

class TTolvVertAxes : public TTolvAxes {
public:
    explicit TTolvVertAxes(TTolvChartCore* aChart) : TTolvAxes(aChart, true) {}

    void CreateLabels() override;
    TRect ClientRect() const override;
    void Paint() override;
    void PaintGrid() override;
    // The room the labels need left of the plot.
    virtual int GetWidth() const;
    std::vector<TPlacedNumber> PlacedNumbers() const override;
    // Where the numbers may stand, wherever the view puts them: as wide as
    // the widest, from half a number and an exponent above the plot to half
    // a number below.
    TRect NumberBand() const;
    TRect CaptionRect() const override;

private:
    // The caption is turned upwards about this point, the top-left corner
    // of its text.
    QPoint CaptionOrigin() const;
    // The numbers' right edge, left of the ticks.
    int NumbersRight() const;
};

class TTolvHorAxes : public TTolvAxes {
public:
    explicit TTolvHorAxes(TTolvChartCore* aChart) : TTolvAxes(aChart, false) {}

    void CreateLabels() override;
    TRect ClientRect() const override;
    void Paint() override;
    void PaintGrid() override;
    // The room the labels need below the plot.
    virtual int GetHeight() const;
    // Also places marker tools (green cursors) on the chart at the values:
    // moved when their number matches, else made anew.
    void SetMarkers(const std::vector<double>* List) override;
    // The markers as the marker tools now stand.
    const std::vector<double>& GetMarkers();
    // The first series' labels; empty without series.
    QStringList XLabelArray() const;
    std::vector<TPlacedNumber> PlacedNumbers() const override;
    TRect CaptionRect() const override;

private:
    void CreateCategoryLabels();
};
