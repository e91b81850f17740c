/*
 * Holds the colonies of a plate with their images, searches, sorts and filters them, and stores
 * both in versioned binary streams. A plate owns its colonies; sorted lists, tree items and search
 * results carry bare pointers that die with the colony. A colony's image goes in through SetImage,
 * which normalises it, rebuilds the thumbnail and moves the centre to the middle, so a centre
 * found on the image must be set afterwards. Loading branches on the version word of the plate and
 * of each colony, and has to read the fields in exactly the order they were written. TPlate::Clon
 * sends a plate through the same write and read pair in memory.
 */
#include "platedata/ZentaroClasses.h"

#include "runtime/AnsiCodec.h"
#include "runtime/BitmapUtils.h"
#include "runtime/Rounding.h"
#include "runtime/Streamtools.h"
#include "runtime/Umd5.h"
#include "runtime/Utils.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardItemModel>
#include <QVariant>

#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

// Process-wide colony ids; each id is the value its own increment returned.
std::atomic<int64_t> ColonyIdCounter{0};

// fetch_add returns the value before the addition, so the + 1 makes the first id 1 and leaves 0
// unused as an id.
int64_t NextColonyId() { return ColonyIdCounter.fetch_add(1) + 1; }

// Side in pixels of the square thumbnail; SetImage and the blank thumbnail of Thumb share it, so
// both have the same size.
constexpr int kThumbSide = 128;

bool IsPathDelimiter(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

// Index of the last separator of either kind, or -1. FolderPart and FilePart add 1 to it, so a
// bare name gives an empty folder and the whole name as file. For "a\b.png" the index is 1, which
// splits it into "a\" and "b.png".
int LastPathDelimiter(const QString& S)
{
    for (qsizetype i = S.size() - 1; i >= 0; --i)
        if (IsPathDelimiter(S[i]))
            return static_cast<int>(i);
    return -1;
}

// Up to and with the last delimiter; names stored by older files use "\".
QString FolderPart(const QString& FileName) { return FileName.left(LastPathDelimiter(FileName) + 1); }

QString FilePart(const QString& FileName) { return FileName.mid(LastPathDelimiter(FileName) + 1); }

// Works on its own copy of S, so the stored name keeps its separators.
QString WithSlashes(QString S) { return S.replace(QLatin1Char('\\'), QLatin1Char('/')); }

} // namespace

// ---------------------------------------------------------------------------
// TSample

TSample::TSample() : ID(NextColonyId()), IDhdr(NextColonyId())
{
    // -1 stands for a colony that has no number yet; numbering starts at 0.
    xydr.ind = -1;
}

TSample::~TSample() = default;

// Takes ownership of Value and hands the previous image back, so a caller can keep it (SwapHDR
// does) or let it be destroyed.
std::unique_ptr<TSampleBitmap> TSample::SetImage(std::unique_ptr<TSampleBitmap> Value)
{
    // Null takes the image out of the colony; the thumbnail and the centre stay as they were.
    if (!Value)
        return std::move(fImage);
    // Checked before anything is changed, so the colony still has its old image after the
    // exception.
    if (Value->Width() == 0 || Value->Height() == 0)
        throw Exception("Cannot Assign Empty Image");
    // Must come before the thumbnail and the centre, which are both taken from the normalised
    // size.
    Value->NormalizeTo512();
    fThumb = MakeThumbBitmap(Value->Bitmap(), kThumbSide);
    // Integer middle of the pixel indexes 0 to Width - 1: a width of 512 gives 511 / 2 = 255.
    CenterX = (Value->Width() - 1) / 2;
    CenterY = (Value->Height() - 1) / 2;
    return std::exchange(fImage, std::move(Value));
}

// Does not return null: a colony without a thumbnail gets an all white one on first use. The
// colony owns the result, and the next SetImage with an image replaces it, so the pointer should
// not be kept.
TThumbBitmap* TSample::Thumb()
{
    if (!fThumb)
        fThumb = MakeThumbBitmap(QImage(), kThumbSide);
    return fThumb.get();
}

// While there is an image, its own hdr record is the value; the fields of the colony count only
// without one. The two getters below follow the same rule.
double TSample::hdrminexposure() const { return fImage ? fImage->hdr.MinExposure : fhdrminexposure; }
double TSample::hdrmaxexposure() const { return fImage ? fImage->hdr.MaxExposure : fhdrmaxexposure; }
double TSample::decades() const { return fImage ? fImage->hdr.Decades : fdecades; }

// Writes both places, so the value is still there when the image is taken out later. It is not
// carried over to an image set afterwards, so the image has to be set first.
void TSample::Sethdrminexposure(double Value)
{
    if (fImage)
        fImage->hdr.MinExposure = Value;
    fhdrminexposure = Value;
}

void TSample::Sethdrmaxexposure(double Value)
{
    if (fImage)
        fImage->hdr.MaxExposure = Value;
    fhdrmaxexposure = Value;
}

void TSample::Setdecades(double Value)
{
    if (fImage)
        fImage->hdr.Decades = Value;
    fdecades = Value;
}

// The part that Clon and Rotated share. The copy is a new colony with its own ID and IDhdr from
// the constructor; image, history, HDR twin and DBId are left out, and the callers add what they
// need.
std::unique_ptr<TSample> TSample::CopyCommon() const
{
    auto s = std::make_unique<TSample>();
    s->Checked = Checked;
    s->CenterChanged = CenterChanged;
    s->sName = sName;
    s->CenterX = CenterX;
    s->CenterY = CenterY;
    s->Exposure = Exposure;
    s->xydr = xydr;
    s->ClassN = ClassN;
    s->Color = Color;
    s->FeaturesNew.Copy(FeaturesNew);
    s->FilterSet.Copy(FilterSet);
    return s;
}

// The pixels go through a new bitmap and SetImage, so the copy shares neither image nor thumbnail
// with this colony.
std::unique_ptr<TSample> TSample::Clon() const
{
    std::unique_ptr<TSample> s = CopyCommon();
    if (fImage)
        s->SetImage(std::make_unique<TSampleBitmap>(fImage->Bitmap()));
    s->History = History;
    return s;
}

// A turned copy whose name tells the rounded angle: "N001" turned by 29.6 becomes "N001_a=30". The
// history is not copied.
std::unique_ptr<TSample> TSample::Rotated(float a) const
{
    std::unique_ptr<TSample> s = CopyCommon();
    s->sName = sName + QStringLiteral("_a=") + QString::number(RoundToInt(a));
    if (fImage) {
        s->SetImage(fImage->Rotated(a));
        // Applied to the image the colony now holds, after SetImage has brought it to its
        // normalised size.
        s->fImage->CutCorners();
    }
    return s;
}

// The number counts from 0 and the name from 1, so ind 6 gives "N007".
void TSample::SetDefaultName() { sName = QStringLiteral("N") + PadZero(QString::number(xydr.ind + 1), 3); }

void TSample::CopyTo(QImage& b) const
{
    if (fImage)
        fImage->CopyTo(b, Color);
}

// Draws nothing without an image; the size test also keeps the divisions below from dividing by
// zero.
void TSample::DrawCenterCross(QImage& b) const
{
    if (!fImage || fImage->Width() == 0 || fImage->Height() == 0)
        return;
    // Scales the centre from image pixels to the size of b: CenterX 128 in an image 512 wide lands
    // at 64 in a b 256 wide. The factor is a double so that no fraction is lost before rounding.
    DrawCrossHair(b, RoundToInt(double(b.width()) * CenterX / fImage->Width()),
                  RoundToInt(double(b.height()) * CenterY / fImage->Height()));
}

