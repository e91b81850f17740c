#include "components/TolvTools.h"

#include "components/TolvChartCore.h"
#include "runtime/GdiDrawing.h"
#include "runtime/Rounding.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <deque>
#include <tuple>

namespace {

// Pixel positions far outside the picture are clamped before rounding.
constexpr double kPixelLimit = 268435456.0; // 2^28

int Pixel(double v) { return RoundToInt(std::isnan(v) ? -kPixelLimit : std::clamp(v, -kPixelLimit, kPixelLimit)); }

QColor Q(TColor c) { return ColorToQColor(c); }

TColor Inverted(TColor c) { return ~c & 0xFFFFFF; }

} // namespace

// ------------------------------------------------------------------ base

void TTolvTool::SetChart(TTolvChartCore* aChart)
{
    if (aChart != fChart && fChart)
        fChart->ForgetObject(this);
    MoveToChart(this, fChart, aChart, [](TTolvChartCore& c) -> TTolvToolList& { return c.Tools; });
}

bool TTolvTool::IsValueIn(float, float) const { return false; }
bool TTolvTool::IsXYIn(int, int) const { return false; }

QRectF TTolvTool::ValRect() const { return QRectF(QPointF(MinXVal(), MinYVal()), QPointF(MaxXVal(), MaxYVal())); }

QImage* TTolvTool::Bitmap() const
{
    return fChart && !fChart->ToolBitmap.isNull() ? &fChart->ToolBitmap : nullptr;
}

void TTolvTool::RepaintTools() const
{
    if (fChart)
        fChart->PaintTools();
}

// ------------------------------------------------------------------ cursor

TTolvHorCursorTool::TTolvHorCursorTool(TTolvChartCore* aChart) : TTolvTool(aChart)
{
    HasX = true;
    Cursors[0] = Qt::SplitHCursor;
}

void TTolvHorCursorTool::SetColor(TColor Value)
{
    TTolvTool::SetColor(Value);
    RepaintTools();
}

bool TTolvHorCursorTool::MouseIn(int x, int y)
{
    const QImage* bmp = Bitmap();
    if (!bmp || y < 0 || y > bmp->height())
        return false;
    return std::abs(int64_t(x) - fChart->XValueToScreen(XValue)) < 6;
}

void TTolvHorCursorTool::Paint()
{
    QImage* bmp = Bitmap();
    if (!bmp)
        return;
    const int x = fChart->XValueToBitmap(XValue), h = bmp->height();
    QPainter p(bmp);
    GdiLine(p, x, 0, x, h, Q(Color()));
    if (DrawFlag) {
        GdiFillRect(p, {x - 5, 0, x, 11}, Q(LeftColor));
        GdiFillRect(p, {x + 1, 0, x + 5, 11}, Q(RightColor));
    }
}

void TTolvHorCursorTool::MouseUp(TTolvChartCore* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                                 int Y)
{
    TTolvTool::MouseUp(Sender, Button, Shift, X, Y);
    if (OnEndMove)
        OnEndMove(fChart ? fChart->Tag : 0, Tag, XValue, 0);
    if (OnEndMoveEx)
        OnEndMoveEx(*this);
    if (fChart)
        fChart->tolvEvents = {tolveCursorToolChange};
}

void TTolvHorCursorTool::MoveBy(int dx, int)
{
    if (!fChart)
        return;
    XValue = float(fChart->XScreenToValue(fChart->XValueToScreen(XValue) + dx));
    if (OnMove)
        OnMove(fChart->Tag, Tag, XValue, 0);
    RepaintTools();
}

// ------------------------------------------------------------------ band

namespace {

constexpr int kEdgeReach = 5;
constexpr int kStripHeight = 11;

} // namespace

TTolvBandTool::TTolvBandTool(TTolvChartCore* aChart) : TTolvTool(aChart)
{
    HasX = true;
    Cursors = {Qt::SizeBDiagCursor, Qt::SizeAllCursor, Qt::SizeFDiagCursor, Qt::PointingHandCursor,
               Qt::DragMoveCursor};
    XLeft = 0.25f;
    XRight = 0.75f;
}

