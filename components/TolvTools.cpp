#include "components/TolvTools.h"

#include "components/TolvChartCore.h"

#include <algorithm>

void TTolvTool::SetChart(TTolvChartCore* aChart)
{
    MoveToChart(this, fChart, aChart, [](TTolvChartCore& c) -> TTolvToolList& { return c.Tools; });
}

bool TTolvTool::IsValueIn(float, float) const { return false; }
bool TTolvTool::IsXYIn(int, int) const { return false; }

QRectF TTolvTool::ValRect() const { return QRectF(QPointF(MinXVal(), MinYVal()), QPointF(MaxXVal(), MaxYVal())); }

int TTolvToolList::IndexOfObject(const void* Obj) const
{
    const auto it = std::find_if(items_.begin(), items_.end(), [Obj](const auto& p) { return p->anObject == Obj; });
    return it == items_.end() ? -1 : int(it - items_.begin());
}

void TTolvToolList::Clear()
{
    if (OnBeforeClear)
        OnBeforeClear(*this);
    items_.clear();
}
