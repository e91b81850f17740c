#include "runtime/matrices.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TDoubleMatrix Product(const TDoubleMatrix& A, const TDoubleMatrix& B, int Lb, int Ub)
{
    TDoubleMatrix r(A.size(), TVector(A.size(), 0.0));
    for (int i = Lb; i <= Ub; ++i)
        for (int j = Lb; j <= Ub; ++j)
            for (int k = Lb; k <= Ub; ++k)
                r[i][j] += A[i][k] * B[k][j];
    return r;
}

void ExpectIdentity(const TDoubleMatrix& P, int Lb, int Ub, double tol)
{
    for (int i = Lb; i <= Ub; ++i)
        for (int j = Lb; j <= Ub; ++j)
            EXPECT_NEAR(P[i][j], i == j ? 1.0 : 0.0, tol) << i << "," << j;
}

TEST(Matrices, InvertsPermutationAndRefusesSingular)
{
    const TDoubleMatrix swap = {{0, 1}, {1, 0}};
    TDoubleMatrix inv(2, TVector(2, 0.0));
    EXPECT_EQ(InvertMatrixGaussJordan(swap, 0, 1, inv), 0);
    EXPECT_EQ(inv, swap);

    struct Case {
        const char* what;
        TDoubleMatrix A;
    };
    const Case singular[] = {
        {"rank 1", {{1, 2}, {2, 4}}},
        {"zero", {{0, 0}, {0, 0}}},
        {"dependent rows 3x3", {{2, 4, 8}, {1, 2, 4}, {1, 1, 1}}},
        {"NaN off the pivot", {{5, NAN}, {1, 1}}},
        {"infinity", {{1, 0}, {0, INFINITY}}},
    };
    for (const Case& c : singular) {
        TDoubleMatrix out(c.A.size(), TVector(c.A.size(), 0.0));
        EXPECT_EQ(InvertMatrixGaussJordan(c.A, 0, static_cast<int>(c.A.size()) - 1, out), -1) << c.what;
    }
}

TEST(Matrices, InverseTimesMatrixIsIdentity)
{
    // Non-trivial pivoting: the largest elements sit off the diagonal.
    const TDoubleMatrix A = {{1, 9, 2, 0.5}, {8, 1, 3, 1}, {2, 2, 1, 7}, {0.5, 3, 10, 1}};
    const TDoubleMatrix before = A;
    TDoubleMatrix inv(4, TVector(4, 0.0));
    ASSERT_EQ(InvertMatrixGaussJordan(A, 0, 3, inv), 0);
    EXPECT_EQ(A, before);
    ExpectIdentity(Product(A, inv, 0, 3), 0, 3, 1e-13);
    ExpectIdentity(Product(inv, A, 0, 3), 0, 3, 1e-13);

    // Hilbert 5x5: ill-conditioned, still invertible.
    TDoubleMatrix H(5, TVector(5));
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            H[i][j] = 1.0 / (i + j + 1);
    TDoubleMatrix Hinv;
    ASSERT_EQ(InvertMatrixGaussJordan(H, 0, 4, Hinv), 0); // grows an empty result
    ASSERT_EQ(Hinv.size(), 5u);
    ExpectIdentity(Product(H, Hinv, 0, 4), 0, 4, 1e-9);
    EXPECT_NEAR(Hinv[0][0], 25.0, 1e-8);
}

TEST(Matrices, InvertsAnInnerBlockOnly)
{
    const TDoubleMatrix A = {{99, 99, 99}, {99, 2, 1}, {99, 1, 3}};
    TDoubleMatrix inv(3, TVector(3, -7.0));
    ASSERT_EQ(InvertMatrixGaussJordan(A, 1, 2, inv), 0);
    ExpectIdentity(Product(A, inv, 1, 2), 1, 2, 1e-14);
    EXPECT_EQ(inv[0][0], -7.0);
    EXPECT_NEAR(inv[1][1], 0.6, 1e-15);
    EXPECT_NEAR(inv[1][2], -0.2, 1e-15);
}

TEST(Matrices, TransposeMeanAndRanges)
{
    EXPECT_EQ(TransposeMatrix({{1, 2, 3}, {4, 5, 6}}), (TDoubleMatrix{{1, 4}, {2, 5}, {3, 6}}));
    EXPECT_EQ(TransposeMatrix({{1, 2}, {3}}), (TDoubleMatrix{{1, 3}, {2, 0}})); // short row: no read past it
    EXPECT_TRUE(TransposeMatrix({}).empty());

    struct Case {
        TVector a;
        double mean, sd;
    };
    for (const Case& c : {Case{{}, 0, 0}, Case{{4}, 4, 0}, Case{{1, 2, 3, 4}, 2.5, std::sqrt(5.0 / 3.0)}}) {
        double m = -1, s = -1;
        MeanAndStdDev(c.a, m, s);
        EXPECT_DOUBLE_EQ(m, c.mean);
        EXPECT_DOUBLE_EQ(s, c.sd);
    }

    EXPECT_EQ(MaxInRange({1, 7, 3, 9}, 1, 2), 7);
    EXPECT_EQ(MaxInRange({1, 7, 3, 9}, 2, 2), 3);
    EXPECT_EQ(MaxInRange({1, 7, 3, 9}, 3, 1), 9);

    TVector v;
    AllocVector(v, 2);
    EXPECT_EQ(v, (TVector{0, 0, 0}));
    AllocVector(v, -1);
    EXPECT_TRUE(v.empty());

    TDoubleMatrix m = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    SwapRows(0, 2, m, 1, 2);
    EXPECT_EQ(m, (TDoubleMatrix{{1, 8, 9}, {4, 5, 6}, {7, 2, 3}}));
    SwapCols(0, 1, m, 0, 1);
    EXPECT_EQ(m, (TDoubleMatrix{{8, 1, 9}, {5, 4, 6}, {7, 2, 3}}));

    EXPECT_EQ(DoubleToSingleArray({0.1}), (TSingleArray{0.1f}));
    EXPECT_EQ(IntToDoubleArray({-3, 4}), (TVector{-3, 4}));
}

} // namespace