// ---------------------------------------------------------------------------
// TSortSampleList

namespace {

// The value a sort order compares; false for soNone.
bool SortKey(const TSample* s, TSortOrder order, double& key)
{
    // Integer and floating point fields all go into a double, so one comparison serves every
    // order. For soNone key is left untouched and the result tells the caller not to use it.
    switch (order) {
    case soNumber: key = s->xydr.ind; return true;
    case soClass: key = s->ClassN; return true;
    case soProbability: key = s->probability; return true;
    case soX: key = s->xydr.X; return true;
    case soY: key = s->xydr.Y; return true;
    case soDiameter: key = s->xydr.D; return true;
    case soRoundness: key = s->xydr.R; return true;
    case soCenterX: key = s->CenterX; return true;
    case soCenterY: key = s->CenterY; return true;
    case soNone: break;
    }
    return false;
}

} // namespace

// Three-way comparison under the list's current SortOrder: keys 3 and 5 give -1, and 1 when Desc
// is set. Equal keys and soNone give 0.
int TSortSampleList::Compare(const TSample* Item1, const TSample* Item2) const
{
    double a = 0, b = 0;
    if (!SortKey(Item1, SortOrder, a) || !SortKey(Item2, SortOrder, b))
        return 0;
    int r = a == b ? 0 : (a > b ? 1 : -1);
    return Desc ? -r : r;
}

// Stable, so colonies with equal keys keep their earlier relative order. With soNone the settings
// are stored and the list stays in the order it has.
void TSortSampleList::Sort(TSortOrder Order, bool Descending)
{
    SortOrder = Order;
    Desc = Descending;
    if (SortOrder == soNone)
        return;
    // Compare is no strict weak order when NaN is involved, which a sort
    // must have; NaN values are put after all others instead.
    const TSortOrder order = SortOrder;
    const bool desc = Desc;
    std::stable_sort(begin(), end(), [order, desc](const TSample* s1, const TSample* s2) {
        double a = 0, b = 0;
        SortKey(s1, order, a);
        SortKey(s2, order, b);
        // True only for a number before a NaN, and two NaN values count as equal. desc is not
        // consulted, so they end up last in both directions.
        if (std::isnan(a) || std::isnan(b))
            return !std::isnan(a) && std::isnan(b);
        // Swaps the comparison instead of negating it: a negated a < b would be true for equal
        // keys, which a sort must not be told.
        return desc ? a > b : a < b;
    });
}

// ---------------------------------------------------------------------------
// TLegend

void TLegend::Add(int32_t ClassN, TColor Color, const QString& cName)
{
    // Counts each call, also those for colonies without a class (ClassN below 0), so Total can be
    // larger than the sum of Counts.
    ++Total;
    if (ClassN < 0)
        return;
    for (int i = 0; i < fCount; ++i)
        if (Classes[size_t(i)] == ClassN) {
            // A known class is only counted; it keeps the colour and name given with its first
            // colony.
            ++Counts[size_t(i)];
            return;
        }
    // The four arrays grow together by 8, so one index fits them all. They can be longer than the
    // legend: entries from fCount on are spare and hold no class.
    if (static_cast<size_t>(fCount) >= Classes.size()) {
        const size_t n = Classes.size() + 8;
        Classes.resize(n);
        Cols.resize(n);
        Names.resize(n);
        Counts.resize(n);
    }
    const size_t i = static_cast<size_t>(fCount++);
    Classes[i] = ClassN;
    Cols[i] = Color;
    Names[i] = cName;
    Counts[i] = 1;
}

// ---------------------------------------------------------------------------
// TPlate

TPlate::TPlate() = default;

TPlate::~TPlate() = default;

// Sets the plate colour and overwrites the colour of each colony it holds now.
void TPlate::SetColor(TColor Value)
{
    fColor = Value;
    for (const auto& s : fItems)
        s->Color = Value;
}

void TPlate::SetPath(const QString& Value)
{
    // On a plate without colonies only the path is stored and no file is touched; LoadFromStream
    // relies on this.
    fPath = TrimWithBackslash(Value);
    if (fItems.empty())
        return;
    // The folder of the first colony stands for all of them. When it matches the new path,
    // ignoring case and the kind of separator, neither names nor images are touched.
    if (QString::compare(WithSlashes(FolderPart(fItems.front()->sName)), fPath, Qt::CaseInsensitive) == 0)
        return;
    for (const auto& s : fItems) {
        s->sName = fPath + FilePart(s->sName);
        // Keep the image unless the new folder has one: colonies of an
        // imported plate have no file there and would lose theirs.
        if (!QFileInfo(s->sName).isFile())
            continue;
        auto image = std::make_unique<TSampleBitmap>();
        // An unreadable or empty file leaves the old image in place under the new name; the size
        // test keeps SetImage from throwing halfway through the list.
        if (image->LoadFromFile(s->sName) && image->Width() > 0 && image->Height() > 0)
            s->SetImage(std::move(image));
    }
}

// Names, dates, DPM, parameters and Backup are not reset here. A later load overwrites just those
// fields that its stream version carries.
void TPlate::Clear()
{
    ClearSampleList();
    Image = QImage();
    AgarCompensation = 0;
    HashBefore.clear();
    Saved = true;
}

// The base class has to be named: a plain Clear() would call TPlate::Clear, which calls this
// method again without end.
void TPlate::ClearSampleList() { TDBList<TSample>::Clear(); }

// Adds a checked colony named after the file. A file that does not exist still gives a colony,
// without an image; one that cannot be decoded throws, and a PNG refused by Checkpng gives -1. In
// the last two cases nothing is added.
int TPlate::Add(const QString& fname, bool Checkpng)
{
    auto s = std::make_unique<TSample>();
    s->sName = FileNameNoExt(fname);
    s->Checked = true;
    const QFileInfo info(fname);
    if (info.isFile()) {
        const QImage img = DecodeImageFile(fname);
        if (img.isNull())
            throw Exception("Cannot load image file " + fname.toStdString());
        // Applies to files with the suffix png, in any case; other formats are taken without the
        // text key.
        if (Checkpng && info.suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0 &&
            !img.textKeys().contains(QStringLiteral("bDCM")))
            return -1;
        auto image = std::make_unique<TSampleBitmap>(img);
        s->SetImage(std::move(image));
        int x = 0, y = 0;
        // Has to follow SetImage, which resizes the image and resets the centre. With false as the
        // last argument the image itself is not replaced by its gradient.
        EdgeMassCenter(*s->Image(), x, y, false);
        s->CenterX = x;
        s->CenterY = y;
    }
    return Add(std::move(s));
}

void TPlate::Replace(int n, std::unique_ptr<TSample> Sample)
{
    Delete(n);
    // Count() has already dropped by one here. Replacing the last of three colonies (n = 2) leaves
    // a count of 2, so the new one is appended and lands at index 2 again.
    if (n >= 0 && n < Count())
        Insert(n, std::move(Sample));
    else
        Add(std::move(Sample));
}

void TPlate::DeleteAllExceptClass(int32_t ClassNumber)
{
    // Runs from the end because Delete moves the later colonies one place down, which would make
    // an upward loop skip one.
    for (int i = Count() - 1; i >= 0; --i)
        if (fItems[size_t(i)]->ClassN != ClassNumber)
            Delete(i);
}

// Null for an index out of range, so callers can probe without testing Count first. The plate
// keeps ownership.
TSample* TPlate::GetSample(int i) const
{
    return i >= 0 && i < Count() ? fItems[size_t(i)].get() : nullptr;
}

