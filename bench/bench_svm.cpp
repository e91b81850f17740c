// The SVM's grid search of C and gamma and its repeated cross-validation
// matrix, on one worker and on all, against libsvm's own svm-train -v
// (libsvm-tools, from bench/install-peers.sh) on the same data: one process
// per grid point, one after the other and as many at once as there are
// cores (as libsvm's grid.py runs them). The grid search with probability
// estimates, whose trainings draw random numbers, runs on a smaller problem
// (600 samples, 10 features, 30 points) on one worker and on all.
//
//   bench_svm [--samples=N] [benchmark args...]
//
// Prints the speed-ups, the ratios to svm-train, whether 1 and N workers
// gave the same results, how far the accuracies of our seeded folds lie from
// svm-train's (its folds come from the C library's rand()), and the load of
// the machine before and after.
#include "analysis/svmface.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

int gSamples = 3000;
const int gCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
const TCGamma kGrid{-1, 11, 2, -9, 1, 2}; // 7 x 6 points
constexpr int kFolds = 5;
constexpr int kRepetitions = 4;
// The search with probability estimates.
const TCGamma kProbabilityGrid{-5, 15, 4, -15, 1, 4}; // 6 x 5 points over grid.py's span
constexpr int kProbabilitySamples = 600;
constexpr int kProbabilityFeatures = 10;

struct TData {
    TVector y;
    TDoubleMatrix X;
};

// Three overlapping classes, so that the grid points rate differently.
TData MakeData(int Samples, int Features)
{
    TData r;
    std::mt19937 gen(2024);
    const auto uniform = [&] { return static_cast<double>(gen()) / 4294967296.0; };
    for (int i = 0; i < Samples; ++i) {
        const int c = i % 3;
        TVector x(static_cast<size_t>(Features));
        for (int j = 0; j < Features; ++j)
            x[static_cast<size_t>(j)] = (j % 3 == c ? 0.35 : 0.0) + uniform() + 0.3 * std::sin(3.0 * j * uniform());
        r.y.push_back(c + 1);
        r.X.push_back(x);
    }
    return r;
}

const TData& Data()
{
    static const TData d = MakeData(gSamples, 8);
    return d;
}

const TData& ProbabilityData()
{
    static const TData d = MakeData(kProbabilitySamples, kProbabilityFeatures);
    return d;
}

TAllParams Params()
{
    TAllParams p;
    p.svm_pars = TSvmParameter::Defaults();
    p.svm_pars.gamma = 0.125;
    p.n_fold = kFolds;
    p.cg = kGrid;
    return p;
}

// A model holding the problem, its parameters C-SVC with the radial basis
// kernel, C 8 and gamma 1/8, to search and cross-validate on.
bool Prepare(TSVMmodel& m, TWorkerPool& pool, benchmark::State& state, const TData& d = Data())
{
    m.Pool = &pool;
    TAllParams p = Params();
    p.svm_pars.C = 8;
    p.svm_pars.kernel_type = LINEAR; // builds the problem without a search
    if (!m.Train(p, d.y, d.X)) {
        state.SkipWithError("training failed");
        return false;
    }
    m.params.svm_pars.kernel_type = RBF;
    return true;
}

// CPU seconds of the whole process (every thread) so far.
double ProcessCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// What each worker count gave.
struct TRun {
    TGridMPData grid, probabilityGrid;
    TDoubleMatrix matrix;
    double gridCpu = 0, matrixCpu = 0, probabilityCpu = 0;
};
std::map<int, TRun> gRuns;

// Searches Grid on d, with or without probability estimates, and keeps the
// points' rates and the CPU time in the run of its worker count.
void SearchGrid(benchmark::State& state, const TData& d, const TCGamma& Grid, bool Probability,
                TGridMPData TRun::*Rates, double TRun::*Cpu)
{
    const int workers = static_cast<int>(state.range(0));
    TWorkerPool pool(workers);
    TSVMmodel m;
    if (!Prepare(m, pool, state, d))
        return;
    m.params.svm_pars.probability = Probability ? 1 : 0;
    const double cpu = ProcessCpu();
    for (auto _ : state) {
        if (!m.gridMP(Grid)) {
            state.SkipWithError("grid search failed");
            return;
        }
    }
    gRuns[workers].*Cpu = ProcessCpu() - cpu;
    gRuns[workers].*Rates = m.MPData;
}

void BM_GridSearch(benchmark::State& state) { SearchGrid(state, Data(), kGrid, false, &TRun::grid, &TRun::gridCpu); }

void BM_ProbabilityGridSearch(benchmark::State& state)
{
    SearchGrid(state, ProbabilityData(), kProbabilityGrid, true, &TRun::probabilityGrid, &TRun::probabilityCpu);
}

