#pragma once
// Plates, classes and models with every stored part filled in, shared by the
// model tests and the model storage tests.
#include "Images.h"
#include "analysis/ZentaroClasses.h"
#include "platedata/CommonClasses.h"
#include "platedata/UTolvBitmap.h"
#include "runtime/Streamtools.h"

#include <QBuffer>
#include <QImage>

#include <initializer_list>
#include <memory>

// A time with whole seconds, as the database keeps it.
inline TDateTime FixtureTime(int seed)
{
    return StampTextToDateTime(QStringLiteral("2024-03-05 10:20:%1").arg(10 + seed, 2, 10, QLatin1Char('0')));
}

inline std::unique_ptr<TFeatureData> FixtureFeature(const char* id, std::vector<double> data)
{
    auto fd = std::make_unique<TFeatureData>();
    fd->FeatureID = FeatureIDFromText(QString::fromLatin1(id));
    fd->Pars = QByteArray("\x01\x02\x03", 3);
    fd->Data = std::move(data);
    return fd;
}

// colonies colonies, every other one checked, each with an image (colonies
// without one are not stored) and a feature record.
inline std::unique_ptr<TPlate> FixturePlate(int seed, int colonies)
{
    auto p = std::make_unique<TPlate>();
    p->Barcode = QStringLiteral("P%1").arg(seed);
    p->PlateName = QStringLiteral("Dish %1").arg(seed);
    p->UserName = QStringLiteral("ann");
    p->Experiment = QStringLiteral("exp");
    p->DeviceID = seed;
    p->DateTime = FixtureTime(seed);
    p->DPM = 12.5;
    p->Parameters.MaxDiameter = 9.5;
    for (int i = 0; i < colonies; ++i) {
        auto s = std::make_unique<TSample>();
        s->sName = QStringLiteral("N%1").arg(i);
        s->xydr.X = 1.5 * i + seed;
        s->xydr.Y = -0.25 * i;
        s->xydr.D = 1.0 + 0.125 * i;
        s->xydr.R = 0.875;
        s->Checked = i % 2 == 0;
        QImage img(16, 16, QImage::Format_Grayscale8);
        img.fill(static_cast<uint>((seed * 40 + i * 9) % 256));
        s->SetImage(std::make_unique<TSampleBitmap>(img));
        s->FeaturesNew.Add(FixtureFeature("HARALICK", {1.0 * i, 2.0 * seed, -0.5}));
        p->Add(std::move(s));
    }
    return p;
}

inline std::unique_ptr<TPlateList> FixtureClass(const QString& name, std::initializer_list<int> seeds)
{
    auto c = std::make_unique<TPlateList>();
    c->cname = name;
    c->Experiment = QStringLiteral("exp");
    for (int seed : seeds) {
        std::unique_ptr<TPlate> p = FixturePlate(seed, 3);
        c->Add(p);
    }
    return c;
}

// Two points of each label on a line, trained with a linear kernel.
inline std::unique_ptr<TSVMmodel> FixtureSVM()
{
    auto svm = std::make_unique<TSVMmodel>();
    TAllParams p;
    p.svm_pars = TSvmParameter::Defaults();
    p.svm_pars.svm_type = C_SVC;
    p.svm_pars.kernel_type = LINEAR;
    p.svm_pars.gamma = 0.5;
    p.n_fold = 2;
    if (!svm->Train(p, {0, 0, 1, 1}, {{0.0, 0.1}, {0.2, 0.0}, {2.0, 2.1}, {2.2, 1.9}}))
        return nullptr;
    return svm;
}

