// Feature extraction per 512 x 512 colony, against peers measured in the
// same run: the co-occurrence features against scikit-image (a Python
// process timing graycomatrix and graycoprops on the same images and
// levels), Zernike moments against their direct sum over the pixels, and
// the FFT against FFTW. Prints each figure as a ratio, and the time of the
// whole extractor set. bench/run-analysis.sh installs the peers and runs it.
#include "analysis/Dranvik.h"
#include "analysis/New_Haralick.h"
#include "analysis/Registration.h"
#include "analysis/ZMoments.h"
#include "analysis/fft.h"
#include "platedata/FeatureBase.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>

#ifdef SABREVO_HAVE_FFTW
#include <fftw3.h>
#endif

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 512;
constexpr int kImages = 8;

// Colony-like images: a ringed disc, an off-centre spot and noise.
std::vector<std::vector<uint8_t>> MakeColonies()
{
    std::vector<std::vector<uint8_t>> images;
    for (int s = 0; s < kImages; ++s) {
        std::mt19937 gen(static_cast<unsigned>(s + 1));
        std::uniform_real_distribution<double> u(0, 1);
        const double c = (kSide - 1) / 2.0, r0 = kSide * (0.25 + 0.15 * u(gen));
        const double sx = c + kSide * 0.15 * (u(gen) - 0.5), sy = c + kSide * 0.15 * (u(gen) - 0.5);
        const double rings = 4 + 8 * u(gen);
        std::vector<uint8_t> img(kSide * kSide);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const double r = std::hypot(x - c, y - c);
                double v = r < r0 ? 120 + 60 * std::cos(rings * r / r0 * std::numbers::pi) : 10;
                v += 70 * std::exp(-((x - sx) * (x - sx) + (y - sy) * (y - sy)) / (kSide * kSide / 200.0));
                v += 20 * u(gen);
                img[static_cast<size_t>(y * kSide + x)] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        images.push_back(std::move(img));
    }
    return images;
}

const std::vector<std::vector<uint8_t>>& Colonies()
{
    static const std::vector<std::vector<uint8_t>> images = MakeColonies();
    return images;
}

// Runs e over the colonies in turn, one colony per iteration.
void RunExtractor(benchmark::State& state, const TFeatureExtractor& e)
{
    size_t i = 0;
    for (auto _ : state) {
        TFeatureData d;
        e.Extraction(Colonies()[i++ % kImages].data(), d);
        benchmark::DoNotOptimize(d.Data.data());
    }
}

// ---------------------------------------------------------------------------
// Co-occurrence features

void BM_Haralick(benchmark::State& state)
{
    THaralick h;
    h.SetParValue(0, 1);
    h.SetParValue(1, static_cast<int>(state.range(0)));
    h.Init(kSide);
    RunExtractor(state, h);
}
BENCHMARK(BM_Haralick)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

// scikit-image in its own process on the same images; seconds per image, 0
// when Python or scikit-image is missing.
double SkimageSeconds(int levels, int distance)
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("colonies.raw")));
    if (!f.open(QIODevice::WriteOnly))
        return 0;
    for (const auto& img : Colonies())
        f.write(reinterpret_cast<const char*>(img.data()), static_cast<qint64>(img.size()));
    f.close();
    QProcess p;
    p.setProcessEnvironment(OneCorePeerEnvironment());
    // Debian's own interpreter: python3-skimage installs there.
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(SABREVO_BENCH_DIR "/skimage_glcm.py"), f.fileName(),
                                        QString::number(kSide), QString::number(kImages), QString::number(levels),
                                        QString::number(distance)});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "scikit-image peer failed: %s\n", p.readAllStandardError().constData());
        return 0;
    }
    return p.readAllStandardOutput().trimmed().toDouble();
}

// ---------------------------------------------------------------------------
// Zernike moments

void BM_Zernike(benchmark::State& state)
{
    TZernike z;
    z.SetRank(static_cast<int>(state.range(0)));
    z.Init(kSide);
    RunExtractor(state, z);
}
BENCHMARK(BM_Zernike)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);

