/*
 * Builds the chart editor's window and carries what the user does in it to fLogic, which changes
 * the chart. The constructor makes the model and both pages and connects the signals last, so
 * building triggers no handler. For a run, Prepare hands the chart to fLogic, places the dialog
 * and copies the chart's state into the controls while their handlers are kept quiet. From then on
 * the controls' signals run guarded handlers that pass new values to fLogic. After the run Execute
 * takes the chart away from fLogic and the model again, as both hold only a pointer to it.
 */
#include "components/TolvChartEditor.h"

#include "components/ColorBox.h"
#include "components/TolvChart.h"
#include "runtime/Guard.h"
#include "runtime/Prompt.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace {

constexpr TColor kBlack = 0x000000;
constexpr TColor kSilver = 0xC0C0C0;
// A TColor has blue in its high byte and red in its low one, so 0xFF0000 is blue and 0x0000FF is
// red.
constexpr TColor kBlue = 0xFF0000;
constexpr TColor kRed = 0x0000FF;
constexpr int kDigits = -3;

// The colour bar's box: its painting is the editor's.
class TPaintBox : public QWidget {
public:
    explicit TPaintBox(QWidget* parent) : QWidget(parent) {}
    // Called at each repaint with a painter on this widget and its whole rectangle; while it is
    // empty the box draws nothing of its own.
    std::function<void(QPainter&, const TRect&)> OnPaint;

protected:
    void paintEvent(QPaintEvent*) override
    {
        GuardedPaint([this] {
            QPainter p(this);
            if (OnPaint)
                OnPaint(p, TRect::FromQRect(rect()));
        });
    }
};

// Sets the object name and returns the same pointer with its own type, so a widget can be made,
// named and stored or laid out in one expression.
template <typename W>
W* Named(W* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

QPushButton* Button(const char* name, const QString& text, QWidget* parent)
{
    return Named(new QPushButton(text, parent), name);
}

} // namespace

TTolvChartEdit::TTolvChartEdit(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("TolvChartEdit"));
    setWindowTitle(QStringLiteral("Chart Editor"));
    // Must exist before BuildDataPage, which gives it to the grid; as a child of the dialog it is
    // deleted with it.
    fModel = new TTolvChartDataModel(this);
    TabControl1 = Named(new QTabWidget(this), "TabControl1");
    // Both pages are made without a parent; addTab hands them to the tab widget, which then owns
    // them.
    auto* options = Named(new QWidget, "TabItem1");
    auto* data = Named(new QWidget, "TabItem2");
    TabControl1->addTab(options, QStringLiteral("Options"));
    TabControl1->addTab(data, QStringLiteral("Data"));
    BuildOptionsPage(options);
    BuildDataPage(data);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(TabControl1);
    resize(551, 348);
    Connect();
    // The function is a member of the dialog, so the captured this stays valid as long as it does.
    // ExportascsvClick does nothing when it has been set to empty.
    ChooseCsvFile = [this](const QString& StartName) {
        return AskSaveFileName(this, StartName, QStringLiteral("CSV files (*.csv)"), QStringLiteral("csv"));
    };
}

TTolvChartEdit::~TTolvChartEdit() = default;

