/*
 * Default drag handling for chart objects: a press records the start, each move while pressed
 * passes MoveBy the step since the previous event, and a release ends the drag. MoveBy does
 * nothing here, so an object moves only if it overrides it.
 */
#include "components/TolvCommon.h"

#include "components/TolvChartCore.h"
#include "runtime/Rounding.h"

TTolvCommon::TTolvCommon(TTolvChartCore* aChart) : fChart(aChart) {}

bool TTolvCommon::MouseIn(int, int) { return false; }

void TTolvCommon::MouseDown(TTolvChartCore*, Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y)
{
    MouseIsDown = true;
    LastX = DownX = X;
    LastY = DownY = Y;
    Pickup = QPointF(X, Y);
}

void TTolvCommon::MouseMove(TTolvChartCore*, Qt::KeyboardModifiers, int X, int Y)
{
    if (fChart && CursorInd >= 0 && CursorInd < int(Cursors.size()))
        fChart->SetControlCursor(Cursors[size_t(CursorInd)]);
    if (MouseIsDown) {
        MoveBy(X - LastX, Y - LastY);
        LastX = X;
        LastY = Y;
    }
}

void TTolvCommon::MouseUp(TTolvChartCore*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { MouseIsDown = false; }

void TTolvCommon::MoveBy(int, int) {}

void TTolvCommon::MoveTo(QPointF Point)
{
    // Pickup is not advanced: with Pickup (10, 10), Point (13, 8) gives MoveBy(3, -2).
    MoveBy(RoundToInt(Point.x() - Pickup.x()), RoundToInt(Point.y() - Pickup.y()));
}

void TTolvCommon::CaptureMouse()
{
    if (fChart)
        fChart->MouseCaptureControl = this;
}
