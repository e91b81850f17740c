#pragma once
// Minimisation without constraints: bracketing, golden-section search, line
// minimisation and BFGS. Nothing is kept between calls; problems come back
// as integer result codes.
#include "runtime/matrices.h"

#include <functional>

constexpr int OptimOk = 0;
constexpr int OptimIterLimit = -3; // the iteration limit was reached

constexpr double GoldenRatio = 1.618033988749895;
constexpr double GoldenSection = 0.38196601125010515; // 1 - 1 / GoldenRatio

using TFunc1Var = std::function<double(double)>;
// Writes the gradient of Func at X into G[Lbound..Ubound].
using TGradient = std::function<void(const TFuncNVar& Func, const TVector& X, int Lbound, int Ubound, TVector& G)>;

// From A and B finds a bracket A < B < C (or C < B < A when the minimum lies
// below) with F(B) below F(A) and F(C); Fa, Fb, Fc are the function values.
void BracketMinimum(const TFunc1Var& F, double& A, double& B, double& C, double& Fa, double& Fb, double& Fc);

// Minimum of F near the bracket started from A and B. OptimOk, or
// OptimIterLimit when more than MaxIter section steps were needed.
int GoldenSectionSearch(const TFunc1Var& F, double A, double B, int MaxIter, double Tol, double& Xmin,
                        double& Ymin);

// Minimises Func along X + R * DeltaX (elements Lb..Ub) and moves X there.
// When the search fails X and F_min stay as they were.
int LinMin(const TFuncNVar& Func, TVector& X, const TVector& DeltaX, int Lb, int Ub, int MaxIter, double Tol,
           double& F_min);

// BFGS from X over the elements Lb..Ub: the minimum point is left in X, its
// value in F_min and the last inverse-Hessian estimate in H_inv (grown to
// Ub + 1 square when smaller). A line search that cannot move X ends the
// search as converged. OptimIterLimit when MaxIter iterations did not converge.
int MinimizeBFGS(const TFuncNVar& Func, const TGradient& Gradient, TVector& X, int Lb, int Ub, int MaxIter,
                 double Tol, double& F_min, TDoubleMatrix& H_inv);
