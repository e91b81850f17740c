#include "components/ColorBox.h"
#include "components/TolvChart.h"
#include "components/TolvChartEditor.h"
#include "runtime/Prompt.h"
#include "support/TempDir.h"
#include "support/Widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr TColor kLime = 0x00FF00;
constexpr TColor kRedColor = 0x0000FF;

// A series that says it is a density plot.
struct TDensitySeries : TTolvPointSeries {
    using TTolvPointSeries::TTolvPointSeries;
    bool IsDensityPlot() const override { return true; }
};

int CountPixels(const QImage& image, TColor color)
{
    const QRgb want = ColorToRgb(color);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (want & 0xFFFFFF);
    return n;
}

// A chart in a window, as the editor meets it.
struct ChartForm {
    QWidget form;
    TTolvChart* chart;
    ChartForm()
    {
        form.resize(400, 300);
        chart = new TTolvChart(&form);
        chart->setGeometry(10, 10, 360, 260);
    }
};

// The editor, prepared, on a shown chart "Sizes" of one point.
struct ExportForm {
    ChartForm f;
    TTolvChartEdit dlg;
    ExportForm()
    {
        f.chart->Caption = "Sizes";
        f.chart->AddSeries<TTolvLineSeries>()->AddXY(1.0f, 2.0f);
        f.form.show();
        dlg.Prepare(*f.chart);
    }
};

// Runs f on the dialog in front once the modal loop runs.
template <typename F>
void OnModal(F f)
{
    QTimer::singleShot(0, [f] {
        auto* dlg = qobject_cast<TTolvChartEdit*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        f(*dlg);
    });
}

// Runs f on the modal widget of type W in front once the modal loop runs;
// nothing when another is in front.
template <typename W, typename F>
void OnModalOf(F f)
{
    QTimer::singleShot(0, [f] {
        if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget()))
            f(*w);
    });
}

} // namespace

TEST(TolvChartEditor, TextFileDouble)
{
    const float tenth = 0.1f;
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {1.5, " 1.50000000000000E+0000"},
        {-2, "-2.00000000000000E+0000"},
        {0, " 0.00000000000000E+0000"},
        {-0.0, " 0.00000000000000E+0000"},
        {tenth, " 1.00000001490116E-0001"},
        {123456789012345678.0, " 1.23456789012346E+0017"},
        {1e-300, " 1.00000000000000E-0300"},
        {-9.999999999999999e99, "-1.00000000000000E+0100"},
        {std::numeric_limits<double>::infinity(), "                   +Inf"},
        {-std::numeric_limits<double>::infinity(), "                   -Inf"},
        {std::numeric_limits<double>::quiet_NaN(), "                    Nan"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextFileDouble(c.x), QString::fromLatin1(c.text)) << c.x;
        EXPECT_EQ(TextFileDouble(c.x).size(), 23);
    }
}

TEST(TolvChartEditor, CsvText)
{
    // One series: the four lines of the file.
    TTolvChartCore one;
    TTolvSeries* s = one.AddSeries<TTolvPointSeries>();
    s->SetTitle("S");
    s->AddXY(0.0f, 1.0f);
    s->AddXY(1.0f, -2.0f);
    EXPECT_EQ(TTolvChartEditLogic::CsvText(one), QByteArray(",S,\r\n"
                                                            "#,X,Y\r\n"
                                                            "0, 0.00000000000000E+0000, 1.00000000000000E+0000\r\n"
                                                            "1, 1.00000000000000E+0000,-2.00000000000000E+0000\r\n"));

    // Two series of 3 and 1 points; a caption with a comma (and one with a
    // quote) stays one field; values are the series' Singles; the text is
    // Windows-1252.
    TTolvChartCore two;
    TTolvSeries* a = two.AddSeries<TTolvLineSeries>();
    a->SetTitle(QString::fromUtf8("Area, \xc2\xb5m\xc2\xb2"));
    a->AddXY(0.1f, 0.5f);
    a->AddXY(0.2f, 0.25f);
    a->AddXY(0.3f, 2.0f);
    TTolvSeries* b = two.AddSeries<TTolvLineSeries>();
    b->SetTitle("say \"hi\"");
    b->AddXY(7.0f, 8.0f);
    EXPECT_EQ(TTolvChartEditLogic::CsvText(two),
              QByteArray(",\"Area, \xb5m\xb2\",,\"say \"\"hi\"\"\",\r\n"
                         "#,X,Y,X,Y\r\n"
                         "0, 1.00000001490116E-0001, 5.00000000000000E-0001, 7.00000000000000E+0000, "
                         "8.00000000000000E+0000\r\n"
                         "1, 2.00000002980232E-0001, 2.50000000000000E-0001,,\r\n"
                         "2, 3.00000011920929E-0001, 2.00000000000000E+0000,,\r\n"));

    // No series: the two caption lines only.
    TTolvChartCore none;
    EXPECT_EQ(TTolvChartEditLogic::CsvText(none), QByteArray("\r\n#\r\n"));
}

