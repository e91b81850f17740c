/*
 * Hosts the chart core in a Qt widget. Mouse events are rounded to whole pixels and passed to the
 * core, painting copies the core's Buffer to the screen, and resizing passes the new size on. Up
 * to two sliders, one per axis, sit beside the chart as children of its parent, so show, hide,
 * move, resize and reparenting must each be carried over to them. Slider input reaches the core
 * through SliderMoved; positions set by the chart go back through SetPosition, which stays silent
 * so that the two do not feed each other.
 */
#include "components/TolvChart.h"

#include "components/SnapShot.h"
#include "components/TolvChartEditor.h"
#include "runtime/GdiDrawing.h"
#include "runtime/Guard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>

namespace {

// Room a shown slider takes at the control's edge, and the smallest control
// that shows sliders.
constexpr int kBarStrip = 18;
constexpr int kBarMinControl = 80;

QPoint Position(const QMouseEvent* event)
{
    const QPointF p = event->position();
    return {RoundToInt(p.x()), RoundToInt(p.y())};
}

} // namespace

// ---------------------------------------------------------------- scale bar

TTolvScaleBar::TTolvScaleBar(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent)
{
    // The raw value, 0 to 1000, is what SliderMoved hands to ScaleBarMoved; a page step is a tenth
    // of the travel.
    setRange(0, 1000);
    setPageStep(100);
    setTickPosition(QSlider::NoTicks);
    setFocusPolicy(Qt::NoFocus);
    // Position 0 at the top, as the sliders of the original platform.
    setInvertedAppearance(orientation == Qt::Vertical);
    // During a drag each change is only tracking. A change without the handle held, such as a page
    // step or the wheel, has no release to follow, so it counts as final at once.
    connect(this, &QSlider::valueChanged, this, [this] {
        Guarded([this] {
            if (isSliderDown()) {
                if (OnTracking)
                    OnTracking(*this);
            } else if (OnRelease) {
                OnRelease(*this);
            }
        });
    });
    // Letting go changes no value, so valueChanged alone would never report the end of a drag.
    connect(this, &QSlider::sliderReleased, this, [this] {
        Guarded([this] {
            if (OnRelease)
                OnRelease(*this);
        });
    });
}

// Signals are blocked while the value is set; otherwise UpdateScaleBars would come back through
// SliderMoved as if the user had moved the bar.
void TTolvScaleBar::SetPosition(int Position)
{
    const QSignalBlocker quiet(this);
    setValue(Position);
}

// ---------------------------------------------------------------- chart

TTolvChart::TTolvChart(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    TTolvChartCore::SetSize(width(), height());
    OnTopLeftClick = [this](TTolvChartCore&, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ShowSnapshot(); };
}

TTolvChart::~TTolvChart()
{
    // Set before the bars go, so that UpdateScaleBars does nothing from here on and cannot make a
    // new one.
    fDestroying = true;
    for (auto& bar : fScaleBars)
        delete bar.data(); // a sibling, owned by the parent: gone with the chart
}

void TTolvChart::SetSize(int aWidth, int aHeight)
{
    resize(aWidth, aHeight);
    // Qt holds back the resize event of a hidden widget until it is shown, so the core is told
    // directly.
    TTolvChartCore::SetSize(aWidth, aHeight);
}

void TTolvChart::ChartMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    MouseDown(Button, Shift, X, Y);
}

void TTolvChart::ChartMouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, int X, int Y)
{
    MouseMove(Buttons, Shift, X, Y);
}

void TTolvChart::ChartMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    MouseUp(Button, Shift, X, Y);
}

QPointF TTolvChart::ClientToForm(QPointF p) const
{
    const QWidget* form = window();
    // mapTo needs a true ancestor; a chart that is its own window already has form coordinates.
    return form && form != this ? QPointF(mapTo(form, p)) : p;
}

QPointF TTolvChart::FormToClient(QPointF p) const
{
    const QWidget* form = window();
    return form && form != this ? QPointF(mapFrom(form, p)) : p;
}

bool TTolvChart::ShowPopupMenu(int X, int Y)
{
    if (!PopupMenu)
        return false;
    // popup returns at once, without waiting for a choice.
    PopupMenu->popup(mapToGlobal(QPoint(X, Y)));
    return true;
}

void TTolvChart::ExecuteEditor()
{
    if (EditorFactory) {
        EditorFactory(*this);
        return;
    }
    if (!fEditor)
        fEditor = std::make_unique<TTolvChartEdit>();
    fEditor->Execute(*this);
}

void TTolvChart::ShowSnapshot()
{
    const QImage picture = AsBitmap();
    if (picture.isNull())
        return;
    auto* snap = new TSnapForm(window()); // owned by the window, freed when closed
    snap->ShowPicture(picture, mapToGlobal(QPoint(0, 0)));
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setImage(picture);
}

// ---------------------------------------------------------------- sliders

int TTolvChart::ScaleBarStrip(TTolvScaleAxis Axis) const
{
    const TTolvScaleBar* bar = fScaleBars[Axis];
    // Tests isHidden, not isVisible: a bar that is merely waiting for its parent to be shown still
    // keeps its strip.
    return bar && !bar->isHidden() ? kBarStrip : 0;
}

bool TTolvChart::BarWanted(TTolvScaleAxis Axis) const
{
    // Both sides must reach the minimum: an 80 by 80 chart may have bars, a 79 by 300 one has
    // neither.
    return ScaleBarWanted(Axis) && !fDestroying && isVisible() && parentWidget() && width() >= kBarMinControl &&
           height() >= kBarMinControl;
}

