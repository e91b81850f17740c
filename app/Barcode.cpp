#include "app/Barcode.h"

#include "platedata/MysqlSabrevo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>

std::unique_ptr<TBarcode> Barcode;

namespace {
const QChar kSTX(2);

bool StorageBusy() { return Storage && Storage->Busy(); }
const QChar kETX(3);

qint64 MonotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}
} // namespace

TBarcode::TBarcodeEvent::TBarcodeEvent(TBarcode* owner) : Owner(owner)
{
    if (Owner)
        Owner->Events.push_back(this);
}

TBarcode::TBarcodeEvent::~TBarcodeEvent()
{
    if (Owner) {
        auto& ev = Owner->Events;
        ev.erase(std::remove(ev.begin(), ev.end(), this), ev.end());
    }
}

TBarcode::TBarcode() : Clock(MonotonicMs)
{
    if (qApp)
        qApp->installEventFilter(this);
}

TBarcode::~TBarcode()
{
    if (qApp)
        qApp->removeEventFilter(this);
    for (TBarcodeEvent* e : Events)
        e->Owner = nullptr;
}

void TBarcode::NotifyEvents()
{
    // A subscriber may unsubscribe while being called: walk a copy.
    const std::vector<TBarcodeEvent*> subscribers = Events;
    for (TBarcodeEvent* e : subscribers)
        if (std::find(Events.begin(), Events.end(), e) != Events.end() && e->OnBarcode)
            e->OnBarcode(Code);
}

void TBarcode::SetBarcode(const QString& code)
{
    Code = code;
    Deliver();
}

void TBarcode::Deliver()
{
    // Held codes go first, so scans keep their order.
    if (StorageBusy() || !fHeld.isEmpty()) {
        fHeld.append(Code);
        RetryWhenReleased();
        return;
    }
    NotifyEvents();
    PostToActiveWindow();
}

void TBarcode::RetryWhenReleased()
{
    const QPointer<TBarcode> self(this);
    auto retry = [self] {
        if (self)
            self->DeliverHeld();
    };
    if (StorageBusy())
        Storage->OnReleased = retry;
    else
        QMetaObject::invokeMethod(this, retry, Qt::QueuedConnection);
}

void TBarcode::DeliverHeld()
{
    if (fHeld.isEmpty())
        return;
    if (StorageBusy()) {
        RetryWhenReleased();
        return;
    }
    // A frame being typed owns Code; its ETX comes back here.
    if (StartText)
        return;
    Code = fHeld.takeFirst();
    NotifyEvents();
    PostToActiveWindow();
    // One code per turn: the posted event reads Code when it arrives.
    if (!fHeld.isEmpty())
        RetryWhenReleased();
}

void TBarcode::PostToActiveWindow()
{
    if (QWidget* w = QApplication::activeWindow())
        QCoreApplication::postEvent(w, new QEvent(kBarcodeEvent));
}

bool TBarcode::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    const QString text = static_cast<QKeyEvent*>(event)->text();
    if (text.isEmpty())
        return false;
    const bool frameChar = text == kSTX || text == kETX;

    // The STX and ETX keys (Ctrl+B, Ctrl+C) must not trigger shortcuts, and
    // nothing typed inside a frame may either.
    if (type == QEvent::ShortcutOverride) {
        if (frameChar || StartText) {
            event->accept();
            return true;
        }
        return false;
    }
    if (type == QEvent::KeyRelease)
        return frameChar || StartText;

    if (text == kSTX) {
        Code.clear();
        StartText = true;
        BarcodeTime = Clock();
        return true;
    }
    if (!StartText)
        return false;
    if (std::abs(Clock() - BarcodeTime) / 1000 > (kFrameMs / 1000 - 1)) {
        // Too late for a scan: the frame is dropped and the key is typed.
        StartText = false;
        return false;
    }
    if (text == kETX) {
        StartText = false;
        Deliver();
        return true;
    }
    Code += text;
    return true;
}

void InitializeBarcode() { Barcode = std::make_unique<TBarcode>(); }

void FinalizeBarcode() { Barcode.reset(); }