TEST(TolvChartEditor, ExportCsvFile)
{
    TempDir dir;
    TTolvChartCore chart;
    chart.Caption = "Counts";
    chart.AddSeries<TTolvLineSeries>()->AddXY(1.0f, 2.0f);
    TTolvChartEditLogic logic;
    EXPECT_EQ(logic.ExportCsv(dir.file("none.csv")).Ok(), true) << "nothing without a chart";
    EXPECT_FALSE(QFile::exists(dir.file("none.csv")));
    logic.Edit(chart);
    EXPECT_EQ(logic.CsvFileName(), QString("Counts.csv"));
    const QString name = dir.write("Counts.csv", "old and longer content than the new one\r\n");
    ASSERT_TRUE(logic.ExportCsv(name).Ok());
    EXPECT_EQ(TempDir::read(name), TTolvChartEditLogic::CsvText(chart));
    const TStatus failed = logic.ExportCsv(dir.file("missing/folder/x.csv"));
    EXPECT_FALSE(failed.Ok());
    EXPECT_TRUE(failed.Error().contains("missing/folder/x.csv")) << failed.Error().toStdString();

    // A blank caption or a leading dot would propose a hidden file, one the
    // save dialog does not list. What no file name holds (on Windows shares
    // neither) is replaced, and a name longer than a file name's 255 bytes
    // is cut to them, ".csv" kept, never inside a character.
    const QString x300(300, QLatin1Char('x')), umlauts300(300, QChar(0xFC));
    QString clef300;
    for (int i = 0; i < 150; ++i)
        clef300 += QString::fromUcs4(U"\U0001D11E"); // 4 bytes, two UTF-16 units
    struct Case {
        QString caption;
        QString proposed;
    } cases[] = {{"", "chart.csv"},
                 {"  ", "chart.csv"},
                 {"Chart 2", "Chart 2.csv"},
                 {"Growth 1/2", "Growth 1_2.csv"},
                 {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i.csv"},
                 {"line\tbreak\n", "line_break_.csv"},
                 {"37 \u00B0C, 24 h (plate #1)", "37 \u00B0C, 24 h (plate #1).csv"},
                 {".5 mM", "_5 mM.csv"},
                 {".hidden", "_hidden.csv"},
                 {"..", "_..csv"},
                 {"0.5 mM", "0.5 mM.csv"},
                 {x300, QString(251, QLatin1Char('x')) + ".csv"},
                 {umlauts300, QString(125, QChar(0xFC)) + ".csv"},
                 {clef300, clef300.left(2 * 62) + ".csv"}};
    for (const Case& c : cases) {
        chart.Caption = c.caption;
        const QString proposed = logic.CsvFileName();
        EXPECT_EQ(proposed, c.proposed) << '"' << c.caption.left(20).toStdString() << '"';
        EXPECT_LE(QFile::encodeName(proposed).size(), 255);
    }
}

TEST(TolvChartEditor, DataGrid)
{
    TTolvChartCore chart;
    TTolvSeries* first = chart.AddSeries<TTolvPointSeries>();
    first->SetTitle(QString(" \t") + "Len" + QChar(7) + " ");
    first->AddXY("a", 1.23456f);
    first->AddXY("b", 2.5f);
    first->AddXY(9.87654f, -3.5f); // no label: the labels stop at two
    TTolvSeries* second = chart.AddSeries<TTolvPointSeries>();
    second->SetTitle("  ");
    second->AddXY(0.5f, 1e6f);

    TTolvChartDataModel model;
    model.Fill(&chart, -3, TFormatSettings::Invariant());
    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QString("Len X"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QString("Len Y"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QString("Ser1 X"));
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), QString("Ser1 Y"));
    EXPECT_EQ(model.headerData(2, Qt::Vertical).toString(), QString("2"));
    const char* cells[3][4] = {
        {"a", "1.235", "a", "1000000"}, // the axis' labels stand for every series
        {"b", "2.5", "", ""},
        {"9.877", "-3.5", "", ""},
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(model.data(model.index(r, c)).toString(), QString(cells[r][c])) << r << "," << c;

    // Whole numbers: 2.5 goes to the even 2, and the user's separator shows.
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    model.Fill(&chart, 0, comma);
    EXPECT_EQ(model.CellText(1, 1), QString("2"));
    EXPECT_EQ(model.CellText(2, 1), QString("-4"));
    model.Fill(&chart, -1, comma);
    EXPECT_EQ(model.CellText(2, 0), QString("9,9"));

    // Points gone since the fill leave their cells empty.
    second->Clear();
    EXPECT_EQ(model.CellText(0, 3), QString());
    chart.SeriesClear();
    EXPECT_EQ(model.CellText(0, 0), QString());

    // No chart, no series: one empty cell.
    model.Fill(nullptr, -3, comma);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_EQ(model.CellText(0, 0), QString());
}

TEST(TolvChartEditor, PlaceBesideChart)
{
    const QRect work(0, 0, 1000, 800); // right and bottom at 1000 and 800
    const QSize form(300, 200);
    struct Case {
        QRect chart;
        QPoint expected;
    } cases[] = {
        {QRect(100, 50, 400, 300), QPoint(500, 50)},   // right of the chart
        {QRect(100, 50, 600, 300), QPoint(700, 50)},   // just fits on the right
        {QRect(400, 50, 500, 300), QPoint(100, 50)},   // left of it
        {QRect(100, 50, 800, 300), QPoint(700, 50)},   // neither: at the right edge
        {QRect(100, 700, 400, 300), QPoint(500, 600)}, // raised above the bottom
        {QRect(-900, -40, 400, 300), QPoint(0, 0)},    // never off the top left
        {QRect(5000, 100, 400, 300), QPoint(700, 100)}, // nor off the right
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaceBesideChart(c.chart, form, work), c.expected) << c.chart.x() << "," << c.chart.y();
    // A second screen to the right.
    EXPECT_EQ(PlaceBesideChart(QRect(1100, 10, 300, 100), form, QRect(1000, 0, 800, 600)), QPoint(1400, 10));
    // A form larger than the work area keeps its top-left corner inside.
    EXPECT_EQ(PlaceBesideChart(QRect(10, 10, 50, 50), QSize(1200, 900), work), QPoint(0, 0));
}

TEST(TolvChartEditor, StateAndChanges)
{
    TTolvChartCore chart;
    TTolvChartEditLogic logic;
    EXPECT_TRUE(logic.State().SeriesItems.isEmpty());
    logic.SetDotSize(5); // no chart: nothing
    chart.AddSeries<TTolvPointSeries>()->SetColor(kRedColor);
    chart.AddSeries<TTolvLineSeries>();
    chart.ColorTable.SetGamma(2);
    chart.SetDotSize(3);
    logic.Edit(chart);

    TTolvChartEditState st = logic.State();
    EXPECT_EQ(st.SeriesItems, QStringList({"Series 0", "Series 1"}));
    EXPECT_EQ(st.DotSize, 3);
    EXPECT_EQ(st.MinColor, 0xFF0000u) << "blue as a TColor";
    EXPECT_EQ(st.MaxColor, 0x0000FFu) << "red as a TColor";
    EXPECT_EQ(st.GammaPosition, 30);
    EXPECT_FALSE(st.DensityEnabled);
    EXPECT_FALSE(st.ScaleEnabled[saX]);
    EXPECT_EQ(st.ScaleType[saX], -1);
    EXPECT_EQ(st.ScaleType[saY], -1);

    // Gamma positions stay within the track bar; a gamma of no logarithm is
    // the middle.
    for (auto [gamma, pos] : {std::pair{100.0f, 90}, {0.001f, -90}, {0.0f, 0}, {-3.0f, 0}}) {
        chart.ColorTable.SetGamma(gamma);
        EXPECT_EQ(logic.State().GammaPosition, pos) << gamma;
    }
    logic.SetGammaPosition(-90);
    EXPECT_FLOAT_EQ(chart.ColorTable.Gamma(), float(std::pow(10.0, -0.9)));
    logic.SetMinColor(0x00FF00);
    EXPECT_EQ(chart.ColorTable.MinColor(), 0xFF00FF00u);
    logic.SetMaxColor(0x123456);
    EXPECT_EQ(chart.ColorTable.MaxColor(), 0xFF563412u);

    // Scale types change only on an axis with a scale, and only to a type.
    logic.SetScaleType(saX, stLog);
    EXPECT_FALSE(chart.HasScale(saX));
    TScale scale;
    scale.Init(1, 1000, stLin);
    chart.SetScale(saY, scale);
    for (int bad : {-1, 8, 200})
        logic.SetScaleType(saY, bad);
    EXPECT_EQ(chart.Scale(saY).scaletype, stLin);
    logic.SetScaleType(saY, stLog);
    EXPECT_EQ(chart.Scale(saY).scaletype, stLog);
    st = logic.State();
    EXPECT_TRUE(st.ScaleEnabled[saY]);
    EXPECT_EQ(st.ScaleType[saY], int(stLog));

    chart.AddSeries<TDensitySeries>();
    EXPECT_TRUE(logic.State().DensityEnabled);
    logic.SetDensityStyle(1);
    EXPECT_EQ(chart.DensityPlotStyle, dpsContour);
    EXPECT_EQ(logic.State().DensityStyle, 1);

    logic.SetSeriesColor(7, kLime); // no such series
    logic.SetSeriesColor(1, kLime);
    EXPECT_EQ(chart.Series[1]->Color(), kLime);
    EXPECT_EQ(logic.SeriesColor(0), kRedColor);
    EXPECT_EQ(logic.SeriesColor(-1), 0u);
    EXPECT_EQ(SwapRedBlue(0xAB123456u), 0x563412u);
    EXPECT_EQ(ColorToARGB(0x563412u), 0xFF123456u);
}

// ---------------------------------------------------------------- window

TEST(TolvChartEditorWindow, FilledFromTheChart)
{
    ChartForm f;
    f.chart->AddSeries<TTolvPointSeries>()->AddXY(1.0f, 2.0f);
    f.chart->SetShowGrid(false);
    f.chart->SetYSuperMax(true);
    f.chart->SetBackColor(0xFFFFFF);
    TTolvChartEdit dlg;
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dlg.windowTitle(), QString("Chart Editor"));
    dlg.Prepare(*f.chart);
    EXPECT_EQ(dlg.BackgroundColor(), 0xFFFFFFu);
    EXPECT_FALSE(Child<QCheckBox>(dlg, "ShowGrid")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(dlg, "YSuperMaxBox")->isChecked());
    EXPECT_TRUE(f.chart->YSuperMax()) << "filling the boxes fires nothing";
    for (const char* name : {"XScaleCombo", "YScaleCombo", "DensityPlotCombo"})
        EXPECT_FALSE(Child<QComboBox>(dlg, name)->isEnabled()) << name;
    for (const char* name : {"XScalelbl", "YScalelbl", "DensityPlotlbl"})
        EXPECT_FALSE(Child<QLabel>(dlg, name)->isEnabled()) << name;
    EXPECT_EQ(Child<QComboBox>(dlg, "XScaleCombo")->currentIndex(), -1);
    EXPECT_EQ(Child<QComboBox>(dlg, "XScaleCombo")->count(), 8);
    EXPECT_EQ(dlg.DataModel().CellText(0, 1), QString("2"));

    // Changes reach the chart at once.
    Child<QCheckBox>(dlg, "ShowGrid")->setChecked(true);
    EXPECT_TRUE(f.chart->ShowGrid());
    Child<QSpinBox>(dlg, "DotSize")->setValue(7);
    EXPECT_EQ(f.chart->DotSize(), 7);
    dlg.SetBackgroundColor(0x808080);
    EXPECT_EQ(f.chart->BackColor(), 0x808080u);
    Child<QSlider>(dlg, "TrackBar1")->setValue(50);
    EXPECT_FLOAT_EQ(f.chart->ColorTable.Gamma(), float(std::pow(10.0, 0.5)));
    Child<TColorBox>(dlg, "MinColor")->SetSelected(kLime);
    EXPECT_EQ(f.chart->ColorTable.MinColor(), 0xFF00FF00u);
    Child<QPushButton>(dlg, "ResetBtn")->click();
    EXPECT_EQ(f.chart->ColorTable.MinColor(), 0xFF0000FFu);
    EXPECT_EQ(f.chart->ColorTable.MaxColor(), 0xFFFF0000u);
    EXPECT_FLOAT_EQ(f.chart->ColorTable.Gamma(), 1);
    Child<QSpinBox>(dlg, "Digits")->setValue(1);
    EXPECT_EQ(dlg.DataModel().Digits(), 1);
    EXPECT_EQ(dlg.DataModel().CellText(0, 1), QString("0"));
}

