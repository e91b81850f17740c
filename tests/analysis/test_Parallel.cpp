// Filters and extractors are shared by the extraction workers: after Init,
// many images on several threads must give exactly what one thread gives.
#include "analysis/Registration.h"

#include "Images.h"
#include "Registries.h"
#include "platedata/FeatureBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct TImageResult {
    TImage filtered;
    std::vector<std::vector<double>> features;
};

TImageResult Process(TImage img)
{
    TImageResult r;
    FilterRegistry->ApplyFilters(img.data(), nullptr);
    TFeatureDataList list;
    ExtractorRegistry->Extract(img.data(), list);
    for (const auto& fd : list)
        r.features.push_back(fd->Data);
    r.filtered = std::move(img);
    return r;
}

void Configure()
{
    const auto set = UseItem;
    set(*FilterRegistry, "STANDARD", {90, 5, false});
    set(*FilterRegistry, "HISTOEQU", {});
    set(*FilterRegistry, "ROUNDSQR", {});
    set(*ExtractorRegistry, "Haralick", {2, 32});
    set(*ExtractorRegistry, "Zernike ", {20});
    set(*ExtractorRegistry, "PZernike", {12});
    set(*ExtractorRegistry, "TestTest", {});
    set(*ExtractorRegistry, "MaxFrequ", {5});
    set(*ExtractorRegistry, "GLCMCorr", {10, 3, 16});
    set(*ExtractorRegistry, "Radialds", {});
    // TESTSVM* counts calls: its values follow the order of the calls by design.
}

} // namespace

TEST(ParallelExtraction, ManyImagesOnSeveralThreadsEqualOneThread)
{
    InitializeFeatureRegistries();
    InitializeExtractors();
    Configure();
    FilterRegistry->Init(512);
    ASSERT_EQ(ExtractorRegistry->Init(512), 7);

    const int count = 8;
    std::vector<TImage> images;
    for (int i = 0; i < count; ++i)
        images.push_back(Colony(512, 100 + static_cast<unsigned>(i)));

    std::vector<TImageResult> serial;
    for (const TImage& img : images)
        serial.push_back(Process(img));

    std::vector<TImageResult> parallel(count);
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = next++; i < count; i = next++)
                parallel[static_cast<size_t>(i)] = Process(images[static_cast<size_t>(i)]);
        });
    for (auto& w : workers)
        w.join();

    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(parallel[static_cast<size_t>(i)].filtered, serial[static_cast<size_t>(i)].filtered) << i;
        ASSERT_EQ(parallel[static_cast<size_t>(i)].features.size(), 7u);
        EXPECT_EQ(parallel[static_cast<size_t>(i)].features, serial[static_cast<size_t>(i)].features) << i;
    }
    // Every extractor gave its expected length.
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(static_cast<int>(serial[0].features[static_cast<size_t>(k)].size()),
                  ExtractorRegistry->Items(k)->ExpectedSize()) << k;
    FinalizeExtractors();
    FinalizeFeatureRegistries();
}
