#pragma once
// Feature records of colonies and class lists, and the framework of image
// filters and feature extractors with their two global registries.
//
// A feature identifier is 8 ANSI characters packed into 64 bits, the first
// character in the least significant byte.
//
// Stream readers treat their input as untrusted: every count is checked
// against the bytes left and bad data raises Exception("Stream Read Error").
#include "runtime/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;
class TIniFile;
class TSampleBitmap;

// ---------------------------------------------------------------------------
// Identifiers

// Text converted to Windows-1252, cut or padded with '*' to 8 bytes.
uint64_t FeatureIDFromText(const QString& Text);
// The 8-character text of an identifier.
QString FeatureIDToText(uint64_t ID);
// A parameter value as text for ini files and parameter lists; numbers use
// ".", Booleans are "True" and "False".
QString VarText(const QVariant& v);

// ---------------------------------------------------------------------------
// Feature records

class TFeatureData {
public:
    TFeatureData() = default;
    // CreateCopy: identifier, parameter bytes and values.
    TFeatureData(const TFeatureData& src) = default;
    TFeatureData& operator=(const TFeatureData& src) = default;
    TFeatureData(TFeatureData&&) noexcept = default;
    TFeatureData& operator=(TFeatureData&&) noexcept = default;

    static std::unique_ptr<TFeatureData> CreateFromStream(QIODevice& st);

    // Identifier and parameter bytes; Data is left as it is.
    void CopyParsFrom(const TFeatureData& src);
    QString FeatureName() const { return FeatureIDToText(FeatureID); }
    // Same identifier and same parameter bytes; Data is not compared.
    bool Equal(const TFeatureData& fp) const;
    int Size() const { return static_cast<int>(Data.size()); }

    // Version 2: Int32 version, 8 raw identifier bytes, Int64 parameter byte
    // count, the parameter bytes, Int32 count and the Doubles. The reader
    // also takes version 1 (with a nested filter list handed to the
    // FilterRegistry's ApplyData).
    void SaveToStream(QIODevice& st) const;
    void LoadFromStream(QIODevice& st);

    uint64_t FeatureID = 0;
    QByteArray Pars;          // the producer's parameter stream
    std::vector<double> Data; // empty for filters

private:
    friend class TFeatureDataList;
    void LoadFromStream(QIODevice& st, int depth);
};

// Model settings that travel with feature sets.
struct TClassifierPars {
    int32_t PCAReduction = 0; // 0 none, 1 fixed count, 2 count reaching a percentage
    int32_t PCACount = 0;
    double PCAPercent = 0;
    bool Reduction = false; // correlation feature map on
    double Resolution = 0;
    double Correlation = 0; // the map's correlation cut-off
    int32_t MaxParNumber = 0;
    bool NormalizeColumns = false;

    void ConvertFromOld() {}
    // Version 1 with its version word; the reader ignores the version.
    void SaveToStream(QIODevice& st) const;
    void LoadFromStream(QIODevice& st);
    bool operator==(const TClassifierPars&) const = default;
};

// Legacy fixed feature layout, read from old streams only.
enum TFeature { fZernike, fHaralick, fKorvash };
// Set of TFeature, one bit each (bit 0 fZernike, 1 fHaralick, 2 fKorvash).
using TSetOfFeature = uint8_t;
constexpr TSetOfFeature FeatureBit(TFeature f) { return static_cast<TSetOfFeature>(1u << f); }

struct TFeatureset {
    int32_t ScaleDown = 0;
    int32_t SquareSize = 0;
    TSetOfFeature Features = 0;
    int32_t ZOrder = 0;
    int32_t HMode = 0;
    int32_t HDistanceMin = 0;
    int32_t HDistanceMax = 0;
    int32_t HDistanceStep = 0;
    int32_t TolvNum = 0;
    int32_t HScaleMax = 0;
    int32_t HScaleStep = 0;
    bool HistogramEqualization = false;
    bool NormalizeColumns = false;
    int32_t PCAReduction = 0;
    int32_t PCACount = 0;
    double PCAPercent = 0;

    // Version 5; the reader takes versions below it without the later fields.
    void SaveToStream(QIODevice& st) const;
    void LoadFromStream(QIODevice& st);
};

