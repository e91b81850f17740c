#pragma once
// Rows forming three compact, well separated groups in the plane, and a
// comparison of two labellings up to a renumbering of the clusters.
#include "runtime/matrices.h"

#include <map>
#include <random>

// Six points per group around (0, 0), (100, 0) and (0, 100): pairs 0.01
// apart, the pairs 1 apart. Rows are interleaved (row i is in group i % 3)
// so no method can succeed by keeping the input order.
inline TDoubleMatrix ThreeGroups()
{
    const double offsets[6][2] = {{0, 0}, {0.01, 0}, {1, 0}, {1.01, 0}, {0, 1}, {0.01, 1}};
    const double centres[3][2] = {{0, 0}, {100, 0}, {0, 100}};
    TDoubleMatrix m;
    for (const auto& o : offsets)
        for (const auto& c : centres)
            m.push_back({c[0] + o[0], c[1] + o[1]});
    return m;
}

inline TIntArray ThreeGroupLabels()
{
    TIntArray labels;
    for (int i = 0; i < 18; ++i)
        labels.push_back(i % 3);
    return labels;
}

// Whether a and b put the same rows together (a one-to-one renumbering).
inline bool SamePartition(const TIntArray& a, const TIntArray& b)
{
    if (a.size() != b.size())
        return false;
    std::map<int, int> ab, ba;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto [x, newX] = ab.emplace(a[i], b[i]);
        const auto [y, newY] = ba.emplace(b[i], a[i]);
        if (x->second != b[i] || y->second != a[i])
            return false;
    }
    return true;
}

// n rows of cols standard normal values, the same for the same seed.
inline TDoubleMatrix RandomRows(int n, int cols, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0, 1);
    TDoubleMatrix rows(static_cast<size_t>(n), TVector(static_cast<size_t>(cols)));
    for (auto& r : rows)
        for (auto& v : r)
            v = noise(gen);
    return rows;
}
