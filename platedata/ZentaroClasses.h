#pragma once
// The plate and colony data model: a Petri plate with its metadata, its
// photograph, the detection parameters and its colonies (TSample), each
// colony with its grey sample image, thumbnail, position, flags, class and
// features; the generic database list TDBList, the class colour legend and
// the sortable colony view.
//
// Ownership follows the data tree: a plate owns its colonies, a colony its
// images, thumbnail and feature lists. Operations that hand an object over
// take or return a std::unique_ptr.
#include "numerics/Points.h"
#include "platedata/CommonClasses.h"
#include "platedata/FeatureBase.h"
#include "platedata/UTolvBitmap.h"
#include "runtime/Colors.h"
#include "runtime/DateTime.h"
#include "runtime/Exception.h"
#include "runtime/NumberText.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QIODevice;
class QStandardItem;
class QStandardItemModel;
class TPlate;

// Versions written by the plate and colony stream writers; the readers take
// every version from 1 up.
constexpr int32_t kPlateStreamVersion = 13;
constexpr int32_t kSampleStreamVersion = 11;

// An ordered list that owns its items, with the database id of the stored
// object and its identity hash.
template <typename T>
class TDBList {
public:
    TDBList() = default;
    virtual ~TDBList() = default;
    TDBList(const TDBList&) = delete;
    TDBList& operator=(const TDBList&) = delete;

    // Identity hash of the stored object; list kinds without one refuse it.
    virtual QString Hash() { throw Exception("Abstract Error"); }

    int Count() const { return static_cast<int>(fItems.size()); }
    bool IsEmpty() const { return fItems.empty(); }
    // Item i; an invalid i throws.
    T* Items(int i) const { return fItems[CheckedIndex(i)].get(); }
    T* operator[](int i) const { return Items(i); }
    T* First() const { return fItems.empty() ? nullptr : fItems.front().get(); }
    T* Last() const { return fItems.empty() ? nullptr : fItems.back().get(); }
    // -1 when Item is not in the list.
    int IndexOf(const T* Item) const
    {
        for (size_t i = 0; i < fItems.size(); ++i)
            if (fItems[i].get() == Item)
                return static_cast<int>(i);
        return -1;
    }

    // Takes Item; returns its index.
    int Add(std::unique_ptr<T> Item)
    {
        fItems.push_back(std::move(Item));
        return Count() - 1;
    }
    // i from 0 to Count.
    void Insert(int i, std::unique_ptr<T> Item)
    {
        fItems.insert(fItems.begin() + static_cast<std::ptrdiff_t>(CheckedIndex(i, true)), std::move(Item));
    }
    void InsertRange(int i, std::vector<std::unique_ptr<T>> Range)
    {
        const size_t at = CheckedIndex(i, true);
        fItems.insert(fItems.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(Range.begin()),
                      std::make_move_iterator(Range.end()));
    }
    // Removes item i and hands it to the caller.
    std::unique_ptr<T> Extract(int i)
    {
        const size_t at = CheckedIndex(i);
        std::unique_ptr<T> item = std::move(fItems[at]);
        fItems.erase(fItems.begin() + static_cast<std::ptrdiff_t>(at));
        return item;
    }
    // Every item handed to the caller; the list is empty afterwards.
    std::vector<std::unique_ptr<T>> ExtractAll() { return std::exchange(fItems, {}); }
    // Frees item i; nothing for an invalid i.
    void Delete(int i)
    {
        if (i >= 0 && i < Count())
            fItems.erase(fItems.begin() + i);
    }
    // Frees every item.
    void Clear() { fItems.clear(); }
    // Sorts with Less(const T&, const T&); equal items keep their order.
    template <typename Less>
    void Sort(Less less)
    {
        std::stable_sort(fItems.begin(), fItems.end(),
                         [&less](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) { return less(*a, *b); });
    }

    int32_t DBId = 0;

protected:
    size_t CheckedIndex(int i, bool AllowEnd = false) const
    {
        if (i < 0 || i > Count() || (i == Count() && !AllowEnd))
            throw Exception("List index out of bounds (" + std::to_string(i) + ")");
        return static_cast<size_t>(i);
    }