// Choosing a colour for a series recolours what the chart draws.
TEST(TolvChartEditorWindow, SeriesColourIsDrawn)
{
    ChartForm f;
    TTolvSeries* s = f.chart->AddSeries<TTolvPointSeries>();
    s->SetColor(kRedColor);
    for (int i = 0; i < 10; ++i)
        s->AddXY(float(i), float(i * i));
    f.form.show();
    TTolvChartEdit dlg;
    dlg.Prepare(*f.chart);
    Child<QSpinBox>(dlg, "DotSize")->setValue(5);
    EXPECT_GT(CountPixels(f.chart->Buffer, kRedColor), 0);
    EXPECT_EQ(CountPixels(f.chart->Buffer, kLime), 0);

    Child<QComboBox>(dlg, "SeriesBox")->setCurrentIndex(0);
    EXPECT_EQ(Child<TColorBox>(dlg, "SeriesColorBox")->Selected(), kRedColor);
    Child<TColorBox>(dlg, "SeriesColorBox")->SetSelected(kLime);
    EXPECT_EQ(s->Color(), kLime);
    EXPECT_EQ(s->Colors(9), kLime) << "the points take the colour";
    EXPECT_GT(CountPixels(f.chart->Buffer, kLime), 0);
    EXPECT_EQ(CountPixels(f.chart->Buffer, kRedColor), 0);

    // A colour of no name, then the default silver.
    Child<TColorBox>(dlg, "SeriesColorBox")->SetSelected(0x123456);
    EXPECT_EQ(s->Color(), 0x123456u);
    Child<QPushButton>(dlg, "DefautColorBtn")->click();
    EXPECT_EQ(s->Color(), 0xC0C0C0u);
    EXPECT_EQ(Child<TColorBox>(dlg, "SeriesColorBox")->currentText(), QString("Silver"));
}

