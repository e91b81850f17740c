#include "analysis/FeatureExecutor.h"

#include "platedata/UTolvBitmap.h"
#include "platedata/ZentaroClasses.h"
#include "runtime/Syslogger.h"

#include <exception>

std::atomic<int32_t> ExtractionError{0};

namespace {

bool RecordsCurrent(const TSample& s)
{
    return FilterRegistry->SameExtractors(s.FilterSet) && ExtractorRegistry->SameExtractors(s.FeaturesNew);
}

void Fail(TSample& s, int32_t code)
{
    ExtractionError = code;
    if (!RecordsCurrent(s)) {
        s.FilterSet.Clear();
        s.FeaturesNew.Clear();
    }
}

} // namespace

TFeatureExecutor::TFeatureExecutor(const TFeatureDataList& FeatureSet, std::vector<TSample*> Samples)
    : FSetNew(FeatureSet), fSamples(std::move(Samples))
{
}

bool TFeatureExecutor::Extract(const TOnProgress& Progress)
{
    const int n = static_cast<int>(fSamples.size());
    const auto job = [this](int i) { ExtractFeaturesNew(*fSamples[static_cast<size_t>(i)]); };
    TWorkerPool* pool = Pool ? Pool : WorkerPool.get();
    if (pool)
        return pool->RunAndWait(n, TWorkerPool::TItemJob(job), Progress);
    for (int i = 0; i < n; ++i)
        job(i);
    if (Progress)
        Progress(100);
    return true;
}

void TFeatureExecutor::ExtractFeaturesNew(TSample& Sample) const
{
    const TSampleBitmap* img = Sample.Image();
    if (!img) {
        Fail(Sample, 1);
        return;
    }
    // The filters and extractors work on exactly size bytes.
    if (FSetNew.IsEmpty() || img->Size() != ExtractorRegistry->size || img->Width() * img->Width() != img->Size()) {
        Fail(Sample, 3);
        return;
    }
    if (RecordsCurrent(Sample))
        return;
    TByteVector buffer = img->MemCopy();
    TFeatureDataList filters, features;
    try {
        FilterRegistry->ApplyFilters(buffer.data(), &filters);
        ExtractorRegistry->Extract(buffer.data(), features);
    } catch (const std::exception& e) {
        LogLine(QStringLiteral("Feature extraction of %1 failed: %2").arg(Sample.sName, QString::fromLocal8Bit(e.what())));
        Fail(Sample, 2);
        return;
    }
    Sample.FilterSet = std::move(filters);
    Sample.FeaturesNew = std::move(features);
}
