// The mouse on the chart: pan, zoom rectangle, tools under the mouse and the
// gestures they take, clicks on the legend, axes and corners.
#include "components/TolvChartCore.h"

#include "runtime/GdiDrawing.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Moves of at most this many pixels (|dx| + |dy|) are still a click.
constexpr int kDragThreshold = 3;

// Equal within the tolerance of Singles.
bool SameSingle(float a, float b)
{
    // The tolerance is a ten-thousandth of the smaller magnitude, but at least 0.0001: 10000 and
    // 10000.5 count as equal (tolerance 1), 0 and 0.0002 do not.
    return std::fabs(double(a) - b) <= std::max(std::min(std::fabs(double(a)), std::fabs(double(b))) * 0.0001, 0.0001);
}

// Asks by pointer whether the chart still has the item, so that a caller finds out before using an
// item a handler may have removed.
template <typename List, typename Item>
bool Holds(const List& list, const Item* item)
{
    return list.IndexOf(item) >= 0;
}

} // namespace

bool TTolvChartCore::ToolDraggedOut(TTolvTool& Tool, int X, int Y)
{
    if (!OnToolDragOut)
        return false;
    // The chart's own answer is that a point outside 0..fWidth-1 or 0..fHeight-1 is out: at a
    // width of 400, X = 400 is out and 399 is not. The handler is given it, and what dragOut holds
    // afterwards counts. Without a handler no tool is dragged out.
    bool dragOut = X < 0 || Y < 0 || X >= fWidth || Y >= fHeight;
    OnToolDragOut(*this, Tool, X, Y, dragOut);
    return dragOut;
}

// Decides who gets the gesture, in this order: the legend, the rest of a double click, a control
// that still has the capture, a pan or zoom, the front tool under the mouse.
void TTolvChartCore::MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    TDispatch dispatch(*this);
    // Kept after the press, because MouseUp and DblClick read it to leave a press on the legend
    // alone.
    fLegendPress = LegendItemAt(X, Y);
    if (OnMouseDown)
        OnMouseDown(*this, Button, Shift, X, Y);
    if (fLegendPress != TTolvLegend::kNoRow) {
        // Cleared here too, or the flag would swallow the next press beside the legend.
        DblClicked = false;
        if (Button == Qt::LeftButton)
            ToggleLegendRow(fLegendPress);
        return;
    }
    if (DblClicked) {
        DblClicked = false;
        return;
    }
    CaptureMouseInput();
    // A press outside the plot arms no drag and sets no button flag; its release can still reach
    // Click, which serves the axes and corners.
    if (!fPanelRect.Contains(X, Y))
        return;
    // A sticky control keeps its place past MouseUp, so it gets this press before any tool under
    // the mouse.
    if (MouseCaptureControl) {
        MouseCaptureControl->MouseDown(this, Button, Shift, X, Y);
        return;
    }
    LeftButtonDown = Button == Qt::LeftButton;
    RightButtonDown = Button == Qt::RightButton;
    // Shift passes over the tools. The press only arms a drag: MouseMove turns it into a pan or a
    // zoom beyond the threshold, and otherwise MouseUp takes it as a click.
    if (MouseControls.empty() || (Shift & Qt::ShiftModifier)) {
        if (LeftButtonDown || RightButtonDown) {
            Draggin = true;
            PickupX = LastX = X;
            PickupY = LastY = Y;
        }
        return;
    }
    // Hover puts the active tool in front.
    MouseCaptureControl = MouseControls.front();
    MouseCaptureControl->MouseDown(this, Button, Shift, X, Y);
}

void TTolvChartCore::MouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, int X, int Y)
{
    TDispatch dispatch(*this);
    if (OnMouseMove)
        OnMouseMove(*this, Shift, X, Y);
    if (MouseCaptureControl) {
        MouseCaptureControl->MouseMove(this, Shift, X, Y);
        DoDrawInteraction();
        return;
    }
    // 2 + 1 pixels are still a click, 2 + 2 start the drag. The differences are taken in 64 bits
    // so that they cannot overflow.
    if (Draggin && std::abs(int64_t(X) - PickupX) + std::abs(int64_t(Y) - PickupY) > kDragThreshold) {
        Moving = RightButtonDown;
        Zooming = LeftButtonDown;
        Draggin = false;
        if (Moving || Zooming) {
            SetXAutoScale(false);
            SetYAutoScale(false);
        }
    }
    if (Moving) {
        // The view moves against the mouse, so the point under it stays there: where a pixel is
        // worth 0.5, 10 pixels to the right turn 0..100 into -5..95. Both positions are converted
        // before MinX and MaxX change.
        const double dx = XScreenToValue(X) - XScreenToValue(LastX);
        MinX = float(MinX - dx);
        MaxX = float(MaxX - dx);
        LastX = X;
        const double dy = YScreenToValue(Y) - YScreenToValue(LastY);
        MinY = float(MinY - dy);
        MaxY = float(MaxY - dy);
        LastY = Y;
        PanPreview();
        return;
    }
    if (!Zooming) {
        Hover(X, Y);
        return;
    }
    // Ends the rectangle for the rest of this press, as Draggin is off already; the release then
    // goes to Click.
    if ((Shift & (Qt::ShiftModifier | Qt::ControlModifier)) || !(Buttons & Qt::LeftButton)) {
        Zooming = false;
        return;
    }
    // Sorted, so that the mouse may go either way: from (100, 80) to (40, 120) gives 40, 80, 100,
    // 120.
    Zoomrect = {std::min(PickupX, X), std::min(PickupY, Y), std::max(PickupX, X), std::max(PickupY, Y)};
    DoDrawInteraction();
}