    std::vector<std::unique_ptr<T>> fItems;
};

// Colony detection parameters of a plate.
struct TPlateParametersRecord {
    int32_t Threshold = 0;
    double MinDiameter = 0;
    double MaxDiameter = 0;
    double Roundness = 0;
    bool RankAveraging = false;
    int32_t HalfFilterWidth = 0;
    int32_t Rank = 0;
};

// One acquisition of a colony.
struct TImageInfo {
    int32_t CameraID = 0;
    bool NewImage = false;
    double Exposure = 0;
    int32_t Binning = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t PixelCount = 0;
    int32_t InLimitsCount = 0;
    int32_t Radius = 0;
    int32_t PlateWidth = 0;
    int32_t PlateHeight = 0;
    int32_t CenteringThresholdLow = 0;
    int32_t CenteringThresholdHigh = 0;
    double CenteringRadius = 0;
    double StageX = 0;
    double StageY = 0;
    double CenterX = 0;
    double CenterY = 0;
    double BlackCenterX = 0;
    double BlackCenterY = 0;
    double asymmetry = 0;
    double sigma = 0;
    double mu2 = 0;
    double mu3 = 0;
    TPointF Symmetry;
    double Intensity = 0;
    double Intensity2 = 0;
    double NoLaserIntensity = 0;
    double midrad = 0;
    double Entropy = 0;
    bool Color = false;
    int32_t OverflowCount = 0;
    int32_t BitResolution = 0;
};

using THistory = std::vector<TImageInfo>;

enum TSortOrder : int32_t {
    soNone,
    soNumber,
    soClass,
    soProbability,
    soX,
    soY,
    soDiameter,
    soRoundness,
    soCenterX,
    soCenterY
};

// Name of a class number.
using TOnGetNameOfClass = std::function<QString(int32_t)>;

// One colony.
class TSample {
public:
    TSample();
    ~TSample();
    TSample(const TSample&) = delete;
    TSample& operator=(const TSample&) = delete;

    // The grey sample image, null when none.
    TSampleBitmap* Image() const { return fImage.get(); }
    // Takes Value (brought to 512 x 512, new thumbnail, centre in the middle)
    // and hands back the previous image. A null Value only clears the image;
    // an image without pixels throws "Cannot Assign Empty Image" and changes
    // nothing.
    std::unique_ptr<TSampleBitmap> SetImage(std::unique_ptr<TSampleBitmap> Value);

    // The thumbnail; a blank one is made on first use.
    TThumbBitmap* Thumb();
    void SetThumb(std::unique_ptr<TThumbBitmap> Value) { fThumb = std::move(Value); }
    bool HasThumb() const { return fThumb != nullptr; }

    // HDR values: those of the image when there is one, else the colony's
    // own. Writing goes to the image (when there is one) and the colony.
    double hdrminexposure() const;
    double hdrmaxexposure() const;
    double decades() const;
    void Sethdrminexposure(double Value);
    void Sethdrmaxexposure(double Value);
    void Setdecades(double Value);

    // A new colony with the flags, name, position, class, colour, features,
    // history and a copy of the image's pixels (no HDR record); new ids.
    std::unique_ptr<TSample> Clon() const;
    // The same without history, the image turned by a degrees, the name
    // suffixed with "_a=" and the rounded angle.
    std::unique_ptr<TSample> Rotated(float a) const;
    // "N" and the 1-based number, padded to three digits.
    void SetDefaultName();
    // The image tinted with Color onto b; nothing without an image.
    void CopyTo(QImage& b) const;
    // A cross-hair at the centre scaled to b; nothing without an image.
    void DrawCenterCross(QImage& b) const;

    // The colony stream (version 11): flags, name, centre, position, class,
    // colour, features, goodness, fingerprint, HDR values, the image as PNG
    // and the history.
    void SaveToStream(QIODevice& st) const;
    // Reads every version 1 to 11. Without WithImages a stored image is
    // stepped over and the colony has none. A stored 512 x 512 image keeps
    // the stored centre.
    void LoadFromStream(QIODevice& st, bool WithImages);

