#include "numerics/Alglib.h"

// The only translation unit that includes ALGLIB: it is slow to compile.
#include <libalglib/dataanalysis.h>

namespace {
alglib::real_2d_array ToAlglib(const TDoubleMatrix& data, size_t n, size_t m)
{
    alglib::real_2d_array x;
    x.setlength(static_cast<alglib::ae_int_t>(n), static_cast<alglib::ae_int_t>(m));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < m; ++j)
            x[i][j] = data[i][j];
    return x;
}
} // namespace

bool AlglibPcaBasis(const TDoubleMatrix& data, size_t n, size_t m, TVector& s2, TDoubleMatrix& v)
{
    alglib::real_1d_array as2;
    alglib::real_2d_array av;
    alglib::ae_int_t info = 0;
    try {
        const alglib::real_2d_array x = ToAlglib(data, n, m);
        alglib::pcabuildbasis(x, static_cast<alglib::ae_int_t>(n), static_cast<alglib::ae_int_t>(m), info, as2, av);
    } catch (const alglib::ap_error&) {
        return false;
    }
    if (info != 1)
        return false;
    s2.assign(m, 0.0);
    v.assign(m, TVector(m, 0.0));
    for (size_t i = 0; i < m; ++i) {
        s2[i] = as2[i];
        for (size_t j = 0; j < m; ++j)
            v[i][j] = av[j][i];
    }
    return true;
}

std::optional<TIntArray> KMeansClusters(const TDoubleMatrix& M, int K, int Restarts, int Seed)
{
    if (K < 1 || Restarts < 1 || M.size() < static_cast<size_t>(K) || M[0].empty())
        return std::nullopt;
    const size_t n = M.size();
    const size_t m = M[0].size();
    for (const auto& row : M)
        if (row.size() < m)
            return std::nullopt;
    try {
        alglib::clusterizerstate s;
        alglib::clusterizercreate(s);
        const alglib::real_2d_array x = ToAlglib(M, n, m);
        alglib::clusterizersetpoints(s, x, static_cast<alglib::ae_int_t>(n), static_cast<alglib::ae_int_t>(m), 2);
        alglib::clusterizersetkmeanslimits(s, Restarts, 0);
        alglib::clusterizersetkmeansinit(s, 2);
        alglib::clusterizersetseed(s, Seed);
        alglib::kmeansreport rep;
        alglib::clusterizerrunkmeans(s, K, rep);
        if (rep.terminationtype < 1)
            return std::nullopt;
        TIntArray result(n);
        for (size_t i = 0; i < n; ++i)
            result[i] = static_cast<int32_t>(rep.cidx[static_cast<alglib::ae_int_t>(i)]);
        return result;
    } catch (const alglib::ap_error&) {
        return std::nullopt;
    }
}
