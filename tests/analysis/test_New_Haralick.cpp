#include "analysis/New_Haralick.h"

#include "Images.h"
#include "runtime/Exception.h"
#include "runtime/IniFile.h"
#include "runtime/Streamtools.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// The co-occurrence matrix as the three steps describe it, over the full
// matrix, corners cleared.
TDoubleMatrix NaiveGLCM(const TImage& img, int side, int d, int levels)
{
    const int shift = 8 - static_cast<int>(std::log2(levels));
    TDoubleMatrix m(static_cast<size_t>(levels), TVector(static_cast<size_t>(levels), 0.0));
    const auto q = [&](int x, int y) { return static_cast<size_t>(img[static_cast<size_t>(y * side + x)] >> shift); };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            if (y < side - d) {
                if (x < side - d)
                    m[q(x, y)][q(x + d, y)] += 1;
                m[q(x, y)][q(x, y + d)] += 1;
            } else if (x < side - d) {
                m[q(x, y)][q(x + d, y)] += 1;
            }
        }
    TDoubleMatrix s = m;
    for (size_t i = 0; i < m.size(); ++i)
        for (size_t j = 0; j < m.size(); ++j)
            s[i][j] = m[i][j] + m[j][i];
    s[0][0] = 0;
    s.back().back() = 0;
    return s;
}

// The thirteen features straight from the formulas, every sum over the
// full matrix.
std::vector<double> NaiveHaralick(TDoubleMatrix p)
{
    const size_t L = p.size();
    double total = 0;
    for (auto& r : p)
        for (double v : r)
            total += v;
    if (total > 0)
        for (auto& r : p)
            for (double& v : r)
                v /= total;
    TVector px(L, 0), s(2 * L - 1, 0), t(L, 0);
    for (size_t i = 0; i < L; ++i)
        for (size_t j = 0; j < L; ++j) {
            px[i] += p[i][j];
            s[i + j] += p[i][j];
            t[i > j ? i - j : j - i] += p[i][j];
        }
    double mu = 0, var = 0, hxn = 0;
    for (size_t i = 0; i < L; ++i)
        mu += i * px[i];
    for (size_t i = 0; i < L; ++i)
        if (px[i] > 0) {
            var += (i - mu) * (i - mu) * px[i];
            hxn += px[i] * std::log(px[i]);
        }
    double asm_ = 0, ij = 0, idm = 0, hxy = 0, hxy1 = 0, hxy2 = 0;
    for (size_t i = 0; i < L; ++i)
        for (size_t j = 0; j < L; ++j) {
            const double v = p[i][j];
            asm_ += v * v;
            ij += double(i) * double(j) * v;
            idm += v / (1 + (double(i) - double(j)) * (double(i) - double(j)));
            if (v > 0) {
                hxy -= v * std::log(v);
                hxy1 -= v * std::log(px[i] * px[j]);
            }
            if (px[i] > 0 && px[j] > 0)
                hxy2 -= px[i] * px[j] * std::log(px[i] * px[j]);
        }
    double contrast = 0, b = 0, dent = 0, a = 0, sent = 0;
    for (size_t k = 0; k < L; ++k) {
        contrast += double(k * k) * t[k];
        b += k * t[k];
        if (t[k] > 0)
            dent -= t[k] * std::log(t[k]);
    }
    for (size_t k = 0; k < s.size(); ++k) {
        a += k * s[k];
        if (s[k] > 0)
            sent -= s[k] * std::log(s[k]);
    }
    double dvar = 0, svar = 0;
    for (size_t k = 0; k < L; ++k)
        dvar += (k - b) * (k - b) * t[k];
    for (size_t k = 0; k < s.size(); ++k)
        svar += (k - a) * (k - a) * s[k];
    return {asm_, contrast, var > 0 ? (ij - mu * mu) / var : ij, var, idm, a, svar, sent, hxy, dvar, dent,
            hxn != 0 ? (hxy - hxy1) / hxn : 0, std::sqrt(1 - std::exp(-2 * std::abs(hxy2 - hxy)))};
}

std::vector<double> Extract(const TFeatureExtractor& e, const TImage& img)
{
    TFeatureData d;
    e.Extraction(img.data(), d);
    return d.Data;
}

// The parameter stream of a pixel correlation, written by hand: the
// extractor itself refuses some of these values.
QByteArray CorrelationPars(int32_t dist, int32_t step, int32_t levels)
{
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    for (int32_t v : {dist, step, levels})
        WriteInt32(b, v);
    return bytes;
}

std::unique_ptr<THaralick> MakeHaralick(int dist, int levels, int side = 512)
{
    auto h = std::make_unique<THaralick>();
    h->SetParValue(0, dist);
    h->SetParValue(1, levels);
    h->Init(side);
    return h;
}

} // namespace

