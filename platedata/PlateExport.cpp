/*
 * Turns a plate into a folder of files and builds a plate from such a folder. Export writes images
 * for each colony, then in a folder of its own the coordinate tables, the metadata and the plate
 * photograph; import takes a stored plate file when there is one and otherwise reassembles the
 * plate from the images and tables. Both directions hang on the colony index: an image carries
 * index + 1 in its name and the tables carry the index itself, so numbering has to be settled
 * before anything is written and images have to be loaded before tables are read. The date-time
 * text and the text file writer are shared helpers.
 */
#include "platedata/PlateExport.h"

#include "platedata/FeatureBase.h"
#include "runtime/IniFile.h"
#include "runtime/Rounding.h"
#include "runtime/Syslogger.h"
#include "runtime/Utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>

namespace {

// Spelled out because WriteTextFile opens its file without the Text flag, so line ends reach the
// disk exactly as they are in the string.
const QString kCrLf = QStringLiteral("\r\n");

// The hourglass while files are written or read; restored however we leave.

void ReportProgress(double percent)
{
    if (Syslog)
        Syslog->Progress(RoundToInt(percent));
}

void SavePng(TPngImage png, uint32_t CameraSerial, const QString& fileName)
{
    // The bitmap is taken by value, so the serial number is added to this function's own object
    // and not to the caller's.
    png.AddText("bDCM", QByteArray::number(CameraSerial));
    if (!png.SaveToFile(fileName))
        throw Exception("Cannot write file \"" + fileName.toStdString() + "\"");
}

QString Fixed2(double x, QChar decimalSeparator)
{
    // Only the decimal separator differs between the two coordinate tables, so it is the only
    // setting passed in; two decimals are used in both.
    TFormatSettings fs;
    fs.DecimalSeparator = decimalSeparator;
    return FixedText(x, 2, fs);
}

// The five padded fields of a colony in the coordinate tables.
QStringList CoordinateFields(const TSampleCoords& c, QChar decimalSeparator)
{
    // ScvText joins these fields with nothing between them, so the padding is what separates its
    // columns. ReadScv splits on that white space and expects this order: index, X, Y, D, R.
    return {PadSpace(QString::number(c.ind), 6), PadSpace(Fixed2(c.X, decimalSeparator), 14),
            PadSpace(Fixed2(c.Y, decimalSeparator), 13), PadSpace(Fixed2(c.D, decimalSeparator), 13),
            PadSpace(Fixed2(c.R, decimalSeparator), 12)};
}

bool Exported(const TSample& s, bool CheckedOnly) { return !CheckedOnly || s.Checked; }

bool AskYes(TUiDelegate& ui, const QString& text) { return ui.Confirm(QStringLiteral("Warning"), text, false, true); }

// Without the user's consent nothing of an earlier export is touched, and
// then only the file kinds an export writes.
bool FreeDestination(const QString& path, TUiDelegate& ui)
{
    // A plain file at the path has to go before a directory of that name can be made. A path where
    // nothing exists passes without a question.
    const QFileInfo fi(path);
    if (fi.exists() && !fi.isDir()) {
        if (!AskYes(ui, QStringLiteral("File exists: ") + path + QStringLiteral(" Would you like to delete the file?")))
            return false;
        QFile::remove(path);
        return true;
    }
    if (!fi.isDir())
        return true;
    // Only files with these endings count as an earlier export: a directory holding none of them
    // is used without asking, and its other files stay when the user agrees to the deletion.
    QStringList old;
    for (const char* mask : {"*.bmp", "*.png", "*.csv", "*.txt"})
        AddFiles(path, QLatin1String(mask), old);
    if (old.isEmpty())
        return true;
    if (!AskYes(ui, QStringLiteral("Directory exists: ") + path +
                QStringLiteral(" Would you like to delete the directory with all scatter files?")))
        return false;
    for (const QString& name : old)
        QFile::remove(QDir(path).filePath(name));
    return true;
}

// The writes are chained with &&, so the first one that fails skips the rest and ends in the
// exception. Exposure follows the number format in fs, the user's own when called from
// ExportToDir.
void WriteMetadata(const TPlate& Plate, const QString& fileName, const TFormatSettings& fs)
{
    TIniFile ini(fileName);
    const QString s = QStringLiteral("Plate");
    bool ok = ini.WriteString(s, QStringLiteral("Lab"), Plate.Lab) &&
              ini.WriteString(s, QStringLiteral("CatalogNumber"), Plate.CatalogNumber) &&
              ini.WriteString(s, QStringLiteral("Experiment"), Plate.Experiment) &&
              ini.WriteInteger(s, QStringLiteral("DeviceID"), Plate.DeviceID) &&
              ini.WriteString(s, QStringLiteral("CameraSerial"), QString::number(Plate.CameraSerial)) &&
              ini.WriteString(s, QStringLiteral("UserName"), Plate.UserName) &&
              ini.WriteString(s, QStringLiteral("DateTime"), DateTimeText(Plate.DateTime)) &&
              ini.WriteString(s, QStringLiteral("IncubationTime"),
                              IncubationText(static_cast<int>(Plate.IncubationTime))) &&
              ini.WriteString(s, QStringLiteral("Media"), Plate.Media) &&
              ini.WriteString(s, QStringLiteral("Source"), Plate.Source) &&
              ini.WriteString(s, QStringLiteral("Exposure"), GeneralFloatText(Plate.Exposure, fs));
    if (!ok)
        throw Exception("Cannot write file \"" + fileName.toStdString() + "\"");
}

// Writes what one colony has: base.png from its image, base.dat with the float values when binary
// is set, base_HDR.png from its HDR picture, and base.csv with its history. A colony without one
// of these simply gets no such file; a failed image write raises Exception and so ends the whole
// export.
void ExportSample(TSample& s, const QString& base, const TPlate& Plate, bool ApplyFilters, bool Colorify, int Halfs,
                  bool binary, bool OneDir, bool CutCorners)
{
    if (s.Image()) {
        if (CutCorners)
            s.Image()->CutCorners();
        // Filtering and halving work on a separate bitmap, so a reduced export does not shrink the
        // colony's image in the plate. Without a filter registry the image is exported unfiltered
        // even when filters are asked for.
        std::unique_ptr<TSampleBitmap> copy =
            ApplyFilters && FilterRegistry ? FilterRegistry->ApplyFilters(*s.Image()) : s.Image()->CreateCopy();
        if (Halfs > 0)
            copy->HalfSize(Halfs);
        // The float file is taken after filtering and halving, so it matches the PNG in size, but
        // before any pseudo colour is applied.
        if (binary && !copy->ExportAsFloat32(base + QStringLiteral(".dat")))
            throw Exception("Cannot write file \"" + (base + QStringLiteral(".dat")).toStdString() + "\"");
        SavePng(Colorify ? copy->AsPseudoColorPng() : copy->AsPng(), Plate.CameraSerial, base + QStringLiteral(".png"));
    }
    if (s.HDRLog) {
        if (CutCorners)
            s.HDRLog->CutCorners();
        SavePng(Colorify ? s.HDRLog->AsPseudoColorPng() : s.HDRLog->AsPng(), Plate.CameraSerial,
                base + QStringLiteral("_HDR.png"));
    }
    if (!OneDir && !s.History.empty())
        WriteTextFile(base + QStringLiteral(".csv"), HistoryCsvText(s.History));
}

QImage EmptyPlateImage()
{
    QImage im(512, 512, QImage::Format_RGB888);
    im.fill(Qt::black);
    QPainter p(&im);
    p.setPen(QPen(Qt::white, 3));
    p.drawEllipse(QRect(0, 0, 511, 511));
    return im;
}

// The digits directly before the extension count, not the first ones in the name: "P12_N003.png"
// gives 3, because the 12 is not followed by ".png". A name without such digits gives 0.
int FileNumber(const QString& name)
{
    static const QRegularExpression re(QStringLiteral(".*?(\\d+)\\.(BMP|PNG)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(name);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Fills in the coordinates of colonies already in Plate, matched by index; it adds none. A file
// that cannot be opened is passed over, and the colonies keep the coordinates they had.
void ReadScv(TPlate& Plate, const QString& fileName, const TFormatSettings& fs)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&f);
    in.setEncoding(QStringConverter::System);
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    for (int line = 0; !in.atEnd(); ++line) {
        const QString text = in.readLine();
        // ScvText starts with two heading lines: the domain size and the column names.
        if (line < 2)
            continue;
        const QStringList fields = text.trimmed().split(ws);
        // Blank or short lines are skipped, unlike a line whose fields are not numbers, which ends
        // the reading.
        if (fields.size() < 5)
            continue;
        bool ok = false;
        const int ind = fields[0].toInt(&ok);
        double v[4];
        for (int k = 0; ok && k < 4; ++k)
            ok = ParseFloat(fields[k + 1], fs, v[k]);
        // A damaged table is left at the first bad line.
        if (!ok)
            return;
        // A row whose index has no colony is ignored, for instance when its image was removed from
        // the folder.
        if (TSample* s = Plate.ByIndex(ind)) {
            s->xydr.X = v[0];
            s->xydr.Y = v[1];
            s->xydr.D = v[2];
            s->xydr.R = v[3];
        }
    }
}

} // namespace

QString HistoryCsvText(const THistory& History)
{
    // The values are joined with commas, so the decimal separator must not depend on the user's
    // settings.
    const TFormatSettings dot = TFormatSettings::Invariant();
    QString out = QStringLiteral("Centering Radius,Centering Treshold,X,Y,CenterX,CenterY,BlackX,BlackY,Asymmetry,"
                                 "Sigma,mu2,m3,Intensity,Intensity2") +
                  kCrLf;
    for (const TImageInfo& h : History) {
        QStringList v{GeneralFloatText(h.CenteringRadius, dot), QString::number(h.CenteringThresholdLow),
                      QString::number(h.CenteringThresholdHigh)};
        for (double x : {h.StageX, h.StageY, h.CenterX, h.CenterY, h.BlackCenterX, h.BlackCenterY, h.asymmetry,
                         h.sigma, h.mu2, h.mu3, h.Intensity, h.Intensity2, h.Entropy})
            v << GeneralFloatText(x, dot);
        out += v.join(QLatin1Char(',')) + kCrLf;
    }
    return out;
}

// The table that ReadScv reads back. Its numbers use the separator in fs, so writer and reader
// must be given the same format settings. The domain size is pixels divided by DPM: a photograph
// 1000 pixels wide at DPM 10 gives 100.
QString ScvText(const TPlate& Plate, bool CheckedOnly, const TFormatSettings& fs)
{
    // A plate without photograph has no scanner domain: its size is 0.
    const double w = Plate.Image.isNull() || Plate.DPM == 0 ? 0 : Plate.Image.width() / Plate.DPM;
    const double h = Plate.Image.isNull() || Plate.DPM == 0 ? 0 : Plate.Image.height() / Plate.DPM;
    QString out = QStringLiteral("%Scanner Domain Size (Width x Height):") + GeneralFloatText(w, fs) +
                  QStringLiteral(" X ") + GeneralFloatText(h, fs) + kCrLf +
                  QStringLiteral("%Index  Center-X(mm) Center-Y(mm) Diameter(mm) Circularity") + kCrLf;
    for (int i = 0; i < Plate.Count(); ++i)
        if (Exported(*Plate[i], CheckedOnly))
            out += CoordinateFields(Plate[i]->xydr, fs.DecimalSeparator).join(QString()) + kCrLf;
    return out;
}

// Same rows as ScvText, but separated by commas, hence the fixed decimal point: a decimal comma
// would split a number into two columns.
QString ColonyXYText(const TPlate& Plate, bool CheckedOnly)
{
    QString out = QStringLiteral("Index, Center-X(mm), Center-Y(mm), Diameter(mm), Circularity") + kCrLf;
    for (int i = 0; i < Plate.Count(); ++i)
        if (Exported(*Plate[i], CheckedOnly))
            out += CoordinateFields(Plate[i]->xydr, QLatin1Char('.')).join(QLatin1Char(',')) + kCrLf;
    return out;
}

// Returns false only when the user refuses to clear the destination, before anything is written;
// failed writes of the files raise Exception, which leaves the files written so far. With OneDir
// the folder is shared by several plates: nothing is cleared or asked, and only colony images are
// written.
bool ExportToDir(TPlate& Plate, const QString& pathIn, bool ApplyFilters, bool CheckedOnly, bool Colorify, int Halfs,
                 bool binary, bool OneDir, bool CutCorners, TUiDelegate& ui)
{
    QString path = pathIn;
    // A trailing separator would leave FileNameNoExt without a name to take. The length check
    // keeps a bare "/" intact.
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    if (!OneDir && !FreeDestination(path, ui))
        return false;
    TWorkShown busy(ui, false);
    QDir().mkpath(path);
    // In a shared folder the names must tell plates apart, so they come from the plate; otherwise
    // the folder's own name serves as prefix.
    const QString p = OneDir ? Plate.DBName_ID_PlateName() : FileNameNoExt(path);
    // Must come before the loop and the tables, since both the file names and the index column are
    // taken from the colony's index. The new numbers stay in the plate.
    if (CheckedOnly)
        Plate.RenumberChecked();
    const int n = Plate.Count();
    for (int i = 0; i < n; ++i) {
        // Counts the current colony as done: with four colonies the steps are 25, 50, 75 and 100.
        // Colonies that are skipped still advance it.
        ReportProgress((i * 100.0 + 100.0) / n);
        TSample& s = *Plate[i];
        if (!Exported(s, CheckedOnly))
            continue;
        // File numbers start at 1 while the index starts at 0; ImportFromDir subtracts the 1
        // again.
        const QString base = QDir(path).filePath(p + QStringLiteral("_N") + PadZero(QString::number(s.xydr.ind + 1), 3));
        ExportSample(s, base, Plate, ApplyFilters, Colorify, Halfs, binary, OneDir, CutCorners);
    }
    if (OneDir)
        return true;
    // Gives the domain size in SCV.txt a divisor when the plate has no scale. The value stays in
    // the plate after the export.
    if (Plate.DPM == 0)
        Plate.DPM = 10;
    const TFormatSettings fs = TFormatSettings::User();
    const QDir dir(path);
    WriteTextFile(dir.filePath(QStringLiteral("SCV.txt")), ScvText(Plate, CheckedOnly, fs));
    WriteTextFile(dir.filePath(QStringLiteral("ColonyXY.csv")), ColonyXYText(Plate, CheckedOnly));
    WriteMetadata(Plate, dir.filePath(QStringLiteral("METADATA.txt")), fs);
    if (!Plate.Image.isNull()) {
        TPngImage png;
        png.Image = Plate.Image;
        SavePng(std::move(png), Plate.CameraSerial, dir.filePath(QStringLiteral("AIM.png")));
    }
    return true;
}

// Returns null when the path is no directory or when one of the images cannot be added; a partly
// built plate is dropped. ignoreDB forces the rebuild from loose files even if the folder holds
// Plate.db.
std::unique_ptr<TPlate> ImportFromDir(const QString& pathIn, bool ignoreDB, TUiDelegate& ui)
{
    if (!QFileInfo(pathIn).isDir())
        return nullptr;
    QString path = pathIn;
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    auto Plate = std::make_unique<TPlate>();
    Plate->Parameters.HalfFilterWidth = 0;
    Plate->DPM = 5.0;
    TWorkShown busy(ui, false);
    const QDir dir(path);
    const QString db = dir.filePath(QStringLiteral("Plate.db"));
    // The stored plate is loaded alone: images, tables and photograph lying beside it are not
    // read.
    if (!ignoreDB && QFileInfo(db).isFile()) {
        Plate->LoadFromFile(db);
        Plate->SetPath(path);
    } else {
        QStringList files;
        ListFiles(path, QStringLiteral("*.png"), files);
        // The plate photograph matches *.png as well and would otherwise be loaded as a colony.
        // Comparing in upper case catches any spelling of the name.
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [](const QString& f) {
                                       const QString u = f.toUpper();
                                       return u.contains(QLatin1String("CMA.BMP")) ||
                                              u.contains(QLatin1String("AIM.BMP")) ||
                                              u.contains(QLatin1String("AIM.PNG"));
                                   }),
                    files.end());
        // Sorted by number, because by name "N10" would come before "N2". Files with equal numbers
        // keep the order of the listing.
        std::stable_sort(files.begin(), files.end(),
                         [](const QString& a, const QString& b) { return FileNumber(a) < FileNumber(b); });
        Plate->SetPath(path);
        const int n = static_cast<int>(files.size());
        for (int k = 0; k < n; ++k) {
            ReportProgress((k * 100 + 100) / n);
            if (Plate->Add(dir.filePath(files[k]), true) < 0) {
                ui.Inform(QStringLiteral("Wrong File Format !"));
                return nullptr;
            }
            TSample& s = *Plate->Last();
            const int number = FileNumber(files[k]);
            // Restores the index used at export, so "_N005.png" becomes index 4, the one its row
            // in the SCV table carries. It has to be set before ReadScv looks colonies up.
            s.xydr.ind = number - 1;
            s.sName = QStringLiteral("N") + QString::number(number);
            s.ClassN = -1;
        }
        QStringList tables;
        ListFiles(path, QStringLiteral("*SCV.txt"), tables);
        const TFormatSettings fs = TFormatSettings::User();
        for (const QString& t : tables)
            ReadScv(*Plate, dir.filePath(t), fs);
        QString photo;
        // The order of the masks is the order of preference; the search stops at the first mask
        // with a match, and the first file found is used.
        for (const char* mask : {"*CMA.bmp", "*AIM.bmp", "*AIM.png"}) {
            QStringList found;
            ListFiles(path, QLatin1String(mask), found);
            if (!found.isEmpty()) {
                photo = dir.filePath(found.first());
                break;
            }
        }
        QImage image;
        if (!photo.isEmpty())
            image = DecodeImageFile(photo);
        if (!image.isNull()) {
            Plate->Image = image.convertToFormat(QImage::Format_RGB888);
            // This is the moment of the import, not the one when the picture was taken. Without a
            // readable photograph the date is left alone.
            Plate->DateTime = Now();
        } else {
            Plate->Image = EmptyPlateImage();
        }
    }
    if (Plate->PlateName.isEmpty())
        Plate->PlateName = SplitPath(path).constLast();
    return Plate;
}