void TTolvBandTool::SetColor(TColor Value)
{
    TTolvTool::SetColor(Value);
    RepaintTools();
}

void TTolvBandTool::SetTopColor(TColor Value)
{
    fTopColor = Value;
    RepaintTools();
}

float TTolvBandTool::MinXVal() const { return std::min(XLeft, XRight); }
float TTolvBandTool::MaxXVal() const { return std::max(XLeft, XRight); }

bool TTolvBandTool::InTopStrip(int X, int Y) const
{
    if (!fChart)
        return false;
    const int top = fChart->PanelRect().Top;
    const int l = fChart->XValueToScreen(XLeft), r = fChart->XValueToScreen(XRight);
    return Y >= top && Y <= top + kStripHeight && X >= l + kEdgeReach && X <= r - kEdgeReach;
}

bool TTolvBandTool::MouseIn(int x, int y)
{
    const QImage* bmp = Bitmap();
    if (!bmp)
        return false;
    const int top = fChart->PanelRect().Top;
    if (y < top || y > top + bmp->height())
        return false;
    const int l = fChart->XValueToScreen(XLeft), r = fChart->XValueToScreen(XRight);
    bool in = false;
    if (std::abs(int64_t(x) - l) <= kEdgeReach) {
        CursorInd = 0;
        in = true;
    }
    if (int64_t(x) >= int64_t(l) + kEdgeReach && int64_t(x) <= int64_t(r) - kEdgeReach) {
        CursorInd = y <= top + kStripHeight ? 3 : 1;
        in = true;
    }
    if (std::abs(int64_t(x) - r) <= kEdgeReach) {
        CursorInd = 2;
        in = true;
    }
    fChart->DoDrawInteraction();
    return in;
}

void TTolvBandTool::Paint()
{
    QImage* bmp = Bitmap();
    if (!bmp)
        return;
    if (XLeft > XRight)
        std::swap(XLeft, XRight);
    const int l = fChart->XValueToBitmap(XLeft), r = fChart->XValueToBitmap(XRight), h = bmp->height();
    QPainter p(bmp);
    p.setFont(fChart->Font);
    GdiLine(p, l, 0, l, h, Q(Color()));
    GdiLine(p, r, 0, r, h, Q(Color()));
    GdiFillRect(p, {l, 0, r, kStripHeight}, Q(fTopColor));
    if (Title().isEmpty())
        return;
    const QString text = ShowStat ? Title() + QLatin1Char(' ') + Stat : Title();
    const QSize ext = GdiTextExtent(p, text);
    const QColor back = Q(fChart->BackColor());
    p.setPen(Q(Inverted(fChart->BackColor())));
    GdiTextOut(p, (l + r - ext.width()) / 2, (kStripHeight - ext.height()) / 2, text, &back);
}

void TTolvBandTool::MouseDown(TTolvChartCore* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                              int Y)
{
    TTolvTool::MouseDown(Sender, Button, Shift, X, Y);
    fLeftDown = Button == Qt::LeftButton;
    fDownXLeft = XLeft;
    fDownXRight = XRight;
}

void TTolvBandTool::MouseMove(TTolvChartCore* Sender, Qt::KeyboardModifiers Shift, int X, int Y)
{
    if (!MouseIsDown) {
        MouseIn(X, Y);
        return;
    }
    if (fChart && fLeftDown && (CursorInd == 1 || CursorInd == 3) && fChart->ToolDraggedOut(*this, X, Y)) {
        // Dragged out of the chart: the drag is cancelled.
        MouseIsDown = false;
        fLeftDown = false;
        XLeft = fDownXLeft;
        XRight = fDownXRight;
        fChart->ReleaseMouseCapture();
        fChart->PaintTools();
        fChart->DoDrawRepaint();
        return;
    }
    TTolvTool::MouseMove(Sender, Shift, X, Y);
}

void TTolvBandTool::MouseUp(TTolvChartCore* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    TTolvTool::MouseUp(Sender, Button, Shift, X, Y);
    if (OnEndMoveEx)
        OnEndMoveEx(*this);
    if (fChart)
        fChart->tolvEvents = {Button == Qt::RightButton && InTopStrip(X, Y) ? tolveBandToolClick : tolveBandToolChange};
}

