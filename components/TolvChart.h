#pragma once
// The chart control: a widget that shows the chart's Buffer and hands its
// size, cursor and mouse to the chart (TolvChartCore.h holds the rest). Its
// handlers run inside the guard: a failing paint is logged, a failing mouse
// handler logged and shown; no exception reaches Qt's event loop.
#include "components/TolvChartCore.h"

#include <QWidget>

class TTolvChart : public QWidget, public TTolvChartCore {
public:
    explicit TTolvChart(QWidget* parent = nullptr);

    void SetSize(int aWidth, int aHeight) override;
    void DoRepaint() override { update(); }
    void SetControlCursor(Qt::CursorShape Shape) override { setCursor(Shape); }

    // The gestures of the mouse on the chart; the base does nothing.
    virtual void ChartMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    virtual void ChartMouseMove(Qt::KeyboardModifiers Shift, int X, int Y);
    virtual void ChartMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

protected:
    QPointF ClientToForm(QPointF p) const override;
    QPointF FormToClient(QPointF p) const override;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
