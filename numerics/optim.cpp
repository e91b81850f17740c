#include "numerics/optim.h"

#include "runtime/fmath.h"

#include <algorithm>
#include <cmath>
#include <utility>

void BracketMinimum(const TFunc1Var& F, double& A, double& B, double& C, double& Fa, double& Fb, double& Fc)
{
    if (A > B)
        std::swap(A, B);
    Fa = F(A);
    Fb = F(B);
    if (Fb > Fa) {
        std::swap(A, B);
        std::swap(Fa, Fb);
    }
    C = B + GoldenRatio * (B - A);
    Fc = F(C);
    while (Fb > Fc) {
        A = B;
        B = C;
        Fa = Fb;
        Fb = Fc;
        C = B + GoldenRatio * (B - A);
        Fc = F(C);
    }
    if (A > C) {
        std::swap(A, C);
        std::swap(Fa, Fc);
    }
}

int GoldenSectionSearch(const TFunc1Var& F, double A, double B, int MaxIter, double Tol, double& Xmin,
                        double& Ymin)
{
    double C, Fa, Fb, Fc;
    BracketMinimum(F, A, B, C, Fa, Fb, Fc);
    double X0 = A, X3 = C, X1, X2, F1, F2;
    if (C - B > B - A) {
        X1 = B;
        X2 = B + GoldenSection * (C - B);
        F1 = Fb;
        F2 = F(X2);
    } else {
        X2 = B;
        X1 = B - GoldenSection * (B - A);
        F2 = Fb;
        F1 = F(X1);
    }
    const double tol = std::max(Tol, std::sqrt(MachineEpsilon));
    int Iter = 0;
    while (Iter <= MaxIter && std::fabs(X3 - X0) > tol * (std::fabs(X1) + std::fabs(X2))) {
        ++Iter;
        if (F1 > F2) {
            X0 = X1;
            X1 = X2;
            X2 = X2 + GoldenSection * (X3 - X2);
            F1 = F2;
            F2 = F(X2);
        } else {
            X3 = X2;
            X2 = X1;
            X1 = X1 - GoldenSection * (X1 - X0);
            F2 = F1;
            F1 = F(X1);
        }
    }
    if (F1 < F2) {
        Xmin = X1;
        Ymin = F1;
    } else {
        Xmin = X2;
        Ymin = F2;
    }
    return Iter > MaxIter ? OptimIterLimit : OptimOk;
}

int LinMin(const TFuncNVar& Func, TVector& X, const TVector& DeltaX, int Lb, int Ub, int MaxIter, double Tol,
           double& F_min)
{
    // The work vector starts as X so that elements below Lb keep their values.
    const TVector X0(X.begin(), X.begin() + (Ub + 1));
    const TVector D(DeltaX.begin(), DeltaX.begin() + (Ub + 1));
    TVector work(X0);
    auto along = [&](double R) {
        for (int i = Lb; i <= Ub; ++i)
            work[i] = X0[i] + R * D[i];
        return Func(work);
    };
    double R = 0, Fr = 0;
    const int result = GoldenSectionSearch(along, 0, 1, MaxIter, Tol, R, Fr);
    if (result == OptimOk) {
        for (int i = Lb; i <= Ub; ++i)
            X[i] = X0[i] + R * D[i];
        F_min = Fr;
    }
    return result;
}

int MinimizeBFGS(const TFuncNVar& Func, const TGradient& Gradient, TVector& X, int Lb, int Ub, int MaxIter,
                 double Tol, double& F_min, TDoubleMatrix& H_inv)
{
    const size_t n = static_cast<size_t>(Ub) + 1;
    if (H_inv.size() < n)
        H_inv.resize(n);
    for (int i = Lb; i <= Ub; ++i) {
        if (H_inv[i].size() < n)
            H_inv[i].resize(n);
        for (int j = Lb; j <= Ub; ++j)
            H_inv[i][j] = i == j ? 1.0 : 0.0;
    }
    TVector G(n, 0.0), G1(n, 0.0), X1(n, 0.0), DeltaX(n, 0.0), dX(n, 0.0), dG(n, 0.0), HdG(n, 0.0),
        u(n, 0.0), v(n, 0.0), w(n, 0.0);

    int Iter = 0;
    F_min = Func(X);
    Gradient(Func, X, Lb, Ub, G);

    double gmax = 0;
    for (int i = Lb; i <= Ub; ++i)
        gmax = std::max(gmax, std::fabs(G[i]));
    bool Converged = true;
    if (gmax > MachineEpsilon) {
        for (int i = Lb; i <= Ub; ++i)
            DeltaX[i] = -G[i];
        Converged = false;
    }

    while (!Converged && Iter < MaxIter) {
        // No step component longer than 1 before the line search.
        double R = 0;
        for (int i = Lb; i <= Ub; ++i)
            R = std::max(R, std::fabs(DeltaX[i]));
        if (R > 1)
            for (int i = Lb; i <= Ub; ++i)
                DeltaX[i] /= R;

        for (int i = Lb; i <= Ub; ++i) {
            X1[i] = X[i];
            G1[i] = G[i];
        }
        // A search that cannot narrow any more (flat near the minimum) leaves
        // X where it was; dX is then 0 and the loop ends below.
        LinMin(Func, X, DeltaX, Lb, Ub, 100, 0.01, F_min);
        Gradient(Func, X, Lb, Ub, G);

        for (int i = Lb; i <= Ub; ++i) {
            dX[i] = X[i] - X1[i];
            dG[i] = G[i] - G1[i];
        }
        double a = 0, b = 0;
        for (int i = Lb; i <= Ub; ++i) {
            double s = 0;
            for (int j = Lb; j <= Ub; ++j)
                s += H_inv[i][j] * dG[j];
            HdG[i] = s;
            a += dX[i] * dG[i];
        }
        for (int i = Lb; i <= Ub; ++i)
            b += dG[i] * HdG[i];
        if (a == 0 || b == 0) {
            Converged = true;
            break;
        }

        for (int i = Lb; i <= Ub; ++i) {
            u[i] = dX[i] / a;
            v[i] = HdG[i] / b;
            w[i] = u[i] - v[i];
        }
        for (int i = Lb; i <= Ub; ++i)
            for (int j = Lb; j <= Ub; ++j)
                H_inv[i][j] += u[i] * dX[j] - v[i] * HdG[j] + b * w[i] * w[j];

        for (int i = Lb; i <= Ub; ++i) {
            double s = 0;
            for (int j = Lb; j <= Ub; ++j)
                s += H_inv[i][j] * G[j];
            DeltaX[i] = -s;
        }
        Converged = true;
        for (int i = Lb; i <= Ub; ++i)
            if (!(std::fabs(X[i] - X1[i]) < std::max(Tol, Tol * std::fabs(X1[i])))) {
                Converged = false;
                break;
            }
        ++Iter;
    }
    return Converged ? OptimOk : OptimIterLimit;
}