    // Spread measures of the image's grey mass about the origin, its centre
    // of mass and the colony centre (CenterX, CenterY). Without an image all
    // three are 0; an image without mass leaves them unchanged.
    void CalcGeometricMoments(double& m1, double& m2, double& m3) const;
    // A checked test colony with a synthetic 512 x 512 image whose pattern
    // follows the number of colonies Plate has (p1 its frequency; p2..p4 are
    // not used), at random whole millimetres from -40 to 39 in x and y,
    // diameter and roundness 1. Without a plate the pattern of an empty plate; with
    // one the colony is numbered, named and appended to it.
    static std::unique_ptr<TSample> CreateFake(float p1, float p2, float p3, float p4);
    static TSample& CreateFake(TPlate& Plate, float p1, float p2, float p3, float p4);

    double fdecades = 0;
    double fhdrmaxexposure = 0;
    double fhdrminexposure = 0;
    int64_t ID = 0;
    int64_t IDhdr = 0;
    float mygoodness = 2.0f;
    float mygoodnesshdr = 0;
    std::vector<float> Fingerprint;
    std::vector<float> Fingerprinthdr;
    int32_t Algorithm = 0;
    TPointF tSNE;
    THistory History;
    int32_t PlateID = 0;
    int32_t DBId = 0;
    bool Checked = false;
    bool CheckedHDR = false;
    QString sName;
    int32_t CenterX = 0;
    int32_t CenterY = 0;
    double Exposure = 0;
    TSampleCoords xydr;
    TFeatureDataList FilterSet;
    TFeatureDataList FeaturesNew;
    bool SupportVector = false;
    int32_t ClassN = 0;
    double probability = 0;
    bool CenterChanged = false;
    int32_t Tag = 0;
    int32_t PlateNum = -1;
    int32_t Chain = -1;
    TColor Color = 0xFFFFFF;
    bool Staged = false;
    double StageX = 0;
    double StageY = 0;
    std::unique_ptr<TSampleBitmap> HDRLin;
    std::unique_ptr<TSampleBitmap> HDRLog;
    int32_t Zoom = 0;
    std::vector<float> OneHot;
    QString NNClass;
    QString ModelName;

private:
    // The fields Clon and Rotated copy.
    std::unique_ptr<TSample> CopyCommon() const;

    std::unique_ptr<TSampleBitmap> fImage;
    std::unique_ptr<TThumbBitmap> fThumb;
};

// A view of colonies in some order; it owns none of them.
class TSortSampleList : public std::vector<TSample*> {
public:
    // Stores the order and sorts; values that do not compare (NaN) go last
    // in either direction.
    void Sort(TSortOrder Order, bool Descending);
    // 1 when Item1's value is greater, 0 when equal, else -1 (also for
    // values that do not compare); negated when Desc.
    int Compare(const TSample* Item1, const TSample* Item2) const;

    bool Desc = false;
    TSortOrder SortOrder = soNone;
};

// The class entries of a colour legend.
class TLegend {
public:
    // Counts one colony; a negative class adds no entry.
    void Add(int32_t ClassN, TColor Color, const QString& cName);
    int Count() const { return fCount; }
    // The legend picture: a framed box on the tooltip background with a
    // coloured disc and the name of each entry, and with Total > 0 the counts,
    // percentages and a "Total" row. A null image without entries.
    QImage Image() const;

    std::vector<int32_t> Classes;
    std::vector<TColor> Cols;
    std::vector<QString> Names;
    int32_t fCount = 0;
    int32_t Total = 0;
    std::vector<int32_t> Counts;
};

class TPlate : public TDBList<TSample> {
public:
    TPlate();
    ~TPlate() override;

    using TDBList<TSample>::Add;

    TColor Color() const { return fColor; }
    // Also every colony's colour.
    void SetColor(TColor Value);
    QString Path() const { return fPath; }
    // The folder trimmed, with a trailing "/"; colonies whose names lie in
    // another folder are moved to it and reload their images from there.
    void SetPath(const QString& Value);