void TTolvBandTool::MoveBy(int dx, int)
{
    if (!fChart)
        return;
    const auto moved = [&](float v) { return float(fChart->XScreenToValue(fChart->XValueToScreen(v) + dx)); };
    switch (CursorInd) {
    case 0: XLeft = moved(XLeft); break;
    case 2: XRight = moved(XRight); break;
    case 1:
    case 3:
        XLeft = moved(XLeft);
        XRight = moved(XRight);
        break;
    default: break;
    }
    RepaintTools();
}

// ------------------------------------------------------------------ vertex

namespace {

// The number of the last move wave; waves number on from here.
int gWaveCounter = 0;

int NextWave()
{
    gWaveCounter = int((int64_t(gWaveCounter) + 1) % 2147483647);
    return gWaveCounter;
}

} // namespace

TTolvVertex::~TTolvVertex() { UnLinkAll(); }

void TTolvVertex::Link(TTolvVertex* v, TSibling Master, TSibling Slave)
{
    if (!v || v == this)
        return;
    Siblings[v] = Master;
    v->Siblings[this] = Slave;
}

void TTolvVertex::UnLink(TTolvVertex* v)
{
    if (!v)
        return;
    Siblings.erase(v);
    v->Siblings.erase(this);
}

void TTolvVertex::UnLinkAll()
{
    for (auto& [v, lock] : Siblings)
        v->Siblings.erase(this);
    Siblings.clear();
}

double TTolvVertex::CalcXPos() const
{
    const TTolvChartCore* c = Owner ? Owner->Chart() : nullptr;
    return c ? c->XValueToScreenF(x) : 0;
}

double TTolvVertex::CalcYPos() const
{
    const TTolvChartCore* c = Owner ? Owner->Chart() : nullptr;
    return c ? c->YValueToScreenF(y) : 0;
}

bool TTolvVertex::MouseIn(double ax, double ay) const
{
    const int h = Size / 2;
    const double sx = CalcXPos(), sy = CalcYPos();
    return ax >= sx - h && ax < sx + h && ay >= sy - h && ay < sy + h;
}

void TTolvVertex::MoveTo(double x1, double y1)
{
    const TTolvChartCore* c = Owner ? Owner->Chart() : nullptr;
    if (!c)
        return;
    x = c->XScreenToValueF(x1);
    y = c->YScreenToValueF(y1);
}

void TTolvVertex::Shift(double dx, double dy)
{
    const TTolvChartCore* c = Owner ? Owner->Chart() : nullptr;
    if (!c)
        return;
    if (dx != 0)
        x = c->XScreenToValueF(c->XValueToScreenF(x) + dx);
    if (dy != 0)
        y = c->YScreenToValueF(c->YValueToScreenF(y) + dy);
}

void TTolvVertex::MoveBy(double dx, double dy)
{
    const int wave = NextWave();
    std::deque<std::tuple<TTolvVertex*, double, double>> pending{{this, dx, dy}};
    while (!pending.empty()) {
        auto [v, mx, my] = pending.front();
        pending.pop_front();
        if (v->LastID != wave) {
            v->LastID = wave;
            v->xmoved = v->ymoved = false;
        }
        // Along each axis once per wave.
        if (v->xmoved)
            mx = 0;
        if (v->ymoved)
            my = 0;
        if (mx == 0 && my == 0)
            continue;
        v->xmoved = v->xmoved || mx != 0;
        v->ymoved = v->ymoved || my != 0;
        v->Shift(mx, my);
        for (const auto& [w, lock] : v->Siblings) {
            const double sx = lock.XLock ? mx : 0, sy = lock.YLock ? my : 0;
            if (sx != 0 || sy != 0)
                pending.emplace_back(w, sx, sy);
        }
    }
}

void TTolvVertex::Paint(QImage& Bitmap) const
{
    const TTolvChartCore* c = Owner ? Owner->Chart() : nullptr;
    if (!c)
        return;
    const double bx = c->XValueToBitmapF(x), by = c->YValueToBitmapF(y), half = Size / 2.0;
    TGdiRaster raster(Bitmap);
    raster.FillRect({Pixel(bx - half), Pixel(by - half), Pixel(bx + half), Pixel(by + half)}, ColorToRgb(Color));
}