// Puts Value in place i and passes ownership of the former colony to the caller.
std::unique_ptr<TSample> TPlate::SetSample(int i, std::unique_ptr<TSample> Value)
{
    return std::exchange(fItems[CheckedIndex(i)], std::move(Value));
}

// The first colony in list order that satisfies pred, or null. The pointer is borrowed and valid
// until that colony is removed from the plate.
template <typename Pred>
TSample* TPlate::FindIf(Pred pred) const
{
    for (const auto& s : fItems)
        if (pred(*s))
            return s.get();
    return nullptr;
}

// Looks for the colony's number, which can differ from its position in the list, for instance
// after RenumberChecked.
TSample* TPlate::ByIndex(int32_t ind) const
{
    return FindIf([ind](const TSample& s) { return s.xydr.ind == ind; });
}

// HDR selects which of the two ids is compared. Both come from the same counter, so the plain id
// of one colony does not equal the HDR id of another.
TSample* TPlate::FindSampleByID(int64_t ID, bool HDR) const
{
    return FindIf([ID, HDR](const TSample& s) { return (HDR ? s.IDhdr : s.ID) == ID; });
}

TSample* TPlate::FindSampleByDBID(int32_t ID) const
{
    return FindIf([ID](const TSample& s) { return s.DBId == ID; });
}

// The bound starts at Eps and shrinks with each hit, so the last hit is the nearest. Both
// comparisons are strict: with Eps 5 and distances 4, 3 and 3 the result is index 1, and a colony
// exactly Eps away is not found. -1 when none is near enough.
int TPlate::FindClosest(double x, double y, double Eps) const
{
    int result = -1;
    double bound = Eps;
    for (int i = 0; i < Count(); ++i) {
        const TSample& s = *fItems[size_t(i)];
        const double d = std::hypot(s.xydr.X - x, s.xydr.Y - y);
        if (d < bound) {
            bound = d;
            result = i;
        }
    }
    return result;
}

// The first colony whose circle of diameter D contains the point, which need not be the nearest
// when circles overlap. A point on the rim is outside, so a colony with D 0 cannot be hit.
TSample* TPlate::FindSample(double x, double y) const
{
    return FindIf([x, y](const TSample& s) { return std::hypot(s.xydr.X - x, s.xydr.Y - y) < s.xydr.D / 2; });
}

void TPlate::SetClass(int32_t n)
{
    for (const auto& s : fItems)
        s->ClassN = n;
}

int TPlate::ClassCount(int32_t n) const
{
    return static_cast<int>(std::count_if(fItems.begin(), fItems.end(), [n](const auto& s) { return s->ClassN == n; }));
}

// One colony with a class of 0 or more is enough; negative classes mean unclassified.
bool TPlate::Classified() const
{
    return std::any_of(fItems.begin(), fItems.end(), [](const auto& s) { return s->ClassN >= 0; });
}

int TPlate::GetSelCount() const
{
    return static_cast<int>(std::count_if(fItems.begin(), fItems.end(), [](const auto& s) { return s->Checked; }));
}

TSample* TPlate::GetSelSample(int i) const
{
    if (i < 0)
        return nullptr;
    // i is counted down only at checked colonies, because && skips its right side for the others.
    // With the second and third colony checked, i = 1 returns the third.
    for (const auto& s : fItems)
        if (s->Checked && i-- == 0)
            return s.get();
    return nullptr;
}

int TPlate::GetSelCountofClass(int32_t ClassNum) const
{
    return static_cast<int>(std::count_if(fItems.begin(), fItems.end(), [ClassNum](const auto& s) {
        return s->Checked && s->ClassN == ClassNum;
    }));
}

// Like GetSelSample, but i counts only the checked colonies of class ClassNum.
TSample* TPlate::GetSelSampleofClass(int i, int32_t ClassNum) const
{
    if (i < 0)
        return nullptr;
    for (const auto& s : fItems)
        if (s->Checked && s->ClassN == ClassNum && i-- == 0)
            return s.get();
    return nullptr;
}

// Gives the checked colonies the numbers 0, 1, 2 and so on in list order and returns how many
// there are. Unchecked ones keep their old number, so a number can occur twice until they are
// removed.
int TPlate::RenumberChecked()
{
    int n = 0;
    for (const auto& s : fItems)
        if (s->Checked)
            s->xydr.ind = n++;
    return n;
}

// Turns a position among the checked colonies into one in the whole list. With positions 1 and 3
// checked, k = 1 gives 3. Count(), one past the last index, means there is none.
int TPlate::SelIndexToIndex(int k) const
{
    if (k < 0)
        return Count();
    for (int i = 0; i < Count(); ++i)
        if (fItems[size_t(i)]->Checked && k-- == 0)
            return i;
    return Count();
}

// Settles the choice between each colony and its HDR twin, removes what was not chosen and
// renumbers the rest. With a twin, the two check marks decide: both set keeps both, one set keeps
// that one, none deletes the colony. Without a twin, Checked alone decides.
void TPlate::Purge()
{
    // Runs backwards so that Delete does not shift colonies still to be visited. s refers into the
    // list and must not be used after Delete(i).
    for (int i = Count() - 1; i >= 0; --i) {
        TSample& s = *fItems[size_t(i)];
        if (s.HDRLog) {
            if (s.Checked && !s.CheckedHDR) {
                s.HDRLog.reset();
            } else if (!s.Checked && s.CheckedHDR) {
                // The HDR twin was chosen: it becomes the colony.
                s.SetImage(std::move(s.HDRLog));
                s.Checked = true;
                s.CheckedHDR = false;
                s.Fingerprint = std::move(s.Fingerprinthdr);
                // A moved-from container is only guaranteed to be valid, not empty, so it is
                // emptied explicitly.
                s.Fingerprinthdr.clear();
                s.mygoodness = s.mygoodnesshdr;
            } else if (!s.Checked && !s.CheckedHDR) {
                Delete(i);
            }
        } else if (!s.Checked) {
            Delete(i);
        }
    }
    // Closes the gaps left by the deletions: the number becomes the list index, and the name is
    // replaced by the default one for it.
    for (int i = 0; i < Count(); ++i) {
        fItems[size_t(i)]->xydr.ind = i;
        fItems[size_t(i)]->SetDefaultName();
    }
}

// Exchanges each colony with its HDR twin: image, goodness, check mark and fingerprint change
// places together. ID and IDhdr stay where they are.
void TPlate::SwapHDR()
{
    for (const auto& s : fItems) {
        // SetImage takes the twin and returns the image it replaces. A colony without a twin
        // passes null here, so it ends up without an image and its former image becomes the twin;
        // a second call brings it back.
        std::unique_ptr<TSampleBitmap> old = s->SetImage(std::move(s->HDRLog));
        s->HDRLog = std::move(old);
        std::swap(s->mygoodness, s->mygoodnesshdr);
        std::swap(s->Checked, s->CheckedHDR);
        std::swap(s->Fingerprint, s->Fingerprinthdr);
    }
}

bool TPlate::HasHDR() const
{
    return std::any_of(fItems.begin(), fItems.end(), [](const auto& s) { return s->HDRLog != nullptr; });
}

// Moves the colonies themselves, not copies, so the plate is empty afterwards. While a backup
// exists a further call does nothing, so the first saved state is not overwritten.
void TPlate::MoveToBackup()
{
    if (Backup)
        return;
    Backup = std::make_unique<TDBList<TSample>>();
    Backup->DBId = DBId;
    for (auto& s : ExtractAll())
        Backup->Add(std::move(s));
}

void TPlate::MoveBack()
{
    if (!Backup)
        return;
    // Colonies added since MoveToBackup are discarded here; otherwise the restored ones would be
    // appended to them.
    ClearSampleList();
    for (auto& s : Backup->ExtractAll())
        Add(std::move(s));
    Backup.reset();
}

