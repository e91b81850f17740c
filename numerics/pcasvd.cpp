#include "numerics/pcasvd.h"

#include "numerics/Alglib.h"
#include "runtime/Exception.h"

#include <algorithm>

TPca::TPca(const TDoubleMatrix& data, int, int)
{
    if (data.size() <= 1)
        return;
    const size_t n = data.size();
    const size_t m = data[0].size();
    if (m == 0)
        throw Exception("PCA Error: empty data row");
    for (const auto& row : data)
        if (row.size() < m)
            throw Exception("PCA Error: data rows of unequal length");

    if (!AlglibPcaBasis(data, n, m, evals, evects))
        throw Exception("PCA Error: the principal axes could not be computed");
    Parnames.assign(m, QString());
}

double TPca::Projection(int EVectorNumber, const TVector& Data) const
{
    if (EVectorNumber < 0 || EVectorNumber >= Count())
        throw Exception("PCA Error: no such principal axis");
    const TVector& axis = evects[EVectorNumber];
    const size_t n = std::min(axis.size(), Data.size());
    double s = 0;
    for (size_t i = 0; i < n; ++i)
        s += Data[i] * axis[i];
    return s;
}

void TPca::Projection(TDoubleMatrix& Data) const
{
    if (Data.empty())
        return;
    const size_t m = Data[0].size();
    if (evects.size() < m)
        throw Exception("PCA Error: fewer principal axes than data columns");
    for (size_t k = 0; k < m; ++k)
        if (evects[k].size() < m)
            throw Exception("PCA Error: fewer principal axes than data columns");
    for (const auto& row : Data)
        if (row.size() < m)
            throw Exception("PCA Error: data rows of unequal length");
    TVector r(m);
    for (auto& row : Data) {
        for (size_t k = 0; k < m; ++k) {
            double s = 0;
            for (size_t l = 0; l < m; ++l)
                s += row[l] * evects[k][l];
            r[k] = s;
        }
        // Longer rows are cut to the first m values, like the axes.
        row.assign(r.begin(), r.end());
    }
}
