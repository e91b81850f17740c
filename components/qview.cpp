#include "components/qview.h"

#include "components/TolvChart.h"
#include "runtime/Guard.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QHideEvent>
#include <QVBoxLayout>

#include <vector>

namespace {

// The windows made here, freed when the application quits.
std::vector<QPointer<TQuickview>>& Made()
{
    static std::vector<QPointer<TQuickview>> windows;
    return windows;
}

QPointer<TQuickview>& SharedWindow()
{
    static QPointer<TQuickview> shared;
    return shared;
}

TQuickview* Make()
{
    auto& made = Made();
    if (made.empty())
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
            for (QPointer<TQuickview>& w : Made())
                delete w.data();
            Made().clear();
        });
    std::erase_if(made, [](const QPointer<TQuickview>& w) { return w.isNull(); });
    auto* w = new TQuickview;
    made.emplace_back(w);
    return w;
}

} // namespace

TQuickview::TQuickview(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Quickview"));
    Chart = new TTolvChart(this);
    Chart->setObjectName(QStringLiteral("Chart"));
    fLogic = std::make_unique<TQuickviewLogic>(*Chart);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Chart);
    setWindowTitle(fLogic->Caption());
    // Once, at creation: a window shown again keeps the size the user gave it.
    resize(OpeningSize());
}

QSize TQuickview::OpeningSize() const
{
    // Room in the chart's font for about five labelled ticks on each axis,
    // a number's width or two lines apart, and the axes' own labels.
    const QFontMetrics fm(Chart->Font);
    return {11 * fm.horizontalAdvance(QStringLiteral("-0.000")), 16 * fm.height()};
}

TQuickview::~TQuickview() = default;

const TTolvChartCore& TQuickview::ChartCore() const { return *Chart; }

void TQuickview::Shown() { setWindowTitle(fLogic->Caption()); }

void TQuickview::Clear() { fLogic->Clear(); }

void TQuickview::ShowModal()
{
    if (isVisible()) {
        // Modality changes only on a hidden window; this hide keeps the data.
        fKeepOnHide = true;
        hide();
        fKeepOnHide = false;
    }
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    connect(this, &TQuickview::Hidden, &loop, &QEventLoop::quit);
    show();
    loop.exec();
    setWindowModality(Qt::NonModal);
}

void TQuickview::setVisible(bool visible)
{
    fPlace.Follow(*this, visible);
    QWidget::setVisible(visible);
}

void TQuickview::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Minimising hides the window too, spontaneously: its data stay then.
    if (event->spontaneous() || fKeepOnHide)
        return;
    Guarded([this] { fLogic->Clear(); });
    emit Hidden();
}

TQuickview* TQuickview::Shared() { return SharedWindow(); }

void TQuickview::ShowVector(const TVector& v1, const TVector& v2, bool Modal)
{
    QPointer<TQuickview>& w = SharedWindow();
    if (!w)
        w = Make();
    w->Clear();
    w->Showme(v1, clRed, 0);
    w->Showme(v2, clBlue, 0);
    if (Modal)
        w->ShowModal();
    else
        w->show();
}

void TQuickview::ShowVector(const TVector& v)
{
    QPointer<TQuickview>& w = SharedWindow();
    if (!w)
        w = Make();
    w->Clear();
    w->Showme(v, clBlack, 0);
    w->show();
}

QPointer<TQuickview> QuickviewFor(const QPointer<TQuickview>& Form)
{
    if (Form) {
        Form->Clear();
        return Form;
    }
    return Make();
}

QPointer<TQuickview> QuickShowVector(const TVector& data, const QString& Caption, const QPointer<TQuickview>& Form)
{
    QPointer<TQuickview> w = QuickviewFor(Form);
    w->Showme(data, clBlack, 0);
    w->setWindowTitle(Caption);
    w->Logic().SetCaption(Caption);
    w->show();
    return w;
}

QPointer<TQuickview> QuickShowIntVector(const TIntArray& data, const QString& Caption,
                                        const QPointer<TQuickview>& Form)
{
    return QuickShowVector(TVector(data.begin(), data.end()), Caption, Form);
}