// Run by a double click; Ok applies "Show Legend", Cancel keeps the rest.
TEST(TolvChartEditorWindow, OpenedAndClosed)
{
    ChartForm f;
    f.chart->AddSeries<TTolvLineSeries>()->AddXY(TSingleArray{0, 1, 2}, TSingleArray{3, 1, 2});
    f.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.form));

    bool ran = false;
    OnModal([&](TTolvChartEdit& dlg) {
        ran = true;
        EXPECT_TRUE(dlg.isVisible());
        Child<QCheckBox>(dlg, "ShowLegend")->setChecked(true);
        Child<QCheckBox>(dlg, "XSuperMaxBox")->setChecked(true);
        EXPECT_FALSE(f.chart->ShowLegend()) << "not before Ok";
        Child<QPushButton>(dlg, "CancelBtn")->click();
    });
    QTest::mouseDClick(f.chart, Qt::LeftButton, {}, QPoint(180, 130));
    ASSERT_TRUE(ran);
    EXPECT_FALSE(f.chart->ShowLegend());
    EXPECT_TRUE(f.chart->XSuperMax()) << "Cancel undoes nothing";

    const auto dialogs = QApplication::topLevelWidgets();
    TTolvChartEdit* dlg = nullptr;
    for (QWidget* w : dialogs)
        if (auto* d = qobject_cast<TTolvChartEdit*>(w))
            dlg = d;
    ASSERT_NE(dlg, nullptr) << "the chart keeps its editor";
    EXPECT_EQ(dlg->Logic().Chart(), nullptr) << "and the editor forgets the chart";
    // Beside the chart, on the screen.
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(work.contains(dlg->pos())) << dlg->pos().x() << "," << dlg->pos().y();

    ran = false;
    OnModal([&](TTolvChartEdit& d) {
        ran = true;
        EXPECT_EQ(&d, dlg) << "the same editor again";
        Child<QCheckBox>(d, "ShowLegend")->setChecked(true);
        Child<QPushButton>(d, "OkBtn")->click();
    });
    QTest::mouseDClick(f.chart, Qt::LeftButton, {}, QPoint(180, 130));
    ASSERT_TRUE(ran);
    EXPECT_TRUE(f.chart->ShowLegend());
}

