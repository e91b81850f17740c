#pragma once
// The feature extraction of a list of colonies on the worker pool. Each
// colony's grey image is copied into a buffer of its own; the checked
// filters of FilterRegistry rewrite the copy and the checked extractors of
// ExtractorRegistry read it. A colony whose stored filter and feature
// records already match the registries keeps its features. Workers write
// only into their own colony; the registries are shared and must have been
// initialised (Init) for 512 x 512 images before the run.
#include "platedata/FeatureBase.h"
#include "runtime/UMultiThread.h"

#include <atomic>
#include <cstdint>
#include <vector>

class TSample;

// The latest failure of a run: 0 none; 1 a colony without an image; 2 a
// filter or extractor raised; 3 an image that is not Width x Width of the
// registries, or an empty feature set.
extern std::atomic<int32_t> ExtractionError;

class TFeatureExecutor {
public:
    // FeatureSet: the model's feature set (not owned), which must not be
    // empty. Samples: the colonies, not owned.
    TFeatureExecutor(const TFeatureDataList& FeatureSet, std::vector<TSample*> Samples);

    // Every colony on the pool, items handed out one at a time (the cost of
    // a colony varies). False when the pool was stopped.
    bool Extract(const TOnProgress& Progress);
    // One colony. A colony that fails loses features that no longer match
    // the registries, so it gives no feature row.
    void ExtractFeaturesNew(TSample& Sample) const;

    // The pool to run on; null: the program's WorkerPool (none: the calling
    // thread).
    TWorkerPool* Pool = nullptr;

private:
    const TFeatureDataList& FSetNew;
    std::vector<TSample*> fSamples;
};