class TFeatureVectors {
public:
    int ZernikeSize() const { return static_cast<int>(Zernike.size()); }
    int HaralickSize() const { return static_cast<int>(Haralick.size()); }
    int KorvashSize() const { return static_cast<int>(Korvash.size()); }
    void SetZernikeSize(int n) { Zernike.resize(static_cast<size_t>(std::max(n, 0))); }
    void SetHaralickSize(int n) { Haralick.resize(static_cast<size_t>(std::max(n, 0))); }
    void SetKorvashSize(int n) { Korvash.resize(static_cast<size_t>(std::max(n, 0))); }
    // Zernike and Haralick only.
    int Size() const { return ZernikeSize() + HaralickSize(); }
    // All three, in the order Zernike, Haralick, Korvash.
    std::vector<double> AsOneVector() const;
    std::unique_ptr<TFeatureVectors> Clon() const { return std::make_unique<TFeatureVectors>(*this); }

    // Version 2.
    void SaveToStream(QIODevice& st) const;
    void LoadFromStream(QIODevice& st);

    std::vector<double> Zernike;
    std::vector<double> Haralick;
    std::vector<double> Korvash;
};

// Owning list of feature records.
class TFeatureDataList {
public:
    TFeatureDataList() = default;
    TFeatureDataList(const TFeatureDataList& src) { Copy(src); }
    TFeatureDataList& operator=(const TFeatureDataList& src);
    TFeatureDataList(TFeatureDataList&&) noexcept = default;
    TFeatureDataList& operator=(TFeatureDataList&&) noexcept = default;

    int Count() const { return static_cast<int>(fItems.size()); }
    bool IsEmpty() const { return fItems.empty(); }
    TFeatureData* Items(int i) const { return fItems.at(static_cast<size_t>(i)).get(); }
    TFeatureData* operator[](int i) const { return Items(i); }
    // Appends and returns the position.
    int Add(std::unique_ptr<TFeatureData> item);
    void Delete(int i);
    void Clear() { fItems.clear(); }
    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }

    // The first record with that identifier; null when none.
    TFeatureData* GetFeatureData(uint64_t ID) const;
    int IndexOf(uint64_t ID) const;
    // Empties the list, then appends copies of src's records.
    void Copy(const TFeatureDataList& src);
    // Checks the registered histogram equalisation filter; the list is unchanged.
    void AddHistoEqualization() const;
    void ConvertFromOld(const TFeatureset& old, TClassifierPars& cpars);

    // Sum of the records' sizes, and all their values in list order.
    int Size() const;
    std::vector<double> AsOneVector() const;
    std::vector<float> AsOneSingleVector() const;

    // Int32 version word (kFeatureListVersion), Int32 count, the records.
    void SaveToStream(QIODevice& st) const;
    // Reads every older form too; VersionOld keeps the version word found.
    // Lists that older writers wrote without the word (count first) are
    // recognised and read with VersionOld kFeatureListVersion.
    void LoadFromStream(QIODevice& st);
    void LoadFromStream(QIODevice& st, TClassifierPars& cpars);

    int32_t VersionOld = 0;

private:
    // Int32 count and the records.
    void ReadRecords(QIODevice& st);

    std::vector<std::unique_ptr<TFeatureData>> fItems;
};

// Version word written before the record count of a feature list.
constexpr int32_t kFeatureListVersion = 11;

// ---------------------------------------------------------------------------
// Filters and extractors

enum TParType { ptBoolean, ptInteger, ptSingle, ptString };
using TParTypeArray = std::vector<TParType>;

// Base of every image filter and feature extractor. Parameters are indexed
// and describe themselves; values are QVariants (invalid = empty). A filter
// rewrites a Width x Width grey image in place, an extractor reads one and
// fills a feature record. Filter and Extraction are called from several
// worker threads at once and must not change the object.
class TFeatureExtractorList;

class TFeatureExtractor {
public:
    explicit TFeatureExtractor(bool isFilter);
    virtual ~TFeatureExtractor() = default;
    TFeatureExtractor(const TFeatureExtractor&) = delete;
    TFeatureExtractor& operator=(const TFeatureExtractor&) = delete;

    bool IsFilter() const { return fIsFilter; }
    int Width() const { return fWidth; }