void BM_CVMatrix(benchmark::State& state)
{
    const int workers = static_cast<int>(state.range(0));
    TWorkerPool pool(workers);
    TSVMmodel m;
    if (!Prepare(m, pool, state))
        return;
    const double cpu = ProcessCpu();
    for (auto _ : state) {
        const TResult<TDoubleMatrix> r = m.CrossValidationMatrix(kFolds, kRepetitions);
        if (!r) {
            state.SkipWithError("cross-validation failed");
            return;
        }
        gRuns[workers].matrix = *r;
    }
    gRuns[workers].matrixCpu = ProcessCpu() - cpu;
}

// ---- svm-train ----

QString gDataFile;
std::map<std::pair<double, double>, double> gPeerAccuracy;

QString SvmTrain() { return QStandardPaths::findExecutable(QStringLiteral("svm-train")); }

bool WriteDataFile(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const TData& d = Data();
    for (size_t i = 0; i < d.y.size(); ++i) {
        QByteArray line = QByteArray::number(d.y[i]);
        for (size_t j = 0; j < d.X[i].size(); ++j)
            line += ' ' + QByteArray::number(static_cast<int>(j + 1)) + ':' + QByteArray::number(d.X[i][j], 'g', 17);
        f.write(line + '\n');
    }
    return true;
}

// svm-train -v on one point; its accuracy, or NaN.
double CrossValidateWithSvmTrain(double C, double gamma)
{
    QProcess p;
    p.start(SvmTrain(), {QStringLiteral("-q"), QStringLiteral("-v"), QString::number(kFolds), QStringLiteral("-c"),
                         QString::number(C, 'g', 17), QStringLiteral("-g"), QString::number(gamma, 'g', 17), gDataFile});
    if (!p.waitForFinished(-1))
        return NAN;
    const QByteArray out = p.readAllStandardOutput();
    const qsizetype at = out.indexOf("Accuracy = ");
    return at < 0 ? NAN : out.mid(at + 11).split('%').first().toDouble();
}

// Runs Count jobs on Threads threads.
void Parallel(int Count, int Threads, const std::function<void(int)>& Job)
{
    std::atomic<int> next{0};
    std::vector<std::thread> t;
    for (int w = 0; w < Threads; ++w)
        t.emplace_back([&] {
            for (int i = next++; i < Count; i = next++)
                Job(i);
        });
    for (std::thread& x : t)
        x.join();
}

std::vector<std::pair<double, double>> GridPoints()
{
    std::vector<std::pair<double, double>> points;
    for (double c = kGrid.c_begin; c <= kGrid.c_end; c += kGrid.c_step)
        for (double g = kGrid.g_begin; g <= kGrid.g_end; g += kGrid.g_step)
            points.emplace_back(std::exp2(c), std::exp2(g));
    return points;
}

void BM_SvmTrainGrid(benchmark::State& state)
{
    if (SvmTrain().isEmpty()) {
        state.SkipWithError("svm-train not found: run bench/install-peers.sh");
        return;
    }
    const auto points = GridPoints();
    std::vector<double> accuracy(points.size());
    for (auto _ : state)
        Parallel(static_cast<int>(points.size()), static_cast<int>(state.range(0)), [&](int i) {
            accuracy[static_cast<size_t>(i)] = CrossValidateWithSvmTrain(points[static_cast<size_t>(i)].first,
                                                                         points[static_cast<size_t>(i)].second);
        });
    for (size_t i = 0; i < points.size(); ++i)
        gPeerAccuracy[points[i]] = accuracy[i];
}

void BM_SvmTrainRepeated(benchmark::State& state)
{
    if (SvmTrain().isEmpty()) {
        state.SkipWithError("svm-train not found: run bench/install-peers.sh");
        return;
    }
    for (auto _ : state)
        Parallel(kRepetitions, static_cast<int>(state.range(0)), [&](int) { CrossValidateWithSvmTrain(8, 0.125); });
}

void Register()
{
    for (int w : {1, gCores}) {
        benchmark::RegisterBenchmark("GridSearch", BM_GridSearch)->Arg(w)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark("SvmTrainGrid", BM_SvmTrainGrid)->Arg(w)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark("CVMatrix", BM_CVMatrix)->Arg(w)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark("SvmTrainRepeated", BM_SvmTrainRepeated)->Arg(w)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
    }
    for (int w : {1, gCores})
        benchmark::RegisterBenchmark("ProbabilityGridSearch", BM_ProbabilityGridSearch)->Arg(w)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
}

std::string LoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toStdString() : std::string("?");
}