// The values given to the controls here are only starting values, which Fill replaces from the
// chart before each run. Ranges, tooltips and layouts are set here alone.
void TTolvChartEdit::BuildOptionsPage(QWidget* page)
{
    DotSize = Named(new QSpinBox(page), "DotSize");
    DotSize->setRange(1, 99);
    // Stepping from 1 stays on odd sizes, 1, 3, 5 up to 99; an even size can still be typed.
    DotSize->setSingleStep(2);
    DotSize->setValue(1);
    BackgroundColorBox = Named(new TColorBox(page), "BackgroundColorBox");
    AutoscaleBtn = Button("AutoscaleBtn", QStringLiteral("Autoscale"), page);
    XSuperMaxBox = Named(new QCheckBox(QStringLiteral("X SuperMax"), page), "XSuperMaxBox");
    XSuperMaxBox->setToolTip(QStringLiteral("Autoscale only widens the X scale to cover new data, never shrinks "
                                            "it. Untick and tick again to start over."));
    YSuperMaxBox = Named(new QCheckBox(QStringLiteral("Y SuperMax"), page), "YSuperMaxBox");
    YSuperMaxBox->setToolTip(QStringLiteral("Autoscale only widens the Y scale to cover new data, never shrinks "
                                            "it. Untick and tick again to start over."));

    auto* top = new QGridLayout;
    top->addWidget(Named(new QLabel(QStringLiteral("Dot Size"), page), "Label2"), 0, 0);
    top->addWidget(DotSize, 0, 1);
    top->addWidget(Named(new QLabel(QStringLiteral("Background Color"), page), "Label3"), 0, 2);
    top->addWidget(BackgroundColorBox, 0, 3);
    top->addWidget(AutoscaleBtn, 0, 4);
    top->addWidget(XSuperMaxBox, 1, 3);
    top->addWidget(YSuperMaxBox, 1, 4);

    auto* panel1 = Named(new QGroupBox(QStringLiteral("Series Color"), page), "Panel1");
    DefautColorBtn = Button("DefautColorBtn", QStringLiteral("Default"), panel1);
    SeriesBox = Named(new QComboBox(panel1), "SeriesBox");
    SeriesColorBox = Named(new TColorBox(panel1), "SeriesColorBox");
    auto* series = new QHBoxLayout(panel1);
    series->addWidget(SeriesBox, 1);
    series->addWidget(SeriesColorBox, 1);
    series->addWidget(DefautColorBtn);

    DensityPlotlbl = Named(new QLabel(QStringLiteral("Density Plot Style"), page), "DensityPlotlbl");
    DensityPlotCombo = Named(new QComboBox(page), "DensityPlotCombo");
    // The order matters: the item's index goes unchanged to SetDensityStyle, 0 for the colour map
    // and 1 for the contour.
    DensityPlotCombo->addItems({QStringLiteral("Color Map"), QStringLiteral("Contour")});
    XScalelbl = Named(new QLabel(QStringLiteral("X Scale"), page), "XScalelbl");
    XScaleCombo = Named(new QComboBox(page), "XScaleCombo");
    XScaleCombo->setToolTip(QStringLiteral("Rebuilds the X scale for another type over the same data range."));
    YScalelbl = Named(new QLabel(QStringLiteral("Y Scale"), page), "YScalelbl");
    YScaleCombo = Named(new QComboBox(page), "YScaleCombo");
    YScaleCombo->setToolTip(QStringLiteral("Rebuilds the Y scale for another type over the same data range."));
    for (QComboBox* c : {XScaleCombo, YScaleCombo})
        c->addItems(TTolvChartEditLogic::ScaleTypeNames());
    auto* styles = new QGridLayout;
    styles->addWidget(DensityPlotlbl, 0, 0);
    styles->addWidget(XScalelbl, 0, 1);
    styles->addWidget(YScalelbl, 0, 2);
    styles->addWidget(DensityPlotCombo, 1, 0);
    styles->addWidget(XScaleCombo, 1, 1);
    styles->addWidget(YScaleCombo, 1, 2);

    auto* bar = Named(new QGroupBox(QStringLiteral("Color Bar"), page), "ColorBarBox");
    auto* paintBox = Named(new TPaintBox(bar), "PaintBox1");
    paintBox->setFixedHeight(42);
    paintBox->setMinimumWidth(200);
    // The bar is drawn from what fLogic knows of the chart, so a handler that changes a colour or
    // the gamma has only to call update on this box.
    paintBox->OnPaint = [this](QPainter& p, const TRect& r) { fLogic.PaintColorBar(p, r); };
    PaintBox1 = paintBox;
    MinColor = Named(new TColorBox(bar), "MinColor");
    MinColor->SetSelected(kBlue);
    TrackBar1 = Named(new QSlider(Qt::Horizontal, bar), "TrackBar1");
    // The slider holds log10(gamma) * 100, so -90..90 spans a gamma of about 0.126 to 7.94, and 0
    // in the middle is a gamma of 1.
    TrackBar1->setRange(TTolvChartEditLogic::kMinGammaPosition, TTolvChartEditLogic::kMaxGammaPosition);
    TrackBar1->setTickPosition(QSlider::NoTicks);
    MaxColor = Named(new TColorBox(bar), "MaxColor");
    MaxColor->SetSelected(kRed);
    Button1 = Button("Button1", QStringLiteral("Preview"), bar);
    ResetBtn = Button("ResetBtn", QStringLiteral("Reset"), bar);
    auto* barLayout = new QGridLayout(bar);
    barLayout->addWidget(PaintBox1, 0, 0, 1, 5);
    barLayout->addWidget(MinColor, 1, 0);
    barLayout->addWidget(TrackBar1, 1, 1);
    barLayout->addWidget(MaxColor, 1, 2);
    barLayout->addWidget(Button1, 1, 3);
    barLayout->addWidget(ResetBtn, 1, 4);
    barLayout->setColumnStretch(1, 1);

    ShowGrid = Named(new QCheckBox(QStringLiteral("Show Grid"), page), "ShowGrid");
    ShowLegend = Named(new QCheckBox(QStringLiteral("Show Legend"), page), "ShowLegend");
    Exportascsv = Button("Exportascsv", QStringLiteral("Export as CSV"), page);
    CopyToClipboardBtn = Button("CopyToClipboardBtn", QStringLiteral("Copy To Clipboard"), page);
    OkBtn = Button("OkBtn", QStringLiteral("Ok"), page);
    // Return presses Ok unless another button has the focus.
    OkBtn->setDefault(true);
    CancelBtn = Button("CancelBtn", QStringLiteral("Cancel"), page);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(ShowGrid);
    bottom->addWidget(ShowLegend);
    bottom->addStretch(1);
    bottom->addWidget(Exportascsv);
    bottom->addWidget(CopyToClipboardBtn);
    bottom->addWidget(OkBtn);
    bottom->addWidget(CancelBtn);

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(top);
    layout->addWidget(panel1);
    layout->addLayout(styles);
    layout->addWidget(bar);
    layout->addStretch(1);
    layout->addLayout(bottom);
}