// A chart whose corner is on no screen: the dialog goes to the primary one.
// The dialog is placed at the size it shows at, with the frame that the
// chart's window has.
TEST(TolvChartEditorWindow, PlacedOnTheScreen)
{
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    for (QPoint at : {QPoint(-5000, -5000), QPoint(work.right() + 4000, 100), QPoint(work.right() - 150, work.bottom() + 3000)}) {
        ChartForm f;
        f.form.move(at);
        f.form.show();
        ASSERT_EQ(QGuiApplication::screenAt(f.chart->mapToGlobal(QPoint(0, 0))), nullptr);
        TTolvChartEdit dlg;
        dlg.Prepare(*f.chart);
        const QSize frame = dlg.size() + (f.form.frameGeometry().size() - f.form.size());
        EXPECT_TRUE(work.contains(QRect(dlg.pos(), frame))) << at.x() << "," << at.y();
        if (at.y() > work.bottom()) // left of the chart, raised above the bottom
            EXPECT_EQ(dlg.pos(), QPoint(f.chart->mapToGlobal(QPoint(0, 0)).x() - frame.width(),
                                        work.y() + work.height() - frame.height()));
        dlg.show();
        EXPECT_EQ(dlg.frameGeometry().size(), frame) << "the size it shows at";
    }
}