// Copies the fields listed here and nothing else, so a new member of TPlate has to be added by
// hand. The clone has no colonies and no backup, and its DBId and path keep their defaults.
std::unique_ptr<TPlate> TPlate::ClonNoSamples() const
{
    auto p = std::make_unique<TPlate>();
    p->Selected = Selected;
    p->PlateName = PlateName;
    p->DeviceID = DeviceID;
    p->CameraSerial = CameraSerial;
    p->UserName = UserName;
    p->UpdateTime = UpdateTime;
    p->DateTime = DateTime;
    p->PlatingDateTime = PlatingDateTime;
    p->IncubationTime = IncubationTime;
    p->Media = Media;
    p->Source = Source;
    p->Host = Host;
    p->dbname = dbname;
    p->Lab = Lab;
    p->CatalogNumber = CatalogNumber;
    p->Experiment = Experiment;
    p->DPM = DPM;
    p->AgarCompensation = AgarCompensation;
    p->HashBefore = HashBefore;
    p->Colonyid = Colonyid;
    p->PlateImageRect = PlateImageRect;
    p->PlateImageScale = PlateImageScale;
    p->Exposure = Exposure;
    p->Parameters = Parameters;
    p->Saved = Saved;
    p->CheckedOnlyHash = CheckedOnlyHash;
    p->Thumb = Thumb;
    // A deep copy: the clone's photograph is its own.
    p->Image = Image.copy();
    return p;
}

// Takes over the descriptive fields. Colonies, photograph, parameters, DateTime, DBId and path
// stay those of this plate.
void TPlate::AssignPlateInfo(const TPlate& src)
{
    Lab = src.Lab;
    CatalogNumber = src.CatalogNumber;
    Experiment = src.Experiment;
    Barcode = src.Barcode;
    PlateName = src.PlateName;
    DeviceID = src.DeviceID;
    RobotID = src.RobotID;
    UserName = src.UserName;
    PlatingDateTime = src.PlatingDateTime;
    IncubationTime = src.IncubationTime;
    Temperature = src.Temperature;
    Media = src.Media;
    Source = src.Source;
    Colonyid = src.Colonyid;
}

bool TPlate::IsImageColor() const { return IsColorBitmap(Image); }

// Smallest side among the images of the checked colonies. INT_MAX means that no checked colony has
// an image, so callers must test for it before using the result as a size.
int TPlate::GetMinSelSampleDimention() const
{
    int result = INT_MAX;
    for (const auto& s : fItems)
        if (s->Checked && s->Image())
            result = std::min(result, std::min(s->Image()->Width(), s->Image()->Height()));
    return result;
}

// The list borrows the colonies and leaves the order of the plate unchanged; it must not be used
// after one of them is deleted. The order asked for is remembered in LastSortOrder and
// LastSortDesc.
TSortSampleList TPlate::CreateSortedList(TSortOrder SortOrder, bool Desc)
{
    TSortSampleList list;
    list.reserve(fItems.size());
    for (const auto& s : fItems)
        list.push_back(s.get());
    list.Sort(SortOrder, Desc);
    LastSortOrder = SortOrder;
    LastSortDesc = Desc;
    return list;
}

void TPlate::AddTreeItems(QStandardItem& parent) const
{
    QList<QStandardItem*> rows;
    rows.reserve(static_cast<qsizetype>(fItems.size()));
    for (const auto& s : fItems) {
        // The items are not deleted here: appendRows below hands them to the parent item, which
        // owns them from then on.
        auto* item = new QStandardItem(s->sName);
        // Stored as void*, so a reader must cast it back to TSample*. The item does not own the
        // colony, so the tree has to be rebuilt when colonies are removed.
        item->setData(QVariant::fromValue(static_cast<void*>(s.get())), Qt::UserRole);
        rows.append(item);
    }
    // One insertion: a view shows the rows once, not once per colony.
    parent.appendRows(rows);
}

void TPlate::FillTree(QStandardItemModel& tns) const { AddTreeItems(*tns.invisibleRootItem()); }

void TPlate::FillTree(QStandardItem& tn) const { AddTreeItems(tn); }

std::vector<TPointF> TPlate::SamplesPoints() const
{
    std::vector<TPointF> points;
    points.reserve(fItems.size());
    for (const auto& s : fItems)
        points.push_back(s->xydr.AsPointF());
    return points;
}

QString TPlate::PlateNameWithIncubation() const
{
    // Trimming removes the joining blank again when the name or the incubation text is empty.
    return (PlateName + QLatin1Char(' ') + IncubationText(static_cast<int>(IncubationTime))).trimmed();
}

QString TPlate::Time_PlateName_Incubation() const
{
    const QString stamp = DateTimeToStampDigits(DateTime);
    // The first eight digits of the stamp and the six after them are joined by an underscore;
    // further digits are left out.
    return stamp.left(8) + QLatin1Char('_') + stamp.mid(8, 6) + QLatin1Char('_') + PlateName + QLatin1Char('_') +
           IncubationText(static_cast<int>(IncubationTime));
}

// The id is padded to six digits: id 42 and name "A" give "000042_A", so names sort by id as text.
QString TPlate::ID_PlateName() const { return PadZero(QString::number(DBId), 6) + QLatin1Char('_') + PlateName; }

QString TPlate::DBName_ID_PlateName() const
{
    return dbname.isEmpty() ? ID_PlateName() : dbname + QLatin1Char('_') + ID_PlateName();
}

// ---------------------------------------------------------------------------
// Identity hash, plate stream and colony stream

namespace {

// The records below are copied to and from memory without swapping bytes, so a big-endian build
// has to stop here instead of writing streams with reversed numbers.
static_assert(std::endian::native == std::endian::little, "stored blocks are little-endian memory images");

const char* const kInvalidBitmap = "Bitmap image is not valid";
const char* const kInvalidPng = "PNG image is not valid";
const char* const kInvalidComponent = "Invalid stream format";

// A record stored as the memory image of the old program's packed layout;
// padding bytes are zero.
template <size_t N>
struct TRawBlock {
    std::array<char, N> b{};

