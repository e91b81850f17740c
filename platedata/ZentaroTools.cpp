#include "platedata/ZentaroTools.h"

#include "runtime/Exception.h"
#include "runtime/Streamtools.h"

#include <QIODevice>

#include <algorithm>
#include <cmath>

namespace {

[[noreturn]] void IndexOutOfRange() { throw Exception("Feature map index out of range"); }

TFeatureMap IdentityMap(int n)
{
    TFeatureMap map(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        map[static_cast<size_t>(i)] = {TFeatureMapItem{i, 1}};
    return map;
}

int SignOf(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

} // namespace

TDoubleMatrix CorrelationMatrix(const TDoubleMatrix& rows)
{
    if (rows.empty())
        return {};
    const size_t n = rows.size();
    const size_t m = rows[0].size();
    for (const TVector& r : rows)
        if (r.size() < m)
            throw Exception("Feature rows of different lengths");
    TVector mean(m), sd(m), column(n);
    for (size_t c = 0; c < m; ++c) {
        for (size_t k = 0; k < n; ++k)
            column[k] = rows[k][c];
        MeanAndStdDev(column, mean[c], sd[c]);
    }
    TDoubleMatrix R(m, TVector(m, 0.0));
    for (size_t c = 0; c < m; ++c)
        for (size_t d = c + 1; d < m; ++d) {
            const double s = sd[c] * sd[d];
            if (s == 0)
                continue;
            double sum = 0;
            for (size_t k = 0; k < n; ++k)
                sum += (rows[k][c] - mean[c]) * (rows[k][d] - mean[d]);
            R[c][d] = R[d][c] = sum / s / static_cast<double>(n);
        }
    return R;
}

TMatrixElementList::TMatrixElementList(const TDoubleMatrix& M, double CutOff)
    : cmsize(static_cast<int32_t>(M.size())), cutoff(CutOff)
{
    for (int32_t i = 0; i < cmsize; ++i)
        for (int32_t j = 0; j < i && j < static_cast<int32_t>(M[static_cast<size_t>(i)].size()); ++j) {
            const double v = M[static_cast<size_t>(i)][static_cast<size_t>(j)];
            fElements.push_back(TMatrixElement{v, i, j});
            if (v >= CutOff)
                fCandidates.push_back(static_cast<int>(fElements.size()) - 1);
        }
}

void TMatrixElementList::SortByValue()
{
    std::stable_sort(fCandidates.begin(), fCandidates.end(), [this](int a, int b) {
        return std::fabs(fElements[static_cast<size_t>(a)].Value) > std::fabs(fElements[static_cast<size_t>(b)].Value);
    });
}

TFeatureMap TMatrixElementList::CreateMap()
{
    if (fCandidates.empty())
        return IdentityMap(cmsize);
    SortByValue();
    // Walking the sorted chain and unlinking every pair that shares a column
    // with the one reached takes exactly the pairs whose columns are still
    // free when their turn comes.
    std::vector<bool> used(static_cast<size_t>(cmsize), false);
    TFeatureMap map;
    for (int k : fCandidates) {
        const TMatrixElement& e = fElements[static_cast<size_t>(k)];
        if (used[static_cast<size_t>(e.Row)] || used[static_cast<size_t>(e.Col)])
            continue;
        used[static_cast<size_t>(e.Row)] = used[static_cast<size_t>(e.Col)] = true;
        map.push_back({TFeatureMapItem{e.Col, 1}, TFeatureMapItem{e.Row, SignOf(e.Value)}});
    }
    for (int32_t c = 0; c < cmsize; ++c)
        if (!used[static_cast<size_t>(c)])
            map.push_back({TFeatureMapItem{c, 1}});
    return map;
}

TFeatureMap BuildCorrelationFeatureMap(const TDoubleMatrix& rows, double cutoff)
{
    const TDoubleMatrix R = CorrelationMatrix(rows);
    TFeatureMap map = TMatrixElementList(R, cutoff).CreateMap();
    if (map.size() < R.size() && map.size() > 1) {
        const TFeatureMap next = BuildCorrelationFeatureMap(ReduceMatrixByFeatureMap(rows, map), cutoff);
        if (next.size() < map.size())
            return ComposeFeatureMaps(map, next);
    }
    return map;
}

TVector ReduceVectorByFeatureMap(const TVector& x, const TFeatureMap& map)
{
    if (map.empty())
        return x;
    TVector r(map.size());
    for (size_t i = 0; i < map.size(); ++i) {
        const TFeatureMapGroup& g = map[i];
        double s = 0;
        for (const TFeatureMapItem& it : g) {
            if (it.ind < 0 || static_cast<size_t>(it.ind) >= x.size())
                IndexOutOfRange();
            s += x[static_cast<size_t>(it.ind)] * it.sign;
        }
        r[i] = g.size() > 1 ? s / static_cast<double>(g.size()) : s;
    }
    return r;
}

TDoubleMatrix ReduceMatrixByFeatureMap(const TDoubleMatrix& rows, const TFeatureMap& map)
{
    if (map.empty())
        return rows;
    TDoubleMatrix r;
    r.reserve(rows.size());
    for (const TVector& x : rows)
        r.push_back(ReduceVectorByFeatureMap(x, map));
    return r;
}

TFeatureMap ComposeFeatureMaps(const TFeatureMap& first, const TFeatureMap& second)
{
    TFeatureMap r(second.size());
    for (size_t i = 0; i < second.size(); ++i)
        for (const TFeatureMapItem& it : second[i]) {
            if (it.ind < 0 || static_cast<size_t>(it.ind) >= first.size())
                IndexOutOfRange();
            for (const TFeatureMapItem& f : first[static_cast<size_t>(it.ind)])
                r[i].push_back(TFeatureMapItem{f.ind, f.sign * it.sign});
        }
    return r;
}

void WriteFeatureMap(QIODevice& st, const TFeatureMap& map)
{
    WriteInt32(st, static_cast<int32_t>(map.size()));
    for (const TFeatureMapGroup& g : map) {
        WriteInt32(st, static_cast<int32_t>(g.size()));
        for (const TFeatureMapItem& it : g) {
            WriteInt32(st, it.ind);
            WriteInt32(st, it.sign);
        }
    }
}

void ReadFeatureMap(QIODevice& st, TFeatureMap& map)
{
    map.clear();
    int32_t count = 0;
    ReadInt32Var(st, count);
    if (count == 0)
        return;
    // Every group needs at least its count: more groups than that cannot be
    // stored, and sizing for them could take any amount of memory.
    if (count < 0 || count > StreamBytesLeft(st) / 4)
        RaiseStreamReadError();
    TFeatureMap read(static_cast<size_t>(count));
    for (TFeatureMapGroup& g : read) {
        if (StreamBytesLeft(st) < 4)
            break;
        const int32_t n = ReadInt32(st);
        if (n < 0)
            RaiseStreamReadError();
        if (StreamBytesLeft(st) < 8 * static_cast<qint64>(n))
            break;
        g.resize(static_cast<size_t>(n));
        for (TFeatureMapItem& it : g) {
            it.ind = ReadInt32(st);
            it.sign = ReadInt32(st);
            // Signs are those of correlations: -1, 0 or +1.
            if (it.ind < 0 || it.sign < -1 || it.sign > 1)
                RaiseStreamReadError();
        }
    }
    map = std::move(read);
}