// ------------------------------------------------------------ date-time text

namespace {

QString LocaleDateFormat(const QLocale& Locale)
{
    // A two-digit year would come back as a year of the last century.
    QString d = Locale.dateFormat(QLocale::ShortFormat);
    // For example "dd/MM/yy" becomes "dd/MM/yyyy". DateTimeText and TextToDateTime both use this
    // form, so text written by one is readable by the other.
    if (!d.contains(QLatin1String("yyyy")))
        d.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return d;
}

QString LocaleTimeFormat(const QLocale& Locale)
{
    // The long form carries the time zone name, which is no part of the value.
    QString t = Locale.timeFormat(QLocale::LongFormat);
    t.remove(QLatin1Char('t'));
    return t.trimmed();
}

} // namespace

QString DateTimeText(TDateTime Value, const QLocale& Locale)
{
    const QDateTime dt = DateTimeToQt(Value);
    return Locale.toString(dt.date(), LocaleDateFormat(Locale)) + QLatin1Char(' ') +
           Locale.toString(dt.time(), LocaleTimeFormat(Locale));
}

// Tries the locale's own forms first, then the ISO-like ones, and takes the first that gives a
// valid date and time. Value is written only on success. Text with a date alone gives midnight of
// that day.
bool TextToDateTime(const QString& Text, TDateTime& Value, const QLocale& Locale)
{
    const QString text = Text.simplified();
    if (text.isEmpty())
        return false;
    const QString d = LocaleDateFormat(Locale);
    QString shortTime = Locale.timeFormat(QLocale::ShortFormat);
    shortTime.remove(QLatin1Char('t'));
    // The first form is the one DateTimeText writes; the next ones accept text without seconds and
    // without a time.
    const QStringList localeForms{d + QLatin1Char(' ') + LocaleTimeFormat(Locale),
                                  d + QLatin1Char(' ') + shortTime.trimmed(), d,
                                  Locale.dateTimeFormat(QLocale::ShortFormat)};
    for (const QString& f : localeForms) {
        const QDateTime dt = Locale.toDateTime(text, f);
        if (dt.isValid()) {
            Value = DateTimeFromQt(dt);
            return true;
        }
    }
    for (const char* f : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-ddTHH:mm",
                          "yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd"}) {
        const QDateTime dt = QDateTime::fromString(text, QLatin1String(f));
        if (dt.isValid()) {
            Value = DateTimeFromQt(dt);
            return true;
        }
    }
    return false;
}

// QSaveFile writes to a temporary file and puts it in place only on commit, so after a failure an
// existing file of that name keeps its old content.
void WriteTextFile(const QString& fileName, const QString& text)
{
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        throw Exception("Cannot create file \"" + fileName.toStdString() + "\". " + f.errorString().toStdString());
    // The local 8-bit encoding is the one ReadScv decodes with; change both together. The result
    // needs no check here, since commit reports an earlier write error too.
    f.write(text.toLocal8Bit());
    if (!f.commit())
        throw Exception("Cannot write file \"" + fileName.toStdString() + "\". " + f.errorString().toStdString());
}