void TTolvChartEdit::BuildDataPage(QWidget* page)
{
    auto* panel2 = Named(new QWidget(page), "Panel2");
    Digits = Named(new QSpinBox(panel2), "Digits");
    // The number is the power of ten to round to, not a count of decimals: 2 turns 1234 into 1200,
    // 0 gives whole numbers and -2 keeps two decimals.
    Digits->setRange(-20, 20);
    Digits->setValue(kDigits);
    auto* top = new QHBoxLayout(panel2);
    top->addWidget(Named(new QLabel(QStringLiteral("Round To"), panel2), "Label5"));
    top->addWidget(Digits);
    top->addStretch(1);
    Grid = Named(new QTableView(page), "Grid");
    Grid->setModel(fModel);
    Grid->verticalHeader()->setDefaultSectionSize(20);
    // Rows keep their height, while columns can still be dragged wider or narrower after
    // FillDataGrid has fitted them.
    Grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    Grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    Grid->setShowGrid(true);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel2);
    layout->addWidget(Grid, 1);
}

// The helpers differ only in the signal and in what they pass on. The toggled, currentIndexChanged
// and valueChanged signals also fire when code sets a control, which is why Fill and some handlers
// block them. ShowLegend has no connection here: Execute reads it after Ok.
void TTolvChartEdit::Connect()
{
    const auto click = [this](QPushButton* b, auto f) {
        // f is copied into the connection because the helper's own f ends with this call. With the
        // dialog as context, the connection ends when the dialog does.
        connect(b, &QPushButton::clicked, this, [this, f] { Guarded([&] { f(); }); });
    };
    const auto box = [this](QCheckBox* b, auto f) {
        connect(b, &QCheckBox::toggled, this, [f](bool on) { Guarded([&] { f(on); }); });
    };
    // The index is -1 when nothing is selected, so a handler must cope with that: SetScaleType
    // ignores an index outside the types, and SeriesBoxChange returns.
    const auto combo = [this](QComboBox* c, auto f) {
        connect(c, &QComboBox::currentIndexChanged, this, [f](int i) { Guarded([&] { f(i); }); });
    };
    const auto colour = [this](TColorBox* c, auto f) {
        connect(c, &TColorBox::Changed, this, [f] { Guarded([&] { f(); }); });
    };
    connect(DotSize, &QSpinBox::valueChanged, this, [this](int v) { Guarded([&] { fLogic.SetDotSize(v); }); });
    colour(BackgroundColorBox, [this] { fLogic.SetBackColor(BackgroundColorBox->Selected()); });
    click(AutoscaleBtn, [this] { fLogic.Autoscale(); });
    box(XSuperMaxBox, [this](bool on) { fLogic.SetSuperMax(saX, on); });
    box(YSuperMaxBox, [this](bool on) { fLogic.SetSuperMax(saY, on); });
    click(DefautColorBtn, [this] { DefautColorBtnClick(); });
    combo(SeriesBox, [this](int) { SeriesBoxChange(); });
    colour(SeriesColorBox, [this] { SeriesColorBoxChange(); });
    combo(DensityPlotCombo, [this](int i) { fLogic.SetDensityStyle(i); });
    combo(XScaleCombo, [this](int i) { fLogic.SetScaleType(saX, i); });
    combo(YScaleCombo, [this](int i) { fLogic.SetScaleType(saY, i); });
    colour(MinColor, [this] { MinColorChange(); });
    colour(MaxColor, [this] { MaxColorChange(); });
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { Guarded([&] { TrackBar1Change(); }); });
    click(ResetBtn, [this] { ResetBtnClick(); });
    click(Button1, [this] { fLogic.Preview(); });
    box(ShowGrid, [this](bool on) { fLogic.SetShowGrid(on); });
    click(OkBtn, [this] { accept(); });
    click(CancelBtn, [this] { reject(); });
    click(Exportascsv, [this] { ExportascsvClick(); });
    click(CopyToClipboardBtn, [this] { fLogic.CopyToClipboard(); });
    // The rounding is the model's work, so new digits refill the model and leave the chart alone.
    connect(Digits, &QSpinBox::valueChanged, this, [this] { Guarded([&] { FillDataGrid(); }); });
}

