#pragma once
// The chart control: a widget that shows the chart's Buffer and hands its
// size, cursor and mouse to the chart (TolvChartCore.h holds the rest), with
// a slider per axis whose scale has a tunable parameter (siblings of the
// control, placed over its edges), and a snapshot window opened from the
// glyph in its top-left corner. Its handlers run inside the guard: a failing
// paint is logged, a failing mouse or slider handler logged and shown; no
// exception reaches Qt's event loop.
#include "components/TolvChartCore.h"

#include <QPointer>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;
class TTolvChartEdit;

// A slider of 0..1000 that reports moves while dragged (OnTracking) and the
// end of a change (OnRelease: released, or moved by keys or page clicks).
class TTolvScaleBar : public QSlider {
public:
    explicit TTolvScaleBar(Qt::Orientation orientation, QWidget* parent = nullptr);
    // Without reporting.
    void SetPosition(int Position);

    std::function<void(TTolvScaleBar&)> OnTracking, OnRelease;
};

class TTolvChart : public QWidget, public TTolvChartCore {
public:
    explicit TTolvChart(QWidget* parent = nullptr);
    ~TTolvChart() override;

    void SetSize(int aWidth, int aHeight) override;
    void DoRepaint() override { update(); }
    void SetControlCursor(Qt::CursorShape Shape) override { setCursor(Shape); }
    int ScaleBarStrip(TTolvScaleAxis Axis) const override;
    void UpdateScaleBars() override;
    void PlaceScaleBars() override;
    void UpdateScaleBarHint(TTolvScaleAxis Axis) override;
    QObject* MessageSender() override { return this; }
    // The slider of an axis; null when there is none.
    TTolvScaleBar* ScaleBar(TTolvScaleAxis Axis) const { return fScaleBars[Axis]; }

    // The chart as a picture in a snapshot window and on the clipboard (what
    // a click on the top-left glyph does unless OnTopLeftClick is changed).
    void ShowSnapshot();

    // Shown on a right click in the plot; not owned.
    QMenu* PopupMenu = nullptr;
    // Runs on a double click in place of the chart editor when set.
    std::function<void(TTolvChart&)> EditorFactory;

    // The gestures of the mouse, handed to the chart.
    virtual void ChartMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    virtual void ChartMouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, int X, int Y);
    virtual void ChartMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

protected:
    QPointF ClientToForm(QPointF p) const override;
    QPointF FormToClient(QPointF p) const override;
    bool ShowPopupMenu(int X, int Y) override;
    void ExecuteEditor() override;

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool BarWanted(TTolvScaleAxis Axis) const;
    void SliderMoved(TTolvScaleAxis Axis, bool Final);

    QPointer<TTolvScaleBar> fScaleBars[2];
    bool fDestroying = false;
    // Made at the first double click.
    std::unique_ptr<TTolvChartEdit> fEditor;
};