TEST(TolvChartEditorWindow, ExportAndCopy)
{
    auto* prompt = new TScriptedPrompt;
    std::unique_ptr<TPrompt> saved = SetPrompt(std::unique_ptr<TPrompt>(prompt));
    TempDir dir;
    ExportForm e;
    ChartForm& f = e.f;
    TTolvChartEdit& dlg = e.dlg;
    QString proposed;
    QString answer = dir.file("out.csv");
    dlg.ChooseCsvFile = [&](const QString& start) {
        proposed = start;
        return answer;
    };
    Child<QPushButton>(dlg, "Exportascsv")->click();
    EXPECT_EQ(proposed, QString("Sizes.csv"));
    EXPECT_EQ(TempDir::read(answer), TTolvChartEditLogic::CsvText(*f.chart));
    EXPECT_TRUE(prompt->History.empty());

    answer = dir.file("no/such/folder.csv");
    Child<QPushButton>(dlg, "Exportascsv")->click();
    ASSERT_EQ(prompt->History.size(), 1u);
    EXPECT_TRUE(prompt->History[0].text.contains("no/such/folder.csv"));

    answer.clear(); // cancelled
    Child<QPushButton>(dlg, "Exportascsv")->click();
    EXPECT_EQ(prompt->History.size(), 1u);

    QApplication::clipboard()->clear();
    Child<QPushButton>(dlg, "CopyToClipboardBtn")->click();
    EXPECT_EQ(QApplication::clipboard()->image().size(), f.chart->size());
    SetPrompt(std::move(saved));
}