// ---------------------------------------------------------------- running

bool TTolvChartEdit::Execute(TTolvChart& Chart)
{
    Prepare(Chart);
    // Returns when the dialog has closed. Until then the handlers work on Chart, which therefore
    // has to outlive this call.
    const bool ok = ExecAbove(*this) == QDialog::Accepted;
    if (ok)
        fLogic.SetShowLegend(ShowLegend->isChecked());
    // Comes after SetShowLegend, which does nothing once the chart is forgotten.
    fLogic.Forget();
    // The model keeps its own pointer to the chart; emptying it stops the grid from reading a
    // chart that may be gone by the next repaint.
    fModel->Fill(nullptr, Digits->value(), TFormatSettings::User());
    return ok;
}

void TTolvChartEdit::Prepare(TTolvChart& Chart)
{
    // Has to come before Fill, which gets both the state and the grid's series from fLogic's
    // chart.
    fLogic.Edit(Chart);
    Place(Chart);
    Fill();
}

void TTolvChartEdit::Fill()
{
    const TTolvChartEditState st = fLogic.State();
    // Setting the controls changes nothing on the chart.
    const QSignalBlocker b1(SeriesBox), b2(DotSize), b3(BackgroundColorBox), b4(MinColor), b5(MaxColor),
        b6(TrackBar1), b7(ShowGrid), b8(XSuperMaxBox), b9(YSuperMaxBox), b10(DensityPlotCombo), b11(SeriesColorBox),
        b12(Digits);
    // The dialog opens again as it opened first: nothing is left of the
    // last run.
    TabControl1->setCurrentIndex(0);
    // Its signal is blocked, so this refills nothing; the FillDataGrid call below does so once,
    // with this value.
    Digits->setValue(kDigits);
    SeriesBox->clear();
    SeriesBox->addItems(st.SeriesItems);
    // Adding items to an empty combo box selects the first one. Setting -1 undoes that, so the
    // dialog opens with no series chosen.
    SeriesBox->setCurrentIndex(-1);
    SeriesColorBox->SetSelected(kBlack);
    DotSize->setValue(st.DotSize);
    BackgroundColorBox->SetSelected(st.BackColor);
    MinColor->SetSelected(st.MinColor);
    MaxColor->SetSelected(st.MaxColor);
    TrackBar1->setValue(st.GammaPosition);
    FillDataGrid();
    // Needs no blocker, as no handler is connected to it.
    ShowLegend->setChecked(st.ShowLegend);
    ShowGrid->setChecked(st.ShowGrid);
    XSuperMaxBox->setChecked(st.XSuperMax);
    YSuperMaxBox->setChecked(st.YSuperMax);
    DensityPlotCombo->setCurrentIndex(st.DensityStyle);
    DensityPlotCombo->setEnabled(st.DensityEnabled);
    DensityPlotlbl->setEnabled(st.DensityEnabled);
    FillScaleCombo(saX, st);
    FillScaleCombo(saY, st);
}

void TTolvChartEdit::FillScaleCombo(TTolvScaleAxis Axis, const TTolvChartEditState& State)
{
    QComboBox* combo = Axis == saX ? XScaleCombo : YScaleCombo;
    QLabel* label = Axis == saX ? XScalelbl : YScalelbl;
    // Fill's blockers leave out the two scale combos. Without this one, clearing and refilling the
    // list could reach SetScaleType and rebuild the chart's scale.
    const QSignalBlocker quiet(combo);
    combo->clear();
    combo->addItems(TTolvChartEditLogic::ScaleTypeNames());
    combo->setEnabled(State.ScaleEnabled[Axis]);
    label->setEnabled(State.ScaleEnabled[Axis]);
    // The type serves as the index. An axis without a scale has type -1, which passes the test and
    // selects nothing; a type beyond the names, such as 5 with five names, becomes -1 too.
    combo->setCurrentIndex(State.ScaleType[Axis] < combo->count() ? State.ScaleType[Axis] : -1);
}

