#include "components/TolvAxes.h"

#include <cmath>

double TTolvAxes::ValueToLabel(double x) const
{
    if (OnValueToLabel)
        return OnValueToLabel(x);
    if (!fLog)
        return x;
    const double v = std::pow(10.0, x);
    return std::isinf(v) && std::isfinite(x) ? x : v;
}

double TTolvAxes::LabelToValue(double x) const
{
    if (OnLabelToValue)
        return OnLabelToValue(x);
    return fLog ? std::log10(x) : x;
}