    // Frees the colonies and the photograph; Saved := true.
    void Clear();
    void ClearSampleList();
    // A checked colony from an image file (its name without folder and
    // extension); also without image when the file does not exist. -1 when
    // Checkpng and the PNG carries no "bDCM" text. An unreadable image file
    // throws.
    int Add(const QString& fname, bool Checkpng);
    // Frees colony n and puts Sample in its place (appended when n is no
    // longer a valid index).
    void Replace(int n, std::unique_ptr<TSample> Sample);
    void DeleteAllExceptClass(int32_t ClassNumber);
    // Null for an invalid i.
    TSample* GetSample(int i) const;
    // Stores Value at i and hands back the colony that was there.
    std::unique_ptr<TSample> SetSample(int i, std::unique_ptr<TSample> Value);
    TSample* ByIndex(int32_t ind) const;
    TSample* FindSampleByID(int64_t ID, bool HDR) const;
    TSample* FindSampleByDBID(int32_t ID) const;
    // Index of the colony nearest to (x, y) closer than Eps; the first of
    // equals; -1 when none.
    int FindClosest(double x, double y, double Eps) const;
    // First colony whose centre is closer to (x, y) than its radius.
    TSample* FindSample(double x, double y) const;
    void SetClass(int32_t n);
    int ClassCount(int32_t n) const;
    bool Classified() const;
    int GetSelCount() const;
    int SelCount() const { return GetSelCount(); }
    TSample* GetSelSample(int i) const;
    int GetSelCountofClass(int32_t ClassNum) const;
    TSample* GetSelSampleofClass(int i, int32_t ClassNum) const;
    // Numbers the checked colonies 0, 1, 2 ...; returns how many there are.
    int RenumberChecked();
    // List index of the k-th checked colony; Count when there is none.
    int SelIndexToIndex(int k) const;
    // Keeps the checked colonies and the checked HDR twins; renumbers and
    // renames the survivors.
    void Purge();
    // Exchanges ordinary and HDR image, goodness, flag and fingerprint.
    void SwapHDR();
    bool HasHDR() const;
    // Parks the colonies in Backup (when there is none yet).
    void MoveToBackup();
    // Frees the working colonies and takes the parked ones back.
    void MoveBack();
    // A new plate with the metadata, photograph and thumbnail, no colonies.
    std::unique_ptr<TPlate> ClonNoSamples() const;
    void AssignPlateInfo(const TPlate& src);
    // The photograph is a colour one, in whatever layout it was decoded.
    bool IsImageColor() const;
    // Smallest side of the images of the checked colonies (colonies without
    // image are passed over); 2147483647 when there is none.
    int GetMinSelSampleDimention() const;
    TSortSampleList CreateSortedList(TSortOrder SortOrder, bool Desc);
    // One item per colony (text sName, the colony in Qt::UserRole).
    void FillTree(QStandardItemModel& tns) const;
    void FillTree(QStandardItem& tn) const;
    std::vector<TPointF> SamplesPoints() const;
    QString PlateNameWithIncubation() const;
    QString Time_PlateName_Incubation() const;
    QString ID_PlateName() const;
    QString DBName_ID_PlateName() const;

    // A colony diameter as stored in a stream or a database row. Old data
    // kept diameters in pixel units, told by their exceeding the diameter
    // limit; a plate without a limit (one imported from a folder) is left
    // alone, or its colonies would shrink on every load.
    double DiameterFromStored(double D) const;

    // The identity hash with the user's decimal separator.
    QString Hash() override;
    // MD5 text of DeviceID, the photograph's 14-digit stamp, the barcode and
    // the position texts of the colonies (only the checked ones when
    // CheckedOnlyHash), numbers written with fs's decimal separator.
    QString Hash(const TFormatSettings& fs) const;
    // The plate stream (version 13). CheckedOnly numbers the checked
    // colonies 0, 1, 2 ... and writes only those.
    void SaveToStream(QIODevice& st, bool CheckedOnly);
    // Clear, then reads a plate stream of any version 1 to 13 (newer ones as
    // 13). On an error the plate keeps what was read before it.
    void LoadFromStream(QIODevice& st);
    // Written to a temporary file that replaces Path only when complete.
    void SaveToFile(const QString& Path, bool CheckedOnly);
    void LoadFromFile(const QString& Path);
    // "Plate.db" with every colony in the plate's folder; nothing when the
    // folder does not exist.
    void SaveDB() const;
    // A copy made through the plate stream (what the stream does not hold,
    // such as the barcode, is not copied).
    std::unique_ptr<TPlate> Clon() const;