    // Callers name T explicitly because it fixes the stored width. at is a byte offset and is not
    // checked: at + sizeof(T) must not exceed N. memcpy, here and in Get, works at offsets that
    // are not aligned for T.
    template <typename T>
    void Put(size_t at, T v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(b.data() + at, &v, sizeof v);
    }
    void PutBool(size_t at, bool v) { Put<uint8_t>(at, v ? 1 : 0); }
    template <typename T>
    T Get(size_t at) const
    {
        T v;
        std::memcpy(&v, b.data() + at, sizeof v);
        return v;
    }
    bool GetBool(size_t at) const { return Get<uint8_t>(at) != 0; }
    void Write(QIODevice& st) const { WriteStreamBytes(st, b.data(), N); }
    void Read(QIODevice& st) { ReadStreamBytes(st, b.data(), N); }
};

// The last field starts at 200 and ends at 204; four zero bytes fill the block up to a multiple of
// 8. TSample::LoadFromStream also uses this size to check the history count.
constexpr size_t kImageInfoSize = 208;

// The offsets are part of the file format and must stay equal to those in ReadParameters. Bytes 4
// to 7, 33 to 35 and 44 to 47 are gaps and are written as zero.
void WriteParameters(QIODevice& st, const TPlateParametersRecord& p)
{
    TRawBlock<48> r;
    r.Put<int32_t>(0, p.Threshold);
    r.Put<double>(8, p.MinDiameter);
    r.Put<double>(16, p.MaxDiameter);
    r.Put<double>(24, p.Roundness);
    r.PutBool(32, p.RankAveraging);
    r.Put<int32_t>(36, p.HalfFilterWidth);
    r.Put<int32_t>(40, p.Rank);
    r.Write(st);
}

TPlateParametersRecord ReadParameters(QIODevice& st)
{
    TRawBlock<48> r;
    r.Read(st);
    TPlateParametersRecord p;
    p.Threshold = r.Get<int32_t>(0);
    p.MinDiameter = r.Get<double>(8);
    p.MaxDiameter = r.Get<double>(16);
    p.Roundness = r.Get<double>(24);
    p.RankAveraging = r.GetBool(32);
    p.HalfFilterWidth = r.Get<int32_t>(36);
    p.Rank = r.Get<int32_t>(40);
    return p;
}

// Has to match ReadImageInfo offset for offset. The gaps lie at 5 to 7, 193 to 195 and 204 to 207,
// where a bool or the last integer is followed by padding.
void WriteImageInfo(QIODevice& st, const TImageInfo& i)
{
    TRawBlock<kImageInfoSize> r;
    r.Put<int32_t>(0, i.CameraID);
    r.PutBool(4, i.NewImage);
    r.Put<double>(8, i.Exposure);
    r.Put<int32_t>(16, i.Binning);
    r.Put<int32_t>(20, i.Width);
    r.Put<int32_t>(24, i.Height);
    r.Put<int32_t>(28, i.PixelCount);
    r.Put<int32_t>(32, i.InLimitsCount);
    r.Put<int32_t>(36, i.Radius);
    r.Put<int32_t>(40, i.PlateWidth);
    r.Put<int32_t>(44, i.PlateHeight);
    r.Put<int32_t>(48, i.CenteringThresholdLow);
    r.Put<int32_t>(52, i.CenteringThresholdHigh);
    r.Put<double>(56, i.CenteringRadius);
    r.Put<double>(64, i.StageX);
    r.Put<double>(72, i.StageY);
    r.Put<double>(80, i.CenterX);
    r.Put<double>(88, i.CenterY);
    r.Put<double>(96, i.BlackCenterX);
    r.Put<double>(104, i.BlackCenterY);
    r.Put<double>(112, i.asymmetry);
    r.Put<double>(120, i.sigma);
    r.Put<double>(128, i.mu2);
    r.Put<double>(136, i.mu3);
    r.Put<float>(144, i.Symmetry.X);
    r.Put<float>(148, i.Symmetry.Y);
    r.Put<double>(152, i.Intensity);
    r.Put<double>(160, i.Intensity2);
    r.Put<double>(168, i.NoLaserIntensity);
    r.Put<double>(176, i.midrad);
    r.Put<double>(184, i.Entropy);
    r.PutBool(192, i.Color);
    r.Put<int32_t>(196, i.OverflowCount);
    r.Put<int32_t>(200, i.BitResolution);
    r.Write(st);
}

TImageInfo ReadImageInfo(QIODevice& st)
{
    TRawBlock<kImageInfoSize> r;
    r.Read(st);
    TImageInfo i;
    i.CameraID = r.Get<int32_t>(0);
    i.NewImage = r.GetBool(4);
    i.Exposure = r.Get<double>(8);
    i.Binning = r.Get<int32_t>(16);
    i.Width = r.Get<int32_t>(20);
    i.Height = r.Get<int32_t>(24);
    i.PixelCount = r.Get<int32_t>(28);
    i.InLimitsCount = r.Get<int32_t>(32);
    i.Radius = r.Get<int32_t>(36);
    i.PlateWidth = r.Get<int32_t>(40);
    i.PlateHeight = r.Get<int32_t>(44);
    i.CenteringThresholdLow = r.Get<int32_t>(48);
    i.CenteringThresholdHigh = r.Get<int32_t>(52);
    i.CenteringRadius = r.Get<double>(56);
    i.StageX = r.Get<double>(64);
    i.StageY = r.Get<double>(72);
    i.CenterX = r.Get<double>(80);
    i.CenterY = r.Get<double>(88);
    i.BlackCenterX = r.Get<double>(96);
    i.BlackCenterY = r.Get<double>(104);
    i.asymmetry = r.Get<double>(112);
    i.sigma = r.Get<double>(120);
    i.mu2 = r.Get<double>(128);
    i.mu3 = r.Get<double>(136);
    i.Symmetry.X = r.Get<float>(144);
    i.Symmetry.Y = r.Get<float>(148);
    i.Intensity = r.Get<double>(152);
    i.Intensity2 = r.Get<double>(160);
    i.NoLaserIntensity = r.Get<double>(168);
    i.midrad = r.Get<double>(176);
    i.Entropy = r.Get<double>(184);
    i.Color = r.GetBool(192);
    i.OverflowCount = r.Get<int32_t>(196);
    i.BitResolution = r.Get<int32_t>(200);
    return i;
}

void SkipBytes(QIODevice& st, qint64 n)
{
    // The length is compared with the bytes left first, because a file device accepts a seek
    // beyond its end and the error would show up only at a later read.
    if (n < 0 || n > StreamBytesLeft(st) || !st.seek(st.pos() + n))
        RaiseStreamReadError();
}

// A count of records of at least MinSize bytes each; refused when the bytes
// left cannot hold them.
int32_t ReadCount(QIODevice& st, qint64 MinSize)
{
    const int32_t n = ReadInt32(st);
    // Multiplied in 64 bits so that a huge count cannot wrap around to a small size. With MinSize
    // 208 and 1000 bytes left, 4 records (832) pass and 5 (1040) are refused before memory is
    // reserved for them.
    if (n < 0 || qint64(n) * MinSize > StreamBytesLeft(st))
        RaiseStreamReadError();
    return n;
}

uint32_t BigEndian32(const char* p)
{
    // Read as unsigned bytes, since a signed char of 0x80 or more would spread its sign over the
    // higher bits. The bytes 0, 0, 1, 2 give 258.
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

// The bytes of a PNG file image embedded in a stream: its chunks up to IEND.
QByteArray ReadPngBytes(QIODevice& st)
{
    static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    QByteArray bytes(8, '\0');
    ReadStreamBytes(st, bytes.data(), 8);
    if (std::memcmp(bytes.constData(), kSignature, 8) != 0)
        throw Exception(kInvalidPng);
    // The stream stores no length for the PNG, so its end is found by walking the chunks: length,
    // type, data and CRC. A chunk with 13 data bytes has a rest of 17 and takes 25 bytes in all.
    // IEND is copied complete before returning, which leaves the stream on the first byte after
    // the image.
    for (;;) {
        char head[8];
        ReadStreamBytes(st, head, 8);
        // Data and CRC must be there before anything is sized.
        const qint64 rest = qint64(BigEndian32(head)) + 4;
        if (rest > StreamBytesLeft(st))
            RaiseStreamReadError();
        const qsizetype at = bytes.size();
        bytes.append(head, 8);
        bytes.resize(at + 8 + rest);
        ReadStreamBytes(st, bytes.data() + at + 8, rest);
        if (std::memcmp(head + 4, "IEND", 4) == 0)
            return bytes;
    }
}

// The bytes of a BMP file image embedded in a stream, sized by its header.
QByteArray ReadBmpBytes(QIODevice& st)
{
    char head[14];
    ReadStreamBytes(st, head, sizeof head);
    if (head[0] != 'B' || head[1] != 'M')
        throw Exception(kInvalidBitmap);
    // The file size field at offset 2 decides how much of the stream belongs to the image.
    uint32_t size;
    std::memcpy(&size, head + 2, 4);
    // 26 bytes are the 14 byte file header and the smallest info header of 12. DecodeBmp relies on
    // this minimum, as it reads up to offset 26 without a further test.
    if (size < sizeof head + 12)
        throw Exception(kInvalidBitmap);
    // Tested before the buffer is made, since the field can claim up to 4 GB.
    if (qint64(size) - qint64(sizeof head) > StreamBytesLeft(st))
        RaiseStreamReadError();
    QByteArray bytes(qsizetype(size), '\0');
    std::memcpy(bytes.data(), head, sizeof head);
    ReadStreamBytes(st, bytes.data() + sizeof head, qint64(size) - qint64(sizeof head));
    return bytes;
}

// Copies a value from any offset, aligned or not. There is no range check: the caller must know
// that b holds at + sizeof(T) bytes.
template <typename T>
T LittleAt(const QByteArray& b, qsizetype at)
{
    T v;
    std::memcpy(&v, b.constData() + at, sizeof v);
    return v;
}

// A BMP file image; 24-bit pixels stay 24-bit. Uncompressed pixels must lie
// inside the file, so a forged size cannot make a large image.
QImage DecodeBmp(const QByteArray& bytes)
{
    const uint32_t infoSize = LittleAt<uint32_t>(bytes, 14);
    int64_t w = 0, h = 0;
    uint16_t bits = 0;
    uint32_t compression = 0;
    // The 12 byte info header stores 16-bit unsigned sizes and has no compression field, so
    // compression stays 0. The longer headers store signed 32-bit sizes at other offsets.
    if (infoSize == 12) {
        w = LittleAt<uint16_t>(bytes, 18);
        h = LittleAt<uint16_t>(bytes, 20);
        bits = LittleAt<uint16_t>(bytes, 24);
    } else if (infoSize >= 40 && bytes.size() >= 14 + 40) {
        w = LittleAt<int32_t>(bytes, 18);
        h = LittleAt<int32_t>(bytes, 22);
        bits = LittleAt<uint16_t>(bytes, 28);
        compression = LittleAt<uint32_t>(bytes, 30);
    } else {
        throw Exception(kInvalidBitmap);
    }
    // A negative height marks rows stored from the top down. In 64 bits even the smallest 32-bit
    // value can be negated.
    h = h < 0 ? -h : h;
    if (w <= 0 || h == 0)
        throw Exception(kInvalidBitmap);
    // Bytes per row, rounded up to a multiple of 4: 5 pixels of 24 bits are 120 bits, (120 + 31) /
    // 32 = 4 words, so 16 bytes.
    const int64_t stride = (w * bits + 31) / 32 * 4;
    // Compression 0 and 3 both store plain pixels, so height times stride must fit in the file;
    // run-length data may be shorter and is not held to this. Dividing avoids an overflow of the
    // product, and the stride test before it catches a bit depth of 0.
    if ((compression == 0 || compression == 3) && (stride == 0 || h > bytes.size() / stride))
        throw Exception(kInvalidBitmap);
    QImage img = DecodeImage(bytes, "BMP");
    if (img.isNull())
        throw Exception(kInvalidBitmap);
    if (bits == 24)
        img = img.convertToFormat(QImage::Format_RGB888);
    return img;
}

QImage DecodePng(const QByteArray& bytes)
{
    QImage img = DecodeImage(bytes, "PNG");
    if (img.isNull())
        throw Exception(kInvalidPng);
    return img;
}

QByteArray EncodeImage(const QImage& img, const char* format)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    // A null image and a failed encoding end in the same write error, so callers get bytes or an
    // exception.
    if (img.isNull() || !img.save(&buf, format))
        RaiseStreamWriteError();
    return buf.data();
}

// A BMP file image whose header size is the number of bytes written, since
// the reader goes by it.
void WriteBmp(QIODevice& st, const QImage& Image)
{
    QImage img = Image;
    // The palette maps index i to grey i, so the pixel bytes keep their values and the file stays
    // at 8 bits per pixel.
    if (img.format() == QImage::Format_Grayscale8) {
        QList<QRgb> grey(256);
        for (int i = 0; i < 256; ++i)
            grey[i] = qRgb(i, i, i);
        img = img.convertToFormat(QImage::Format_Indexed8, grey);
    } else if (img.format() != QImage::Format_Indexed8 && img.format() != QImage::Format_Mono &&
               img.format() != QImage::Format_MonoLSB && img.format() != QImage::Format_RGB888) {
        // Formats outside the list become 24-bit colour, which drops an alpha channel.
        img = img.convertToFormat(QImage::Format_RGB888);
    }
    QByteArray bytes = EncodeImage(img, "BMP");
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    std::memcpy(bytes.data() + 2, &size, 4);
    WriteStreamBytes(st, bytes.constData(), bytes.size());
}

// Steps over the component stream of an image list that plate streams
// before version 3 carry (the old program's binary form: "TPF0", class and
// name, typed property values, child components).
class TComponentSkipper {
public:
    explicit TComponentSkipper(QIODevice& st) : s(st) {}

