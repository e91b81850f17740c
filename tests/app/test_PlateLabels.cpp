#include "app/PlateLabels.h"
#include "runtime/CellFont.h"
#include "support/InkRows.h"
#include "support/TempDir.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <limits>

namespace {

// Decodes a label picture with the command-line reader of the symbology.
QString Decode(const QImage& image, bool twoD)
{
    TempDir tmp;
    const QString file = tmp.file(QStringLiteral("label.png"));
    image.save(file);
    QProcess p;
    if (twoD)
        p.start(QStringLiteral("dmtxread"), {QStringLiteral("-n"), file});
    else
        p.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Prints one label to a PDF at printDpi and reads it back as a grey picture
// at rasterDpi, the way a scanner sees the printed label.
QImage PrintAndScan(const TLabelSettings& s, const QString& code, const QString& name, int printDpi, int rasterDpi)
{
    TempDir tmp;
    const QString pdfFile = tmp.file(QStringLiteral("label.pdf"));
    {
        QPdfWriter pdf(pdfFile);
        pdf.setResolution(printDpi);
        pdf.setPageSize(QPageSize(QSizeF(50, 25), QPageSize::Millimeter));
        pdf.setPageMargins(QMarginsF());
        QString error;
        EXPECT_TRUE(PrintLabels(pdf, s, {code}, {name}, {}, {}, error)) << error.toStdString();
    }
    QProcess p;
    p.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(rasterDpi), QStringLiteral("-gray"),
                                         QStringLiteral("-png"), QStringLiteral("-singlefile"), pdfFile,
                                         tmp.file(QStringLiteral("scan"))});
    EXPECT_TRUE(p.waitForFinished(30000));
    return QImage(tmp.file(QStringLiteral("scan.png")));
}

QImage Render(const QString& code, bool twoD, int dpi, int* symbolWidth = nullptr)
{
    TLabelSettings s;
    s.TwoD = twoD;
    TLabelGeometry g;
    QString error;
    EXPECT_TRUE(ComputeLabelGeometry(s, dpi, dpi, g, error));
    QImage img(2 * dpi, 40 * g.dy, QImage::Format_RGB32);
    img.setDotsPerMeterX(qRound(dpi / 0.0254));
    img.setDotsPerMeterY(qRound(dpi / 0.0254));
    img.fill(Qt::white);
    TLabelSymbol symbol;
    const bool encoded = !code.isEmpty() && EncodeLabelSymbol(code, twoD, symbol, error);
    QPainter painter(&img);
    painter.setFont(FontWithCellHeight(QFont(), g.FontHeight, img));
    const int w = PaintLabel(painter, g, img.width(), QStringLiteral("Plate 1"), encoded ? &symbol : nullptr,
                             QStringLiteral("Exp"), QStringLiteral("User"));
    if (symbolWidth)
        *symbolWidth = w;
    return img;
}

} // namespace

