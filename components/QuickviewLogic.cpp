#include "components/QuickviewLogic.h"

#include <algorithm>

namespace {

constexpr TColor clWhite = 0xFFFFFF;

} // namespace

TQuickviewLogic::TQuickviewLogic(TTolvChartCore& Chart) : fChart(Chart)
{
    // Axes and their numbers take the contrast of the background: black.
    fChart.SetBackColor(clWhite);
    fChart.SetFontColor(clBlack);
    fChart.SetTitle(QString());
    fChart.SetShowLegend(false);
}

QString TQuickviewLogic::EventCaption(int EventNum) { return QStringLiteral("Event #  ") + QString::number(EventNum); }

TTolvSeries& TQuickviewLogic::AddLine(TColor Color)
{
    TTolvSeries* s = fChart.AddSeries<TTolvLineSeries>();
    s->SetColor(Color);
    return *s;
}

void TQuickviewLogic::Shown()
{
    fChart.SetXAutoScale(true);
    fChart.SetYAutoScale(true);
    fChart.DoDrawRepaint();
}

void TQuickviewLogic::Showme(const TVector& data, TColor Color, int EventNum)
{
    fCaption = EventCaption(EventNum);
    TTolvSeries& s = AddLine(Color);
    for (size_t i = 0; i < data.size(); ++i)
        s.AddXY(float(i), float(data[i]));
    Shown();
}

void TQuickviewLogic::Showme(const TVector& X, const TVector& Y, TColor Color, int EventNum)
{
    Showme(X, Y, EventCaption(EventNum), Color);
}

void TQuickviewLogic::Showme(const TVector& X, const TVector& Y, const QString& aCaption, TColor Color)
{
    fCaption = aCaption;
    TTolvSeries& s = AddLine(Color);
    for (size_t i = 0; i < std::min(X.size(), Y.size()); ++i)
        s.AddXY(float(X[i]), float(Y[i]));
    Shown();
}

void TQuickviewLogic::Showme(const TIntArray& data)
{
    TTolvSeries& s = AddLine(clRed);
    for (size_t i = 0; i < data.size(); ++i)
        s.AddXY(float(i), float(data[i]));
    Shown();
}

void TQuickviewLogic::ShowScatter(const TVector& X, const TVector& Y, int)
{
    TTolvSeries* s = fChart.AddSeries<TTolvPointSeries>();
    s->SetColor(clBlack);
    s->PointSize = 1;
    for (size_t i = 0; i < std::min(X.size(), Y.size()); ++i)
        s->AddXY(float(X[i]), float(Y[i]));
    Shown();
}

void TQuickviewLogic::Clear()
{
    fChart.SeriesClear();
    fChart.DoDrawRepaint();
}