// A trained model of two classes (two plates and one plate).
inline std::unique_ptr<TClassList> FixtureModel(const QString& name = QStringLiteral("Model A"))
{
    auto m = std::make_unique<TClassList>();
    m->LastName = name;
    m->Add(FixtureClass(QStringLiteral("Rods"), {1, 2}));
    m->Add(FixtureClass(QStringLiteral("Cocci"), {3}));
    m->FeatureSetNew.Add(FixtureFeature("HARALICK", {}));
    m->FilterSet.Add(FixtureFeature("HISTOEQU", {}));
    m->ClassifierPars.PCAReduction = 1;
    m->ClassifierPars.PCACount = 2;
    m->ClassifierPars.PCAPercent = 95.5;
    m->ClassifierPars.Reduction = true;
    m->ClassifierPars.Correlation = 0.9;
    m->ClassifierPars.NormalizeColumns = true;
    m->FeatureNorm = {1.0, 0.5, 2.0};
    m->FeatureOffset = {0.25, -1.0, 3.0};
    m->FeatureMap = {{{0, 1}, {2, -1}}, {{1, 1}}};
    m->PC = {{0.6, 0.8}, {-0.8, 0.6}};
    m->Classifier = cSVM;
    m->SVM = FixtureSVM();
    m->Trained = true;
    return m;
}

// A feature record of integer parameters, as the extractors write them.
inline std::unique_ptr<TFeatureData> IntRecord(const char* id, std::initializer_list<int32_t> values)
{
    auto fd = std::make_unique<TFeatureData>();
    fd->FeatureID = FeatureIDFromText(QString::fromLatin1(id));
    QBuffer b(&fd->Pars);
    b.open(QIODevice::WriteOnly);
    for (int32_t v : values)
        WriteInt32(b, v);
    return fd;
}

// FixtureModel with settings of registered items: the filters "ROUNDSQR"
// and "HISTOEQU", Haralick at distance 3 with 8 levels and the pixel
// correlation up to dist in steps of 3 with 16 levels.
inline std::unique_ptr<TClassList> SettingsModel(int32_t dist, const QString& name = QStringLiteral("Model A"))
{
    auto m = FixtureModel(name);
    m->FilterSet.Clear();
    m->FilterSet.Add(IntRecord("ROUNDSQR", {}));
    m->FilterSet.Add(IntRecord("HISTOEQU", {}));
    m->FeatureSetNew.Clear();
    m->FeatureSetNew.Add(IntRecord("Haralick", {3, 8}));
    m->FeatureSetNew.Add(IntRecord("GLCMCorr", {dist, 3, 16}));
    return m;
}

// A checked colony named name with the 512 x 512 image img.
inline std::unique_ptr<TSample> ImageSample(const TImage& img, const QString& name)
{
    const QImage q(img.data(), 512, 512, 512, QImage::Format_Grayscale8);
    auto s = std::make_unique<TSample>();
    s->Checked = true;
    s->sName = name;
    s->SetImage(std::make_unique<TSampleBitmap>(q.copy()));
    return s;
}

// A checked colony with a 512 x 512 image: a colony of the first kind
// (Colony) or of the second (RippledColony).
inline std::unique_ptr<TSample> ColonySample(bool rippled, unsigned seed)
{
    return ImageSample(rippled ? RippledColony(512, seed) : Colony(512, seed),
                       QStringLiteral("%1%2").arg(rippled ? QStringLiteral("R") : QStringLiteral("C")).arg(seed));
}

// A class of one plate with a colony of the given kind for each seed.
inline std::unique_ptr<TPlateList> ColonyClass(const QString& name, bool rippled, std::initializer_list<unsigned> seeds)
{
    auto p = std::make_unique<TPlate>();
    p->Barcode = name;
    for (unsigned seed : seeds)
        p->Add(ColonySample(rippled, seed));
    auto c = std::make_unique<TPlateList>();
    c->cname = name;
    c->Add(p);
    return c;
}

// A class of one plate whose checked colonies carry the rows of M as their
// features (no images).
inline std::unique_ptr<TPlateList> RowClass(const QString& name, const TDoubleMatrix& M)
{
    auto p = std::make_unique<TPlate>();
    p->Barcode = name;
    for (const TVector& row : M) {
        auto s = std::make_unique<TSample>();
        s->Checked = true;
        s->FeaturesNew.Add(FixtureFeature("TestTest", row));
        p->Add(std::move(s));
    }
    auto c = std::make_unique<TPlateList>();
    c->cname = name;
    c->Add(p);
    return c;
}