// The save dialog adds ".csv" to a name typed without it before it asks
// whether to replace the file: No keeps the file, Yes replaces it, and a new
// name is written without a question.
TEST(TolvChartEditorWindow, ExportAsksBeforeReplacingTheFileItNames)
{
    TempDir dir;
    ExportForm e;
    ChartForm& f = e.f;
    TTolvChartEdit& dlg = e.dlg;
    const QByteArray old = "kept\r\n";
    const QByteArray csv = TTolvChartEditLogic::CsvText(*f.chart);
    struct Case {
        const char* typed;
        QMessageBox::StandardButton answer; // NoButton: no question expected
        const char* file;
        bool replaced;
    } cases[] = {
        {"results", QMessageBox::No, "results.csv", false},
        {"results", QMessageBox::Yes, "results.csv", true},
        {"results.csv", QMessageBox::No, "results.csv", false},
        {"fresh", QMessageBox::NoButton, "fresh.csv", true},
    };
    for (const Case& c : cases) {
        dir.write("results.csv", old);
        bool chose = false;
        QString asked;
        OnModalOf<QFileDialog>([&](QFileDialog& d) {
            chose = true;
            d.setDirectory(dir.path());
            Child<QLineEdit>(d, "fileNameEdit")->setText(QString::fromLatin1(c.typed));
            OnModalOf<QMessageBox>([&](QMessageBox& box) {
                asked = box.text();
                box.button(c.answer == QMessageBox::NoButton ? QMessageBox::No : c.answer)->click();
            });
            static_cast<QDialog&>(d).accept(); // as Save does
            if (d.isVisible()) // kept open after No
                d.reject();
        });
        Child<QPushButton>(dlg, "Exportascsv")->click();
        ASSERT_TRUE(chose) << c.typed;
        if (c.answer == QMessageBox::NoButton)
            EXPECT_TRUE(asked.isEmpty()) << asked.toStdString();
        else
            EXPECT_TRUE(asked.contains("results.csv")) << c.typed << ": " << asked.toStdString();
        const QByteArray before = QByteArray(c.file) == "results.csv" ? old : QByteArray();
        EXPECT_EQ(TempDir::read(dir.file(c.file)), c.replaced ? csv : before) << c.typed << " " << c.answer;
        EXPECT_FALSE(QFile::exists(dir.file("results"))) << "nothing under the name as typed";
        QFile::remove(dir.file("fresh.csv"));
    }
}

// The save dialog proposes a name it shows and lists again, and that saves
// as proposed: not hidden for a chart without a caption, no folder for a
// caption with a "/".
TEST(TolvChartEditorWindow, ExportProposesANameThatSavesAsProposed)
{
    const std::string long300(300, 'x'), saved251 = std::string(251, 'x') + ".csv";
    struct Case {
        const char* caption;
        const char* proposed;
    } cases[] = {{"", "chart.csv"},
                 {"Growth 1/2", "Growth 1_2.csv"},
                 {"run: 3/4?", "run_ 3_4_.csv"},
                 {".5 mM", "_5 mM.csv"},
                 {long300.c_str(), saved251.c_str()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.caption).substr(0, 20));
        TempDir dir;
        ExportForm e;
        e.f.chart->Caption = c.caption;
        QString proposed;
        bool chose = false;
        OnModalOf<QFileDialog>([&](QFileDialog& d) {
            chose = true;
            auto* name = Child<QLineEdit>(d, "fileNameEdit");
            proposed = name->text();
            d.setDirectory(dir.path());
            name->setText(proposed);
            static_cast<QDialog&>(d).accept(); // as Save does
        });
        Child<QPushButton>(e.dlg, "Exportascsv")->click();
        ASSERT_TRUE(chose);
        EXPECT_EQ(proposed, QString(c.proposed));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{c.proposed});
        EXPECT_EQ(TempDir::read(dir.file(c.proposed)), TTolvChartEditLogic::CsvText(*e.f.chart));
    }
}

