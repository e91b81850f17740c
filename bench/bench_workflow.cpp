// The model workflow's two heavy steps:
// - features of 1,000 colonies (Haralick, radial distribution, Zernike on
//   512 x 512 images) on all cores against one core; the goal is a speed-up
//   of at least 0.7 x cores;
// - the principal components of a model (DoPCA: normalisation and TPca)
//   against LAPACK's symmetric eigensolver (OpenBLAS's dsyev_) on the
//   covariance matrix built with dsyrk_.
// Prints the load average: the machine may be shared.
#include "analysis/FeatureExecutor.h"
#include "analysis/Registration.h"
#include "analysis/ZentaroClasses.h"
#include "platedata/UTolvBitmap.h"

#include "BenchSupport.h"
#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

namespace {

constexpr int kColonies = 1000;
constexpr int kDistinctImages = 40;
const int gCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

// A colony-like 512 x 512 image: rings, an off-centre spot and noise.
QImage ColonyImage(unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const int side = 512;
    const double c = (side - 1) / 2.0, r0 = side * (0.25 + 0.15 * u(gen)), rings = 4 + 8 * u(gen);
    const double sx = c + side * 0.15 * (u(gen) - 0.5), sy = c + side * 0.15 * (u(gen) - 0.5);
    QImage img(side, side, QImage::Format_Grayscale8);
    for (int y = 0; y < side; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < side; ++x) {
            const double r = std::hypot(x - c, y - c);
            double v = r < r0 ? 120 + 60 * std::cos(rings * r / r0 * 3.14159) : 10;
            v += 70 * std::exp(-((x - sx) * (x - sx) + (y - sy) * (y - sy)) / (side * side / 200.0));
            row[x] = static_cast<uchar>(std::clamp(v + 20 * u(gen), 0.0, 255.0));
        }
    }
    return img;
}

struct TColonies {
    TPlate plate;
    std::vector<TSample*> samples;
    TFeatureDataList set;
};

TColonies& Colonies()
{
    static TColonies* c = [] {
        auto* r = new TColonies;
        std::vector<QImage> images;
        for (unsigned s = 0; s < kDistinctImages; ++s)
            images.push_back(ColonyImage(s + 1));
        for (int i = 0; i < kColonies; ++i) {
            auto s = std::make_unique<TSample>();
            s->Checked = true;
            s->SetImage(std::make_unique<TSampleBitmap>(images[static_cast<size_t>(i % kDistinctImages)]));
            r->samples.push_back(s.get());
            r->plate.Add(std::move(s));
        }
        InitializeFeatureRegistries();
        InitializeExtractors();
        ExtractorRegistry->Extractor(QStringLiteral("Haralick"))->SetParValue(0, 2);
        ExtractorRegistry->Extractor(QStringLiteral("Haralick"))->SetParValue(1, 32);
        ExtractorRegistry->Extractor(QStringLiteral("Zernike "))->SetParValue(0, 12);
        for (const char* id : {"Haralick", "Radialds", "Zernike "})
            ExtractorRegistry->Extractor(QString::fromLatin1(id))->Checked = true;
        FilterRegistry->Init(512);
        ExtractorRegistry->Init(512);
        for (const auto& e : *ExtractorRegistry)
            if (e->Checked)
                r->set.Add(e->CreateParsCopy());
        return r;
    }();
    return *c;
}

std::map<int, double> gCpu;                        // CPU seconds per run, by workers
std::map<int, std::vector<std::vector<double>>> gFeatures; // the features, by workers