    // Leaves the stream on the first byte after the component. Nothing of it is kept; it is walked
    // only because its length is not stored.
    void Skip()
    {
        char sig[4];
        ReadStreamBytes(s, sig, 4);
        if (std::memcmp(sig, "TPF0", 4) != 0)
            throw Exception(kInvalidComponent);
        Component(0);
    }

private:
    // Value and Component call themselves for nested data. This limit turns deep nesting into an
    // exception before the stack runs out.
    static constexpr int kMaxDepth = 32;

    // Looks at the next byte without taking it, since that byte may be the end of a list, an
    // optional prefix or the start of the next element.
    uint8_t Peek()
    {
        char c;
        if (s.peek(&c, 1) != 1)
            RaiseStreamReadError();
        return static_cast<uint8_t>(c);
    }
    void ShortString() { SkipBytes(s, ReadByte(s)); }
    // A 32-bit count followed by that many elements of unit bytes: count 5 with unit 2 skips 10
    // bytes.
    void Counted(qint64 unit)
    {
        const int32_t n = ReadInt32(s);
        if (n < 0)
            RaiseStreamReadError();
        SkipBytes(s, qint64(n) * unit);
    }
    // Up to and with the zero byte that ends a list.
    bool EndOfList()
    {
        // A byte other than zero belongs to the next element and is left in the stream.
        if (Peek() != 0)
            return false;
        ReadByte(s);
        return true;
    }
    void Properties(int depth)
    {
        // Pairs of name and value until a zero byte. That byte cannot be mistaken for a name, as
        // it would be the length of an empty one.
        while (!EndOfList()) {
            ShortString();
            Value(depth + 1);
        }
    }
    void Value(int depth)
    {
        if (depth > kMaxDepth)
            throw Exception(kInvalidComponent);
        // Each case has to take exactly the bytes of its value, or everything after it is misread.
        // An unknown type throws because its length cannot be told.
        switch (ReadByte(s)) {
        case 0: case 8: case 9: case 13: return;          // null, false, true, nil
        case 1: while (!EndOfList()) Value(depth + 1); return; // list
        case 2: SkipBytes(s, 1); return;                   // Int8
        case 3: SkipBytes(s, 2); return;                   // Int16
        case 4: case 15: SkipBytes(s, 4); return;          // Int32, Single
        case 5: SkipBytes(s, 10); return;                  // Extended
        case 6: case 7: ShortString(); return;             // string, identifier
        case 10: case 12: case 20: Counted(1); return;     // binary, long and UTF-8 string
        case 11:                                           // set
            // Element names, each with a length byte in front; a length of 0 ends the set.
            for (uint8_t n = ReadByte(s); n != 0; n = ReadByte(s))
                SkipBytes(s, n);
            return;
        case 14:                                           // collection
            while (!EndOfList()) {
                // An item may start with its index, an integer of type 2, 3 or 4. Then come the
                // list byte 1 and the properties of the item.
                if (const uint8_t t = Peek(); t >= 2 && t <= 4)
                    Value(depth + 1);
                if (ReadByte(s) != 1)
                    throw Exception(kInvalidComponent);
                Properties(depth + 1);
            }
            return;
        case 16: case 17: case 19: case 21: SkipBytes(s, 8); return; // currency, date, Int64, double
        case 18: Counted(2); return;                       // wide string
        default: throw Exception(kInvalidComponent);
        }
    }
    void Component(int depth)
    {
        if (depth > kMaxDepth)
            throw Exception(kInvalidComponent);
        // The high four bits set mark an optional flag byte. Otherwise the byte is the length of
        // the class name, so it is taken only after this test.
        if (const uint8_t prefix = Peek(); (prefix & 0xF0) == 0xF0) {
            ReadByte(s);
            if (prefix & 0x02) // position among the children
                Value(depth + 1);
        }
        ShortString(); // class
        ShortString(); // name
        Properties(depth);
        // The properties and the children are two lists, each closed by its own zero byte.
        while (!EndOfList())
            Component(depth + 1);
    }