    virtual QVariant GetParValue(int n) const;
    // Refused (logged, nothing changes) while the registry that holds the
    // item runs its workers: they read the parameters. A value the item
    // cannot work with (ParRefusal) raises Exception with the refusal; the
    // stored value stays. LoadFromStream and LoadFromIni pass that on.
    void SetParValue(int n, const QVariant& Value);
    // Why Value cannot be parameter n, naming both; empty when it can.
    virtual QString ParRefusal(int /*n*/, const QVariant& /*Value*/) const { return QString(); }
    virtual int ExpectedSize() const { return 0; }
    // Checks every parameter; subclasses build their tables here.
    virtual bool Init(int Side) { return InitRoot(Side); }
    virtual uint64_t FeatureID() const = 0;
    virtual QString FeatureName() const { return QString(); }
    virtual int ParCount() const { return 0; }
    virtual QString ParName(int n) const { return QStringLiteral("Parameter%1").arg(n); }
    virtual TParType ParType(int n) const;
    virtual QVariant ParMax(int n) const;
    virtual QVariant ParMin(int n) const;
    virtual QVariant ParDefault(int n) const { return ParMin(n); }
    // The allowed values; none when any value within the bounds is allowed.
    virtual std::optional<QStringList> ParValueList(int n) const;
    // Reads the Width x Width bytes at M and fills Data.Data. Filters have
    // none: the base raises Exception("Abstract Error").
    virtual void Extraction(const uint8_t* M, TFeatureData& Data) const;
    // Rewrites the Width x Width bytes at M; the base does nothing.
    virtual void Filter(uint8_t* M) const;

    bool InitRoot(int Side);
    // Value within the bounds or from the value list, as a value of ParType(n).
    QVariant CheckPar(int n, const QVariant& Value) const;
    // Checks stored value n and stores the checked value when it differs.
    QVariant CheckPar(int n);
    // FeatureName, or the identifier text when that is empty.
    QString GetFeatureName() const;
    // "name=value" per parameter.
    void GetParList(QStringList& List) const;
    int GetParByName(const QString& pname) const;
    // Entry ind of ParValueList(n); empty when there is none.
    QString ParValueByIndex(int n, int ind) const;

    // Parameter stream: per parameter by type, Boolean 1 byte, Integer Int32,
    // Single 4 bytes, String Int32 count and UTF-16LE. No count, no version.
    // The reader stores nothing unless every value is read and taken.
    void SaveToStream(QIODevice& st) const;
    void LoadFromStream(QIODevice& st);
    QByteArray ParBytes() const;

    void CopyParsTo(TFeatureData& fp) const;
    std::unique_ptr<TFeatureData> CreateParsCopy() const;
    bool SamePars(const TFeatureData& fp) const;

    // Section "Filter_" or "Extractor_" followed by the identifier text.
    // The reader changes nothing, Index and Checked included, when a value
    // is refused.
    QString IniSection() const;
    void SaveToIni(TIniFile& ini) const;
    void LoadFromIni(const TIniFile& ini);

    // Reorders List (filters among other entries) to follow the
    // FilterRegistry order; entries that are not registered filters keep
    // their places.
    static void SortList(std::vector<TFeatureExtractor*>& List);

    int32_t Index = 0;    // position in its registry
    bool Checked = false; // takes part in the registry operations
    TParTypeArray ParTypeList;

protected:
    // Stores parameter n; subclasses keep their own fields.
    virtual void StoreParValue(int n, const QVariant& Value);

    int fWidth = 0;
    std::vector<QVariant> fParValue;

private:
    friend class TFeatureExtractorList;
    bool fIsFilter;
    const TFeatureExtractorList* fOwner = nullptr; // the registry holding the item
};

// One line of TFeatureExtractorList::GetList: the name and its item.
struct TExtractorLine {
    QString Name;
    TFeatureExtractor* Item = nullptr;
};

