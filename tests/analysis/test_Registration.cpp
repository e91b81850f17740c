#include "analysis/Registration.h"

#include "Registries.h"
#include "analysis/svmtest.h"
#include "platedata/FeatureBase.h"
#include "platedata/UTolvBitmap.h"
#include "runtime/Exception.h"
#include "runtime/IniFile.h"
#include "runtime/Rounding.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using RegistrationTest = RegistriesTest;

QByteArray IdBytes(uint64_t id)
{
    QByteArray b;
    for (int i = 0; i < 8; ++i)
        b.append(static_cast<char>((id >> (8 * i)) & 0xFF));
    return b;
}

} // namespace

TEST_F(RegistrationTest, FiltersInOrder)
{
    struct TRow {
        const char* id;
        const char* name;
        QStringList pars; // after Init
    };
    const TRow rows[] = {
        {"STANDARD", "Size Equalizer", {"Percent of total intensity=1", "Threshold=1", "Keep Center=False"}},
        {"HISTOEQU", "Histogram Equalization", {}},
        {"ROUNDSQR", "Round To SQR", {}},
    };
    ASSERT_EQ(FilterRegistry->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        TFeatureExtractor* f = FilterRegistry->Items(i);
        EXPECT_TRUE(f->IsFilter());
        EXPECT_EQ(f->Index, i);
        EXPECT_FALSE(f->Checked);
        EXPECT_EQ(IdBytes(f->FeatureID()), QByteArray(rows[i].id));
        EXPECT_EQ(f->GetFeatureName(), rows[i].name);
        f->Init(512);
        QStringList pars;
        f->GetParList(pars);
        EXPECT_EQ(pars, rows[i].pars) << rows[i].id;
    }
    EXPECT_EQ(FilterRegistry->Items(0)->IniSection(), "Filter_STANDARD");
}

TEST_F(RegistrationTest, ExtractorsInOrder)
{
    struct TRow {
        const char* id;
        const char* name;
        QStringList pars; // after Init
        int size;         // after Init (512)
    };
    const TRow rows[] = {
        {"Haralick", "Haralick", {"Distance=0", "Number of Levels=16"}, 13},
        {"Zernike ", "Zernike Moments", {"Order=1"}, 1},
        {"PZernike", "Pseudo Zernike", {"Order=1"}, 2},
        {"TestTest", "Experimental", {}, 257},
        {"MaxFrequ", "MaxFrequency", {"Features Count=5"}, 256},
        {"GLCMCorr", "Pixel Correlation", {"Max distance=0", "Distance Step=0", "Grey levels=16"}, 0},
        {"Radialds", "Radial Distribution", {}, RadiusBinCount(512, 512)},
        // No model in the catalogue: none chosen, none loaded.
        {"KerasMDL", "Keras Model", {"Model="}, 0},
        {"TESTSVM*", "Test SVM", {}, 3},
    };
    ASSERT_EQ(ExtractorRegistry->Count(), 9);
    for (int i = 0; i < 9; ++i) {
        TFeatureExtractor* e = ExtractorRegistry->Items(i);
        EXPECT_FALSE(e->IsFilter());
        EXPECT_EQ(e->Index, i);
        EXPECT_EQ(IdBytes(e->FeatureID()), QByteArray(rows[i].id)) << i;
        EXPECT_EQ(e->GetFeatureName(), rows[i].name);
        e->Init(512);
        QStringList pars;
        e->GetParList(pars);
        EXPECT_EQ(pars, rows[i].pars) << rows[i].id;
        EXPECT_EQ(e->ExpectedSize(), rows[i].size) << rows[i].id;
    }
    // The legacy feature layout finds its three extractors by identifier.
    EXPECT_EQ(ExtractorRegistry->IndexOfExtractor(QStringLiteral("Haralick")), 0);
    EXPECT_EQ(ExtractorRegistry->IndexOfExtractor(QStringLiteral("Zernike ")), 1);
    EXPECT_EQ(ExtractorRegistry->IndexOfExtractor(QStringLiteral("TestTest")), 3);
    EXPECT_EQ(ExtractorRegistry->IndexOfExtractor(QStringLiteral("KerasMDL")), 7);
    EXPECT_EQ(ExtractorRegistry->IndexOfExtractor(QStringLiteral("TESTSVM")), 8);
}

TEST_F(RegistrationTest, IniSectionKeepsTheBlank)
{
    TempDir dir;
    TIniFile ini(dir.file("settings.ini"));
    TFeatureExtractor* z = ExtractorRegistry->Extractor(QStringLiteral("Zernike "));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->IniSection(), "Extractor_Zernike ");
    z->SaveToIni(ini);
    EXPECT_TRUE(TempDir::read(ini.FileName()).startsWith("[Extractor_Zernike ]"));
}

TEST_F(RegistrationTest, RegistersOnceIntoEmptyRegistries)
{
    EXPECT_THROW(InitializeExtractors(), Exception);
    EXPECT_EQ(ExtractorRegistry->Count(), 9);
    FinalizeFeatureRegistries();
    EXPECT_THROW(InitializeExtractors(), Exception);
    InitializeFeatureRegistries();
}

TEST(SvmTest, CountsOnFromInit)
{
    TSvmTest t;
    ASSERT_TRUE(t.Init(512));
    TFeatureData d;
    t.Extraction(nullptr, d);
    EXPECT_EQ(d.Data, (std::vector<double>{0, 0.5, 2.0 / 3}));
    t.Extraction(nullptr, d);
    EXPECT_EQ(d.Data, (std::vector<double>{0.75, 0.8, 5.0 / 6}));
    t.Init(512);
    t.Extraction(nullptr, d);
    EXPECT_EQ(d.Data[0], 0);
}

TEST(SvmTest, ConcurrentCallsTakeWholeTriples)
{
    TSvmTest t;
    t.Init(512);
    const int threads = 6, calls = 200;
    std::vector<std::vector<std::vector<double>>> got(threads);
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k)
        pool.emplace_back([&t, &got, k] {
            for (int c = 0; c < calls; ++c) {
                TFeatureData d;
                t.Extraction(nullptr, d);
                got[static_cast<size_t>(k)].push_back(d.Data);
            }
        });
    for (auto& th : pool)
        th.join();
    std::set<long long> counts;
    for (const auto& list : got)
        for (const auto& v : list) {
            ASSERT_EQ(v.size(), 3u);
            const long long n = RoundHalfEven(v[0] / (1 - v[0]));
            for (int i = 0; i < 3; ++i)
                EXPECT_DOUBLE_EQ(v[static_cast<size_t>(i)], double(n + i) / double(n + i + 1));
            counts.insert(n);
        }
    EXPECT_EQ(counts.size(), static_cast<size_t>(threads * calls));
    EXPECT_EQ(*counts.rbegin(), 3LL * (threads * calls - 1));
}
