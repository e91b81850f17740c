#pragma once
// The chart's two axes: the mapping between axis coordinates and the data
// values their labels show, and what the chart's layout asks of an axis
// (its labels, the room they need, its painting and its grid). This base
// makes no labels and needs no room; the label ladders, ticks and numbers
// derive from it.
#include "components/TolvCommon.h"

#include <QSize>

#include <functional>
#include <vector>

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
    TTolvAxes(TTolvChartCore* aChart, bool aVertAxes) : TTolvCommon(aChart), VertAxes(aVertAxes) {}

    void Paint() override {}
    virtual void CreateLabels() {}
    virtual void PaintGrid() {}
    bool Log() const { return fLog; }
    virtual void SetLog(bool Value) { fLog = Value; }

    // OnValueToLabel when set; else 10^x on a logarithmic axis (x itself
    // when that fails); else x.
    double ValueToLabel(double x) const;
    // OnLabelToValue when set; else log10(x) on a logarithmic axis; else x.
    double LabelToValue(double x) const;

    const bool VertAxes;
    TTolvLabelList labels;
    TOnValueToLabel OnValueToLabel, OnLabelToValue;

private:
    bool fLog = false;
};

class TTolvVertAxes : public TTolvAxes {
public:
    explicit TTolvVertAxes(TTolvChartCore* aChart) : TTolvAxes(aChart, true) {}
    // The room the labels need left of the plot.
    virtual int GetWidth() const { return 0; }
};

class TTolvHorAxes : public TTolvAxes {
public:
    explicit TTolvHorAxes(TTolvChartCore* aChart) : TTolvAxes(aChart, false) {}
    // The room the labels need below the plot.
    virtual int GetHeight() const { return 0; }
};