// The plot as it was at the start of the pan, shifted, with the axes of the
// new view: its cost does not depend on the data.
void TTolvChartCore::PanPreview()
{
    if (Buffer.isNull())
        return;
    Buffer.fill(ColorToQColor(fBackColor));
    const int dx = LastX - PickupX, dy = LastY - PickupY;
    {
        QPainter p(&Buffer);
        p.setFont(Font);
        DrawTitle(p);
        const QRect plot = fPanelRect.ToQRect();
        // Only what stays inside the plot is drawn. With the plot at 50, 200 wide, and dx = 30,
        // target starts at 80 and is 170 wide; it is read from ToolBitmap at 80 - 50 - 30 = 0.
        const QRect target = plot.translated(dx, dy).intersected(plot);
        if (!target.isEmpty() && !ToolBitmap.isNull())
            p.drawImage(target.topLeft(), ToolBitmap, target.translated(-plot.left() - dx, -plot.top() - dy));
    }
    // Labels come before painting, since the pan has changed the limits.
    YAxes->CreateLabels();
    XAxes->CreateLabels();
    YAxes->Paint();
    XAxes->Paint();
    DrawLegendBitmap();
    DoRepaint();
}

void TTolvChartCore::Hover(int X, int Y)
{
    // Tools no longer on the chart are dropped by comparing pointers, before anything below calls
    // them.
    MouseControls.erase(std::remove_if(MouseControls.begin(), MouseControls.end(),
                                       [this](TTolvTool* t) { return !Holds(Tools, t); }),
                        MouseControls.end());
    // Handlers (a series' OnSerPoint, a tool's) may remove series and tools:
    // each is asked only while it is still on the chart.
    std::vector<TTolvSeries*> series;
    for (const auto& s : Series)
        series.push_back(s.get());
    for (TTolvSeries* s : series)
        if (Holds(Series, s) && s->Visible)
            s->MouseIn(X, Y);
    std::vector<TTolvTool*> tools;
    for (const auto& t : Tools)
        tools.push_back(t.get());
    for (TTolvTool* t : tools) {
        if (!Holds(Tools, t))
            continue;
        const bool in = t->MouseIn(X, Y);
        if (!Holds(Tools, t))
            continue;
        const auto at = std::find(MouseControls.begin(), MouseControls.end(), t);
        if (in) {
            if (at == MouseControls.end()) {
                for (TTolvTool* other : std::vector<TTolvTool*>(MouseControls))
                    other->SetActive(false);
                // The newest tool goes in front and is the active one. Where two overlap, entering
                // the second gives second, first; leaving it makes the first active again.
                MouseControls.insert(MouseControls.begin(), t);
                t->SetActive(true);
            }
            if (Holds(Tools, t))
                t->MouseMove(this, {}, X, Y);
        } else if (at != MouseControls.end()) {
            MouseControls.erase(at);
            t->SetActive(false);
            if (!MouseControls.empty())
                MouseControls.front()->SetActive(true);
        }
    }
    // While a tool is under the mouse, the cursor is left alone here.
    if (MouseControls.empty())
        SetControlCursor(Qt::ArrowCursor);
}

void TTolvChartCore::MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    TDispatch dispatch(*this);
    if (!MouseCaptureControl || !MouseCaptureControl->Sticky)
        ReleaseMouseCapture();
    Draggin = false;
    if (OnMouseUp)
        OnMouseUp(*this, Button, Shift, X, Y);
    if (fLegendPress == TTolvLegend::kNoRow) {
        if (TTolvCommon* C = MouseCaptureControl) {
            C->MouseUp(this, Button, Shift, X, Y);
            // A series taken off the chart meanwhile is its caller's, maybe
            // freed already; the chart has forgotten it.
            if (Keeps(C)) {
                // Compared again, because a control that took over the capture during MouseUp must
                // keep it.
                if (!C->Sticky && MouseCaptureControl == C)
                    MouseCaptureControl = nullptr;
                FireToolEvents(*C, Shift, X, Y);
            }
        } else if (Moving) {
            if (OnZoom)
                OnZoom(*this);
            // PanPreview only shifted a picture; this draws the chart anew for the final view.
            DoDrawRepaint();
        } else if (Zooming) {
            EndZoom(X, Y);
        } else {
            Click(Button, Shift, X, Y);
        }
    }
    // Cleared only now, because Click still reads RightButtonDown.
    Moving = false;
    Zooming = false;
    LeftButtonDown = false;
    RightButtonDown = false;
    tolvEvents = {};
}

