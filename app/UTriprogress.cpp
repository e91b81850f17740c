#include "app/UTriprogress.h"

#include "app/Guard.h"
#include "runtime/Prompt.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QCloseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdint>

namespace {

// The form's height includes its caption and borders; the client area is
// this much smaller (177 at the full height of 217).
constexpr int kFrameAllowance = 40;
constexpr int kClientWidth = 627;
constexpr int kBarX = 120;
constexpr int kBarWidth = 489;
constexpr int kBarHeight = 25;
constexpr int kBarY[TTriprogressState::kBars] = {39, 88, 136};
constexpr const char* kBarNames[TTriprogressState::kBars] = {"Plate", "Clas_s", "Model"};
constexpr const char* kLabelTexts[TTriprogressState::kBars] = {"Plate", "Class", "Model"};
// Left edge of the text of a statement's wait, right of Stop.
constexpr int kWaitX = 336;

} // namespace

TTriprogress::TTriprogress(QWidget* parent) : QWidget(parent, Qt::Window), fState(this)
{
    setWindowTitle(QStringLiteral("Progress"));
    // The window it works for keeps the keyboard: given to this window,
    // which stays on top of it, the focus did not always come back, and
    // Escape in Plate Info then went nowhere. Stop is a click.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedWidth(kClientWidth);

    QFont labelFont = font();
    labelFont.setPixelSize(16);
    for (int i = 0; i < TTriprogressState::kBars; ++i) {
        auto* bar = new QProgressBar(this);
        bar->setObjectName(QString::fromLatin1(kBarNames[i]));
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(true);
        bar->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: lime; }"));
        bar->setGeometry(kBarX, kBarY[i], kBarWidth, kBarHeight);
        fBars[static_cast<size_t>(i)] = bar;

        auto* label = new QLabel(QString::fromLatin1(kLabelTexts[i]), this);
        label->setFont(labelFont);
        label->setGeometry(16, kBarY[i], kBarX - 24, kBarHeight);
        label->setBuddy(bar);
        fLabels[static_cast<size_t>(i)] = label;
    }

    fButton1 = new QPushButton(QStringLiteral("Stop"), this);
    fButton1->setObjectName(QStringLiteral("Button1"));
    fButton1->setGeometry(248, 8, 75, 25);
    connect(fButton1, &QPushButton::clicked, this, [this] { Guarded([this] { fState.Button1Click(); }); });

    fWaitText = new QLabel(this);
    fWaitText->setObjectName(QStringLiteral("WaitText"));
    // Two lines beside Stop: the server's words for what it waits for are long.
    fWaitText->setGeometry(kWaitX, 2, kClientWidth - kWaitX - 16, 36);
    fWaitText->setWordWrap(true);

    fTimer = new QTimer(this);
    fTimer->setObjectName(QStringLiteral("Timer"));
    fTimer->setInterval(TTriprogressState::kTimerInterval);
    connect(fTimer, &QTimer::timeout, this, [this] { Guarded([this] { fState.TimerTimer(); }); });

    HeightChanged(fState.Height());
}

TTriprogress::~TTriprogress()
{
    // Never leave the program's windows disabled behind us.
    EnableWindows();
}

void TTriprogress::ProcessEvents() { QCoreApplication::processEvents(); }

void TTriprogress::DisableOtherWindows()
{
    fWindowList.clear();
    // Collect first: disabling a window also disables its child windows.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isWindow() && w->isVisible() && w->isEnabled())
            fWindowList.emplace_back(w);
    for (const QPointer<QWidget>& w : fWindowList)
        w->setEnabled(false);
}

void TTriprogress::EnableWindows()
{
    for (const QPointer<QWidget>& w : fWindowList)
        if (w)
            w->setEnabled(true);
    fWindowList.clear();
}

void TTriprogress::ShowWindow()
{
    // Above the window it works for: a transient of it stays in front of it,
    // also of a stay-on-top dialog such as Plate Info, and that dialog's
    // modality does not block it, so Stop stays reachable.
    QWidget* owner = PromptOwner();
    owner = owner ? owner->window() : nullptr;
    if (owner == this)
        owner = nullptr;
    const bool onTop = owner && owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    winId();
    if (QWindow* own = windowHandle()) {
        // Told to the native window as it is; QWidget::setWindowFlag would
        // make it anew.
        if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) != onTop) {
            const Qt::WindowFlags flags = windowFlags() ^ Qt::WindowStaysOnTopHint;
            overrideWindowFlags(flags);
            own->setFlags(flags);
        }
        own->setTransientParent(owner ? owner->windowHandle() : nullptr);
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r(QPoint(0, 0), size());
        r.moveCenter(screen->availableGeometry().center());
        fPlace.PutAt(r.topLeft());
    }
    show();
    raise();
}

void TTriprogress::HideWindow() { hide(); }

void TTriprogress::setVisible(bool visible)
{
    fPlace.Follow(*this, visible);
    QWidget::setVisible(visible);
}

void TTriprogress::HeightChanged(int height)
{
    const int client = height - kFrameAllowance;
    setFixedHeight(client);
    // A bar is shown only when it lies wholly inside the client area.
    for (int i = 0; i < TTriprogressState::kBars; ++i) {
        const bool inside = kBarY[i] + kBarHeight <= client;
        fBars[static_cast<size_t>(i)]->setVisible(inside);
        fLabels[static_cast<size_t>(i)]->setVisible(inside);
    }
}

void TTriprogress::GaugeChanged(int barNum, int value) { fBars[static_cast<size_t>(barNum - 1)]->setValue(value); }

void TTriprogress::TimerChanged(bool running)
{
    if (running)
        fTimer->start();
    else
        fTimer->stop();
}

void TTriprogress::ShowWaiting(const QString& text)
{
    fWaitText->setToolTip(text);
    fWaitText->setText(text);
    QProgressBar* plate = fBars[0];
    if (text.isEmpty()) {
        plate->setRange(0, 100);
        plate->setValue(fState.Gauge(1));
    } else {
        plate->setRange(0, 0);
    }
}

QString TTriprogress::WaitingText() const { return fWaitText->toolTip(); }

void TTriprogress::closeEvent(QCloseEvent* e)
{
    if (fState.ShownCount() > 0) {
        e->ignore();
        fState.Button1Click();
        return;
    }
    QWidget::closeEvent(e);
}