// Opened again after the chart changed, the editor shows the chart as it is
// then, as a new editor would (no series chosen, no colour of the last one,
// the first rounding), at the same place beside the chart.
TEST(TolvChartEditorWindow, ReopenedShowsTheChartAsItIsNow)
{
    ChartForm f;
    f.chart->AddSeries<TTolvPointSeries>()->AddXY(1.0f, 2.0f);
    f.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.form));
    QPoint first;
    OnModal([&](TTolvChartEdit& dlg) {
        first = dlg.pos();
        Child<QComboBox>(dlg, "SeriesBox")->setCurrentIndex(0);
        Child<TColorBox>(dlg, "SeriesColorBox")->SetSelected(kLime);
        Child<QSpinBox>(dlg, "Digits")->setValue(2);
        Child<QTabWidget>(dlg, "TabControl1")->setCurrentIndex(1);
        Child<QPushButton>(dlg, "OkBtn")->click();
    });
    QTest::mouseDClick(f.chart, Qt::LeftButton, {}, QPoint(180, 130));
    f.chart->AddSeries<TTolvLineSeries>()->AddXY(0.123456f, 5.0f);
    f.chart->SetDotSize(5);

    TTolvChartEdit fresh;
    fresh.Prepare(*f.chart);
    bool ran = false;
    OnModal([&](TTolvChartEdit& dlg) {
        ran = true;
        EXPECT_EQ(dlg.pos(), first);
        EXPECT_EQ(Child<QComboBox>(dlg, "SeriesBox")->count(), 2);
        EXPECT_EQ(Child<QComboBox>(dlg, "SeriesBox")->currentIndex(), -1);
        EXPECT_EQ(Child<TColorBox>(dlg, "SeriesColorBox")->Selected(),
                  Child<TColorBox>(fresh, "SeriesColorBox")->Selected());
        EXPECT_EQ(Child<TColorBox>(dlg, "SeriesColorBox")->currentText(),
                  Child<TColorBox>(fresh, "SeriesColorBox")->currentText());
        EXPECT_EQ(Child<QSpinBox>(dlg, "Digits")->value(), Child<QSpinBox>(fresh, "Digits")->value());
        EXPECT_EQ(dlg.DataModel().CellText(0, 2), QString("0.123"));
        EXPECT_EQ(Child<QTabWidget>(dlg, "TabControl1")->currentIndex(), 0);
        EXPECT_EQ(Child<QSpinBox>(dlg, "DotSize")->value(), 5);
        Child<QPushButton>(dlg, "CancelBtn")->click();
    });
    QTest::mouseDClick(f.chart, Qt::LeftButton, {}, QPoint(180, 130));
    ASSERT_TRUE(ran);
}

// "Custom..." asks for a colour; cancelling keeps the one shown.
TEST(TolvChartEditorWindow, ColorBoxCustomColour)
{
    TColorBox box;
    int changed = 0;
    QObject::connect(&box, &TColorBox::Changed, [&] { ++changed; });
    std::optional<TColor> answer = 0x123456;
    TColor asked = 1;
    box.ChooseColor = [&](TColor initial) {
        asked = initial;
        return answer;
    };
    box.SetSelected(kRedColor);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(box.currentText(), QString("Red"));
    box.setCurrentIndex(box.count() - 1); // as the user picks "Custom..."
    EXPECT_EQ(asked, kRedColor);
    EXPECT_EQ(box.Selected(), 0x123456u);
    EXPECT_EQ(box.currentText(), QString("Custom"));
    EXPECT_EQ(changed, 2);
    answer.reset();
    box.setCurrentIndex(box.count() - 1);
    EXPECT_EQ(box.Selected(), 0x123456u);
    EXPECT_EQ(changed, 2);
    box.setCurrentIndex(box.findText("Lime"));
    EXPECT_EQ(box.Selected(), kLime);
    EXPECT_EQ(changed, 3);
    box.SetSelected(kLime); // no change, no signal
    EXPECT_EQ(changed, 3);
    // A second colour of no name takes the same entry.
    const int items = box.count();
    box.SetSelected(0x010203);
    EXPECT_EQ(box.count(), items);
    EXPECT_EQ(box.Selected(), 0x010203u);
}