TEST(PlateLabels, MillimetresBecomeDevicePixels)
{
    const struct {
        int dpi;
        const char *v, *h, *font, *code;
        int dx, vPx, hPx, fontPx;
        double codePx;
    } cases[] = {
        {300, "1", "1", "2.5", "5", 12, 12, 12, 30, 60},
        {203, "1", "1", "2.5", "5", 8, 8, 8, 20, 40},
        {300, "0,5", "2", "2,5", "4.5", 12, 6, 24, 30, 54},
        {600, "0.25", "0", "3", "10", 24, 6, 0, 72, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        TLabelSettings s;
        s.VShift = QString::fromLatin1(c.v);
        s.HShift = QString::fromLatin1(c.h);
        s.FontHeight = QString::fromLatin1(c.font);
        s.CodeHeight = QString::fromLatin1(c.code);
        TLabelGeometry g;
        QString error;
        ASSERT_TRUE(ComputeLabelGeometry(s, c.dpi, c.dpi, g, error));
        EXPECT_EQ(g.dx, c.dx);
        EXPECT_EQ(g.dy, c.dx);
        EXPECT_EQ(g.v, c.vPx);
        EXPECT_EQ(g.h, c.hPx);
        EXPECT_EQ(g.FontHeight, c.fontPx);
        EXPECT_DOUBLE_EQ(g.CodeHeight, c.codePx);
    }
}

TEST(PlateLabels, ABadMillimetreFieldPrintsNothing)
{
    TempDir tmp;
    QPdfWriter pdf(tmp.file(QStringLiteral("x.pdf")));
    TLabelSettings s;
    s.CodeHeight = QStringLiteral("five");
    QString error;
    EXPECT_FALSE(PrintLabels(pdf, s, {QStringLiteral("1")}, {QStringLiteral("P")}, {}, {}, error));
    EXPECT_TRUE(error.contains(QStringLiteral("Code Height")));
}

TEST(PlateLabels, FieldsTakeWhatALabelPrinterCanUseAndNameThemselvesOtherwise)
{
    // Field index (Vertical Shift, Horizontal Shift, Font Height, Code Height), text, refusal.
    const struct {
        int field;
        const char* text;
        const char* refusal; // empty: taken
    } cases[] = {
        {0, "-1000", ""},
        {1, "1000", ""},
        {2, "0", ""},
        {3, "1000", ""},
        {0, "1e8", "'1e8' is out of range for Vertical Shift (-1000 to 1000 mm)"},
        {1, "-1000.5", "'-1000.5' is out of range for Horizontal Shift (-1000 to 1000 mm)"},
        {2, "100000000", "'100000000' is out of range for Font Height (0 to 1000 mm)"},
        {2, "-0.1", "'-0.1' is out of range for Font Height (0 to 1000 mm)"},
        {3, "1000,01", "'1000,01' is out of range for Code Height (0 to 1000 mm)"},
        {3, "1e308", "'1e308' is out of range for Code Height (0 to 1000 mm)"},
        {2, "inf", "'inf' is not a valid number for Font Height"},
        {0, "", "'' is not a valid number for Vertical Shift"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TLabelField& field = kLabelFields[c.field];
        EXPECT_EQ(LabelFieldProblem(field, QLatin1String(c.text)), QLatin1String(c.refusal));
        // Printing takes the same values and refuses the same ones, before any page.
        TLabelSettings s;
        s.*field.Text = QLatin1String(c.text);
        TLabelGeometry g;
        QString error;
        bool computed = false;
        EXPECT_NO_THROW(computed = ComputeLabelGeometry(s, 600, 600, g, error));
        EXPECT_EQ(computed, !*c.refusal);
        EXPECT_EQ(error, QLatin1String(c.refusal));
    }
}

TEST(PlateLabels, TheLargestFieldsFitAnIntAtEveryResolution)
{
    TLabelSettings s;
    s.VShift = s.HShift = s.FontHeight = s.CodeHeight = QStringLiteral("1000");
    for (const int dpi : {72, 203, 300, 600, 1200, 2400, 9600, 100000}) {
        SCOPED_TRACE(dpi);
        TLabelGeometry g;
        QString error;
        ASSERT_TRUE(ComputeLabelGeometry(s, dpi, dpi, g, error)) << error.toStdString();
        EXPECT_EQ(g.v, g.dy * 1000);
        EXPECT_EQ(g.h, g.dx * 1000);
        EXPECT_EQ(g.FontHeight, g.dy * 1000);
    }
    // A resolution beyond any printer's is refused by name, not overflowed.
    for (const int dpi : {1000000, std::numeric_limits<int>::max()}) {
        TLabelGeometry g;
        QString error;
        bool computed = true;
        EXPECT_NO_THROW(computed = ComputeLabelGeometry(s, dpi, dpi, g, error));
        EXPECT_FALSE(computed);
        EXPECT_EQ(error, QStringLiteral("Vertical Shift of 1000 mm is more than a printer of %1 dots per inch can draw")
                             .arg(dpi));
    }
}

TEST(PlateLabels, PrintedSymbolsDecodeToTheBarcode)
{
    const QString code = QStringLiteral("202612121615131");
    for (const int dpi : {203, 300})
        for (const bool twoD : {false, true}) {
            SCOPED_TRACE(std::string(twoD ? "Data Matrix at " : "Code 128 at ") + std::to_string(dpi));
            EXPECT_EQ(Decode(Render(code, twoD, dpi), twoD), code);
        }
}

// Label printers keep one device pixel per Code 128 module; finer printers
// never go below one 300-dpi dot, which a scanner still resolves.
TEST(PlateLabels, Code128ModulesAreAtLeastOne300DpiDot)
{
    const QString code = QStringLiteral("202612121615131");
    TLabelSymbol symbol;
    QString error;
    ASSERT_TRUE(EncodeLabelSymbol(code, false, symbol, error));
    const struct {
        int dpi;
        int pixelsPerModule;
    } cases[] = {{96, 1}, {203, 1}, {300, 1}, {600, 2}, {720, 3}, {1200, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        int w = 0;
        Render(code, false, c.dpi, &w);
        EXPECT_EQ(w, static_cast<int>(symbol.Width) * c.pixelsPerModule);
    }
    for (const int dpi : {600, 1200}) {
        SCOPED_TRACE(dpi);
        EXPECT_EQ(Decode(PrintAndScan(TLabelSettings(), code, QString(), dpi, 300), false), code);
    }
}

// The font height is the height of the text's cell, ascent plus descent:
// the printed name stays inside it and nearly fills it.
TEST(PlateLabels, PrintedTextIsTheFontHeightTall)
{
    for (const int dpi : {203, 300, 600}) {
        SCOPED_TRACE(dpi);
        TLabelSettings s;
        TLabelGeometry g;
        QString error;
        ASSERT_TRUE(ComputeLabelGeometry(s, dpi, dpi, g, error));
        const auto [top, bottom] = InkRows(PrintAndScan(s, QString(), QStringLiteral("Hg|j"), dpi, dpi));
        EXPECT_GE(top, g.v - 1); // give or take the anti-aliased edge row
        EXPECT_LE(bottom, g.v + g.FontHeight + 1);
        EXPECT_GE(bottom - top, 0.75 * g.FontHeight);
    }
}

TEST(PlateLabels, DataMatrixIsThe8x32Rectangle)
{
    TLabelSymbol s;
    QString error;
    ASSERT_TRUE(EncodeLabelSymbol(QStringLiteral("202612121615131"), true, s, error));
    EXPECT_EQ(s.Width, 32);
    EXPECT_EQ(s.Height, 8);
    // 21 digits do not fit the rectangle.
    EXPECT_FALSE(EncodeLabelSymbol(QString(21, QLatin1Char('7')), true, s, error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(PlateLabels, NameAboveTheSymbolExperimentAndUserBesideIt)
{
    int w = 0;
    const int dpi = 300;
    const QImage img = Render(QStringLiteral("202612121615131"), false, dpi, &w);
    TLabelGeometry g;
    QString error;
    ASSERT_TRUE(ComputeLabelGeometry(TLabelSettings(), dpi, dpi, g, error));
    const int T = QFontMetrics(FontWithCellHeight(QFont(), g.FontHeight, img), &img).height();
    // Dark pixels inside a rectangle of the label.
    const auto ink = [&img](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += qGray(img.pixel(x, y)) < 128;
        return n;
    };
    EXPECT_GT(ink(g.h, g.v, img.width(), g.v + T), 0);                  // the name line
    EXPECT_GT(ink(g.h, T + g.v, g.h + w, T + g.v + int(g.CodeHeight)), 0); // the symbol
    EXPECT_GT(ink(w + 2 * g.h, T + g.v, img.width(), 2 * T + g.v), 0);   // experiment
    EXPECT_GT(ink(w + 2 * g.h, 2 * T + g.v, img.width(), 3 * T + g.v), 0); // user
    EXPECT_EQ(ink(0, 0, img.width(), g.v), 0);                           // the top margin
}

TEST(PlateLabels, AnEmptyBarcodePutsTheTextsAtTheLeft)
{
    int w = -1;
    Render(QString(), false, 300, &w);
    EXPECT_EQ(w, 0);
    Render(QStringLiteral("123"), false, 300, &w);
    EXPECT_GT(w, 0);
}

TEST(PlateLabels, OnePagePerLabelAndNothingWhenOneCodeFails)
{
    TempDir tmp;
    const auto pages = [](const QString& file) {
        return static_cast<int>(QString::fromLatin1(TempDir::read(file)).count(QRegularExpression(QStringLiteral("/Type\\s*/Page[^s]"))));
    };
    const QString ok = tmp.file(QStringLiteral("ok.pdf"));
    {
        QPdfWriter pdf(ok);
        pdf.setResolution(300);
        pdf.setPageSize(QPageSize(QSizeF(50, 25), QPageSize::Millimeter));
        QString error;
        ASSERT_TRUE(PrintLabels(pdf, TLabelSettings(), {QStringLiteral("1"), QString(), QStringLiteral("3")},
                                {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, QStringLiteral("E"),
                                QStringLiteral("U"), error));
    }
    EXPECT_EQ(pages(ok), 3);

    const QString bad = tmp.file(QStringLiteral("bad.pdf"));
    QString error;
    {
        QPdfWriter pdf(bad);
        TLabelSettings s;
        s.TwoD = true;
        EXPECT_FALSE(PrintLabels(pdf, s, {QStringLiteral("1"), QString(30, QLatin1Char('9'))},
                                 {QStringLiteral("A"), QStringLiteral("Plate B")}, {}, {}, error));
    }
    EXPECT_TRUE(error.contains(QStringLiteral("Plate B")));
    EXPECT_EQ(pages(bad), 0);
}