// ------------------------------------------------------------------ cluster

TTolvClusterTool::TTolvClusterTool(TTolvChartCore* aChart) : TTolvTool(aChart)
{
    HasX = true;
    HasY = true;
}

TTolvClusterTool::TTolvClusterTool(TTolvChartCore* aChart, const TTolvClusterTool& aTool) : TTolvClusterTool(aChart)
{
    // The source's vertices are values: they are added as values.
    TVector x, y;
    for (const QPointF& p : aTool.AsPolygon()) {
        x.push_back(p.x());
        y.push_back(p.y());
    }
    AddVertices(x, y);
    anObject = aTool.anObject;
    SetTitle(aTool.Title());
}

TTolvClusterTool::~TTolvClusterTool() { TTolvClusterTool::Detach(); }

void TTolvClusterTool::Detach()
{
    for (auto& [tool, n] : Siblings)
        tool->Siblings.erase(this);
    Siblings.clear();
    for (auto& v : vertices)
        v->UnLinkAll();
}

void TTolvClusterTool::Paint()
{
    QImage* bmp = Bitmap();
    if (!bmp)
        return;
    for (const auto& v : vertices)
        v->Paint(*bmp);
}

void TTolvClusterTool::SetVertexSize(int Value)
{
    TTolvTool::SetVertexSize(Value);
    for (auto& v : vertices)
        v->Size = Value;
}

void TTolvClusterTool::SetShape(TTolvShapeType Value)
{
    fShape = Value;
    for (auto& v : vertices)
        v->Shape = Value;
}

void TTolvClusterTool::SetCount(int n)
{
    n = std::max(n, 0);
    while (Count() > n)
        RemoveLastVertex();
    while (Count() < n)
        AddVertexValue(0, 0, Color());
}

void TTolvClusterTool::RemoveLastVertex()
{
    if (!vertices.empty())
        vertices.pop_back();
}

float TTolvClusterTool::Extent(bool X, bool Max) const
{
    if (vertices.empty())
        return 0;
    double e = X ? vertices[0]->x : vertices[0]->y;
    for (const auto& v : vertices)
        e = Max ? std::max(e, X ? v->x : v->y) : std::min(e, X ? v->x : v->y);
    if (!fChart)
        return float(e);
    const int size = Max ? VertexSize() : -VertexSize();
    return float(X ? fChart->XAddPointSize(e, size) : fChart->YAddPointSize(e, size));
}

float TTolvClusterTool::MinXVal() const { return Extent(true, false); }
float TTolvClusterTool::MaxXVal() const { return Extent(true, true); }
float TTolvClusterTool::MinYVal() const { return Extent(false, false); }
float TTolvClusterTool::MaxYVal() const { return Extent(false, true); }

TTolvVertex* TTolvClusterTool::AddVertexValue(double x, double y, TColor aColor)
{
    auto v = std::make_unique<TTolvVertex>(this);
    v->Size = VertexSize();
    v->Color = aColor;
    v->Shape = fShape;
    v->x = x;
    v->y = y;
    vertices.push_back(std::move(v));
    return vertices.back().get();
}

TTolvVertex* TTolvClusterTool::AddVertex(double x, double y) { return AddVertex(x, y, Color()); }

TTolvVertex* TTolvClusterTool::AddVertex(double x, double y, TColor aColor)
{
    TTolvVertex* v = AddVertexValue(0, 0, aColor);
    v->MoveTo(x, y);
    if (!UnderConstruction)
        RepaintTools();
    return v;
}

template <typename V>
void TTolvClusterTool::AddValues(const V& x, const V& y, const std::vector<TColor>* Colors)
{
    UnderConstruction = true;
    struct TDone {
        TTolvClusterTool& tool;
        ~TDone()
        {
            tool.UnderConstruction = false;
            tool.RepaintTools();
        }
    } done{*this};
    size_t n = std::min(x.size(), y.size());
    if (Colors)
        n = std::min(n, Colors->size());
    for (size_t i = 0; i < n; ++i)
        AddVertexValue(x[i], y[i], Colors ? (*Colors)[i] : Color());
}

