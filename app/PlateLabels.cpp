/*
 * Turns label settings given as text in millimetres into printer pixels, encodes barcodes with
 * zint and paints one label per page. PrintLabels runs the whole path: it computes the geometry,
 * encodes every barcode, and only then opens the printer and calls PaintLabel for each label, so a
 * bad setting or barcode is reported before anything is printed. Encoded symbols are kept in
 * modules, the unit of a barcode's narrowest bar, and PaintLabel scales them to pixels. Checks
 * report through an error text meant for the user.
 */
#include "app/PlateLabels.h"

#include "runtime/CellFont.h"
#include "runtime/NumberText.h"
#include "runtime/Rounding.h"

#include <QFontMetrics>
#include <QPagedPaintDevice>
#include <QPainter>

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Millimetre fields default to "2.5" whatever the locale: take "." and ",".
bool ParseMillimetres(const QString& text, double& value)
{
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    // NaN must be refused here: both comparisons of the later range check are false for it, so it
    // would pass as in range.
    return ParseFloat(t, TFormatSettings::Invariant(), value) && std::isfinite(value);
}

struct ZintDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

// The finest resolution whose dots are Code 128 modules as they stand.
constexpr int kLabelPrinterDpi = 300;

// The most pixels a label's shift or height may take, so that the sums of
// the layout stay far inside an int: a metre at 426,000 dots per inch.
constexpr double kMaxLabelPixels = 1 << 24;

// Fifteen digits write limits and fractions as one would type them: 1000 gives "1000", 2.5 gives
// "2.5".
QString Millimetres(double mm) { return QString::number(mm, 'g', 15); }

} // namespace

// ComputeLabelGeometry reads its results by position in this table, so a new order here needs the
// same change there. Shifts may be negative, heights may not.
const TLabelField kLabelFields[kLabelFieldCount] = {
    {"VShift", "Vertical Shift", &TLabelSettings::VShift, -1000, 1000},
    {"HShift", "Horizontal Shift", &TLabelSettings::HShift, -1000, 1000},
    {"FontHeight", "Font Height", &TLabelSettings::FontHeight, 0, 1000},
    {"CodeHeight", "Code Height", &TLabelSettings::CodeHeight, 0, 1000},
};

namespace {

// Why text is no value of field, else empty with its millimetres in mm.
QString ParseLabelField(const TLabelField& field, const QString& text, double& mm)
{
    // Both values go in with one arg call, so a "%2" typed by the user is shown as it stands and
    // not replaced.
    if (!ParseMillimetres(text, mm))
        return QStringLiteral("'%1' is not a valid number for %2").arg(text, QLatin1String(field.Caption));
    if (mm < field.Min || mm > field.Max)
        return QStringLiteral("'%1' is out of range for %2 (%3 to %4 mm)")
            .arg(text, QLatin1String(field.Caption), Millimetres(field.Min), Millimetres(field.Max));
    return QString();
}

} // namespace

// Uses the same check as ComputeLabelGeometry, so a text it accepts can later fail only on the
// pixel limit, which depends on the printer.
QString LabelFieldProblem(const TLabelField& field, const QString& text)
{
    double mm = 0;
    return ParseLabelField(field, text, mm);
}

bool ComputeLabelGeometry(const TLabelSettings& settings, int dpiX, int dpiY, TLabelGeometry& g, QString& error)
{
    // Whole dots per millimetre: 300 dpi is 11.81, so 12, and a shift of 2.5 mm becomes 30 pixels.
    g.dx = RoundToInt(dpiX / 25.4);
    g.dy = RoundToInt(dpiY / 25.4);
    double px[kLabelFieldCount];
    for (int i = 0; i < kLabelFieldCount; ++i) {
        const TLabelField& field = kLabelFields[i];
        // The horizontal shift goes with the dots across, the rest with the dots down.
        const bool across = field.Text == &TLabelSettings::HShift;
        const QString& text = settings.*field.Text;
        double mm = 0;
        error = ParseLabelField(field, text, mm);
        if (!error.isEmpty())
            return false;
        px[i] = (across ? g.dx : g.dy) * mm;
        // Tested while still a double, before the rounding to int below.
        if (std::fabs(px[i]) > kMaxLabelPixels) {
            error = QStringLiteral("%1 of %2 mm is more than a printer of %3 dots per inch can draw")
                        .arg(QLatin1String(field.Caption), text.trimmed())
                        .arg(across ? dpiX : dpiY);
            return false;
        }
    }
    // The indexes follow kLabelFields. The code height stays a fraction because it is only used
    // for scaling.
    g.v = RoundToInt(px[0]);
    g.h = RoundToInt(px[1]);
    g.FontHeight = RoundToInt(px[2]);
    g.CodeHeight = px[3];
    // The widest Code 128 module in dots, growing with the resolution so that bars do not get too
    // thin: 1 at 203 or 300 dpi, 2 at 600, 4 at 1200.
    g.MaxModuleCode128 = std::max(1.0, std::ceil(static_cast<double>(dpiX) / kLabelPrinterDpi));
    return true;
}

