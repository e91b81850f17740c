// Hierarchical and radius clustering of 2,000 and 10,000 colonies against
// SciPy's linkage on the same rows (python3-scipy, from bench/install-peers.sh):
// time and the peak memory each adds. Radius clusters are those of single
// linkage, so both are set against scipy's "single".
//   bench_clustering [benchmark args...]
#include "BenchSupport.h"
#include "analysis/Cluster.h"
#include "analysis/Rclustering.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace {
constexpr int kColumns = 8;

// Eight Gaussian groups of colonies in kColumns features, the same every run.
TDoubleMatrix Colonies(int n)
{
    std::mt19937 gen(42);
    std::normal_distribution<double> noise(0, 1);
    std::uniform_real_distribution<double> centre(-20, 20);
    TDoubleMatrix centres(8, TVector(kColumns));
    for (auto& c : centres)
        for (auto& v : c)
            v = centre(gen);
    TDoubleMatrix rows(static_cast<size_t>(n), TVector(kColumns));
    for (size_t i = 0; i < rows.size(); ++i)
        for (int j = 0; j < kColumns; ++j)
            rows[i][static_cast<size_t>(j)] = centres[i % 8][static_cast<size_t>(j)] + noise(gen);
    return rows;
}

long StatusBytes(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::string(key).size())) * 1024;
    return 0;
}

// Seconds and the peak memory f adds, in a child process of its own.
std::pair<double, long> Measure(const std::function<void()>& f)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {0, 0};
    const pid_t pid = fork();
    if (pid == 0) {
        // Freed heap the parent left resident would hide new allocations.
        malloc_trim(0);
        const long base = StatusBytes("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";
        const auto start = std::chrono::steady_clock::now();
        f();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::pair<double, long> r{s, StatusBytes("VmHWM:") - base};
        [[maybe_unused]] const auto written = write(fds[1], &r, sizeof r);
        _exit(0);
    }
    std::pair<double, long> r{0, 0};
    close(fds[1]);
    if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        r = {0, 0};
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return r;
}

std::pair<double, long> Scipy(const TDoubleMatrix& rows, const char* method)
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("rows.raw")));
    if (!f.open(QIODevice::WriteOnly))
        return {0, 0};
    for (const auto& r : rows)
        f.write(reinterpret_cast<const char*>(r.data()), static_cast<qint64>(r.size() * sizeof(double)));
    f.close();
    QProcess p;
    p.setProcessEnvironment(OneCorePeerEnvironment());
    // Debian's own interpreter: python3-scipy installs there.
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(SABREVO_BENCH_DIR "/scipy_linkage.py"), f.fileName(), QString::number(rows.size()),
             QString::number(kColumns), QLatin1String(method)});
    if (!p.waitForFinished(3600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "SciPy peer failed: %s\n", p.readAllStandardError().constData());
        return {0, 0};
    }
    const QList<QByteArray> out = p.readAllStandardOutput().trimmed().split(' ');
    return out.size() == 2 ? std::pair<double, long>{out[0].toDouble(), out[1].toLong()} : std::pair<double, long>{0, 0};
}

void Print(const char* what, int n, std::pair<double, long> ours, std::pair<double, long> peer)
{
    std::printf("%-34s n = %5d: time %.3f (%.3f s / %.3f s), memory %.2f (%.1f MB / %.1f MB)\n", what, n,
                peer.first > 0 ? ours.first / peer.first : 0.0, ours.first, peer.first,
                peer.second > 0 ? double(ours.second) / double(peer.second) : 0.0, ours.second / 1e6,
                peer.second / 1e6);
}

void BM_Hierarchical(benchmark::State& state)
{
    const TDoubleMatrix rows = Colonies(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        THgCluster hg;
        hg.ClusterMetric = static_cast<TClusterDistance>(state.range(1));
        benchmark::DoNotOptimize(hg.HGCluster(rows));
    }
}
BENCHMARK(BM_Hierarchical)->Args({2000, cdCentroid})->Args({2000, cdMean})->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Radius(benchmark::State& state)
{
    const TDoubleMatrix rows = Colonies(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TIntArray xyc;
        int kn = 0;
        RadiusClustering(xyc, rows, EuclideanDistance, kn);
        benchmark::DoNotOptimize(kn);
    }
}
BENCHMARK(BM_Radius)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter;
    RunBenchmarks(argc, argv, reporter);

    std::printf("\nOurs / SciPy linkage, one run each in its own process (below 1: ours is better):\n");
    const struct {
        const char* what;
        TClusterDistance ours;
        const char* scipy;
    } linkages[] = {{"THgCluster centroid / centroid", cdCentroid, "centroid"},
                    {"THgCluster mean / average", cdMean, "average"},
                    {"THgCluster min / single", cdMin, "single"}};
    for (int n : {2000, 10000}) {
        const TDoubleMatrix rows = Colonies(n);
        for (const auto& l : linkages) {
            const auto ours = Measure([&] {
                THgCluster hg;
                hg.ClusterMetric = l.ours;
                hg.HGCluster(rows);
            });
            Print(l.what, n, ours, Scipy(rows, l.scipy));
        }
        const auto ours = Measure([&] {
            TIntArray xyc;
            int kn = 0;
            RadiusClustering(xyc, rows, EuclideanDistance, kn);
        });
        Print("RadiusClustering / single", n, ours, Scipy(rows, "single"));
    }
    return 0;
}