// Owning list of filters or extractors.
class TFeatureExtractorList {
public:
    int Count() const { return static_cast<int>(fItems.size()); }
    TFeatureExtractor* Items(int i) const { return fItems.at(static_cast<size_t>(i)).get(); }
    TFeatureExtractor* operator[](int i) const { return Items(i); }
    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }

    // Sets the item's Index to its position.
    int Add(std::unique_ptr<TFeatureExtractor> Item);
    void CheckAll(bool Check);
    int CheckedCount() const;
    // size := width x width; Init of every checked item; the checked count.
    // -1, and nothing changes, while a run is active.
    int Init(int width);

    // Workers read the items between BeginRun and EndRun (runs may nest):
    // Init and the items' SetParValue are refused meanwhile.
    void BeginRun() { ++fRuns; }
    void EndRun() { --fRuns; }
    bool RunActive() const { return fRuns.load() > 0; }

    // Checked filters in list order over the size bytes at M; their
    // parameter copies go to Data when it is given.
    void ApplyFilters(uint8_t* M, TFeatureDataList* Data) const;
    void ApplyFilters(uint8_t* M, int amount) const;
    std::unique_ptr<TSampleBitmap> ApplyFilters(const TSampleBitmap& Im) const;
    // Checked extractors in list order: a parameter copy each, filled.
    void Extract(const uint8_t* M, TFeatureDataList& Data) const;
    std::vector<double> Extract(const TSampleBitmap& M) const;

    TFeatureExtractor* Extractor(uint64_t ID) const;
    TFeatureExtractor* Extractor(const QString& ID) const;
    int IndexOfExtractor(uint64_t ID) const;
    int IndexOfExtractor(const QString& ID) const;
    QString ExtractorName(uint64_t ID) const;
    std::vector<TExtractorLine> GetList() const;
    void GetParList(QStringList& List, const TFeatureExtractor* Getter) const;
    // The checked items match data's records one by one (SamePars).
    bool SameExtractors(const TFeatureDataList& data) const;
    // Items named in Data first, in Data's order; Index := new position.
    void ApplyData(const TFeatureDataList& Data);
    void SortByIndex();

    // Whether the items here take the parameters of a model's records. The
    // first record of an item here whose parameter stream holds a value the
    // item refuses, or (unless ValuesOnly) cannot be read, fails with "The
    // model's settings of <item> cannot be read: <reason>". Records of items
    // not here are passed over. Nothing changes.
    TStatus CheckSettings(const TFeatureDataList& Set, bool ValuesOnly = false) const;
    // The items of Set first, in its order, checked and with its parameters;
    // every other item unchecked. All or nothing: refused as CheckSettings
    // refuses, or while a run is active, with every item as it was.
    TStatus ApplySettings(const TFeatureDataList& Set);

    // Every section is read and checked before any item changes: a refused
    // value raises Exception and leaves the list as it was.
    void SaveToIni(TIniFile& ini) const;
    void SaveToIni(const QString& FileName) const;
    void LoadFromIni(const TIniFile& ini);
    void LoadFromIni(const QString& FileName);

    int32_t size = 0; // bytes of one image, Width x Width

private:
    friend class TRegistryRollback;
    // The parameters of a record for one of the items here.
    struct TItemValues {
        TFeatureExtractor* Item;
        std::vector<QVariant> Values;
    };
    // The records of Set for items here, read and checked: refused as
    // CheckSettings refuses; with ValuesOnly unreadable records are left out.
    TResult<std::vector<TItemValues>> ReadSettings(const TFeatureDataList& Set, bool ValuesOnly) const;
    std::vector<std::unique_ptr<TFeatureExtractor>> fItems;
    std::atomic<int> fRuns{0};
};

// Marks a run of a registry's workers while it lives.
class TRegistryRun {
public:
    explicit TRegistryRun(TFeatureExtractorList& List) : fList(List) { fList.BeginRun(); }
    ~TRegistryRun() { fList.EndRun(); }
    TRegistryRun(const TRegistryRun&) = delete;
    TRegistryRun& operator=(const TRegistryRun&) = delete;

private:
    TFeatureExtractorList& fList;
};

// The order, Index and Checked of a registry's items, put back when this
// ends unless Keep was called: reading old feature records reorders the
// filters and checks histogram equalisation, which a read that is then
// refused must not leave behind. A null list is kept as it is.
class TRegistryRollback {
public:
    explicit TRegistryRollback(TFeatureExtractorList* List);
    ~TRegistryRollback();
    TRegistryRollback(const TRegistryRollback&) = delete;
    TRegistryRollback& operator=(const TRegistryRollback&) = delete;
    void Keep() { fList = nullptr; }

private:
    struct TPlace {
        const TFeatureExtractor* Item;
        int32_t Index;
        bool Checked;
    };
    TFeatureExtractorList* fList;
    std::vector<TPlace> fPlaces;
};

// The registries of every filter and every extractor, alive from start-up
// to exit. Registration of the concrete classes fills them.
extern std::unique_ptr<TFeatureExtractorList> FilterRegistry;
extern std::unique_ptr<TFeatureExtractorList> ExtractorRegistry;
void InitializeFeatureRegistries();
void FinalizeFeatureRegistries();