void TTolvClusterTool::AddVertices(const TVector& x, const TVector& y) { AddValues(x, y, nullptr); }
void TTolvClusterTool::AddVertices(const TSingleArray& x, const TSingleArray& y) { AddValues(x, y, nullptr); }

void TTolvClusterTool::AddVertices(const TSingleArray& x, const TSingleArray& y, const std::vector<TColor>& Colors)
{
    AddValues(x, y, &Colors);
}

void TTolvClusterTool::AddVertices(const TPolygon& p)
{
    for (const QPointF& q : p)
        AddVertex(q);
}

TPolygon TTolvClusterTool::AsPolygon() const
{
    TPolygon p;
    p.reserve(vertices.size());
    for (const auto& v : vertices)
        p.emplace_back(float(v->x), float(v->y));
    return p;
}

QPointF TTolvClusterTool::Center() const
{
    double sx = 0, sy = 0;
    for (const auto& v : vertices) {
        sx += v->x;
        sy += v->y;
    }
    if (!vertices.empty()) {
        sx /= double(vertices.size());
        sy /= double(vertices.size());
    }
    if (!fChart)
        return {};
    return {double(fChart->XValueToBitmap(sx)), double(fChart->YValueToBitmap(sy))};
}

QPointF TTolvClusterTool::TopCenter() const
{
    if (!fChart)
        return {};
    return {double(fChart->XValueToBitmap((double(MinXVal()) + MaxXVal()) / 2)),
            double(fChart->YValueToBitmap(MaxYVal()))};
}

void TTolvClusterTool::Link(TTolvClusterTool* v)
{
    if (!v || v == this)
        return;
    Siblings[v] = 0;
    v->Siblings[this] = 0;
}

void TTolvClusterTool::UnLink(TTolvClusterTool* v)
{
    if (!v)
        return;
    Siblings.erase(v);
    v->Siblings.erase(this);
}

void TTolvClusterTool::MoveVerticesBy(double dx, double dy)
{
    for (auto& v : vertices) {
        v->Shift(dx, dy);
        v->xmoved = true;
        v->ymoved = true;
    }
}

// ------------------------------------------------------------------ select

TTolvSelectTool::TTolvSelectTool(TTolvChartCore* aChart) : TTolvClusterTool(aChart) {}

TTolvSelectTool* TTolvSelectTool::CreateNew(TTolvChartCore& aChart)
{
    std::vector<TTolvTool*> sticky;
    for (const auto& t : aChart.Tools)
        if (t->Sticky)
            sticky.push_back(t.get());
    for (TTolvTool* t : sticky)
        aChart.Tools.Delete(t);
    aChart.ToolCreation = true;
    auto* tool = aChart.AddTool<TTolvSelectTool>();
    tool->Sticky = true;
    aChart.CaptureMouseInput();
    aChart.MouseCaptureControl = tool;
    return tool;
}

void TTolvSelectTool::SetColor(TColor Value)
{
    TTolvClusterTool::SetColor(Value);
    for (auto& v : vertices)
        v->Color = Value;
}

void TTolvSelectTool::SetActive(bool Value)
{
    if (Value == Active())
        return;
    TTolvClusterTool::SetActive(Value);
    if (fChart)
        fChart->DoDrawInteraction();
}

int TTolvSelectTool::VertexUnderMouse(int x, int y) const
{
    for (int i = 0; i < Count(); ++i)
        if (vertices[size_t(i)]->MouseIn(x, y))
            return i;
    return -1;
}

void TTolvSelectTool::MoveVertexby(int n, double dx, double dy)
{
    if (n >= 0 && n < Count())
        vertices[size_t(n)]->MoveBy(dx, dy);
}

void TTolvSelectTool::MoveVertexTo(int n, double x, double y)
{
    if (n >= 0 && n < Count())
        vertices[size_t(n)]->MoveTo(x, y);
}

bool TTolvSelectTool::MouseIn(int x, int y)
{
    return VertexUnderMouse(x, y) >= 0 || IsXYIn(x, y) || CaptionRect.contains(QPointF(x, y));
}

