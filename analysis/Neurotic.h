#pragma once
// Feature extractors that describe a colony image by a trained network's
// output.
#include "analysis/kapacb.h"
#include "platedata/FeatureBase.h"

// "DeepBlue": names a TensorFlow model ("Model Name", from the TensorFlow
// model list) and its tensors; nothing runs it, so it gives no values. Not
// registered.
class TDeeplyLearned : public TFeatureExtractor {
public:
    TDeeplyLearned() : TFeatureExtractor(false) {}

    uint64_t FeatureID() const override;
    int ParCount() const override { return 1; }
    QString ParName(int n) const override;
    TParType ParType(int) const override { return ptString; }
    std::optional<QStringList> ParValueList(int n) const override;
    // The base Init, then the tensor names.
    bool Init(int Side) override;
    void Extraction(const uint8_t* M, TFeatureData& Data) const override;

    QString inputname;
    QString outputname;
};

// "KerasMDL": the output of a Keras model on the colony image, binned down
// (BinHalf2x2) to the model's input. "Model" names a file of KerasModelDir()
// from the Keras model list; with none there is no model and no values.
//
// The model must take a square grey image whose side is the image side
// Width(), or its half, quarter or eighth; Extraction refuses any other with
// an Exception, as it does an image the model cannot run.
//
// Extraction may run on several threads at once; SetParValue, which loads
// the model, must not run during extraction.
class TKeras : public TDeeplyLearned {
public:
    uint64_t FeatureID() const override;
    QString FeatureName() const override;
    QString ParName(int n) const override;
    std::optional<QStringList> ParValueList(int n) const override;
    // Checks the parameters and logs when the model's input does not fit.
    bool Init(int Side) override;
    // Depth of the model's first output; 0 without a model.
    int ExpectedSize() const override;
    void Extraction(const uint8_t* M, TFeatureData& Data) const override;

    const TFdeep& Deep() const { return fdeep; }

private:
    // How often a Width() image is halved to the model's input; -1 when it
    // never is.
    int Halvings() const;
    QString InputProblem() const;
    // Logs InputProblem once the side is known.
    void WarnOfInput() const;

    TFdeep fdeep;

protected:
    // A new "Model" is loaded at once (an empty one leaves no model); a model
    // that cannot be loaded, or does not fit, is logged. A name
    // with a folder in it ("/", "\" or "..") is refused and logged, and the
    // value stays as it was.
    void StoreParValue(int n, const QVariant& Value) override;
};