void TTolvChartCore::FireToolEvents(TTolvCommon& C, Qt::KeyboardModifiers Shift, int X, int Y)
{
    // Each event once, in this order; a handler may delete C, which then
    // lives on until the event is over.
    const TTolvEvents events = tolvEvents;
    auto* select = dynamic_cast<TTolvSelectTool*>(&C);
    if (events.Has(tolveEndCapture) && OnEndCapture)
        OnEndCapture(C);
    if (events.Has(tolveSelectToolCreate)) {
        // Drawing is over, whether or not anyone listens.
        ReleaseMouseCapture();
        ToolCreation = false;
        // MouseUp holds on to the capture of a sticky control, so it is given up here together
        // with the stickiness.
        C.Sticky = false;
        MouseCaptureControl = nullptr;
        if (OnSelectToolCreate && select)
            OnSelectToolCreate(*select);
    }
    if (events.Has(tolveSelectToolChange) && OnSelectToolChange && select)
        OnSelectToolChange(*select);
    if (events.Has(tolveSelectToolClick) && OnSelectToolClick && select)
        OnSelectToolClick(*select, Shift, X, Y);
    if (auto* cursor = dynamic_cast<TTolvHorCursorTool*>(&C);
        cursor && events.Has(tolveCursorToolChange) && OnCursorToolChange)
        OnCursorToolChange(*cursor);
    auto* band = dynamic_cast<TTolvBandTool*>(&C);
    if (band && events.Has(tolveBandToolChange) && OnBandToolChange)
        OnBandToolChange(*band);
    if (band && events.Has(tolveBandToolClick) && OnBandToolClick)
        OnBandToolClick(*band);
}

void TTolvChartCore::EndZoom(int X, int Y)
{
    Zooming = false;
    // Screen Y grows downwards, so this is a drag to the left and down; the other directions zoom
    // in.
    if (X < PickupX && Y > PickupY) {
        // Towards the lower left: back to the automatic view, or, when that
        // is the view already, a wider one.
        MinXBefore = MinX;
        MaxXBefore = MaxX;
        MinYBefore = MinY;
        MaxYBefore = MaxY;
        SetXAutoScale(true);
        SetYAutoScale(true);
        if (SameSingle(MinX, MinXBefore) && SameSingle(MaxX, MaxXBefore) && SameSingle(MinY, MinYBefore) &&
            SameSingle(MaxY, MaxYBefore)) {
            SetXAutoScale(false);
            SetYAutoScale(false);
            const auto widen = [](float& lo, float& hi, bool log) {
                if (log) {
                    // On a logarithmic axis each limit moves out by log10(2), about 0.301, so 0
                    // and 2 become -0.301 and 2.301.
                    lo = float(lo - std::log10(2.0));
                    hi = float(hi + std::log10(2.0));
                } else {
                    lo = float(lo - (double(hi) - lo) / 2);
                    hi = float(hi + (double(hi) - lo) / 2);
                }
            };
            widen(MinX, MaxX, XAxes->Log());
            widen(MinY, MaxY, YAxes->Log());
        }
    } else {
        SetXAutoScale(false);
        SetYAutoScale(false);
        ZoomXScreen(X, PickupX);
        ZoomYScreen(Y, PickupY);
    }
    if (OnZoom)
        OnZoom(*this);
    DoDrawRepaint();
}

// The first place that matches takes the click even if it has no handler, so a click on an axis
// never falls through to the series.
void TTolvChartCore::Click(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    if (TopLeftRect().Contains(X, Y)) {
        if (OnTopLeftClick)
            OnTopLeftClick(*this, Button, Shift, X, Y);
    } else if (XAxes->MouseIn(X, Y)) {
        if (OnXAxesClick)
            OnXAxesClick(*this, Button, Shift, X, Y);
    } else if (YAxes->MouseIn(X, Y)) {
        if (OnYAxesClick)
            OnYAxesClick(*this, Button, Shift, X, Y);
    } else if (CornerRect().Contains(X, Y)) {
        if (OnXYCornerClick)
            OnXYCornerClick(*this, Button, Shift, X, Y);
    } else if (RightButtonDown && ShowPopupMenu(X, Y)) {
    } else if (!Series.Empty() && Series[0]->Visible) {
        // Reached only if no popup menu was shown, as the empty branch above ends the chain. Only
        // the first series is offered the click.
        Series[0]->MouseUp(this, Button, Shift, X, Y);
    }
}

void TTolvChartCore::DblClick()
{
    TDispatch dispatch(*this);
    // Makes the next MouseDown off the legend do nothing; the lines below call off the drag that
    // the first press armed.
    DblClicked = true;
    ReleaseMouseCapture();
    Draggin = false;
    Moving = false;
    Zooming = false;
    LeftButtonDown = false;
    RightButtonDown = false;
    // When the last press hit a legend row, neither OnDblClick nor the editor follows.
    if (fLegendPress != TTolvLegend::kNoRow)
        return;
    if (OnDblClick)
        OnDblClick(*this);
    else
        ExecuteEditor();
}

void TTolvChartCore::MouseLeave() { SetControlCursor(Qt::ArrowCursor); }
