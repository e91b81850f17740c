#pragma once
// Keyboard-wedge scanner input: a scan arrives as typed characters framed by
// STX (code 2) and ETX (code 3). An application-wide event filter takes the
// framed characters out of the key stream, hands the code to the subscribers
// and then posts a barcode event to the active window. While the shared
// storage connection is busy (a plate save or load pumps events) completed
// codes are held and delivered, in order, once it is released.
#include <QEvent>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TBarcode : public QObject {
public:
    static constexpr QEvent::Type kBarcodeEvent = static_cast<QEvent::Type>(QEvent::User + 1234);
    // A frame whose characters come this late after its STX is dropped.
    static constexpr qint64 kFrameMs = 6000;

    using TBarcodeProc = std::function<void(const QString&)>;

    // One subscriber; it leaves the listener's list when destroyed.
    class TBarcodeEvent {
    public:
        explicit TBarcodeEvent(TBarcode* owner);
        ~TBarcodeEvent();
        TBarcodeEvent(const TBarcodeEvent&) = delete;
        TBarcodeEvent& operator=(const TBarcodeEvent&) = delete;

        TBarcode* Owner;
        TBarcodeProc OnBarcode;
    };

    TBarcode();
    ~TBarcode() override;

    void NotifyEvents();
    // Behaves as a completed scan of code.
    void SetBarcode(const QString& code);
    // Completed codes waiting for the storage connection.
    const QStringList& Held() const { return fHeld; }

    bool StartText = false;
    qint64 BarcodeTime = 0; // ms on Clock
    QString Code;
    std::vector<TBarcodeEvent*> Events; // not owned, in subscription order
    // Milliseconds of a monotonic clock; replaceable for tests.
    std::function<qint64()> Clock;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PostToActiveWindow();
    // Delivers Code now, or holds it while the storage is busy.
    void Deliver();
    // Delivers the first held code when the storage is free.
    void DeliverHeld();
    void RetryWhenReleased();

    QStringList fHeld;
};

extern std::unique_ptr<TBarcode> Barcode;

void InitializeBarcode();
void FinalizeBarcode();
