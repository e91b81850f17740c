#pragma once
// What everything on a chart shares (series, tools, axes): a colour, a
// title, the chart it lives on, the bookkeeping of a mouse drag and the
// cursors it shows. Main thread only, like the chart.
#include "runtime/Colors.h"

#include <QPointF>
#include <QString>
#include <Qt>

#include <cstdint>
#include <vector>

class TTolvChartCore;

class TTolvCommon {
public:
    explicit TTolvCommon(TTolvChartCore* aChart);
    virtual ~TTolvCommon() = default;
    TTolvCommon(const TTolvCommon&) = delete;
    TTolvCommon& operator=(const TTolvCommon&) = delete;

    TColor Color() const { return FColor; }
    virtual void SetColor(TColor Value) { FColor = Value; }
    bool Active() const { return fActive; }
    virtual void SetActive(bool Value) { fActive = Value; }
    TTolvChartCore* Chart() const { return fChart; }
    // Moves the object to another chart's list (series and tools), which
    // then owns it.
    virtual void SetChart(TTolvChartCore* aChart) { fChart = aChart; }
    const QString& Title() const { return Caption; }
    void SetTitle(const QString& Value) { Caption = Value; }

    virtual bool MouseIn(int x, int y);
    virtual void Paint() = 0;
    virtual void MouseDown(TTolvChartCore* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    virtual void MouseMove(TTolvChartCore* Sender, Qt::KeyboardModifiers Shift, int X, int Y);
    virtual void MouseUp(TTolvChartCore* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    virtual void MoveBy(int dx, int dy);
    // Moves by Point - Pickup, rounded.
    virtual void MoveTo(QPointF Point);
    // The chart sends this object every mouse event until released.
    void CaptureMouse();

    int LastX = 0, LastY = 0;
    int DownX = 0, DownY = 0;
    bool MouseIsDown = false;
    TColor ShadowColor = 0;
    QPointF Pickup;
    bool UnderConstruction = false;
    QString Stat;
    bool ShowStat = false;
    bool BlackMarked = false;
    // Free for the caller; not owned.
    void* Owner = nullptr;
    int64_t Tag = 0;
    void* anObject = nullptr;
    std::vector<Qt::CursorShape> Cursors{Qt::ArrowCursor};
    int CursorInd = 0;
    bool Visible = true;
    bool Sticky = false;
    // False leaves the object out of the chart's data extents.
    bool AutoScale = true;

protected:
    TColor FColor = 0;
    bool fActive = false;
    TTolvChartCore* fChart = nullptr;
    QString Caption;
};