TEST(GLCM, CountsRightAndLowerNeighboursSymmetrically)
{
    // Levels 0 .. 8, one per pixel.
    const TImage img = MakeImage(3, [](int x, int y) { return 16 * (3 * y + x); });
    const TDoubleMatrix m = BuildGLCM(img.data(), 3, 3, 1, 4);
    ASSERT_EQ(m.size(), 16u);
    double total = 0;
    for (const auto& r : m)
        for (double v : r)
            total += v;
    EXPECT_EQ(total, 24);
    const std::pair<int, int> pairs[] = {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {6, 7}, {7, 8},
                                         {0, 3}, {1, 4}, {2, 5}, {3, 6}, {4, 7}, {5, 8}};
    for (const auto& [a, b] : pairs) {
        EXPECT_EQ(m[a][b], 1) << a << "," << b;
        EXPECT_EQ(m[b][a], 1) << a << "," << b;
    }

    // Distance 0 pairs every pixel with itself twice.
    const TImage grey = Uniform(3, 100);
    const TDoubleMatrix d0 = BuildGLCM(grey.data(), 3, 3, 0, 4);
    EXPECT_EQ(d0[6][6], 36);
    // A distance beyond the image has no pairs.
    const TDoubleMatrix far = BuildGLCM(grey.data(), 3, 3, 7, 4);
    EXPECT_EQ(far[6][6], 0);
}

