#include "analysis/Neurotic.h"

#include "analysis/NNModels.h"
#include "platedata/UTolvBitmap.h"
#include "runtime/ErrorMessages.h"
#include "runtime/Exception.h"

namespace {

// The image is halved at most this often: 512 down to 64.
constexpr int kMaxHalvings = 3;

bool NamesAFileOfItsFolder(const QString& name)
{
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1String(".."));
}

} // namespace

// ---------------------------------------------------------------------------
// TDeeplyLearned

uint64_t TDeeplyLearned::FeatureID() const { return FeatureIDFromText(QStringLiteral("DeepBlue")); }

QString TDeeplyLearned::ParName(int n) const
{
    return n == 0 ? QStringLiteral("Model Name") : TFeatureExtractor::ParName(n);
}

std::optional<QStringList> TDeeplyLearned::ParValueList(int n) const
{
    return n == 0 ? std::optional<QStringList>(TensorflowModels) : std::nullopt;
}

bool TDeeplyLearned::Init(int Side)
{
    TFeatureExtractor::Init(Side);
    inputname = QStringLiteral("io_tensors/InputTensor");
    outputname = QStringLiteral("FeaturesLayer");
    return true;
}

void TDeeplyLearned::Extraction(const uint8_t*, TFeatureData&) const {}

// ---------------------------------------------------------------------------
// TKeras

uint64_t TKeras::FeatureID() const { return FeatureIDFromText(QStringLiteral("KerasMDL")); }
QString TKeras::FeatureName() const { return QStringLiteral("Keras Model"); }

QString TKeras::ParName(int n) const { return n == 0 ? QStringLiteral("Model") : TFeatureExtractor::ParName(n); }

std::optional<QStringList> TKeras::ParValueList(int n) const
{
    return n == 0 ? std::optional<QStringList>(KerasModels) : std::nullopt;
}

void TKeras::StoreParValue(int n, const QVariant& Value)
{
    if (n != 0) {
        TFeatureExtractor::StoreParValue(n, Value);
        return;
    }
    const QString name = Value.toString();
    if (!NamesAFileOfItsFolder(name)) {
        ShowWarning(QStringLiteral("Model \"%1\" refused: it must be a file of %2").arg(name, KerasModelDir()));
        return;
    }
    const bool changed = name != GetParValue(0).toString() || !GetParValue(0).isValid();
    TFeatureExtractor::StoreParValue(0, QVariant(name));
    if (!changed)
        return;
    if (name.isEmpty()) {
        fdeep.ReleaseModel();
        return;
    }
    // A failure is logged by LoadModel.
    if (fdeep.LoadModel(KerasModelDir() + name))
        WarnOfInput();
}

bool TKeras::Init(int Side)
{
    InitRoot(Side);
    WarnOfInput();
    return true;
}

void TKeras::WarnOfInput() const
{
    if (fdeep.Loaded() && Width() > 0 && Halvings() < 0)
        ShowWarning(InputProblem());
}

int TKeras::ExpectedSize() const { return static_cast<int>(fdeep.GetOutputShape(0).Depth); }

int TKeras::Halvings() const
{
    const TShape5 s = fdeep.GetInputShape(0);
    if (s.Depth != 1 || s.Width != s.Height || s.Height < 1)
        return -1;
    for (int k = 0; k <= kMaxHalvings; ++k)
        if ((int64_t{Width()} >> k) == s.Height && (s.Height << k) == Width())
            return k;
    return -1;
}

QString TKeras::InputProblem() const
{
    const TShape5 s = fdeep.GetInputShape(0);
    return QStringLiteral("Model \"%1\" takes %2 x %3 x %4 values, not a grey square of side %5, %6, %7 or %8")
        .arg(fdeep.ModelName())
        .arg(s.Height)
        .arg(s.Width)
        .arg(s.Depth)
        .arg(Width())
        .arg(Width() / 2)
        .arg(Width() / 4)
        .arg(Width() / 8);
}

void TKeras::Extraction(const uint8_t* M, TFeatureData& Data) const
{
    if (!fdeep.Loaded())
        return;
    const int halvings = Halvings();
    if (halvings < 0)
        throw Exception(InputProblem().toStdString());
    int side = Width();
    TByteVector binned;
    const uint8_t* image = M;
    for (int k = 0; k < halvings; ++k) {
        binned = BinHalf2x2(image, side, side);
        image = binned.data();
        side /= 2;
    }
    const std::vector<float> values = fdeep.Predict(image, side, side);
    Data.Data.assign(values.begin(), values.end());
}
