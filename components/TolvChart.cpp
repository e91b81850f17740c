#include "components/TolvChart.h"

#include "runtime/GdiDrawing.h"
#include "runtime/Guard.h"

#include <QMouseEvent>
#include <QPainter>

TTolvChart::TTolvChart(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    TTolvChartCore::SetSize(width(), height());
}

void TTolvChart::SetSize(int aWidth, int aHeight)
{
    resize(aWidth, aHeight);
    TTolvChartCore::SetSize(aWidth, aHeight);
}

void TTolvChart::ChartMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
void TTolvChart::ChartMouseMove(Qt::KeyboardModifiers, int, int) {}
void TTolvChart::ChartMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}

QPointF TTolvChart::ClientToForm(QPointF p) const
{
    const QWidget* form = window();
    return form && form != this ? QPointF(mapTo(form, p)) : p;
}

QPointF TTolvChart::FormToClient(QPointF p) const
{
    const QWidget* form = window();
    return form && form != this ? QPointF(mapFrom(form, p)) : p;
}

void TTolvChart::paintEvent(QPaintEvent*)
{
    GuardedPaint([this] {
        if (UpdateOn)
            return;
        if (Buffer.size() != size())
            Draw();
        QPainter p(this);
        if (Buffer.isNull())
            p.fillRect(rect(), QColor(ColorToRgb(BackColor())));
        else
            p.drawImage(0, 0, Buffer);
        if (Zooming)
            GdiRectangle(p, Zoomrect, ColorToQColor(ContrastColor(BackColor())), Qt::NoBrush);
    });
}

void TTolvChart::resizeEvent(QResizeEvent*) { TTolvChartCore::SetSize(width(), height()); }

void TTolvChart::mousePressEvent(QMouseEvent* event)
{
    Guarded([&] {
        const QPoint p = event->position().toPoint();
        ChartMouseDown(event->button(), event->modifiers(), p.x(), p.y());
    });
}

void TTolvChart::mouseMoveEvent(QMouseEvent* event)
{
    Guarded([&] {
        const QPoint p = event->position().toPoint();
        ChartMouseMove(event->modifiers(), p.x(), p.y());
    });
}

void TTolvChart::mouseReleaseEvent(QMouseEvent* event)
{
    Guarded([&] {
        const QPoint p = event->position().toPoint();
        ChartMouseUp(event->button(), event->modifiers(), p.x(), p.y());
    });
}
