#pragma once
// The chart editor: a stay-on-top dialog beside a chart that changes it while
// it runs (dot size, colours, the colour bar, density-plot style, axis scale
// types, grid, SuperMax, automatic scaling), shows the series' values in a
// grid rounded to a chosen number of digits, exports them as CSV and copies
// the chart's picture to the clipboard. Changes take effect at once, except
// "Show Legend", which Ok applies; Cancel undoes nothing.
// TTolvChartEditLogic holds its work; its handlers run inside the guard.
#include "components/TolvChartEditLogic.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTableView;
class TColorBox;
class TTolvChart;

class TTolvChartEdit : public QDialog {
    Q_OBJECT
public:
    explicit TTolvChartEdit(QWidget* parent = nullptr);
    ~TTolvChartEdit() override;

    // Fills the dialog from the chart, places it beside the chart, runs it
    // modally and applies "Show Legend" on Ok; the dialog forgets the chart
    // when it closes. True for Ok.
    bool Execute(TTolvChart& Chart);
    // Execute's steps before showing.
    void Prepare(TTolvChart& Chart);

    TTolvChartEditLogic& Logic() { return fLogic; }
    const TTolvChartDataModel& DataModel() const { return *fModel; }
    TColor BackgroundColor() const;
    void SetBackgroundColor(TColor Color);

    // Asks for the CSV file's name, starting with the name given; empty when
    // cancelled. Replaceable.
    std::function<QString(const QString& StartName)> ChooseCsvFile;

private:
    void BuildOptionsPage(QWidget* page);
    void BuildDataPage(QWidget* page);
    void Connect();
    void Fill();
    void FillScaleCombo(TTolvScaleAxis Axis, const TTolvChartEditState& State);
    void FillDataGrid();
    void Place(const TTolvChart& Chart);

    void SeriesBoxChange();
    void SeriesColorBoxChange();
    void DefautColorBtnClick();
    void MinColorChange();
    void MaxColorChange();
    void TrackBar1Change();
    void ResetBtnClick();
    void ExportascsvClick();

    TTolvChartEditLogic fLogic;
    TTolvChartDataModel* fModel; // owned by the dialog

    QTabWidget* TabControl1;
    QSpinBox* DotSize;
    TColorBox* BackgroundColorBox;
    QPushButton* AutoscaleBtn;
    QCheckBox* XSuperMaxBox;
    QCheckBox* YSuperMaxBox;
    QPushButton* DefautColorBtn;
    QComboBox* SeriesBox;
    TColorBox* SeriesColorBox;
    QLabel* DensityPlotlbl;
    QComboBox* DensityPlotCombo;
    QLabel* XScalelbl;
    QComboBox* XScaleCombo;
    QLabel* YScalelbl;
    QComboBox* YScaleCombo;
    QWidget* PaintBox1;
    TColorBox* MinColor;
    QSlider* TrackBar1;
    TColorBox* MaxColor;
    QPushButton* Button1;
    QPushButton* ResetBtn;
    QCheckBox* ShowGrid;
    QCheckBox* ShowLegend;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;
    QPushButton* Exportascsv;
    QPushButton* CopyToClipboardBtn;
    QSpinBox* Digits;
    QTableView* Grid;
};