void TTolvChartEdit::FillDataGrid()
{
    // Without a chart the table stays as it is.
    if (!fLogic.Chart())
        return;
    fModel->Fill(fLogic.Chart(), Digits->value(), TFormatSettings::User());
    // The view measures the first thousand rows at most.
    Grid->resizeColumnsToContents();
}

void TTolvChartEdit::Place(const TTolvChart& Chart)
{
    // A chart without a parent widget leaves the dialog where it is.
    if (!Chart.parentWidget())
        return;
    const QPoint p0 = Chart.mapToGlobal(QPoint(0, 0));
    // Without a screen at the chart's corner (a chart moved off screen) the
    // primary screen takes the dialog.
    QScreen* screen = QGuiApplication::screenAt(p0);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The size the dialog will show at, frame included: its layout may widen
    // it beyond the size set, which a dialog never shown has not taken yet,
    // nor has it a frame yet: the frame of the chart's window, drawn by the
    // same window manager, stands for its own.
    ensurePolished();
    // Activating the layout applies its minimum size now, so that size() below already includes
    // any widening.
    if (layout())
        layout()->activate();
    QSize size = frameGeometry().size().expandedTo(this->size());
    // Equal sizes mean that no frame is known yet. If the frame of the chart's window adds 16 x 39
    // pixels, a dialog of 551 x 348 is placed as one of 567 x 387.
    if (size == this->size()) {
        const QWidget* form = Chart.window();
        size += form->frameGeometry().size() - form->size();
    }
    move(PlaceBesideChart(QRect(p0, Chart.size()), size, screen->availableGeometry()));
}

TColor TTolvChartEdit::BackgroundColor() const { return BackgroundColorBox->Selected(); }

void TTolvChartEdit::SetBackgroundColor(TColor Color) { BackgroundColorBox->SetSelected(Color); }

// ---------------------------------------------------------------- handlers

void TTolvChartEdit::SeriesBoxChange()
{
    const int i = SeriesBox->currentIndex();
    // Without a selection the index is -1. The upper bound is checked against the chart's present
    // series, because the list was filled when the dialog opened.
    if (i < 0 || !fLogic.Chart() || i >= fLogic.Chart()->Series.Count())
        return;
    // Showing a series' colour must not count as choosing it: the Changed signal would lead to
    // SetSeriesColor, which recolours the series and all its points.
    const QSignalBlocker quiet(SeriesColorBox);
    SeriesColorBox->SetSelected(fLogic.SeriesColor(i));
}

void TTolvChartEdit::SeriesColorBoxChange()
{
    // With no series selected the index is -1, and fLogic changes nothing.
    fLogic.SetSeriesColor(SeriesBox->currentIndex(), SeriesColorBox->Selected());
}

void TTolvChartEdit::DefautColorBtnClick()
{
    {
        // The handler is called by hand after this block, so silver is applied exactly once, even
        // if the box was silver already.
        const QSignalBlocker quiet(SeriesColorBox);
        SeriesColorBox->SetSelected(kSilver);
    }
    SeriesColorBoxChange();
}

void TTolvChartEdit::MinColorChange()
{
    fLogic.SetMinColor(MinColor->Selected());
    // Asked for after the colour has gone to fLogic, from which the bar is painted.
    PaintBox1->update();
}

void TTolvChartEdit::MaxColorChange()
{
    fLogic.SetMaxColor(MaxColor->Selected());
    PaintBox1->update();
}

void TTolvChartEdit::TrackBar1Change()
{
    // A position of 30, for example, is a gamma of about 2, as 10^0.3 is 1.995.
    fLogic.SetGammaPosition(TrackBar1->value());
    PaintBox1->update();
}

void TTolvChartEdit::ResetBtnClick()
{
    {
        // The signals are blocked and the handlers called by hand below, so all three values reach
        // the chart even where a control already showed its value and would send no signal.
        const QSignalBlocker b1(MinColor), b2(MaxColor), b3(TrackBar1);
        MinColor->SetSelected(kBlue);
        MaxColor->SetSelected(kRed);
        TrackBar1->setValue(0);
    }
    MinColorChange();
    MaxColorChange();
    TrackBar1Change();
}

void TTolvChartEdit::ExportascsvClick()
{
    if (!fLogic.Chart() || !ChooseCsvFile)
        return;
    const QString name = ChooseCsvFile(fLogic.CsvFileName());
    // An empty name means that the user cancelled, so it ends quietly.
    if (name.isEmpty())
        return;
    // Success is silent; a failed export shows the error that the status carries.
    if (const TStatus st = fLogic.ExportCsv(name); !st)
        ShowErrorBox(st.Error());
}