// The textbook way: every pixel of the inscribed disc adds f R_n^m(rho)
// e^(-i m theta) to each moment (radial values by the same recurrence).
std::vector<double> DirectZernike(const uint8_t* img, int N)
{
    struct TPair {
        int n, m, k;
    };
    std::vector<TPair> pairs;
    for (int n = 1; n <= N; ++n)
        for (int m = n % 2, k = 0; m <= n; m += 2, ++k)
            pairs.push_back({n, m, k});
    std::vector<std::complex<double>> sums(pairs.size());
    std::vector<std::complex<double>> turn(static_cast<size_t>(N) + 1);
    const double c = (kSide - 1) / 2.0;
    double total = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double rho = std::hypot(x - c, c - y) / c;
            const double f = img[static_cast<size_t>(y * kSide + x)];
            if (rho > 1 || f == 0)
                continue;
            total += f;
            const std::complex<double> step = std::polar(1.0, -std::atan2(c - y, x - c));
            turn[0] = 1;
            for (int m = 1; m <= N; ++m)
                turn[static_cast<size_t>(m)] = turn[static_cast<size_t>(m - 1)] * step;
            const TDoubleMatrix R = ZernikeRadialTable(rho, N);
            for (size_t k = 0; k < pairs.size(); ++k)
                sums[k] += f * R[static_cast<size_t>(pairs[k].n)][static_cast<size_t>(pairs[k].k)] *
                           turn[static_cast<size_t>(pairs[k].m)];
        }
    std::vector<double> out(pairs.size());
    for (size_t k = 0; k < pairs.size(); ++k)
        out[k] = (pairs[k].n + 1) * std::abs(sums[k]) / (total > 0 ? total : 1);
    return out;
}

void BM_ZernikeDirect(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        std::vector<double> v = DirectZernike(Colonies()[i++ % kImages].data(), static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_ZernikeDirect)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// FFT

std::vector<double> Signal(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0, 255);
    std::vector<double> v(n);
    for (double& x : v)
        x = u(gen);
    return v;
}