TEST(Haralick, UniformGreyAtSixteenLevels)
{
    const auto h = MakeHaralick(1, 16);
    EXPECT_EQ(h->LevelShift, 4);
    const std::vector<double> f = Extract(*h, Uniform(512, 100));
    const std::vector<double> expected = {1, 0, 36, 0, 1, 12, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(f.size(), 13u);
    for (size_t i = 0; i < 13; ++i)
        EXPECT_DOUBLE_EQ(f[i], expected[i]) << i;
}

TEST(Haralick, BlackAndWhiteGiveZeros)
{
    const auto h = MakeHaralick(1, 16);
    for (int grey : {0, 255})
        for (double v : Extract(*h, Uniform(512, grey)))
            EXPECT_EQ(v, 0) << grey;
}

TEST(Haralick, AgreesWithTheFullMatrixFormulas)
{
    const TImage board = MakeImage(512, [](int x, int y) { return ((x / 3 + y / 3) % 2) ? 90 : 170; });
    const TImage ramps = MakeImage(512, [](int x, int y) { return ((x / 5 + y / 7) % 4) * 60 + (x + y) % 7; });
    const TImage colony = Colony(512, 7);
    for (const TImage* img : {&board, &ramps, &colony})
        for (int d : {1, 2, 3})
            for (int levels : {8, 16, 64}) {
                const std::vector<double> f = Extract(*MakeHaralick(d, levels), *img);
                const std::vector<double> ref = NaiveHaralick(NaiveGLCM(*img, 512, d, levels));
                ASSERT_EQ(f.size(), 13u);
                for (size_t i = 0; i < 13; ++i)
                    EXPECT_NEAR(f[i], ref[i], 1e-9 * (1 + std::abs(ref[i]))) << "feature " << i << " d " << d << " L " << levels;
            }
}

TEST(Haralick, ParametersAndWidth)
{
    THaralick h;
    EXPECT_EQ(h.ExpectedSize(), 13);
    h.SetParValue(1, 5);
    h.Init(512);
    EXPECT_EQ(h.LevelCount, 16);
    EXPECT_EQ(h.LevelShift, 4);
    EXPECT_EQ(h.Dist, 0);
    EXPECT_EQ(h.ParName(1), "Number of Levels");
    EXPECT_EQ(h.ParName(2), "Parameter2");

    // A negative distance counts as 0 instead of reading before the image.
    const TImage img = Colony(512, 11);
    EXPECT_EQ(Extract(*MakeHaralick(-3, 16), img), Extract(*MakeHaralick(0, 16), img));

    // The side given to Init is the side read (the buffer is exactly 64 x 64).
    const TImage small = Colony(64, 2);
    const std::vector<double> f = Extract(*MakeHaralick(2, 32, 64), small);
    const std::vector<double> ref = NaiveHaralick(NaiveGLCM(small, 64, 2, 32));
    ASSERT_EQ(f.size(), 13u);
    for (size_t i = 0; i < 13; ++i)
        EXPECT_NEAR(f[i], ref[i], 1e-9 * (1 + std::abs(ref[i])));
}

TEST(PixelCorrelation, CorrelationOfAMatrix)
{
    TDoubleMatrix m = {{1, 2}, {3, 4}};
    EXPECT_NEAR(GLCMCorrelation(m), -0.02 / std::sqrt(0.21 * 0.24), 1e-12);
    EXPECT_DOUBLE_EQ(m[1][1], 0.4); // normalised in place
    TDoubleMatrix zero = {{0, 0}, {0, 0}};
    EXPECT_EQ(GLCMCorrelation(zero), 0);
    // One diagonal cell: no spread, the covariance (0) itself.
    TDoubleMatrix one = {{0, 0}, {0, 5}};
    EXPECT_EQ(GLCMCorrelation(one), 0);
}

TEST(PixelCorrelation, OneValuePerDistance)
{
    struct TCase {
        int dist, step, size;
    };
    const TCase cases[] = {{10, 3, 4}, {2, 5, 1}, {1, 1, 1}, {0, 3, 0}, {-5, 3, 0}, {10, 0, 0}, {10, -2, 0}};
    const TImage img = Colony(512, 13);
    for (const TCase& c : cases) {
        TPixelCorrelation p;
        p.SetParValue(0, c.dist);
        p.SetParValue(1, c.step);
        p.SetParValue(2, 7);
        p.Init(512);
        EXPECT_EQ(p.LevelCount, 16);
        EXPECT_EQ(p.ExpectedSize(), c.size) << c.dist << "/" << c.step;
        const std::vector<double> f = Extract(p, img);
        ASSERT_EQ(f.size(), static_cast<size_t>(c.size)) << c.dist << "/" << c.step;
        for (int i = 0; i < c.size; ++i) {
            TDoubleMatrix m = NaiveGLCM(img, 512, 1 + i * c.step, 16);
            EXPECT_NEAR(f[static_cast<size_t>(i)], GLCMCorrelation(m), 1e-12);
        }
    }
}

TEST(PixelCorrelation, AnAbsurdMaxDistanceIsRefusedByNameFromEverySource)
{
    TempDir dir;
    // The ways a value reaches the extractor: set, a model's parameter
    // stream, an ini file.
    const std::pair<const char*, std::function<void(TPixelCorrelation&, int32_t)>> sources[] = {
        {"set", [](TPixelCorrelation& p, int32_t d) { p.SetParValue(0, d); }},
        {"stream",
         [](TPixelCorrelation& p, int32_t d) {
             QByteArray pars = CorrelationPars(d, 1, 16);
             QBuffer b(&pars);
             b.open(QIODevice::ReadOnly);
             p.LoadFromStream(b);
         }},
        {"ini",
         [&dir](TPixelCorrelation& p, int32_t d) {
             TIniFile ini(dir.file(QStringLiteral("features.ini")));
             ini.WriteString(p.IniSection(), p.ParName(0), QString::number(d));
             p.LoadFromIni(ini);
         }},
    };
    for (const auto& [source, give] : sources) {
        // Refused: more distances than a sample image has pixels.
        for (const int32_t d : {2147483647, 1000000000, 512 * 512 + 1}) {
            SCOPED_TRACE(testing::Message() << source << " " << d);
            TPixelCorrelation p;
            p.SetParValue(0, 10);
            p.SetParValue(1, 1);
            try {
                give(p, d);
                ADD_FAILURE() << "accepted";
            } catch (const Exception& e) {
                EXPECT_EQ(QString::fromUtf8(e.what()),
                          QStringLiteral("\"Max distance\" of Pixel Correlation is %1; at most 262144 is allowed").arg(d));
            }
            // Not capped: the old value stays.
            EXPECT_EQ(p.Dist, 10);
            EXPECT_EQ(p.ExpectedSize(), 10);
        }
        // What a stored model may carry, a few times the image side too.
        for (const int32_t d : {512 * 512, 1536, 1, 0, -5}) {
            SCOPED_TRACE(testing::Message() << source << " " << d);
            TPixelCorrelation p;
            p.SetParValue(1, 1);
            EXPECT_NO_THROW(give(p, d));
            EXPECT_EQ(p.Dist, d);
            EXPECT_EQ(p.ExpectedSize(), std::max(d, 0));
        }
    }
}

TEST(PixelCorrelation, DistancesBeyondTheSideStillExtract)
{
    // 1, 513 and 1025: the two beyond the side have no pairs.
    TPixelCorrelation p;
    QByteArray pars = CorrelationPars(1536, 512, 16);
    QBuffer b(&pars);
    b.open(QIODevice::ReadOnly);
    p.LoadFromStream(b);
    p.Init(512);
    const TImage img = Colony(512, 5);
    const std::vector<double> f = Extract(p, img);
    ASSERT_EQ(f.size(), 3u);
    TDoubleMatrix m = NaiveGLCM(img, 512, 1, 16);
    EXPECT_NEAR(f[0], GLCMCorrelation(m), 1e-12);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(f[2], 0);
    EXPECT_EQ(p.ParBytes(), pars);
}