// Bars are made when first wanted and afterwards hidden, not deleted. Showing or hiding one
// changes ScaleBarStrip, hence the axes are invalidated, but placement runs every time.
void TTolvChart::UpdateScaleBars()
{
    if (fDestroying)
        return;
    bool changed = false;
    for (TTolvScaleAxis axis : {saX, saY}) {
        QPointer<TTolvScaleBar>& bar = fScaleBars[axis];
        if (!BarWanted(axis)) {
            if (bar && !bar->isHidden()) {
                bar->hide();
                changed = true;
            }
            continue;
        }
        if (!bar) {
            bar = new TTolvScaleBar(axis == saX ? Qt::Horizontal : Qt::Vertical, parentWidget());
            bar->setObjectName(axis == saX ? QStringLiteral("XScaleBar") : QStringLiteral("YScaleBar"));
            bar->OnTracking = [this, axis](TTolvScaleBar&) { SliderMoved(axis, false); };
            bar->OnRelease = [this, axis](TTolvScaleBar&) { SliderMoved(axis, true); };
            changed = true;
        }
        // Qt hides a widget when its parent changes; the isHidden test below then shows it again.
        if (bar->parentWidget() != parentWidget())
            bar->setParent(parentWidget());
        bar->SetPosition(Scale(axis).ParToBarVCL());
        UpdateScaleBarHint(axis);
        if (bar->isHidden()) {
            bar->show();
            changed = true;
        }
    }
    if (changed)
        InvalidateAxes();
    PlaceScaleBars();
}

void TTolvChart::PlaceScaleBars()
{
    // The bars are siblings, so they are placed in the parent's coordinates. With the chart at top
    // 50 and 300 high, the horizontal bar starts at 50 + 300 - 18 = 332.
    const QRect g = geometry();
    if (TTolvScaleBar* x = fScaleBars[saX]; x && !x->isHidden()) {
        x->setGeometry(g.left() + fPanelRect.Left, g.top() + g.height() - kBarStrip, std::max(fPanelRect.Width(), 10),
                       kBarStrip);
        // Siblings overlap by stacking order; raised, the bar is not covered by the chart.
        x->raise();
    }
    if (TTolvScaleBar* y = fScaleBars[saY]; y && !y->isHidden()) {
        // Starts below the top-left cell or at the plot's top, whichever is lower. With a cell
        // bottom of 20 and a plot top of 10 that is 22; a plot bottom of 24 would leave 2 pixels,
        // so the length becomes 10.
        const int top = std::max(TopLeftRect().Bottom + 2, fPanelRect.Top);
        y->setGeometry(g.left(), g.top() + top, kBarStrip, std::max(fPanelRect.Bottom - top, 10));
        y->raise();
    }
}

void TTolvChart::UpdateScaleBarHint(TTolvScaleAxis Axis)
{
    if (TTolvScaleBar* bar = fScaleBars[Axis])
        bar->setToolTip(ScaleBarHint(Axis));
}

void TTolvChart::SliderMoved(TTolvScaleAxis Axis, bool Final)
{
    if (TTolvScaleBar* bar = fScaleBars[Axis])
        ScaleBarMoved(Axis, bar->value(), Final);
}

// ---------------------------------------------------------------- events

bool TTolvChart::event(QEvent* e)
{
    const bool done = QWidget::event(e);
    switch (e->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::Hide:
        // Qt does not show, hide or reparent siblings along with the chart, so these events do it.
        Guarded([this] { UpdateScaleBars(); });
        break;
    default: break;
    }
    return done;
}

void TTolvChart::paintEvent(QPaintEvent*)
{
    GuardedPaint([this] {
        if (UpdateOn)
            return;
        // A Buffer of another size is stale, so it is redrawn before it is copied.
        if (Buffer.size() != size())
            Draw();
        QPainter p(this);
        if (Buffer.isNull())
            p.fillRect(rect(), QColor(ColorToRgb(BackColor())));
        else
            p.drawImage(0, 0, Buffer);
        // Drawn over the copied picture, not into Buffer, so the zoom frame leaves no trace there.
        if (Zooming)
            GdiRectangle(p, Zoomrect, ColorToQColor(ContrastColor(BackColor())), Qt::NoBrush);
    });
}

void TTolvChart::resizeEvent(QResizeEvent*)
{
    TTolvChartCore::SetSize(width(), height());
    // The new size may cross the minimum for bars, so they are reconsidered, not just moved.
    Guarded([this] { UpdateScaleBars(); });
}

void TTolvChart::moveEvent(QMoveEvent*)
{
    // A move changes neither size nor need, so placing the bars is enough.
    Guarded([this] { PlaceScaleBars(); });
}

void TTolvChart::mousePressEvent(QMouseEvent* event)
{
    Guarded([&] {
        const QPoint p = Position(event);
        ChartMouseDown(event->button(), event->modifiers(), p.x(), p.y());
    });
}

void TTolvChart::mouseMoveEvent(QMouseEvent* event)
{
    Guarded([&] {
        const QPoint p = Position(event);
        ChartMouseMove(event->buttons(), event->modifiers(), p.x(), p.y());
    });
}

void TTolvChart::mouseReleaseEvent(QMouseEvent* event)
{
    Guarded([&] {
        const QPoint p = Position(event);
        ChartMouseUp(event->button(), event->modifiers(), p.x(), p.y());
    });
}

void TTolvChart::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The double click comes in place of the second press, which the chart
    // then swallows.
    Guarded([&] {
        // Qt sends press, release, double click, release; passing on a press here gives the last
        // release its partner.
        DblClick();
        const QPoint p = Position(event);
        ChartMouseDown(event->button(), event->modifiers(), p.x(), p.y());
    });
}

void TTolvChart::leaveEvent(QEvent* event)
{
    Guarded([this] { MouseLeave(); });
    QWidget::leaveEvent(event);
}