    // Coordinates. Image: pixels of the photograph, y down. Plate:
    // millimetres (DPM pixels each) from the photograph's centre, y up.
    // Screen: pixels of PlateImageRect, over which the photograph is shown
    // stretched. The plate conversions need a photograph; with DPM 0 every
    // plate point lies on the centre pixel and every pixel at plate (0, 0).
    double XImagetoPlate(double x) const;
    double YImagetoPlate(double y) const;
    double XPlatetoImage(double x) const;
    double YPlatetoImage(double y) const;
    // 0 without a photograph. Integer forms round halves to even.
    int XImageToScreen(int X) const;
    double XImageToScreen(double X) const;
    int YImageToScreen(int Y) const;
    double YImageToScreen(double Y) const;
    // 0 without a photograph or with an empty PlateImageRect.
    int XScreenToImage(int X) const;
    int YScreenToImage(int Y) const;
    QPoint ScreenToImage(int X, int Y) const;
    // A point no int holds is refused ("Floating point overflow"), as the
    // rounding refuses NaN.
    int XPlateToScreen(double x) const;
    int YPlateToScreen(double y) const;
    // The square of 2 mm around plate point (x, y) in photograph pixels,
    // right and bottom exclusive.
    TRect ColonyRect(double x, double y) const;
    // A new 512 x 512 picture of the photograph's ColonyRect around s
    // (null without a photograph).
    QImage ColonyImage(const TSample& s) const;

    // Draws on b (made 32-bit first when QPainter cannot draw on its format)
    // a circle in its class colour round every checked colony of class
    // OneClass (-2: of every class) with a diameter, the numbers of
    // FocusSample and, with ShowMarks, of every colony drawn, and with
    // ShowLegend the class legend in the top-right corner. forReport takes b
    // as the photograph enlarged 4 times and the font 4 times its size; else
    // b is the screen of PlateImageRect. Scale is not used.
    void DrawColonies(QImage& b, bool forReport, double Scale, const TSample* FocusSample, bool ShowMarks,
                      bool ShowLegend, int32_t OneClass) const;
    // A new picture of the photograph (4 times enlarged forReport) with every
    // colony drawn; null without a photograph or when it cannot be made.
    QImage PlateAndColonies(bool forReport, bool showmarks, bool ShowLegend) const;
    // Result := the photograph 4 times enlarged, corners masked when square,
    // every colony drawn; nothing without a photograph.
    void ReportPlateAndColonies(QImage& Result, bool showmarks) const;
    // The photograph at its own resolution (DPM * 25.4 pixels an inch, 200
    // with DPM 0) on a white page of InchWidth x InchHeight inches, corners
    // masked when square, the colonies of OneClass drawn over it with their
    // numbers. Without a photograph a 400 x 400 page saying "No Image".
    QImage ReportImage(double InchWidth, double InchHeight, int32_t OneClass) const;
    // The legend of every colony's class, checked or not.
    QImage Legend() const;

    // Empties SpotList and fills it with the bright spots of the photograph
    // (dark colonies of a colour photograph) that Parameters accept, each
    // linked to the first colony whose centre it holds.
    void FindColonies(TSpotList& SpotList);
    // Appends one checked colony per spot, its image cut from the
    // photograph around the spot, and links the spot to it.
    void FakeSamples(TSpotList& SpotList);
    // ActualPoint of the Ok spots of SpotList in order, at most ColonyLimit
    // (all when ColonyLimit <= 0).
    TPointDoubleList OkSpotPoints(int ColonyLimit) const;
    // For every point of SpotList's active spot: its distance from the
    // spot's mass centre in millimetres (0 with DPM 0) and the red of the
    // photograph there (0 outside it). False, and nothing changed, without an
    // active spot.
    bool GetRadialDistribution(TVector& Radius, TVector& Intensity) const;

