#include "runtime/ArrayUtils.h"

#include "runtime/Rounding.h"
#include "runtime/Sorting.h"

#include <algorithm>
#include <cmath>

namespace {

// Value clamped to [AMin, AMax], AMin checked first.
double EnsureRange(double Value, double AMin, double AMax)
{
    double r = Value;
    if (r < AMin)
        r = AMin;
    if (r > AMax)
        r = AMax;
    return r;
}

} // namespace

double CumulativePosition(const TVector& V, double Q)
{
    double S = 0.0;
    for (double v : V)
        S += v;
    double T = 0.0;
    for (size_t i = 0; i < V.size(); ++i) {
        T += V[i];
        if (Q * S <= T && V[i] != 0.0)
            return static_cast<double>(i) + 0.5 - (T - Q * S) / V[i];
    }
    return 0.0;
}

TVector ScaleToTotal(const TVector& V, double Total)
{
    double S = 0.0;
    for (double v : V)
        S += v;
    TVector r(V.size(), 0.0);
    if (S == 0.0)
        return r;
    for (size_t i = 0; i < V.size(); ++i)
        r[i] = Total / S * V[i];
    return r;
}

void StandardizeColumns(TDoubleMatrix& M, TVector& Means, TVector& Factors)
{
    const size_t n = M.size();
    if (n == 0 || M[0].empty())
        return;
    const size_t c = M[0].size();
    Means.assign(c, 0.0);
    Factors.assign(c, 0.0);
    if (n == 1) {
        for (size_t j = 0; j < c; ++j) {
            Means[j] = M[0][j];
            Factors[j] = 1.0;
            M[0][j] = 0.0;
        }
        return;
    }
    for (size_t j = 0; j < c; ++j) {
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i)
            sum += M[i][j];
        const double mean = sum / static_cast<double>(n);
        double sq = 0.0;
        for (size_t i = 0; i < n; ++i)
            sq += (M[i][j] - mean) * (M[i][j] - mean);
        const double SD = std::sqrt(sq / static_cast<double>(n - 1));
        double F = 1.0;
        if (SD > 0.0) {
            F = 1.0 / SD;
            for (size_t i = 0; i < n; ++i)
                M[i][j] = (M[i][j] - mean) * F;
        }
        Means[j] = mean;
        Factors[j] = F;
    }
}

TVector NormalizeL1(const TVector& V)
{
    double S = 0.0;
    for (double v : V)
        S += v;
    TVector r(V);
    if (S == 0.0)
        return r;
    const double a = std::fabs(S);
    for (double& v : r)
        v /= a;
    return r;
}

double MaxOfArray(const TVector& V)
{
    if (V.empty())
        return 0.0;
    double m = V[0];
    for (double v : V)
        if (v > m)
            m = v;
    return m;
}

int MatrixDims(const TDoubleMatrix& M, int& Rows, int& Cols)
{
    Rows = static_cast<int>(M.size());
    Cols = Rows > 0 ? static_cast<int>(M[0].size()) : 0;
    return Rows * Cols;
}

int MatrixDimsSingle(const TSingleMatrix& M, int& Rows, int& Cols)
{
    Rows = static_cast<int>(M.size());
    Cols = Rows > 0 ? static_cast<int>(M[0].size()) : 0;
    return Rows * Cols;
}

bool FirstMatrixValue(const TDoubleMatrix& M, double& Value)
{
    for (const TVector& row : M)
        if (!row.empty()) {
            Value = row[0];
            return true;
        }
    return false;
}

void MinMaxMatrix(const TDoubleMatrix& M, double& Min, double& Max, bool IgnoreZeros)
{
    double first = 0.0;
    if (!FirstMatrixValue(M, first)) {
        Min = Max = 0.0;
        return;
    }
    Min = Max = first;
    if (IgnoreZeros) {
        bool found = false;
        for (const TVector& row : M) {
            for (double x : row)
                if (x != 0.0) {
                    Min = Max = x;
                    found = true;
                    break;
                }
            if (found)
                break;
        }
    }
    for (const TVector& row : M)
        for (double x : row) {
            if (IgnoreZeros && x == 0.0)
                continue;
            Min = Min < x ? Min : x;
            Max = Max > x ? Max : x;
        }
}

