#pragma once
// The chart's interactive tools: a vertical cursor line at one X value, a
// band between two X edges, a set of vertices and the captioned polygon the
// user draws, moves, reshapes and turns. Vertices of different tools may be
// linked so that moving one drags the others along in X, Y or both.
//
// Coordinates: screen pixels are the chart control's, bitmap pixels the
// tool bitmap's (the plot area), values are data coordinates. Tools paint
// on the chart's ToolBitmap and report what the user did by setting the
// chart's pending events, which the chart fires when the button goes up.
//
// Links are symmetric: unlinking, or a tool leaving its chart, removes both
// sides. One move of the user runs one wave through linked vertices, in
// which every vertex moves at most once along each axis, so no arrangement
// of locks can move a vertex twice or loop. Main thread only.
#include "components/OwningList.h"
#include "components/TolvChartTools.h"
#include "components/TolvCommon.h"
#include "runtime/matrices.h"

#include <QRectF>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// What a gesture did, fired by the chart when the button goes up (in this
// order).
enum TTolvEvent : uint8_t {
    tolveSelectToolChange,
    tolveSelectToolCreate,
    tolveEndCapture,
    tolveSelectToolClick,
    tolveCursorToolChange,
    tolveBandToolChange,
    tolveBandToolClick
};

class TTolvEvents {
public:
    TTolvEvents() = default;
    TTolvEvents(std::initializer_list<TTolvEvent> events)
    {
        for (TTolvEvent e : events)
            Add(e);
    }
    bool Has(TTolvEvent e) const { return bits_ & Bit(e); }
    void Add(TTolvEvent e) { bits_ |= Bit(e); }
    void Remove(TTolvEvent e) { bits_ &= ~Bit(e); }
    bool Empty() const { return bits_ == 0; }
    bool operator==(const TTolvEvents& o) const { return bits_ == o.bits_; }

private:
    static uint32_t Bit(TTolvEvent e) { return 1u << e; }
    uint32_t bits_ = 0;
};

constexpr TColor clGreen = 0x008000;

class TTolvTool : public TTolvCommon {
public:
    explicit TTolvTool(TTolvChartCore* aChart) : TTolvCommon(aChart) {}

    void SetChart(TTolvChartCore* aChart) override;
    // Drops every link to other tools; the chart calls it when the tool
    // leaves it.
    virtual void Detach() {}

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

protected:
    // The tool bitmap; null without a chart.
    QImage* Bitmap() const;
    void RepaintTools() const;

private:
    int fVertexSize = 10;
};

// (ChartTag, ToolTag, X, Y).
using TOnCursorMove = std::function<void(int64_t ChartTag, int64_t ToolTag, double X, double Y)>;

// A vertical line at XValue, with two small flags at the top.
class TTolvHorCursorTool : public TTolvTool {
public:
    explicit TTolvHorCursorTool(TTolvChartCore* aChart);

    void SetColor(TColor Value) override;
    // Within 5 pixels of the line.
    bool MouseIn(int x, int y) override;
    void Paint() override;
    void MouseUp(TTolvChartCore* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override;
    void MoveBy(int dx, int dy) override;
    float MinXVal() const override { return XValue; }
    float MaxXVal() const override { return XValue; }
    float MinYVal() const override { return 0; }
    float MaxYVal() const override { return 0; }

    TColor LeftColor = 0x0000FF, RightColor = 0x0000FF;
    float XValue = 0.5f;
    bool DrawFlag = true;
    TOnCursorMove OnMove, OnEndMove;
    std::function<void(TTolvHorCursorTool&)> OnEndMoveEx;
};

// The X band XLeft .. XRight with a strip of TopColor at the top; its
// edges and its inside are dragged (cursor index 0 left edge, 1 inside,
// 2 right edge, 3 the top strip).
class TTolvBandTool : public TTolvTool {
public:
    explicit TTolvBandTool(TTolvChartCore* aChart);