    TSortOrder LastSortOrder = soNone;
    bool LastSortDesc = false;
    std::unique_ptr<TDBList<TSample>> Backup;
    int32_t ColonyLimit = 0;
    bool Selected = true;
    QString Barcode;
    QString PlateName;
    int32_t DeviceID = 0;
    int32_t RobotID = 0;
    int32_t CSR = 0;
    uint32_t CameraSerial = 0;
    QString UserName;
    TDateTime UpdateTime = 0;
    TDateTime DateTime = 0;
    TDateTime PlatingDateTime = 0;
    uint32_t IncubationTime = 0;
    float Temperature = 0;
    QString Media;
    QString Source;
    QString Host;
    QString dbname;
    QString Lab;
    QString CatalogNumber;
    QString Experiment;
    double DPM = 0;
    double AgarCompensation = 0;
    QString HashBefore;
    // JPEG bytes of the thumbnail, empty when none.
    QByteArray Thumb;
    int32_t Colonyid = 0;
    TOnGetNameOfClass OnGetNameOfClass;
    // The photograph, null when none.
    QImage Image;
    TRect PlateImageRect;
    double PlateImageScale = 0;
    double Exposure = 0;
    TPlateParametersRecord Parameters;
    bool Saved = true;
    bool CheckedOnlyHash = false;
    TSpotList SpotList;
    // Set and kept by the plate's user; the plate neither uses nor frees it.
    void* Bay = nullptr;

private:
    template <typename Pred>
    TSample* FindIf(Pred pred) const;
    // DrawColonies with forReport positions multiplied by PositionScale.
    void DrawColoniesScaled(QImage& b, bool forReport, int PositionScale, const TSample* FocusSample, bool ShowMarks,
                            bool ShowLegend, int32_t OneClass) const;
    // The class colour and class name of a colony.
    TColor ClassColor(const TSample& s) const;
    QString ClassName(const TSample& s) const;
    void AddTreeItems(QStandardItem& parent) const;
    void WriteStream(QIODevice& st, bool CheckedOnly) const;
    void WriteFile(const QString& Path, bool CheckedOnly) const;

    TColor fColor = 0;
    QString fPath;
};

// Colony detection on a byte matrix of the photograph (rows x columns).

// Pixels of a disc of diameter d millimetres at s pixels a millimetre.
int64_t CircleAreaPixels(double d, double s);
// Diameter in millimetres of a disc of the given pixels; 0 with dpm 0.
double DiameterFromArea(int points, double dpm);
// Pixels below Threshold and white (255) pixels become 0, all others 255;
// then LabelSpots.
void ThresholdAndLabel(TByteMatrix& M, TSpotList& SpotList, int32_t Threshold);
// Empties SpotList and adds one spot per 8-connected component of non-zero
// pixels, found scanning rows from the top, each from the left. A spot's
// points (x column, y row) come in depth-first order: at each pixel the
// neighbours are looked at column by column, each column from the top, and
// the first non-zero one is entered. M is zero afterwards. Origin := the
// matrix centre.
void LabelSpots(TByteMatrix& M, TSpotList& SpotList);
// Every spot of MinArea to MaxArea points becomes Ok and AreaOk with its
// diameter, roundness and mass centre (pixels), and loses Ok again when less
// round than a non-zero P.Roundness; the others get AreaOk false.
void FilterSpots(TSpotList& SpotList, int64_t MinArea, int64_t MaxArea, const TPlateParametersRecord& P, double dpm);
// Threshold, labelling, filter by size and roundness, merging of overlapping
// spots; only Ok spots are kept. M is overwritten.
void FindSpots(TSpotList& SpotList, TByteMatrix& M, const TPlateParametersRecord& P, double dpm);
// Whitens the corners of a square report picture of w x h pixels outside
// the round plate (about 10 pixels beyond its inscribed circle); nothing
// when w != h.
void MaskPlateCorners(QImage& b, int w, int h);