    QIODevice& s;
};

// Smallest colony stream of any version: version 10 with an empty name, a
// feature list of version 6 (its version word alone), no image and no
// history; every other version needs more. A plate's colonies may be of
// any version, so its colony count is held against this size.
constexpr qint64 kMinSampleStreamSize = 4 + 1 + 1 + 4 + 4 + 4 + 8 + 40 + 4 + 4 + 4 + 1 + 4;

} // namespace

// Writes the newest layout; a change of order or type here needs a new version number and a
// matching branch in LoadFromStream. The HDR twin, probability and DBId are not stored.
void TSample::SaveToStream(QIODevice& st) const
{
    WriteInt32(st, kSampleStreamVersion);
    WriteByte(st, Checked);
    WriteByte(st, CenterChanged);
    WriteWideAsAnsi(st, sName);
    WriteInt32(st, CenterX);
    WriteInt32(st, CenterY);
    WriteDouble(st, Exposure);
    xydr.SaveToStream(st);
    WriteInt32(st, ClassN);
    WriteInt32(st, static_cast<int32_t>(Color));
    FeaturesNew.SaveToStream(st);
    WriteSingle(st, mygoodness);
    WriteSingle(st, mygoodnesshdr);
    WriteByte(st, CheckedHDR);
    WriteInt32(st, Zoom);
    WriteInt32(st, Algorithm);
    WriteSingleArray(st, Fingerprint);
    // Taken through the getters, so the values of the image are stored when there is one.
    WriteDouble(st, hdrmaxexposure());
    WriteDouble(st, hdrminexposure());
    WriteDouble(st, decades());
    // One byte tells whether a PNG follows. No length is written, because ReadPngBytes finds the
    // end by itself.
    WriteByte(st, fImage != nullptr);
    if (fImage) {
        const QByteArray png = EncodeImage(fImage->Bitmap(), "PNG");
        WriteStreamBytes(st, png.constData(), png.size());
    }
    WriteInt32(st, static_cast<int32_t>(History.size()));
    for (const TImageInfo& i : History)
        WriteImageInfo(st, i);
}

// Reads a colony of any supported version. With WithImages false the image bytes are still read,
// so that the history behind them is found, but they are not decoded.
void TSample::LoadFromStream(QIODevice& st, bool WithImages)
{
    const int32_t v = ReadInt32(st);
    if (v < 1)
        RaiseStreamReadError();
    Checked = ReadByte(st) != 0;
    CenterChanged = ReadByte(st) != 0;
    sName = ReadAnsiString(st);
    CenterX = ReadInt32(st);
    CenterY = ReadInt32(st);
    // A field that the version does not carry is skipped and its member keeps the value it had,
    // which is the default for a new colony. The same holds for the other version tests below.
    if (v > 6)
        Exposure = ReadDouble(st);
    xydr.LoadFromStream(st);
    ClassN = ReadInt32(st);
    if (v > 7)
        Color = static_cast<TColor>(ReadInt32(st));

    // Kept aside until the image is loaded, as the setters at the end write into the image too.
    THDRInfo hdr;
    if (v >= 10) {
        FeaturesNew.LoadFromStream(st);
        if (v > 10) {
            mygoodness = ReadSingle(st);
            mygoodnesshdr = ReadSingle(st);
            CheckedHDR = ReadByte(st) != 0;
            Zoom = ReadInt32(st);
            Algorithm = ReadInt32(st);
            Fingerprint = ReadSingleArray(st);
            hdr.MaxExposure = ReadDouble(st);
            hdr.MinExposure = ReadDouble(st);
            hdr.Decades = ReadDouble(st);
        }
    } else {
        // The fixed feature layout of older programs: read and dropped.
        if (v <= 3) {
            SkipBytes(st, 41);
        } else if (v == 4) {
            SkipBytes(st, 42);
        } else {
            TFeatureset old;
            old.LoadFromStream(st);
        }
        TFeatureVectors vectors;
        vectors.LoadFromStream(st);
        FeaturesNew.Clear();
        if (v <= 3)
            FeaturesNew.AddHistoEqualization();
    }

    // Released first, so a colony loaded over an older state does not keep its former image when
    // the stream has none.
    fImage.reset();
    // Version 1 has no image, version 2 always has one, and from version 3 on a byte tells. The &&
    // keeps that byte from being read for older versions.
    const bool present = v == 2 || (v >= 3 && ReadByte(st) != 0);
    if (present) {
        // Images are BMP before version 6 and PNG from then on.
        const QByteArray bytes = v < 6 ? ReadBmpBytes(st) : ReadPngBytes(st);
        if (WithImages) {
            const QImage img = v < 6 ? DecodeBmp(bytes) : DecodePng(bytes);
            const int storedX = CenterX, storedY = CenterY;
            const bool normalised = img.width() == 512 && img.height() == 512;
            SetImage(std::make_unique<TSampleBitmap>(img));
            // SetImage puts the centre in the middle; an image that needed
            // no resizing keeps the centre found on it.
            if (normalised) {
                CenterX = storedX;
                CenterY = storedY;
            }
        }
    }

    if (v > 8) {
        const int32_t n = ReadCount(st, qint64(kImageInfoSize));
        History.clear();
        History.reserve(size_t(n));
        for (int32_t i = 0; i < n; ++i)
            History.push_back(ReadImageInfo(st));
    }

    if (v > 10) {
        // Done after SetImage so that the values reach both the new image and the fields of the
        // colony.
        Sethdrmaxexposure(hdr.MaxExposure);
        Sethdrminexposure(hdr.MinExposure);
        Setdecades(hdr.Decades);
    }
}

QString TPlate::Hash() { return Hash(TFormatSettings::User()); }

// MD5 of the device id, the time stamp, the barcode and the position, diameter and roundness of
// the colonies. Names, classes and images do not count, but the list order does. The numbers are
// hashed as text formatted by fs, so hashes are comparable only under the same format settings.
QString TPlate::Hash(const TFormatSettings& fs) const
{
    QByteArray bytes;
    const int32_t device = DeviceID;
    bytes.append(reinterpret_cast<const char*>(&device), sizeof device);
    bytes.append(DateTimeToStampDigits(DateTime).toLatin1());
    if (!Barcode.isEmpty())
        bytes.append(ToAnsi(Barcode));
    for (const auto& s : fItems) {
        // With CheckedOnlyHash set, checking or unchecking a colony changes the hash.
        if (CheckedOnlyHash && !s->Checked)
            continue;
        for (double x : {s->xydr.X, s->xydr.Y, s->xydr.D, s->xydr.R})
            bytes.append(FloatToAnsiStr(x, fs));
    }
    return StreamMD5Hex(bytes);
}