void BM_ComplexFFT(benchmark::State& state)
{
    const int e = static_cast<int>(state.range(0));
    std::vector<double> re = Signal(size_t{1} << e, 1), im = Signal(size_t{1} << e, 2);
    for (auto _ : state) {
        ComplexFFT(re.data(), im.data(), e, true);
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(BM_ComplexFFT)->Arg(9)->Arg(12)->Unit(benchmark::kNanosecond);

// Rows, then columns, of a 512 x 512 image, as the spectrum profile does.
void BM_ComplexFFT2D(benchmark::State& state)
{
    const size_t n = kSide;
    std::vector<double> re = Signal(n * n, 3), im(n * n, 0.0);
    for (auto _ : state) {
        for (size_t r = 0; r < n; ++r)
            ComplexFFT(re.data() + r * n, im.data() + r * n, 9, true);
        ComplexFFTColumns(re.data(), im.data(), 9, n, n, true);
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(BM_ComplexFFT2D)->Unit(benchmark::kMicrosecond);

#ifdef SABREVO_HAVE_FFTW
// The same transforms by FFTW on the same split arrays, with the same 1/sqrt(N).
void RunFFTW(benchmark::State& state, int rank, const fftw_iodim* dims, size_t n)
{
    std::vector<double> re(n), im(n);
    // Planning overwrites the arrays; the data goes in afterwards.
    fftw_plan plan = fftw_plan_guru_split_dft(rank, dims, 0, nullptr, re.data(), im.data(), re.data(), im.data(),
                                              FFTW_MEASURE);
    const std::vector<double> r0 = Signal(n, 1), i0 = Signal(n, 2);
    std::copy(r0.begin(), r0.end(), re.begin());
    std::copy(i0.begin(), i0.end(), im.begin());
    const double scale = 1 / std::sqrt(static_cast<double>(n));
    for (auto _ : state) {
        fftw_execute_split_dft(plan, re.data(), im.data(), re.data(), im.data());
        for (size_t k = 0; k < n; ++k) {
            re[k] *= scale;
            im[k] *= scale;
        }
        benchmark::DoNotOptimize(re.data());
    }
    fftw_destroy_plan(plan);
}

void BM_FFTW(benchmark::State& state)
{
    const int n = 1 << state.range(0);
    const fftw_iodim dim = {n, 1, 1};
    RunFFTW(state, 1, &dim, static_cast<size_t>(n));
}
BENCHMARK(BM_FFTW)->Arg(9)->Arg(12)->Unit(benchmark::kNanosecond);

void BM_FFTW2D(benchmark::State& state)
{
    const fftw_iodim dims[2] = {{kSide, kSide, kSide}, {kSide, 1, 1}};
    RunFFTW(state, 2, dims, size_t{kSide} * kSide);
}
BENCHMARK(BM_FFTW2D)->Unit(benchmark::kMicrosecond);
#endif

// ---------------------------------------------------------------------------
// Every extractor, alone and as the registered set

// The registry with every extractor checked, at settings a model would use.
void SetUpRegistry()
{
    InitializeFeatureRegistries();
    InitializeExtractors();
    const auto set = [](const char* id, std::initializer_list<QVariant> values) {
        TFeatureExtractor* e = ExtractorRegistry->Extractor(QString::fromLatin1(id));
        int n = 0;
        for (const QVariant& v : values)
            e->SetParValue(n++, v);
        e->Checked = true;
    };
    set("Haralick", {1, 16});
    set("Zernike ", {20});
    set("PZernike", {20});
    set("TestTest", {});
    set("MaxFrequ", {5});
    set("GLCMCorr", {10, 3, 16});
    set("Radialds", {});
    set("TESTSVM", {});
    ExtractorRegistry->Init(kSide);
}

void BM_Extractor(benchmark::State& state)
{
    RunExtractor(state, *ExtractorRegistry->Items(static_cast<int>(state.range(0))));
    state.SetLabel(FeatureIDToText(ExtractorRegistry->Items(static_cast<int>(state.range(0)))->FeatureID()).toStdString());
}

void BM_AllExtractors(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        TFeatureDataList list;
        ExtractorRegistry->Extract(Colonies()[i++ % kImages].data(), list);
        benchmark::DoNotOptimize(list.Count());
    }
}
BENCHMARK(BM_AllExtractors)->Unit(benchmark::kMillisecond);

void PrintRatio(const RatioReporter& r, const char* what, const std::string& ours, const std::string& peer)
{
    const auto a = r.times.find(ours), b = r.times.find(peer);
    if (a != r.times.end() && b != r.times.end() && b->second > 0)
        std::printf("%s: %.3f (%.1f us / %.1f us)\n", what, a->second / b->second, a->second * 1e6, b->second * 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    SetUpRegistry();
    for (int k = 0; k < ExtractorRegistry->Count(); ++k)
        benchmark::RegisterBenchmark("BM_Extractor", BM_Extractor)->Arg(k)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRatios (below 1: ours is faster), per %dx%d colony:\n", kSide, kSide);
    for (int levels : {16, 64}) {
        const double peer = SkimageSeconds(levels, 1);
        const auto ours = reporter.times.find("BM_Haralick/" + std::to_string(levels));
        if (peer > 0 && ours != reporter.times.end())
            std::printf("Co-occurrence, %d levels, distance 1: THaralick / scikit-image = %.3f (%.1f us / %.1f us; goal <= 0.333)\n",
                        levels, ours->second / peer, ours->second * 1e6, peer * 1e6);
    }
    for (int order : {10, 20, 40})
        PrintRatio(reporter, ("Zernike order " + std::to_string(order) + ": TZernike / direct pixel sum").c_str(),
                   "BM_Zernike/" + std::to_string(order), "BM_ZernikeDirect/" + std::to_string(order));
    PrintRatio(reporter, "FFT 512: ComplexFFT / FFTW", "BM_ComplexFFT/9", "BM_FFTW/9");
    PrintRatio(reporter, "FFT 4096: ComplexFFT / FFTW", "BM_ComplexFFT/12", "BM_FFTW/12");
    PrintRatio(reporter, "FFT 512 x 512: ComplexFFT rows and columns / FFTW 2-D", "BM_ComplexFFT2D", "BM_FFTW2D");
    const auto all = reporter.times.find("BM_AllExtractors");
    if (all != reporter.times.end())
        std::printf("Whole extractor set, one core: %.1f ms per colony (goal < 50 ms)\n", all->second * 1e3);
    FinalizeFeatureRegistries();
    return 0;
}
