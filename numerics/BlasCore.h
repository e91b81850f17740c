#pragma once
// A small binding of six OpenBLAS routines, made at start-up when the
// library is present; its absence is tolerated without a message.
#include <QString>

// Enumerations are passed as int, the size of CBLAS's enums.
using TCblasDgemv = void (*)(int Order, int TransA, int M, int N, double alpha, const double* A, int lda,
                             const double* X, int incX, double beta, double* Y, int incY);
using TCblasDgemm = void (*)(int Order, int TransA, int TransB, int M, int N, int K, double alpha, const double* A,
                             int lda, const double* B, int ldb, double beta, double* C, int ldc);
using TCblasDdot = double (*)(int N, const double* X, int incX, const double* Y, int incY);
using TCblasSgemv = void (*)(int Order, int TransA, int M, int N, float alpha, const float* A, int lda,
                             const float* X, int incX, float beta, float* Y, int incY);
using TCblasSgemm = void (*)(int Order, int TransA, int TransB, int M, int N, int K, float alpha, const float* A,
                             int lda, const float* B, int ldb, float beta, float* C, int ldc);
using TCblasSdot = float (*)(int N, const float* X, int incX, const float* Y, int incY);

struct TBlasCore {
    TCblasDgemv cblas_dgemv = nullptr;
    TCblasDgemm cblas_dgemm = nullptr;
    TCblasDdot cblas_ddot = nullptr;
    TCblasSgemv cblas_sgemv = nullptr;
    TCblasSgemm cblas_sgemm = nullptr;
    TCblasSdot cblas_sdot = nullptr;
};

// True when the library is loaded and has all six routines.
bool LoadBlasCore(const QString& DllName);
// Frees the library when it is loaded and clears the routines.
void UnloadBlasCore();
// The bound routines; null where the library or a routine is missing.
TBlasCore BlasCoreRoutines();

// Start-up and shut-down: bind "libopenblas.so.0" when present, and release it.
void InitializeBlasCore();
void FinalizeBlasCore();