bool EncodeLabelSymbol(const QString& code, bool twoD, TLabelSymbol& symbol, QString& error)
{
    // The deleter frees the zint symbol on every way out, so the bars have to be copied into
    // symbol before returning.
    std::unique_ptr<zint_symbol, ZintDeleter> z(ZBarcode_Create());
    if (!z) {
        error = QStringLiteral("Out of memory");
        return false;
    }
    z->symbology = twoD ? BARCODE_DATAMATRIX : BARCODE_CODE128;
    if (twoD)
        z->option_2 = 26; // 8 x 32 rectangle
    z->input_mode = UNICODE_MODE;
    z->show_hrt = 0;
    z->scale = 0.5f; // vector output then has one unit per module
    const QByteArray utf8 = code.toUtf8();
    int rc = ZBarcode_Encode(z.get(), reinterpret_cast<const unsigned char*>(utf8.constData()),
                             static_cast<int>(utf8.size()));
    // Codes below ZINT_ERROR are success or warnings; a warning still leaves a usable symbol.
    if (rc < ZINT_ERROR)
        rc = ZBarcode_Buffer_Vector(z.get(), 0);
    if (rc >= ZINT_ERROR || !z->vector) {
        error = QString::fromUtf8(z->errtxt);
        return false;
    }
    // The caller's symbol is replaced only once encoding has succeeded.
    symbol = TLabelSymbol();
    symbol.TwoD = twoD;
    symbol.Width = z->vector->width;
    symbol.Height = z->vector->height;
    for (const zint_vector_rect* r = z->vector->rectangles; r; r = r->next)
        if (r->colour == -1)
            symbol.Bars.emplace_back(r->x, r->y, r->width, r->height);
    return true;
}

int PaintLabel(QPainter& painter, const TLabelGeometry& g, int printableWidth, const QString& name,
               const TLabelSymbol* symbol, const QString& experiment, const QString& user)
{
    // Measured for the painter's device, since the printer's resolution differs from the screen's.
    const QFontMetrics fm(painter.font(), painter.device());
    const int T = fm.height();
    const auto text = [&](int x, int top, const QString& s) { painter.drawText(x, top + fm.ascent(), s); };

    text(g.h, g.v, name);
    int w = 0;
    if (symbol && symbol->Width > 0 && symbol->Height > 0) {
        // Scaled to the box, modules kept square for Data Matrix.
        const double boxW = printableWidth - 2.0 * g.h;
        // With 600 printable pixels and a shift of 30 the box is 540 wide. A Code 128 of 90
        // modules could take 6 pixels each, but at 300 dpi it is held to 1, so w becomes 90.
        double module = boxW / symbol->Width;
        if (!symbol->TwoD)
            module = std::min(module, g.MaxModuleCode128);
        double yScale = g.CodeHeight / symbol->Height;
        double top = T + g.v;
        if (symbol->TwoD) {
            // A Data Matrix needs one blank module above its clock track: the
            // name line would otherwise touch it and the symbol not scan.
            module = std::min(module, g.CodeHeight / (symbol->Height + 1));
            yScale = module;
            top += module;
        }
        // An outline would widen the bars, so they are drawn without a pen; the restore brings it
        // back for the texts that follow.
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        for (const QRectF& r : symbol->Bars)
            painter.drawRect(QRectF(g.h + r.x() * module, top + r.y() * yScale, r.width() * module,
                                    r.height() * yScale));
        painter.restore();
        w = static_cast<int>(std::ceil(symbol->Width * module));
    }
    // The symbol starts at g.h and ends at w + g.h, so the texts keep a gap of g.h from it.
    // Without a symbol w is 0 and they start at twice the shift.
    text(w + 2 * g.h, T + g.v, experiment);
    text(w + 2 * g.h, 2 * T + g.v, user);
    return w;
}

bool PrintLabels(QPagedPaintDevice& device, const TLabelSettings& settings, const QStringList& barcodes,
                 const QStringList& names, const QString& experiment, const QString& user, QString& error)
{
    TLabelGeometry g;
    if (!ComputeLabelGeometry(settings, device.logicalDpiX(), device.logicalDpiY(), g, error))
        return false;
    // One entry per barcode, so the indexes agree; an empty barcode leaves its entry blank, and
    // its label is printed with the texts only.
    std::vector<TLabelSymbol> symbols(barcodes.size());
    for (qsizetype i = 0; i < barcodes.size(); ++i) {
        if (barcodes[i].isEmpty())
            continue;
        QString why;
        if (!EncodeLabelSymbol(barcodes[i], settings.TwoD, symbols[i], why)) {
            // The message names the plate, or gives the barcode when the names list is shorter or
            // has no name there.
            const QString plate = i < names.size() && !names[i].isEmpty() ? names[i] : barcodes[i];
            error = QStringLiteral("The label of plate %1 cannot be printed: %2").arg(plate, why);
            return false;
        }
    }
    // No labels is a success, and the printer is not opened for it.
    if (barcodes.isEmpty())
        return true;
    QPainter painter;
    if (!painter.begin(&device)) {
        error = QStringLiteral("The printer cannot be opened");
        return false;
    }
    painter.setFont(FontWithCellHeight(settings.Font, g.FontHeight, device));
    painter.setPen(Qt::black);
    const int printableWidth = device.width();
    for (qsizetype i = 0; i < barcodes.size(); ++i) {
        PaintLabel(painter, g, printableWidth, i < names.size() ? names[i] : QString(),
                   barcodes[i].isEmpty() ? nullptr : &symbols[i], experiment, user);
        // Only between labels: three labels take two page breaks, and no blank one follows the
        // last.
        if (i + 1 < barcodes.size())
            device.newPage();
    }
    return painter.end();
}
