#include "numerics/pcasvd.h"

#include "runtime/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {
// Cyclic Jacobi on a symmetric matrix: eigenvalues descending, eigenvectors as rows.
void JacobiEigen(TDoubleMatrix a, TVector& values, TDoubleMatrix& vectors)
{
    const size_t n = a.size();
    TDoubleMatrix v(n, TVector(n, 0.0));
    for (size_t i = 0; i < n; ++i)
        v[i][i] = 1;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0;
        for (size_t p = 0; p < n; ++p)
            for (size_t q = p + 1; q < n; ++q)
                off += a[p][q] * a[p][q];
        if (off < 1e-30)
            break;
        for (size_t p = 0; p < n; ++p)
            for (size_t q = p + 1; q < n; ++q) {
                if (a[p][q] == 0)
                    continue;
                const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (size_t k = 0; k < n; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (size_t k = 0; k < n; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (size_t k = 0; k < n; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
    }
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return a[x][x] > a[y][y]; });
    values.clear();
    vectors.assign(n, TVector(n));
    for (size_t r = 0; r < n; ++r) {
        values.push_back(a[order[r]][order[r]]);
        for (size_t k = 0; k < n; ++k)
            vectors[r][k] = v[k][order[r]];
    }
}

TDoubleMatrix RandomData(size_t rows, size_t cols, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> nd(0, 1);
    TDoubleMatrix d(rows, TVector(cols));
    for (auto& r : d) {
        // Correlated columns with distinct variances.
        double shared = nd(gen);
        for (size_t j = 0; j < cols; ++j)
            r[j] = (j + 1) * nd(gen) + shared * (cols - j) + 10 * j;
    }
    return d;
}
} // namespace

TEST(Pca, MatchesEigenDecompositionOfTheCovariance)
{
    const size_t n = 300, m = 5;
    const TDoubleMatrix data = RandomData(n, m, 3);
    TVector mean(m, 0.0);
    for (const auto& r : data)
        for (size_t j = 0; j < m; ++j)
            mean[j] += r[j] / n;
    TDoubleMatrix cov(m, TVector(m, 0.0));
    for (const auto& r : data)
        for (size_t i = 0; i < m; ++i)
            for (size_t j = 0; j < m; ++j)
                cov[i][j] += (r[i] - mean[i]) * (r[j] - mean[j]) / (n - 1);
    TVector values;
    TDoubleMatrix vectors;
    JacobiEigen(cov, values, vectors);

    const TPca pca(data, 1, 0);
    ASSERT_EQ(pca.Count(), int(m));
    ASSERT_EQ(pca.evals.size(), m);
    EXPECT_EQ(pca.Parnames.size(), m);
    for (size_t k = 0; k < m; ++k) {
        EXPECT_NEAR(pca.evals[k], values[k], 1e-9 * values[0]) << k;
        // Axes agree up to sign.
        double dot = 0;
        for (size_t j = 0; j < m; ++j)
            dot += pca.evects[k][j] * vectors[k][j];
        EXPECT_NEAR(std::fabs(dot), 1, 1e-8) << k;
    }
}

TEST(Pca, ProjectionsAreUncentred)
{
    const TDoubleMatrix data = RandomData(50, 3, 8);
    const TPca pca(data, 0, 0);
    const TVector v{1, -2, 0.5};
    for (int k = 0; k < 3; ++k) {
        const auto& e = pca.evects[k];
        EXPECT_DOUBLE_EQ(pca.Projection(k, v), v[0] * e[0] + v[1] * e[1] + v[2] * e[2]);
        // A shorter vector uses only its own components.
        EXPECT_DOUBLE_EQ(pca.Projection(k, {1, -2}), 1 * e[0] - 2 * e[1]);
    }
    TDoubleMatrix rows{v, {0, 0, 1}};
    pca.Projection(rows);
    for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(rows[0][k], pca.Projection(k, v));
        EXPECT_DOUBLE_EQ(rows[1][k], pca.evects[k][2]);
    }
}

TEST(Pca, OneRowOrNoneLeavesItEmpty)
{
    for (const TDoubleMatrix& d : {TDoubleMatrix{}, TDoubleMatrix{{1, 2, 3}}, TDoubleMatrix{{}}}) {
        const TPca pca(d);
        EXPECT_EQ(pca.Count(), 0);
        EXPECT_TRUE(pca.evals.empty());
        EXPECT_TRUE(pca.Parnames.empty());
    }
}

TEST(Pca, BadInputIsAnErrorNotAnOverrun)
{
    EXPECT_THROW(TPca({{}, {1, 2}}), Exception);
    EXPECT_THROW(TPca({{1, 2, 3}, {4, 5}}), Exception);
    // Longer later rows: only the first-row width counts.
    EXPECT_EQ(TPca({{1, 2}, {3, 5, 9}, {4, 4}}).Count(), 2);

    const TPca pca({{1, 2}, {3, 5}, {0, 1}});
    EXPECT_THROW(pca.Projection(2, {1, 1}), Exception);
    EXPECT_THROW(pca.Projection(-1, {1, 1}), Exception);
    TDoubleMatrix wide{{1, 2, 3}, {4, 5, 6}};
    const TDoubleMatrix before = wide;
    EXPECT_THROW(pca.Projection(wide), Exception);
    EXPECT_EQ(wide, before);
    TDoubleMatrix ragged{{1, 2}, {3}};
    EXPECT_THROW(pca.Projection(ragged), Exception);
    EXPECT_EQ(ragged, (TDoubleMatrix{{1, 2}, {3}}));

    const TPca empty({{1, 2}});
    TDoubleMatrix rows{{1, 2}};
    EXPECT_THROW(empty.Projection(rows), Exception);
    EXPECT_THROW(empty.Projection(0, {1, 2}), Exception);
}