    void SetColor(TColor Value) override;
    TColor TopColor() const { return fTopColor; }
    void SetTopColor(TColor Value);
    // Sets the cursor index of the part under the mouse; every call redraws
    // the chart (a frame of the tool layer).
    bool MouseIn(int x, int y) override;
    void Paint() override;
    void MouseDown(TTolvChartCore* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override;
    void MouseMove(TTolvChartCore* Sender, Qt::KeyboardModifiers Shift, int X, int Y) override;
    void MouseUp(TTolvChartCore* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override;
    void MoveBy(int dx, int dy) override;
    float MinXVal() const override;
    float MaxXVal() const override;
    float MinYVal() const override { return 0; }
    float MaxYVal() const override { return 0; }

    float fDownXLeft = 0, fDownXRight = 0;
    bool fLeftDown = false;
    TOnCursorMove OnMove, OnEndMove;
    std::function<void(TTolvBandTool&)> OnEndMoveEx;

private:
    bool InTopStrip(int X, int Y) const;
    TColor fTopColor = 0x0000FF;
};

// Which moves of a linked vertex the other one follows.
struct TSibling {
    bool XLock = false, YLock = false;
    static TSibling Create(bool XLock, bool YLock) { return {XLock, YLock}; }
    void Swop() { std::swap(XLock, YLock); }
};

// One vertex of a cluster or select tool, kept as a value.
class TTolvVertex {
public:
    explicit TTolvVertex(TTolvTool* aOwner) : Owner(aOwner) {}
    ~TTolvVertex();
    TTolvVertex(const TTolvVertex&) = delete;
    TTolvVertex& operator=(const TTolvVertex&) = delete;

    // This vertex follows v as Master says, v follows this one as Slave.
    void Link(TTolvVertex* v, TSibling Master, TSibling Slave);
    // Both sides forget the link.
    void UnLink(TTolvVertex* v);
    void UnLinkAll();
    // Inside the square of Size around its screen position (left and top
    // edges in, right and bottom out).
    bool MouseIn(double ax, double ay) const;
    // One move of the user by (dx, dy) screen pixels: the linked vertices
    // follow along their locked axes, each at most once per axis.
    void MoveBy(double dx, double dy);
    // To the value under the screen point.
    void MoveTo(double x1, double y1);
    // Shifts by screen pixels without the linked vertices.
    void Shift(double dx, double dy);
    double CalcXPos() const;
    double CalcYPos() const;
    QPointF Point() const { return {x, y}; }
    void Paint(QImage& Bitmap) const;

    TTolvTool* const Owner;
    TColor Color = 0;
    bool xmoved = false, ymoved = false;
    double x = 0, y = 0;
    double R = 0, Theta = 0;
    TTolvShapeType Shape = stCross;
    int Size = 10;
    int LastID = -1;
    std::map<TTolvVertex*, TSibling> Siblings;
};

// A set of vertices; a copy of another cluster tool takes its vertex
// values, its object and its title.
class TTolvClusterTool : public TTolvTool {
public:
    explicit TTolvClusterTool(TTolvChartCore* aChart);
    TTolvClusterTool(TTolvChartCore* aChart, const TTolvClusterTool& aTool);
    ~TTolvClusterTool() override;

    void Detach() override;
    void Paint() override;
    void SetVertexSize(int Value) override;
    // The vertices' extents (0 without vertices), widened outwards by
    // VertexSize pixels.
    float MinXVal() const override;
    float MaxXVal() const override;
    float MinYVal() const override;
    float MaxYVal() const override;

    int Count() const { return int(vertices.size()); }
    // Drops vertices from the end, or adds vertices at the value (0, 0).
    void SetCount(int n);
    TTolvVertex* Vertex(int i) const { return vertices[size_t(i)].get(); }
    TTolvShapeType Shape() const { return fShape; }
    void SetShape(TTolvShapeType Value);

    // At a screen point, in the tool's colour or the one given.
    TTolvVertex* AddVertex(double x, double y);
    TTolvVertex* AddVertex(QPointF p) { return AddVertex(p.x(), p.y()); }
    TTolvVertex* AddVertex(double x, double y, TColor aColor);
    // At values, pairs up to the shorter array; also on a chart that has no
    // plot yet. The tools are repainted once at the end.
    void AddVertices(const TVector& x, const TVector& y);
    void AddVertices(const TSingleArray& x, const TSingleArray& y);
    void AddVertices(const TSingleArray& x, const TSingleArray& y, const std::vector<TColor>& Colors);
    // At screen points.
    void AddVertices(const TPolygon& p);
    // The vertex values.
    TPolygon AsPolygon() const;
    // Bitmap points of the mean vertex value and of the top middle.
    QPointF Center() const;
    QPointF TopCenter() const;

    // Both tools record each other; unlinking removes both records.
    void Link(TTolvClusterTool* v);
    void UnLink(TTolvClusterTool* v);
    // Every vertex by screen pixels, both moved flags set; links not followed.
    void MoveVerticesBy(double dx, double dy);

    bool Swapped = false;
    std::map<TTolvClusterTool*, int> Siblings;

protected:
    TTolvVertex* AddVertexValue(double x, double y, TColor aColor);
    void RemoveLastVertex();

    std::vector<std::unique_ptr<TTolvVertex>> vertices;

private:
    template <typename V>
    void AddValues(const V& x, const V& y, const std::vector<TColor>* Colors);
    float Extent(bool X, bool Max) const;

    TTolvShapeType fShape = stCross;
};

// The polygon the user draws click by click (while Sticky: the first click
// places a fixed vertex and a rubber-band vertex follows the mouse; it
// closes on the first vertex or with a right click), then moves with the
// left button (the caption box, one vertex or the whole) and turns and
// scales about its centre with the right button.
class TTolvSelectTool : public TTolvClusterTool {
public:
    explicit TTolvSelectTool(TTolvChartCore* aChart);
    // Deletes every sticky tool of the chart and starts drawing a new one,
    // which holds the mouse.
    static TTolvSelectTool* CreateNew(TTolvChartCore& aChart);

    void SetColor(TColor Value) override;
    void SetActive(bool Value) override;
    bool MouseIn(int x, int y) override;
    void Paint() override;
    void MouseDown(TTolvChartCore* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override;
    void MouseMove(TTolvChartCore* Sender, Qt::KeyboardModifiers Shift, int X, int Y) override;
    void MouseUp(TTolvChartCore* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override;
    // The whole polygon by screen pixels, and the linked tools with it.
    void MoveBy(int dx, int dy) override;
    bool IsValueIn(float x, float y) const override;
    bool IsXYIn(int x, int y) const override;

    // The first vertex under the mouse, else -1.
    int VertexUnderMouse(int x, int y) const;
    void MoveVertexby(int n, double dx, double dy);
    void MoveVertexTo(int n, double x, double y);
    void StartRotation(int x, int y);
    void Rotate(int x, int y);

    bool Moving = false, Rotating = false, MovingCaption = false;
    int MovingVertex = -1;
    double CenterX = 0, CenterY = 0, R = 0, Theta = 0;
    QRectF CaptionRect; // screen pixels; empty without a title
    QPointF CaptionShift;

private:
    void EndDrawing(bool DropLast);
    void PaintCaption(QImage& Bitmap);
};

// The chart's tools, owned. OnBeforeClear runs before Clear removes them.
class TTolvToolList : public TOwningList<TTolvTool> {
public:
    // The first tool whose anObject is Obj, else -1.
    int IndexOfObject(const void* Obj) const;
    void Clear();

    std::function<void(TTolvToolList&)> OnBeforeClear;
};
