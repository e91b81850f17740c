#pragma once
// The quick-view window ("Quick View"): a small stay-on-top tool window that
// plots vectors as line or point series on the chart control, for a quick
// look from the analysis code. Hiding it (closing does) frees its series.
// One shared window serves the class shortcuts; QuickShowVector makes a
// window and reuses it while the caller passes it back and it still exists.
// Windows made here live until the application quits. TQuickviewLogic holds
// the plotting. Main thread only.
#include "components/QuickviewLogic.h"
#include "runtime/WindowPlace.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <utility>

class TTolvChart;

class TQuickview : public QWidget {
    Q_OBJECT
public:
    explicit TQuickview(QWidget* parent = nullptr);
    ~TQuickview() override;

    // The plots of TQuickviewLogic; the window shows the caption.
    template <typename... Args>
    void Showme(Args&&... args)
    {
        fLogic->Showme(std::forward<Args>(args)...);
        Shown();
    }
    template <typename... Args>
    void ShowScatter(Args&&... args)
    {
        fLogic->ShowScatter(std::forward<Args>(args)...);
        Shown();
    }
    void Clear();
    // Shows the window and blocks until it is hidden (closed).
    void ShowModal();

    TQuickviewLogic& Logic() { return *fLogic; }
    const TTolvChartCore& ChartCore() const;

    // The shared window: cleared, v1 in red and v2 in blue; shown modally
    // (until closed) when Modal.
    static void ShowVector(const TVector& v1, const TVector& v2, bool Modal);
    // The shared window: cleared, v in black.
    static void ShowVector(const TVector& v);
    // The shared window; null before the first shortcut.
    static TQuickview* Shared();

    // Shown again, the window is where the user left it: a window manager
    // would place it as a new one.
    void setVisible(bool visible) override;

signals:
    // The window was hidden and its series freed.
    void Hidden();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void Shown();
    // The size a new window opens with, from the chart's font.
    QSize OpeningSize() const;

    TTolvChart* Chart;
    std::unique_ptr<TQuickviewLogic> fLogic;
    bool fKeepOnHide = false;
    // Where the window was when last hidden; none before.
    TWindowPlace fPlace;
};

// Form, cleared, while it still exists; else a new window.
QPointer<TQuickview> QuickviewFor(const QPointer<TQuickview>& Form);
// QuickviewFor(Form) with data in black under Caption, shown; pass the
// result again next time to reuse the window.
QPointer<TQuickview> QuickShowVector(const TVector& data, const QString& Caption, const QPointer<TQuickview>& Form);
QPointer<TQuickview> QuickShowIntVector(const TIntArray& data, const QString& Caption,
                                        const QPointer<TQuickview>& Form);