bool TTolvSelectTool::IsValueIn(float x, float y) const
{
    if (vertices.empty())
        return false;
    TPolygon p;
    p.reserve(vertices.size());
    for (const auto& v : vertices)
        p.push_back(v->Point());
    return PointInPolygon(QPointF(x, y), p);
}

bool TTolvSelectTool::IsXYIn(int x, int y) const
{
    if (!fChart)
        return false;
    return IsValueIn(float(fChart->XScreenToValue(x)), float(fChart->YScreenToValue(y)));
}

void TTolvSelectTool::EndDrawing(bool DropLast)
{
    Sticky = false;
    if (fChart) {
        fChart->MouseCaptureControl = nullptr;
        fChart->tolvEvents = {tolveSelectToolCreate, tolveEndCapture};
    }
    if (DropLast)
        RemoveLastVertex();
}

void TTolvSelectTool::MouseDown(TTolvChartCore* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                                int Y)
{
    TTolvClusterTool::MouseDown(Sender, Button, Shift, X, Y);
    if (Sticky || !fChart)
        return;
    if (Button == Qt::LeftButton) {
        fChart->SetXAutoScale(false);
        fChart->SetYAutoScale(false);
        Moving = true;
        MovingCaption = CaptionRect.contains(QPointF(X, Y));
        MovingVertex = VertexUnderMouse(X, Y);
    } else if (Button == Qt::RightButton) {
        fChart->SetXAutoScale(false);
        fChart->SetYAutoScale(false);
        StartRotation(X, Y);
        Rotating = true;
    }
}

void TTolvSelectTool::MouseMove(TTolvChartCore*, Qt::KeyboardModifiers, int X, int Y)
{
    if (!fChart)
        return;
    if (CursorInd >= 0 && CursorInd < int(Cursors.size()))
        fChart->SetControlCursor(Cursors[size_t(CursorInd)]);
    if (Sticky) {
        fChart->SetXAutoScale(false);
        fChart->SetYAutoScale(false);
        if (Count() > 0)
            MoveVertexTo(Count() - 1, X, Y);
        // Closing is offered while the mouse is over the first vertex.
        if (Count() > 3 && vertices[0]->MouseIn(X, Y))
            fChart->tolvEvents.Add(tolveEndCapture);
        else
            fChart->tolvEvents.Remove(tolveEndCapture);
        RepaintTools();
        return;
    }
    if (Rotating)
        Rotate(X, Y);
    if (Moving) {
        const int dx = X - LastX, dy = Y - LastY;
        if (MovingCaption) {
            CaptionShift += QPointF(dx, dy);
            RepaintTools();
        } else if (MovingVertex < 0) {
            MoveBy(dx, dy);
        } else {
            MoveVertexby(MovingVertex, dx, dy);
            RepaintTools();
        }
    }
    LastX = X;
    LastY = Y;
}

void TTolvSelectTool::MouseUp(TTolvChartCore* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                              int Y)
{
    TTolvClusterTool::MouseUp(Sender, Button, Shift, X, Y);
    if (!fChart)
        return;
    if (Sticky) {
        if (fChart->tolvEvents.Has(tolveEndCapture)) {
            EndDrawing(true);
        } else if (Button == Qt::LeftButton) {
            // The first click places a fixed vertex; the last vertex
            // follows the mouse.
            if (Count() == 0)
                AddVertex(X, Y);
            AddVertex(X, Y);
        } else if (Button == Qt::RightButton) {
            EndDrawing(false);
        }
        return;
    }
    fChart->MouseCaptureControl = nullptr;
    if (X == DownX && Y == DownY)
        fChart->tolvEvents = {tolveSelectToolClick};
    else if (Moving || Rotating)
        fChart->tolvEvents = {tolveSelectToolChange};
    Moving = false;
    MovingCaption = false;
    Rotating = false;
}

void TTolvSelectTool::MoveBy(int dx, int dy)
{
    MoveVerticesBy(dx, dy);
    for (auto& [tool, n] : Siblings)
        tool->MoveVerticesBy(dx, dy);
    RepaintTools();
}

