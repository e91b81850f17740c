#include "analysis/ZentaroClasses.h"

#include "runtime/AnsiCodec.h"
#include "runtime/ColourSets.h"
#include "runtime/Exception.h"
#include "runtime/Streamtools.h"
#include "runtime/Syslogger.h"
#include "runtime/Umd5.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <climits>

namespace {

// Bytes of the smallest class stream: version, empty name and plate count.
constexpr qint64 kMinClassStreamBytes = 12;

// A count read from st that the bytes left can hold at minBytes each.
int32_t ReadCount(QIODevice& st, qint64 minBytes)
{
    const int32_t n = ReadInt32(st);
    if (n < 0 || n > StreamBytesLeft(st) / minBytes)
        RaiseStreamReadError();
    return n;
}

void Skip(QIODevice& st, qint64 n)
{
    QByteArray scratch(static_cast<qsizetype>(n), Qt::Uninitialized);
    ReadStreamBytes(st, scratch.data(), n);
}

QByteArray ReadRaw(QIODevice& st, qint64 n)
{
    QByteArray raw(static_cast<qsizetype>(n), Qt::Uninitialized);
    ReadStreamBytes(st, raw.data(), n);
    return raw;
}

bool SameAsciiCaseless(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        QChar x = a[i], y = b[i];
        if (x.unicode() < 128 && y.unicode() < 128) {
            x = x.toLower();
            y = y.toLower();
        }
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- TPlateList

TPlateList::~TPlateList() { Clear(); }

std::unique_ptr<TPlate> TPlateList::SetList(int i, std::unique_ptr<TPlate> Value)
{
    std::unique_ptr<TPlate>& slot = fItems[CheckedIndex(i)];
    Forget(slot.get());
    std::swap(slot, Value);
    return Value;
}

int TPlateList::SelTotal() const
{
    int n = 0;
    for (const auto& p : fItems)
        n += p->SelCount();
    return n;
}

void TPlateList::SetOnGetNameOfClass(const TOnGetNameOfClass& Value)
{
    for (const auto& p : fItems)
        p->OnGetNameOfClass = Value;
}

const QString& TPlateList::PlateHash(TPlate& p)
{
    TCachedHash& c = fHashes[&p];
    if (c.Hash.isEmpty() || c.Colonies != p.Count() || c.Barcode != p.Barcode || c.DeviceID != p.DeviceID ||
        c.DateTime != p.DateTime)
        c = TCachedHash{p.Hash(), p.Count(), p.Barcode, p.DeviceID, p.DateTime};
    return c.Hash;
}

int TPlateList::Add(std::unique_ptr<TPlate>& aPlate)
{
    if (!aPlate)
        return -1;
    const QString h = PlateHash(*aPlate);
    Forget(aPlate.get()); // not in the list yet
    if (IsPlateIn(h))
        return -1;
    TPlate* p = aPlate.get();
    fItems.push_back(std::move(aPlate));
    p->SetColor(ColourSet4Color(Count() - 1));
    PlateHash(*p);
    return Count() - 1;
}

void TPlateList::Delete(int i)
{
    if (i < 0 || i >= Count())
        return;
    Forget(fItems[static_cast<size_t>(i)].get());
    TDBList<TPlate>::Delete(i);
}

void TPlateList::DeletePlate(const TPlate* pl) { Delete(IndexOf(pl)); }

std::unique_ptr<TPlate> TPlateList::RemovePlate(int i)
{
    std::unique_ptr<TPlate> p = Extract(i);
    Forget(p.get());
    return p;
}

void TPlateList::MoveList(TPlateList& aList)
{
    for (int i = aList.Count() - 1; i >= 0; --i) {
        std::unique_ptr<TPlate> p = aList.RemovePlate(i);
        if (Add(p) < 0)
            aList.Insert(i, std::move(p));
    }
}

bool TPlateList::IsPlateIn(const QString& PlateHash)
{
    for (const auto& p : fItems)
        if (this->PlateHash(*p) == PlateHash)
            return true;
    return false;
}

void TPlateList::Clear()
{
    fHashes.clear();
    TDBList<TPlate>::Clear();
    cname.clear();
}

int TPlateList::FileCount() const
{
    int n = 0;
    for (const auto& p : fItems)
        n += p->Count();
    return n;
}

int TPlateList::GetMinSelSampleDimention() const
{
    if (fItems.empty())
        return 0;
    int m = INT_MAX;
    for (const auto& p : fItems)
        m = std::min(m, p->GetMinSelSampleDimention());
    return m;
}

std::vector<TSample*> TPlateList::GetSampleList() const
{
    std::vector<TSample*> r;
    for (const auto& p : fItems)
        for (int i = 0; i < p->Count(); ++i)
            if ((*p)[i]->Checked)
                r.push_back((*p)[i]);
    return r;
}

std::vector<TSample*> TPlateList::GetDeclassifiedSampleList() const
{
    std::vector<TSample*> r = GetSampleList();
    std::erase_if(r, [](const TSample* s) { return !s->ModelName.isEmpty(); });
    return r;
}

std::vector<TSample*> TPlateList::GetSamplesOfClass(int32_t n) const
{
    std::vector<TSample*> r = GetSampleList();
    std::erase_if(r, [n](const TSample* s) { return s->ClassN != n; });
    return r;
}

int TPlateList::AbsIndex(int32_t aClass, int IndexInClass) const
{
    const std::vector<TSample*> all = GetSampleList();
    int k = 0;
    for (size_t pos = 0; pos < all.size(); ++pos)
        if (all[pos]->ClassN == aClass && k++ == IndexInClass)
            return static_cast<int>(pos);
    return -1;
}

std::vector<std::unique_ptr<TThumbBitmap>> TPlateList::GetThumbsOfClass(int32_t n) const
{
    std::vector<std::unique_ptr<TThumbBitmap>> r;
    for (TSample* s : GetSamplesOfClass(n))
        r.push_back(std::make_unique<TThumbBitmap>(*s->Thumb()));
    return r;
}

void TPlateList::Declassify()
{
    for (const auto& p : fItems)
        for (int i = 0; i < p->Count(); ++i) {
            TSample* s = (*p)[i];
            s->ModelName.clear();
            s->NNClass.clear();
            s->OneHot.clear();
        }
}

bool TPlateList::SampleExists(const TSample* Sample) const
{
    return std::any_of(fItems.begin(), fItems.end(), [Sample](const auto& p) { return p->IndexOf(Sample) >= 0; });
}

void TPlateList::SetClass(int32_t n)
{
    for (const auto& p : fItems)
        p->SetClass(n);
}

TDoubleMatrix TPlateList::GetFeatureMatrix() const
{
    TDoubleMatrix m;
    for (const TSample* s : GetSampleList())
        m.push_back(s->FeaturesNew.AsOneVector());
    return m;
}

TSingleMatrix TPlateList::GetFeatureSingleMatrix() const
{
    TSingleMatrix m;
    for (const TSample* s : GetSampleList())
        m.push_back(s->FeaturesNew.AsOneSingleVector());
    return m;
}

QString TPlateList::Hash()
{
    const QByteArray bytes = WrittenBytes([this](QIODevice& b) {
        WriteInt64(b, Count());
        for (const auto& p : fItems) {
            const bool before = p->CheckedOnlyHash;
            p->CheckedOnlyHash = true;
            const QString h = p->Hash();
            p->CheckedOnlyHash = before;
            WriteStreamBytes(b, h.toLatin1().constData(), h.size());
        }
    });
    return StreamMD5Hex(bytes);
}

void TPlateList::SaveToStream(QIODevice& st)
{
    WriteInt32(st, kClassStreamVersion);
    WriteWideAsAnsi(st, cname);
    WriteInt32(st, Count());
    for (const auto& p : fItems)
        p->SaveToStream(st, false);
}

void TPlateList::LoadFromStream(QIODevice& st)
{
    TPlateList read;
    ReadInt32(st); // version
    read.cname = ReadAnsiString(st);
    const int32_t n = ReadCount(st, 4);
    for (int32_t i = 0; i < n; ++i) {
        auto p = std::make_unique<TPlate>();
        p->LoadFromStream(st);
        read.Add(p); // a plate refused as a duplicate is freed here
    }
    std::swap(fItems, read.fItems);
    std::swap(fHashes, read.fHashes);
    cname = read.cname;
}

void TPlateList::Swap(TPlateList& other)
{
    std::swap(fItems, other.fItems);
    std::swap(fHashes, other.fHashes);
    std::swap(cname, other.cname);
    std::swap(Experiment, other.Experiment);
    std::swap(UpdateTime, other.UpdateTime);
    std::swap(ClusterPars, other.ClusterPars);
    std::swap(DBId, other.DBId);
}

// ---------------------------------------------------------------- TClassList

TClassList::TClassList() = default;

TClassList::~TClassList()
{
    SVM.reset();
    Clear();
}

std::unique_ptr<TPlateList> TClassList::SetList(int i, std::unique_ptr<TPlateList> Value)
{
    std::swap(fItems[CheckedIndex(i)], Value);
    fSaved = false;
    return Value;
}

TSample* TClassList::SelSample(int n) const
{
    if (n < 0)
        return nullptr;
    for (const auto& c : fItems)
        for (int i = 0; i < c->Count(); ++i) {
            const TPlate* p = (*c)[i];
            const int k = p->SelCount();
            if (n < k)
                return p->GetSelSample(n);
            n -= k;
        }
    return nullptr;
}

int TClassList::SelTotal() const
{
    int n = 0;
    for (const auto& c : fItems)
        n += c->SelTotal();
    return n;
}

int TClassList::Total() const
{
    int n = 0;
    for (const auto& c : fItems)
        n += c->FileCount();
    return n;
}

int TClassList::MaxDirCount() const
{
    int n = 0;
    for (const auto& c : fItems)
        n = std::max(n, c->Count());
    return n;
}

void TClassList::Clear()
{
    TDBList<TPlateList>::Clear();
    SVM.reset();
    PC.clear();
    TestPC.clear();
    Trained = false;
    LastName.clear();
}

int TClassList::Add(std::unique_ptr<TPlateList> aPlateList)
{
    if (!aPlateList)
        return -1;
    fSaved = false;
    return TDBList<TPlateList>::Add(std::move(aPlateList));
}

void TClassList::Delete(int i)
{
    if (i < 0 || i >= Count())
        return;
    TDBList<TPlateList>::Delete(i);
    fSaved = false;
}

void TClassList::DeletePlateList(const TPlateList* pl)
{
    Delete(IndexOf(pl));
    fSaved = false;
}

void TClassList::DeletePlate(const TPlate* pl)
{
    for (const auto& c : fItems)
        c->DeletePlate(pl);
    fSaved = false;
}

bool TClassList::Belongs(const TPlate* aPlate) const
{
    return std::any_of(fItems.begin(), fItems.end(), [aPlate](const auto& c) { return c->Belongs(aPlate); });
}

int TClassList::IndexByClassName(const QString& cn) const
{
    for (int i = 0; i < Count(); ++i)
        if (SameAsciiCaseless(fItems[static_cast<size_t>(i)]->cname, cn))
            return i;
    return -1;
}

QString TClassList::DefaultClassName() const
{
    for (int k = 1;; ++k) {
        const QString name = QStringLiteral("Class%1").arg(k);
        if (IndexByClassName(name) < 0)
            return name;
    }
}

QString TClassList::NameOfClass(int i) const
{
    const TPlateList* c = List(i);
    if (!c)
        return QStringLiteral("N/A");
    return c->cname.trimmed().isEmpty() ? QString::number(i) : c->cname;
}

TOnGetNameOfClass TClassList::NameOfClassFunction() const
{
    return [this](int32_t i) { return NameOfClass(i); };
}

std::vector<TSample*> TClassList::GetSampleList() const
{
    std::vector<TSample*> r;
    for (const auto& c : fItems) {
        const std::vector<TSample*> s = c->GetSampleList();
        r.insert(r.end(), s.begin(), s.end());
    }
    return r;
}

int TClassList::GetMinSelSampleDimention() const
{
    if (fItems.empty())
        return 0;
    int m = INT_MAX;
    for (const auto& c : fItems)
        m = std::min(m, c->GetMinSelSampleDimention());
    return m;
}

QString TClassList::Hash()
{
    const QByteArray bytes = WrittenBytes([this](QIODevice& b) {
        SaveToHashStream(b);
        FeatureSetNew.SaveToStream(b);
        if (SVM)
            SVM->SaveToStream(b);
        for (const auto& c : fItems) {
            const QByteArray h = c->Hash().toLatin1();
            WriteStreamBytes(b, h.constData(), h.size());
        }
    });
    return StreamMD5Hex(bytes);
}

void TClassList::SaveToHashStream(QIODevice& st) const
{
    WriteByte(st, Trained);
    WriteDoubleArray(st, FeatureNorm);
    WriteDoubleArray(st, FeatureOffset);
    WriteByte(st, Classifier);
    WriteDoubleMatrix(st, PC);
    WriteFeatureMap(st, FeatureMap);
}

void TClassList::SaveToDBStream(QIODevice& st)
{
    WriteInt32(st, kModelDBStreamVersion);
    SaveToHashStream(st);
    fSaved = true;
}

void TClassList::LoadFromDBStream(QIODevice& st)
{
    int32_t v = 0;
    ReadInt32Var(st, v);
    const bool trained = ReadByte(st) != 0;
    TVector norm, offset;
    ReadDoubleArrayVar(st, norm);
    ReadDoubleArrayVar(st, offset);
    if (v <= 10)
        ReadBooleanArray(st);
    const auto classifier = static_cast<TClassifier>(ReadByte(st));
    TDoubleMatrix pc = ReadDoubleMatrix(st);
    TFeatureMap map;
    if (v > 9)
        ReadFeatureMap(st, map);
    Trained = trained;
    FeatureNorm = std::move(norm);
    FeatureOffset = std::move(offset);
    Classifier = classifier;
    PC = std::move(pc);
    FeatureMap = std::move(map);
    TestPC.clear();
    fSaved = true;
}

void TClassList::SaveToStream(QIODevice& st)
{
    WriteStreamBytes(st, "DBP", 3);
    WriteInt32(st, kProjectStreamVersion);
    WriteByte(st, Trained);
    WriteWideAsAnsi(st, LastName);
    WriteDoubleArray(st, FeatureNorm);
    WriteDoubleArray(st, FeatureOffset);
    FeatureSetNew.SaveToStream(st);
    FilterSet.SaveToStream(st);
    ClassifierPars.SaveToStream(st);
    WriteByte(st, Classifier);
    WriteDoubleMatrix(st, PC);
    WriteFeatureMap(st, FeatureMap);
    WriteByte(st, SVM != nullptr);
    if (SVM)
        SVM->SaveToStream(st);
    WriteInt32(st, Count());
    for (const auto& c : fItems)
        c->SaveToStream(st);
    fSaved = true;
}

void TClassList::LoadFromStream(QIODevice& st)
{
    if (st.read(3) != "DBP")
        throw Exception("It is not a project file! Scram!");
    TRegistryRollback filters(FilterRegistry.get());
    TClassList r;
    const int32_t v = ReadInt32(st);
    if (v < 1 || v > kProjectStreamVersion)
        throw Exception("Unknown project file version " + std::to_string(v));
    r.Trained = ReadByte(st) != 0;
    r.LastName = ReadAnsiString(st);
    if (v < 3)
        Skip(st, 16);
    if (v >= 2) {
        r.FeatureNorm = ReadDoubleArray(st);
        r.FeatureOffset = ReadDoubleArray(st);
        if (v >= 3 && v <= 10)
            ReadBooleanArray(st);
    }
    if (v >= 9)
        r.FeatureSetNew.LoadFromStream(st, r.ClassifierPars); // older lists carry the parameters
    if (v >= 12)
        r.FilterSet.LoadFromStream(st);
    if (v >= 13)
        r.ClassifierPars.LoadFromStream(st);
    // The old settings record; only its histogram-equalisation switch is
    // used: offset 41 of the packed record (0-based), absent before v6.
    bool histogramEqualization = false;
    if (v <= 5) {
        Skip(st, 41);
        histogramEqualization = true;
    } else if (v == 6) {
        histogramEqualization = ReadRaw(st, 59)[41] != 0;
    } else if (v <= 8) {
        TFeatureset old;
        old.LoadFromStream(st);
        histogramEqualization = old.HistogramEqualization;
    }
    if (v >= 5)
        r.Classifier = static_cast<TClassifier>(ReadByte(st));
    else
        r.Classifier = (static_cast<uint8_t>(ReadRaw(st, 97)[0]) & 2) ? cSVM : cNone;
    if (v < 4) {
        r.PC.push_back(ReadDoubleArray(st));
        r.PC.push_back(ReadDoubleArray(st));
        r.ClassifierPars.PCACount = 2;
        r.ClassifierPars.PCAReduction = 0;
        r.ClassifierPars.PCAPercent = 100.0;
    } else {
        if (v < 8) {
            r.ClassifierPars.PCAReduction = ReadInt32(st);
            r.ClassifierPars.PCACount = ReadInt32(st);
            r.ClassifierPars.PCAPercent = ReadDouble(st);
        }
        r.PC = ReadDoubleMatrix(st);
        if (v >= 10)
            ReadFeatureMap(st, r.FeatureMap);
    }
    if (ReadByte(st) != 0) {
        // The SVM stream has no length: after a failure nothing behind it
        // can be found.
        auto svm = std::make_unique<TSVMmodel>();
        if (!svm->LoadFromStream(st))
            throw Exception("damaged model file");
        r.SVM = std::move(svm);
    }
    const int32_t n = ReadCount(st, kMinClassStreamBytes);
    for (int32_t i = 0; i < n; ++i) {
        auto c = std::make_unique<TPlateList>();
        c->LoadFromStream(st);
        r.Add(std::move(c));
    }
    if (const TStatus settings = r.CheckSettings(true); !settings) {
        LogLine(settings.Error());
        throw Exception(settings.Error().toStdString());
    }
    filters.Keep();
    TakeContents(r);
    fSaved = true;
    for (const auto& c : fItems)
        c->SetOnGetNameOfClass(NameOfClassFunction());
    if (histogramEqualization)
        FeatureSetNew.AddHistoEqualization();
}

TStatus TClassList::CheckSettings(bool ValuesOnly) const
{
    if (FilterRegistry)
        if (TStatus st = FilterRegistry->CheckSettings(FilterSet, ValuesOnly); !st)
            return st;
    if (ExtractorRegistry)
        if (TStatus st = ExtractorRegistry->CheckSettings(FeatureSetNew, ValuesOnly); !st)
            return st;
    return {};
}

void TClassList::TakeContents(TClassList& src)
{
    std::swap(fItems, src.fItems);
    std::swap(FeatureSetNew, src.FeatureSetNew);
    std::swap(FilterSet, src.FilterSet);
    std::swap(ClassifierPars, src.ClassifierPars);
    std::swap(FeatureNorm, src.FeatureNorm);
    std::swap(FeatureOffset, src.FeatureOffset);
    std::swap(FeatureMap, src.FeatureMap);
    std::swap(Classifier, src.Classifier);
    std::swap(PC, src.PC);
    std::swap(SVM, src.SVM);
    std::swap(Trained, src.Trained);
    std::swap(LastName, src.LastName);
    // Axes of a test class hold only against the model they were made with.
    TestPC.clear();
}

TStatus TClassList::SaveToFile(const QString& fname)
{
    QSaveFile f(fname);
    try {
        if (!f.open(QIODevice::WriteOnly))
            return Failure(QStringLiteral("Cannot create file \"%1\". %2").arg(fname, f.errorString()));
        SaveToStream(f);
    } catch (const std::exception& e) {
        f.cancelWriting();
        return Failure(QString::fromLocal8Bit(e.what()));
    }
    if (!f.commit())
        return Failure(QStringLiteral("Cannot create file \"%1\". %2").arg(fname, f.errorString()));
    return {};
}

TStatus TClassList::LoadFromFile(const QString& fname)
{
    QFile f(fname);
    if (!f.open(QIODevice::ReadOnly))
        return Failure(QStringLiteral("Cannot open file \"%1\". %2").arg(fname, f.errorString()));
    try {
        LoadFromStream(f);
    } catch (const std::exception& e) {
        return Failure(QString::fromLocal8Bit(e.what()));
    }
    return {};
}
