#pragma once
// The base of the chart's interactive tools: what the chart's extents and
// its tool layer need of every tool. The tools themselves (cursor, band,
// cluster and select tools) derive from it.
#include "components/OwningList.h"
#include "components/TolvCommon.h"

#include <QRectF>

#include <functional>
#include <memory>
#include <vector>

class TTolvTool : public TTolvCommon {
public:
    explicit TTolvTool(TTolvChartCore* aChart) : TTolvCommon(aChart) {}

    void SetChart(TTolvChartCore* aChart) override;

    int VertexSize() const { return fVertexSize; }
    virtual void SetVertexSize(int Value) { fVertexSize = Value; }
    virtual bool IsValueIn(float x, float y) const;
    virtual bool IsXYIn(int x, int y) const;
    virtual float MinXVal() const = 0;
    virtual float MaxXVal() const = 0;
    virtual float MinYVal() const = 0;
    virtual float MaxYVal() const = 0;
    // (MinXVal, MinYVal) to (MaxXVal, MaxYVal).
    QRectF ValRect() const;

    // The tool lies along X, along Y or both: only those extents count.
    bool HasX = false, HasY = false;
    bool Marker = false;
    float XLeft = 0, XRight = 0;

private:
    int fVertexSize = 10;
};

// The chart's tools, owned. OnBeforeClear runs before Clear frees them.
class TTolvToolList : public TOwningList<TTolvTool> {
public:
    // The first tool whose anObject is Obj, else -1.
    int IndexOfObject(const void* Obj) const;
    void Clear();

    std::function<void(TTolvToolList&)> OnBeforeClear;
};