void BM_Features(benchmark::State& state)
{
    const int workers = static_cast<int>(state.range(0));
    TColonies& c = Colonies();
    TWorkerPool pool(workers);
    for (auto _ : state) {
        state.PauseTiming();
        for (TSample* s : c.samples)
            s->FeaturesNew.Clear();
        const std::clock_t cpu0 = std::clock();
        state.ResumeTiming();
        TFeatureExecutor fe(c.set, c.samples);
        fe.Pool = &pool;
        fe.Extract({});
        state.PauseTiming();
        gCpu[workers] = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
        state.ResumeTiming();
    }
    auto& f = gFeatures[workers];
    f.clear();
    for (const TSample* s : c.samples)
        f.push_back(s->FeaturesNew.AsOneVector());
    state.counters["colonies/s"] = benchmark::Counter(kColonies, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- PCA

TDoubleMatrix PcaData(int rows, int cols)
{
    std::mt19937 gen(42);
    std::normal_distribution<double> nd(0, 1);
    TDoubleMatrix d(static_cast<size_t>(rows), TVector(static_cast<size_t>(cols)));
    for (auto& r : d) {
        const double shared = nd(gen);
        for (int j = 0; j < cols; ++j)
            r[static_cast<size_t>(j)] = (j + 1) * nd(gen) + shared * (cols - j);
    }
    return d;
}

void BM_DoPCA(benchmark::State& state)
{
    const TDoubleMatrix d = PcaData(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    TClassList model;
    auto cls = std::make_unique<TPlateList>();
    auto plate = std::make_unique<TPlate>();
    for (const TVector& row : d) {
        auto s = std::make_unique<TSample>();
        s->Checked = true;
        auto fd = std::make_unique<TFeatureData>();
        fd->Data = row;
        s->FeaturesNew.Add(std::move(fd));
        plate->Add(std::move(s));
    }
    cls->Add(plate);
    model.Add(std::move(cls));
    model.ClassifierPars.NormalizeColumns = true;
    model.ClassifierPars.PCAReduction = 2;
    model.ClassifierPars.PCAPercent = 95;
    if (!model.SetNormalizationVectors()) {
        state.SkipWithError("normalisation refused");
        return;
    }
    for (auto _ : state) {
        const TStatus st = model.DoPCA(false);
        benchmark::DoNotOptimize(model.PC.data());
        if (!st)
            state.SkipWithError("DoPCA failed");
    }
}

using TDsyrk = void (*)(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
                        const double* a, const int* lda, const double* beta, double* c, const int* ldc, size_t,
                        size_t);
using TDsyev = void (*)(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                        double* work, const int* lwork, int* info, size_t, size_t);

void* OpenBlas()
{
    static void* h = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
    return h;
}

// The same work: standardise the columns, the covariance by dsyrk_, its
// eigenvalues and eigenvectors by dsyev_.
void BM_Dsyev(benchmark::State& state)
{
    void* h = OpenBlas();
    const auto syrk = h ? reinterpret_cast<TDsyrk>(dlsym(h, "dsyrk_")) : nullptr;
    const auto syev = h ? reinterpret_cast<TDsyev>(dlsym(h, "dsyev_")) : nullptr;
    if (!syrk || !syev) {
        state.SkipWithError("libopenblas.so.0 without dsyrk_ or dsyev_");
        return;
    }
    const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const TDoubleMatrix d = PcaData(m, n);
    std::vector<double> a(static_cast<size_t>(m) * n), cov(static_cast<size_t>(n) * n), w(static_cast<size_t>(n)),
        work(1);
    int lwork = -1, info = 0;
    syev("V", "U", &n, cov.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
    lwork = static_cast<int>(work[0]);
    work.resize(static_cast<size_t>(lwork));
    for (auto _ : state) {
        for (int j = 0; j < n; ++j) {
            double mean = 0, ss = 0;
            for (int i = 0; i < m; ++i)
                mean += d[static_cast<size_t>(i)][static_cast<size_t>(j)];
            mean /= m;
            for (int i = 0; i < m; ++i) {
                const double v = d[static_cast<size_t>(i)][static_cast<size_t>(j)] - mean;
                ss += v * v;
            }
            const double f = ss > 0 ? 1 / std::sqrt(ss / (m - 1)) : 1;
            for (int i = 0; i < m; ++i)
                a[static_cast<size_t>(j) * m + i] = (d[static_cast<size_t>(i)][static_cast<size_t>(j)] - mean) * f;
        }
        const double alpha = 1.0 / (m - 1), beta = 0;
        syrk("U", "T", &n, &m, &alpha, a.data(), &m, &beta, cov.data(), &n, 1, 1);
        syev("V", "U", &n, cov.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
        benchmark::DoNotOptimize(w.data());
    }
    if (info != 0)
        state.SkipWithError("dsyev_ failed");
}

std::string LoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toStdString() : std::string("?");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Colonies();
    for (int w : {1, gCores})
        benchmark::RegisterBenchmark("Features", BM_Features)->Arg(w)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
    for (auto* b : {benchmark::RegisterBenchmark("DoPCA", BM_DoPCA), benchmark::RegisterBenchmark("Dsyev", BM_Dsyev)})
        b->Args({1000, 30})->Args({5000, 100})->Unit(benchmark::kMicrosecond);
    const std::string loadBefore = LoadAverage();
    RatioReporter reporter;
    RunBenchmarks(argc, argv, reporter);

    std::printf("\n%d colonies, %d cores; load average before: %s, after: %s\n", kColonies, gCores, loadBefore.c_str(),
                LoadAverage().c_str());
    const std::string n = "/" + std::to_string(gCores);
    const double t1 = reporter.Time("Features/1/iterations:1/real_time");
    const double tn = reporter.Time("Features" + n + "/iterations:1/real_time");
    if (t1 > 0 && tn > 0) {
        std::printf("features: %d cores against 1: speed-up %.2f (goal %.1f; %.2f s / %.2f s)\n", gCores, t1 / tn,
                    0.7 * gCores, t1, tn);
        std::printf("CPU seconds on %d cores / on 1: %.2f; features %s\n", gCores, gCpu[gCores] / gCpu[1],
                    gFeatures[1] == gFeatures[gCores] ? "identical" : "DIFFERENT");
    }
    for (const char* args : {"1000/30", "5000/100"}) {
        const double ours = reporter.Time(std::string("DoPCA/") + args), peer = reporter.Time(std::string("Dsyev/") + args);
        if (ours > 0 && peer > 0)
            std::printf("PCA %s: DoPCA / (dsyrk_ + dsyev_) = %.2f\n", args, ours / peer);
    }
    return 0;
}
