// PCA through TPca (ALGLIB) against LAPACK's SVD (OpenBLAS's dgesvd_) of the
// same centred matrix; prints the time ratio TPca / dgesvd_ per size.
#include "numerics/pcasvd.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {
// Fortran calling convention: every argument by reference, then the hidden
// lengths of the two character arguments.
using TDgesvd = void (*)(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
                         double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
                         const int* lwork, int* info, size_t jobuLen, size_t jobvtLen);

TDgesvd Dgesvd()
{
    static TDgesvd fn = [] {
        void* h = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
        return h ? reinterpret_cast<TDgesvd>(dlsym(h, "dgesvd_")) : nullptr;
    }();
    return fn;
}

TDoubleMatrix Data(int rows, int cols)
{
    std::mt19937 gen(42);
    std::normal_distribution<double> nd(0, 1);
    TDoubleMatrix d(rows, TVector(cols));
    for (auto& r : d) {
        const double shared = nd(gen);
        for (int j = 0; j < cols; ++j)
            r[j] = (j + 1) * nd(gen) + shared * (cols - j);
    }
    return d;
}

void BM_TPca(benchmark::State& state)
{
    const TDoubleMatrix d = Data(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        TPca pca(d, 0, 0);
        benchmark::DoNotOptimize(pca.evals.data());
    }
}

// The same work as the PCA basis: centre the columns, then the singular
// values and right singular vectors.
void BM_Dgesvd(benchmark::State& state)
{
    const TDgesvd svd = Dgesvd();
    if (!svd) {
        state.SkipWithError("libopenblas.so.0 or dgesvd_ not available");
        return;
    }
    const int m = int(state.range(0)), n = int(state.range(1));
    const TDoubleMatrix d = Data(m, n);
    std::vector<double> a(size_t(m) * n), s(n), vt(size_t(n) * n), work(1);
    double u = 0;
    int lwork = -1, info = 0, ldu = 1;
    svd("N", "A", &m, &n, a.data(), &m, s.data(), &u, &ldu, vt.data(), &n, work.data(), &lwork, &info, 1, 1);
    lwork = int(work[0]);
    work.resize(size_t(lwork));
    for (auto _ : state) {
        for (int j = 0; j < n; ++j) {
            double mean = 0;
            for (int i = 0; i < m; ++i)
                mean += d[i][j];
            mean /= m;
            for (int i = 0; i < m; ++i)
                a[size_t(j) * m + i] = d[i][j] - mean; // column-major
        }
        svd("N", "A", &m, &n, a.data(), &m, s.data(), &u, &ldu, vt.data(), &n, work.data(), &lwork, &info, 1, 1);
        benchmark::DoNotOptimize(s.data());
    }
    if (info != 0)
        state.SkipWithError("dgesvd_ failed");
}

BENCHMARK(BM_TPca)->Args({500, 10})->Args({2000, 30})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Dgesvd)->Args({500, 10})->Args({2000, 30})->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& [name, t] : reporter.times) {
        if (name.rfind("BM_TPca/", 0) != 0)
            continue;
        const std::string args = name.substr(8);
        const auto peer = reporter.times.find("BM_Dgesvd/" + args);
        if (peer != reporter.times.end() && peer->second > 0)
            std::printf("PCA %s: TPca / dgesvd_ = %.2f\n", args.c_str(), t / peer->second);
    }
    return 0;
}