void TTolvSelectTool::StartRotation(int x, int y)
{
    double sx = 0, sy = 0;
    for (const auto& v : vertices) {
        sx += v->CalcXPos();
        sy += v->CalcYPos();
    }
    if (!vertices.empty()) {
        sx /= double(vertices.size());
        sy /= double(vertices.size());
    }
    CenterX = sx;
    CenterY = sy;
    CartesianToPolar(x - CenterX, y - CenterY, R, Theta);
    for (auto& v : vertices)
        CartesianToPolar(v->CalcXPos() - CenterX, v->CalcYPos() - CenterY, v->R, v->Theta);
}

void TTolvSelectTool::Rotate(int x, int y)
{
    double r, theta;
    CartesianToPolar(x - CenterX, y - CenterY, r, theta);
    const double scale = R == 0 ? 1 : r / R;
    for (auto& v : vertices) {
        double cx, cy;
        PolarToCartesian(v->R * scale, v->Theta + theta - Theta, cx, cy);
        v->MoveTo(Pixel(cx + CenterX), Pixel(cy + CenterY));
    }
    RepaintTools();
}

void TTolvSelectTool::Paint()
{
    QImage* bmp = Bitmap();
    if (!bmp || vertices.empty())
        return;
    std::vector<QPoint> pts;
    pts.reserve(vertices.size() + 1);
    for (const auto& v : vertices)
        pts.emplace_back(Pixel(fChart->XValueToBitmapF(v->x)), Pixel(fChart->YValueToBitmapF(v->y)));
    pts.push_back(pts.front());
    {
        QPainter p(bmp);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(Q(Inverted(Color())), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(pts.data(), int(pts.size()));
        for (size_t i = 1; i < pts.size(); ++i)
            GdiLine(p, pts[i - 1].x(), pts[i - 1].y(), pts[i].x(), pts[i].y(), Q(Color()));
    }
    PaintCaption(*bmp);
    if (Active() || Sticky)
        for (const auto& v : vertices)
            v->Paint(*bmp);
}

void TTolvSelectTool::PaintCaption(QImage& Bitmap)
{
    if (Title().isEmpty()) {
        CaptionRect = QRectF();
        return;
    }
    QPainter p(&Bitmap);
    QFont bold = fChart->Font;
    bold.setPixelSize(12);
    bold.setBold(true);
    QFont normal = bold;
    normal.setBold(false);
    const auto box = [&](const QFont& f, const QString& text) {
        const QFontMetrics fm(f, &Bitmap);
        return QRectF(0, 0, fm.horizontalAdvance(text) + 8, fm.height());
    };
    QRectF caption = box(bold, Title());
    caption.moveCenter(TopCenter());
    caption.translate(CaptionShift);
    FitRectInto(QRectF(0, 0, Bitmap.width(), Bitmap.height()), caption);
    QRectF stat;
    if (ShowStat) {
        stat = box(normal, Stat);
        stat.moveTop(caption.bottom());
        stat.moveLeft(caption.center().x() - stat.width() / 2);
    }
    const auto draw = [&](const QRectF& r, const QFont& f, const QString& text) {
        const TRect px{Pixel(r.left()), Pixel(r.top()), Pixel(r.right()), Pixel(r.bottom())};
        GdiFillRect(p, px, Qt::white);
        p.setFont(f);
        p.setPen(Qt::black);
        const QSize ext = GdiTextExtent(p, text);
        GdiTextOut(p, (px.Left + px.Right - ext.width()) / 2, (px.Top + px.Bottom - ext.height()) / 2, text);
    };
    draw(caption, bold, Title());
    if (ShowStat)
        draw(stat, normal, Stat);
    CaptionRect = ShowStat ? caption.united(stat) : caption;
    CaptionRect.translate(fChart->PanelRect().Left, fChart->PanelRect().Top);
}

// ------------------------------------------------------------------ list

int TTolvToolList::IndexOfObject(const void* Obj) const
{
    const auto it = std::find_if(items_.begin(), items_.end(), [Obj](const auto& p) { return p->anObject == Obj; });
    return it == items_.end() ? -1 : int(it - items_.begin());
}

void TTolvToolList::Clear()
{
    if (OnBeforeClear)
        OnBeforeClear(*this);
    TOwningList::Clear();
}
