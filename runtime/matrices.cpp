#include "runtime/matrices.h"

#include <algorithm>
#include <cmath>
#include <utility>

TVector IntToDoubleArray(const TIntArray& A) { return TVector(A.begin(), A.end()); }

TSingleArray DoubleToSingleArray(const TVector& A)
{
    TSingleArray r(A.size());
    for (size_t i = 0; i < A.size(); ++i)
        r[i] = static_cast<float>(A[i]);
    return r;
}

TVector SingleToDoubleArray(const TSingleArray& A) { return TVector(A.begin(), A.end()); }

void AllocVector(TVector& V, int Ub)
{
    V.assign(Ub < 0 ? 0 : static_cast<size_t>(Ub) + 1, 0.0);
}

void AllocIntVector(TIntArray& V, int Ub)
{
    V.assign(Ub < 0 ? 0 : static_cast<size_t>(Ub) + 1, 0);
}

void SwapRows(int I, int J, TDoubleMatrix& A, int Lb, int Ub)
{
    for (int k = Lb; k <= Ub; ++k)
        std::swap(A[I][k], A[J][k]);
}

void SwapCols(int I, int J, TDoubleMatrix& A, int Lb, int Ub)
{
    for (int k = Lb; k <= Ub; ++k)
        std::swap(A[k][I], A[k][J]);
}

void CopyVectorRange(TVector& Dest, const TVector& Src, int Lb, int Ub)
{
    for (int i = Lb; i <= Ub; ++i)
        Dest[i] = Src[i];
}

void CopyMatrixRange(TDoubleMatrix& Dest, const TDoubleMatrix& Src, int Lb1, int Lb2, int Ub1, int Ub2)
{
    for (int i = Lb1; i <= Ub1; ++i)
        for (int j = Lb2; j <= Ub2; ++j)
            Dest[i][j] = Src[i][j];
}

TDoubleMatrix CopyDoubleMatrix(const TDoubleMatrix& A) { return A; }

void MeanAndStdDev(const TVector& A, double& Mean, double& SD)
{
    const size_t n = A.size();
    Mean = 0.0;
    SD = 0.0;
    if (n == 0)
        return;
    if (n == 1) {
        Mean = A[0];
        return;
    }
    double sum = 0.0;
    for (double a : A)
        sum += a;
    Mean = sum / static_cast<double>(n);
    double sq = 0.0;
    for (double a : A)
        sq += (Mean - a) * (Mean - a);
    SD = std::sqrt(sq / static_cast<double>(n - 1));
}

double MaxInRange(const TVector& V, int Lb, int Ub)
{
    double m = V[Lb];
    for (int i = Lb + 1; i <= Ub; ++i)
        if (V[i] > m)
            m = V[i];
    return m;
}

TDoubleMatrix TransposeMatrix(const TDoubleMatrix& A)
{
    if (A.empty())
        return A;
    const size_t rows = A.size();
    const size_t cols = A[0].size();
    TDoubleMatrix r(cols, TVector(rows, 0.0));
    for (size_t i = 0; i < rows; ++i) {
        const size_t n = std::min(cols, A[i].size());
        for (size_t j = 0; j < n; ++j)
            r[j][i] = A[i][j];
    }
    return r;
}

int InvertMatrixGaussJordan(const TDoubleMatrix& A, int Lb, int Ub, TDoubleMatrix& Ainv)
{
    const size_t size = Ub < 0 ? 0 : static_cast<size_t>(Ub) + 1;
    if (Ainv.size() < size)
        Ainv.resize(size);
    for (size_t i = 0; i < size; ++i)
        if (Ainv[i].size() < size)
            Ainv[i].resize(size, 0.0);

    TIntArray PRow(size, 0), PCol(size, 0);
    TVector MCol(size, 0.0);
    for (int i = Lb; i <= Ub; ++i)
        for (int j = Lb; j <= Ub; ++j) {
            Ainv[i][j] = A[i][j];
            // A NaN or infinity would pass the pivot test and spread through
            // the whole result, reported as success.
            if (!std::isfinite(A[i][j]))
                return -1;
        }

    for (int I = Lb; I <= Ub; ++I) {
        int K = I, L = I;
        double Pvt = Ainv[I][I];
        for (int r = I; r <= Ub; ++r)
            for (int c = I; c <= Ub; ++c)
                if (std::fabs(Ainv[r][c]) > std::fabs(Pvt)) {
                    Pvt = Ainv[r][c];
                    K = r;
                    L = c;
                }
        if (std::fabs(Pvt) < 2.220446049250313e-16)
            return -1;
        PRow[I] = K;
        PCol[I] = L;
        if (K != I)
            SwapRows(K, I, Ainv, Lb, Ub);
        if (L != I)
            SwapCols(L, I, Ainv, Lb, Ub);
        for (int k = Lb; k <= Ub; ++k) {
            if (k == I) {
                MCol[k] = 0.0;
                Ainv[k][I] = 1.0;
            } else {
                MCol[k] = Ainv[k][I];
                Ainv[k][I] = 0.0;
            }
        }
        for (int h = Lb; h <= Ub; ++h)
            Ainv[I][h] = Ainv[I][h] / Pvt;
        for (int m = Lb; m <= Ub; ++m) {
            if (m == I)
                continue;
            for (int h = Lb; h <= Ub; ++h)
                Ainv[m][h] = Ainv[m][h] - MCol[m] * Ainv[I][h];
        }
    }

    for (int J = Ub; J >= Lb; --J)
        if (PCol[J] != J)
            SwapRows(PCol[J], J, Ainv, Lb, Ub);
    for (int K = Ub; K >= Lb; --K)
        if (PRow[K] != K)
            SwapCols(PRow[K], K, Ainv, Lb, Ub);
    return 0;
}