void MinMaxSingle(const TSingleArray& V, float& Min, float& Max, bool IgnoreZeros)
{
    Min = Max = 0.0f;
    if (V.empty())
        return;
    size_t start = 0;
    if (IgnoreZeros) {
        while (start < V.size() && V[start] == 0.0f)
            ++start;
        if (start == V.size())
            return;
    }
    Min = Max = V[start];
    for (size_t i = start + 1; i < V.size(); ++i) {
        const float x = V[i];
        if (IgnoreZeros && x == 0.0f)
            continue;
        if (x > Max)
            Max = x;
        else if (x < Min)
            Min = x;
    }
}

void RescaleSingleArray(TSingleArray& V, double Lo, double Hi, double& Slope, double& Min)
{
    float mn = 0.0f, mx = 0.0f;
    MinMaxSingle(V, mn, mx, false);
    Min = mn;
    if (mn != mx) {
        Slope = (Hi - Lo) / (static_cast<double>(mx) - static_cast<double>(mn));
        for (float& v : V)
            v = static_cast<float>(Slope * (static_cast<double>(v) - Min) + Lo);
    } else {
        Slope = EnsureRange(mx, Lo, Hi);
        for (float& v : V)
            v = static_cast<float>(Slope);
    }
}

void RescaleMatrix(TDoubleMatrix& M, double Lo, double Hi)
{
    double mn = 0.0, mx = 0.0;
    MinMaxMatrix(M, mn, mx, false);
    if (mn != mx) {
        const double k = (Hi - Lo) / (mx - mn);
        for (TVector& row : M)
            for (double& x : row)
                x = k * (x - mn) + Lo;
    } else {
        const double c = EnsureRange(mx, Lo, Hi);
        for (TVector& row : M)
            for (double& x : row)
                x = c;
    }
}

TByteMatrix MatrixToByteMatrix(const TDoubleMatrix& M)
{
    TByteMatrix r;
    if (M.empty() || M[0].empty())
        return r;
    TDoubleMatrix c = CopyDoubleMatrix(M);
    RescaleMatrix(c, 0.0, 255.0);
    const size_t cols = M[0].size();
    r.assign(c.size(), TByteVector(cols, 0));
    for (size_t i = 0; i < c.size(); ++i) {
        const size_t n = std::min(cols, c[i].size());
        for (size_t j = 0; j < n; ++j)
            r[i][j] = static_cast<uint8_t>(std::clamp<int64_t>(RoundHalfEven(c[i][j]), 0, 255));
    }
    return r;
}

double BilinearByte(const uint8_t* Data, int N, double X, double Y, double Default)
{
    // Written so that NaN coordinates fail the test too.
    const double last = static_cast<double>(N) - 1.0;
    if (!(X >= 0.0 && X <= last && Y >= 0.0 && Y <= last))
        return Default;
    int X0 = RoundToInt(std::floor(X)), X1 = X0 + 1;
    if (X0 == N - 1)
        X1 = X0 = N - 1;
    int Y0 = RoundToInt(std::floor(Y)), Y1 = Y0 + 1;
    if (Y0 == N - 1)
        Y1 = Y0 = N - 1;
    const double A = X - X0, B = Y - Y0;
    auto D = [&](int x, int y) { return static_cast<double>(Data[static_cast<size_t>(x) + static_cast<size_t>(N) * static_cast<size_t>(y)]); };
    return D(X0, Y0) * (1.0 - A) * (1.0 - B) + D(X1, Y0) * A * (1.0 - B) + D(X0, Y1) * (1.0 - A) * B +
           D(X1, Y1) * A * B;
}

float NegativePercentile(const TSingleArray& V, float P)
{
    TSingleArray neg;
    for (float v : V)
        if (v < 0.0f)
            neg.push_back(v);
    if (neg.empty())
        return 0.0f;
    if (!(P >= 0.0f && P <= 100.0f))
        return 0.0f;
    QuickSortSingle(neg, 0, static_cast<int>(neg.size()) - 1);
    const int idx = RoundToInt(static_cast<double>(neg.size() - 1) * static_cast<double>(P) / 100.0);
    return neg[static_cast<size_t>(idx)];
}