void TPlate::SaveToStream(QIODevice& st, bool CheckedOnly)
{
    // Done before writing so that the stored colonies carry the numbers 0, 1, 2 without gaps. This
    // changes the plate, which is why the writing itself is in the const WriteStream.
    if (CheckedOnly)
        RenumberChecked();
    WriteStream(st, CheckedOnly);
}

void TPlate::WriteStream(QIODevice& st, bool CheckedOnly) const
{
    WriteInt32(st, kPlateStreamVersion);
    WriteWideAsAnsi(st, PlateName);
    WriteWideAsAnsi(st, Host);
    WriteWideAsAnsi(st, dbname);
    WriteInt32(st, DeviceID);
    // The unsigned serial is stored with the same 32 bits and cast back on loading: 4000000000 is
    // written as -294967296.
    WriteInt32(st, static_cast<int32_t>(CameraSerial));
    WriteWideAsAnsi(st, UserName);
    WriteDouble(st, DateTime);
    WriteDouble(st, PlatingDateTime);
    WriteInt32(st, static_cast<int32_t>(IncubationTime));
    WriteWideAsAnsi(st, Media);
    WriteWideAsAnsi(st, Source);
    WriteWideAsAnsi(st, CatalogNumber);
    WriteWideAsAnsi(st, Lab);
    WriteWideAsAnsi(st, Experiment);
    WriteDouble(st, DPM);
    WriteWideAsAnsi(st, fPath);
    WriteByte(st, !Image.isNull());
    if (!Image.isNull())
        WriteBmp(st, Image);
    WriteDouble(st, Exposure);
    WriteParameters(st, Parameters);
    // Must count exactly the colonies the loop below writes, since the reader takes this many and
    // has no other end mark.
    WriteInt32(st, CheckedOnly ? GetSelCount() : Count());
    for (const auto& s : fItems)
        if (!CheckedOnly || s->Checked)
            s->SaveToStream(st);
}

// Reads any supported plate version into this object. The old content is cleared at the start, so
// a failure halfway leaves the plate with what was read up to then.
void TPlate::LoadFromStream(QIODevice& st)
{
    Clear();
    const int32_t v = ReadInt32(st);
    if (v < 1)
        RaiseStreamReadError();
    if (v > 5)
        PlateName = ReadAnsiString(st);
    if (v > 10) {
        Host = ReadAnsiString(st);
        dbname = ReadAnsiString(st);
    }
    DeviceID = ReadInt32(st);
    if (v >= 13)
        CameraSerial = static_cast<uint32_t>(ReadInt32(st));
    UserName = ReadAnsiString(st);
    DateTime = ReadDouble(st);
    if (v > 7) {
        PlatingDateTime = ReadDouble(st);
        IncubationTime = static_cast<uint32_t>(ReadInt32(st));
        Media = ReadAnsiString(st);
        Source = ReadAnsiString(st);
    }
    if (v >= 10) {
        CatalogNumber = ReadAnsiString(st);
        Lab = ReadAnsiString(st);
        Experiment = ReadAnsiString(st);
    }
    if (v > 7)
        DPM = ReadDouble(st);
    // Called while the plate has no colonies, so the path is stored without renaming or reloading
    // anything.
    SetPath(ReadAnsiString(st));
    if (ReadByte(st) != 0)
        Image = DecodeBmp(ReadBmpBytes(st));
    if (v < 8) {
        // Two values that streams before version 8 carry; they are read only to reach what
        // follows.
        ReadDouble(st);
        ReadDouble(st);
    }
    if (v >= 9) {
        if (v > 11)
            Exposure = ReadDouble(st);
        Parameters = ReadParameters(st);
    } else {
        if (v > 3)
            Parameters.Threshold = ReadInt32(st);
        if (v > 4) {
            Parameters.MinDiameter = ReadDouble(st);
            Parameters.MaxDiameter = ReadDouble(st);
            Parameters.Roundness = ReadDouble(st);
        }
        Parameters.HalfFilterWidth = v > 6 ? ReadInt32(st) : 0;
    }
    if (v <= 2)
        TComponentSkipper(st).Skip();

    const int32_t n = ReadCount(st, kMinSampleStreamSize);
    for (int32_t i = 0; i < n; ++i) {
        auto s = std::make_unique<TSample>();
        s->LoadFromStream(st, true);
        // Needs Parameters and DPM, both read from the header above, so it cannot be done inside
        // the colony's own loading.
        s->xydr.D = DiameterFromStored(s->xydr.D);
        Add(std::move(s));
    }
    // Streams up to version 5 carry no plate name; the last part of the path serves instead.
    if (PlateName.isEmpty())
        PlateName = SplitPath(fPath).constLast();
}

// A diameter above the plate's own maximum is taken as one scaled by DPM squared. With MaxDiameter
// 10 and DPM 8, a stored 192 becomes 192 / 64 = 3, while 4 stays 4. Without a maximum or a DPM
// nothing is changed, which also rules out a division by zero.
double TPlate::DiameterFromStored(double D) const
{
    if (Parameters.MaxDiameter > 0 && DPM > 0 && D > Parameters.MaxDiameter)
        return D / (DPM * DPM);
    return D;
}

void TPlate::WriteFile(const QString& Path, bool CheckedOnly) const
{
    // QSaveFile writes to a temporary file and puts it in place of the target at commit, so an
    // exception during writing leaves an existing file as it was.
    QSaveFile f(Path);
    if (!f.open(QIODevice::WriteOnly))
        throw Exception("Cannot create file \"" + Path.toStdString() + "\". " + f.errorString().toStdString());
    WriteStream(f, CheckedOnly);
    // Write errors that were not noticed earlier, such as a full disk, are reported here.
    if (!f.commit())
        throw Exception("Cannot create file \"" + Path.toStdString() + "\". " + f.errorString().toStdString());
}

void TPlate::SaveToFile(const QString& Path, bool CheckedOnly)
{
    if (CheckedOnly)
        RenumberChecked();
    WriteFile(Path, CheckedOnly);
}

void TPlate::LoadFromFile(const QString& Path)
{
    QFile f(Path);
    // Opened before LoadFromStream clears the plate, so a file that cannot be opened leaves the
    // plate unchanged.
    if (!f.open(QIODevice::ReadOnly))
        throw Exception("Cannot open file \"" + Path.toStdString() + "\". " + f.errorString().toStdString());
    LoadFromStream(f);
}

void TPlate::SaveDB() const
{
    // Does nothing when the plate has no path or its folder does not exist. The file name is
    // appended directly, so fPath must end with a separator.
    if (!fPath.isEmpty() && QFileInfo(fPath).isDir())
        WriteFile(fPath + QStringLiteral("Plate.db"), false);
}

// The copy holds what the stream holds: its colonies are new objects with new ids, and the
// barcode, DBId and HDR twins are not carried over.
std::unique_ptr<TPlate> TPlate::Clon() const
{
    QBuffer buf;
    buf.open(QIODevice::ReadWrite);
    WriteStream(buf, false);
    // Writing left the position at the end of the buffer, and reading continues from the current
    // position.
    buf.seek(0);
    auto p = std::make_unique<TPlate>();
    p->LoadFromStream(buf);
    return p;
}
