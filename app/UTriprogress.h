#pragma once
// The three-bar progress window of long database operations: "Plate",
// "Class" and "Model" bars for up to three nested operations. Callers enter
// and leave it like a modal dialog (ShowModalish / HideModalish) although it
// is not modal: the other windows are disabled while it is shown, and every
// progress report pumps the event queue, so window events run inside the
// caller's operation. Its "Stop" button sets Abort, which the operations poll.
//
// Shown, it stands above the window it works for (the modal dialog in front,
// else the active window), as that window's transient.
//
// The logic lives in TTriprogressState, which tests drive without a window;
// TTriprogress is a thin widget over it. The program's delegate for long
// work (TQtUiDelegate) owns the one window. Main thread only.
#include "app/TriprogressState.h"
#include "runtime/WindowPlace.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class TTriprogress : public QWidget, private TTriprogressHost {
public:
    explicit TTriprogress(QWidget* parent = nullptr);
    ~TTriprogress() override;

    void ShowModalish() { fState.ShowModalish(); }
    void HideModalish() { fState.HideModalish(); }
    void Progress(int BarNum, int Index, int Count) { fState.Progress(BarNum, Index, Count); }
    void Button1Click() { fState.Button1Click(); }
    void TimerTimer() { fState.TimerTimer(); }

    bool Abort() const { return fState.Abort; }
    // What a statement waits for, beside Stop, with the plate bar busy
    // meanwhile (nothing is done yet); empty when no statement waits.
    void ShowWaiting(const QString& text);
    QString WaitingText() const;
    TTriprogressState& State() { return fState; }
    const TTriprogressState& State() const { return fState; }

    // Each showing centres the client area on the screen, alike every time.
    void setVisible(bool visible) override;

protected:
    // Closing the window while an operation runs is a Stop: the other windows
    // stay disabled until it ends, so the Stop button must stay reachable.
    void closeEvent(QCloseEvent* e) override;

private:
    void ProcessEvents() override;
    void DisableOtherWindows() override;
    void EnableWindows() override;
    void ShowWindow() override;
    void HideWindow() override;
    void HeightChanged(int height) override;
    void GaugeChanged(int barNum, int value) override;
    void TimerChanged(bool running) override;

    TTriprogressState fState;
    TWindowPlace fPlace;
    std::array<QProgressBar*, TTriprogressState::kBars> fBars{};
    std::array<QLabel*, TTriprogressState::kBars> fLabels{};
    QPushButton* fButton1 = nullptr;
    QLabel* fWaitText = nullptr;
    QTimer* fTimer = nullptr;
    // Windows disabled on entry; QPointer, as one may be destroyed meanwhile.
    std::vector<QPointer<QWidget>> fWindowList;
};
