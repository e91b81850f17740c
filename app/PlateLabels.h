#pragma once
// Plate labels: the plate name on the first line, the barcode symbol below
// it and the experiment and user to the right of the symbol, one label per
// page. Geometry comes in millimetres and is converted with the device's
// dots per millimetre.
#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

class QPagedPaintDevice;
class QPaintDevice;
class QPainter;

struct TLabelSettings {
    QString VShift = QStringLiteral("1");
    QString HShift = QStringLiteral("1");
    QString FontHeight = QStringLiteral("2.5");
    QString CodeHeight = QStringLiteral("5");
    bool TwoD = false; // Data Matrix 8 x 32 instead of Code 128
    QFont Font;
};

// One millimetre field of the label settings: its key in the settings
// section "Printer", its caption, its text in TLabelSettings (whose default
// is the field's default) and the values a label printer can use: no label
// is longer than a metre.
struct TLabelField {
    const char* Key;
    const char* Caption;
    QString TLabelSettings::*Text;
    double Min, Max; // millimetres
};
// Vertical Shift, Horizontal Shift, Font Height, Code Height.
constexpr int kLabelFieldCount = 4;
extern const TLabelField kLabelFields[kLabelFieldCount];

// Why text is no value of field (not a number, or outside its range), naming
// the field; empty when it is one.
QString LabelFieldProblem(const TLabelField& field, const QString& text);

// The label's sizes in device pixels.
struct TLabelGeometry {
    int dx = 0, dy = 0;     // dots per millimetre
    int v = 0, h = 0;       // vertical and horizontal shift
    int FontHeight = 0;     // pixels
    double CodeHeight = 0;  // pixels, not rounded
    // Widest Code 128 module, pixels: one dot on label printers; finer
    // devices never go below one 300-dpi dot, the finest a scanner resolves.
    double MaxModuleCode128 = 1;
};

// Fails with a message naming the field when a millimetre text is no value
// of its field, or when the device's resolution would make it more pixels
// than a label is drawn with.
bool ComputeLabelGeometry(const TLabelSettings& settings, int dpiX, int dpiY, TLabelGeometry& geometry,
                          QString& error);

// An encoded symbol: dark modules in module units.
struct TLabelSymbol {
    std::vector<QRectF> Bars;
    double Width = 0, Height = 0;
    bool TwoD = false;
};

// Encodes code with zint; the error is zint's text.
bool EncodeLabelSymbol(const QString& code, bool twoD, TLabelSymbol& symbol, QString& error);

// Draws one label on the current page with the painter's font; returns the
// symbol's drawn width.
int PaintLabel(QPainter& painter, const TLabelGeometry& g, int printableWidth, const QString& name,
               const TLabelSymbol* symbol, const QString& experiment, const QString& user);

// Prints one label per barcode. Every symbol is encoded before the first
// page, so a code zint refuses prints nothing; error then names the plate.
bool PrintLabels(QPagedPaintDevice& device, const TLabelSettings& settings, const QStringList& barcodes,
                 const QStringList& names, const QString& experiment, const QString& user, QString& error);