void Ratio(const RatioReporter& r, const char* what, const std::string& a, const std::string& b)
{
    const double ta = r.Time(a), tb = r.Time(b);
    if (ta > 0 && tb > 0)
        std::printf("%-52s %7.2f  (%.2f s / %.2f s)\n", what, tb / ta, ta, tb);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--samples=", 10) == 0) {
            gSamples = std::atoi(argv[i] + 10);
            std::memmove(argv + i, argv + i + 1, sizeof(char*) * static_cast<size_t>(argc - i));
            --argc;
            --i;
        }
    QTemporaryDir dir;
    gDataFile = dir.filePath(QStringLiteral("data.txt"));
    if (!WriteDataFile(gDataFile))
        return 1;
    const std::string loadBefore = LoadAverage();
    Register();
    RatioReporter reporter;
    RunBenchmarks(argc, argv, reporter);

    const std::string n = "/" + std::to_string(gCores);
    std::printf("\n%d samples, %d cores; grid %zu points, %d folds; matrix %d repetitions\n", gSamples, gCores,
                GridPoints().size(), kFolds, kRepetitions);
    std::printf("grid with probabilities: %d samples, %d features, %zu points, %d folds; libsvm's rand() %s\n",
                kProbabilitySamples, kProbabilityFeatures, gRuns[1].probabilityGrid.rate.size(), kFolds,
                LibsvmDrawsPerThread() ? "per thread" : "SHARED (trainings one at a time)");
    std::printf("load average before: %s, after: %s\n", loadBefore.c_str(), LoadAverage().c_str());
    std::printf("speed-up (higher is better; the goal is %.1f):\n", 0.8 * gCores);
    Ratio(reporter, "  grid search, N workers against 1", "GridSearch" + n + "/iterations:1/real_time",
          "GridSearch/1/iterations:1/real_time");
    Ratio(reporter, "  CV matrix, N workers against 1", "CVMatrix" + n + "/iterations:1/real_time",
          "CVMatrix/1/iterations:1/real_time");
    Ratio(reporter, "  grid search with probabilities, N workers against 1",
          "ProbabilityGridSearch" + n + "/iterations:1/real_time", "ProbabilityGridSearch/1/iterations:1/real_time");
    Ratio(reporter, "  grid search (1) against svm-train -v (1 process)", "GridSearch/1/iterations:1/real_time",
          "SvmTrainGrid/1/iterations:1/real_time");
    Ratio(reporter, "  grid search (N) against svm-train -v (1 process)", "GridSearch" + n + "/iterations:1/real_time",
          "SvmTrainGrid/1/iterations:1/real_time");
    Ratio(reporter, "  grid search (N) against svm-train -v (N processes)",
          "GridSearch" + n + "/iterations:1/real_time", "SvmTrainGrid" + n + "/iterations:1/real_time");
    Ratio(reporter, "  CV matrix (N) against svm-train -v (N processes)", "CVMatrix" + n + "/iterations:1/real_time",
          "SvmTrainRepeated" + n + "/iterations:1/real_time");

    if (gRuns.count(1) && gRuns.count(gCores)) {
        const TRun& a = gRuns[1];
        const TRun& b = gRuns[gCores];
        // Wall time on a shared machine also measures the others' load; the
        // CPU time shows whether the workers did more work than one.
        std::printf("CPU seconds on %d workers / on 1: grid %.2f, matrix %.2f, grid with probabilities %.2f\n",
                    gCores, b.gridCpu / a.gridCpu, b.matrixCpu / a.matrixCpu, b.probabilityCpu / a.probabilityCpu);
        std::printf("results on 1 and %d workers: grid %s (best point %d), matrix %s, grid with probabilities %s "
                    "(best point %d)\n",
                    gCores, a.grid.rate == b.grid.rate ? "identical" : "DIFFERENT", TSVMmodel::BestGridPoint(a.grid),
                    a.matrix == b.matrix ? "identical" : "DIFFERENT",
                    a.probabilityGrid.rate == b.probabilityGrid.rate ? "identical" : "DIFFERENT",
                    TSVMmodel::BestGridPoint(a.probabilityGrid));
        double worst = 0, sum = 0;
        int compared = 0;
        for (size_t q = 0; q < a.grid.rate.size(); ++q) {
            const auto it = gPeerAccuracy.find({a.grid.c[q], a.grid.g[q]});
            if (it == gPeerAccuracy.end() || std::isnan(it->second))
                continue;
            const double diff = std::fabs(it->second - a.grid.rate[q]);
            worst = std::max(worst, diff);
            sum += diff;
            ++compared;
        }
        if (compared > 0) {
            const int best = TSVMmodel::BestGridPoint(a.grid);
            double peerBest = -1;
            std::pair<double, double> peerPoint;
            for (const auto& [point, acc] : gPeerAccuracy)
                if (acc > peerBest)
                    peerBest = acc, peerPoint = point;
            std::printf("accuracy against svm-train -v over %d points: mean difference %.2f, largest %.2f points\n",
                        compared, sum / compared, worst);
            std::printf("best point: ours C %g gamma %g (%.2f%%), svm-train's C %g gamma %g (%.2f%%)\n",
                        a.grid.c[static_cast<size_t>(best)], a.grid.g[static_cast<size_t>(best)],
                        a.grid.rate[static_cast<size_t>(best)], peerPoint.first, peerPoint.second, peerBest);
        }
    }
    return 0;
}
