#pragma once
// Optional window that shows queued error lines, the newest 1000 of them.
#include <QEvent>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

class TErrorBox : public QWidget {
public:
    static constexpr QEvent::Type kQueuedEvent = static_cast<QEvent::Type>(QEvent::User + 1);
    static constexpr int kMaxLines = 1000;

    explicit TErrorBox(QWidget* parent = nullptr);
    ~TErrorBox() override;

    // Tells the live window, if any, that the queue has lines (any thread).
    static void NotifyQueued();
    static void ForgetLive();

    QPlainTextEdit* Memo;
    QPushButton* BitBtn1;

protected:
    bool event(QEvent* e) override;

private:
    void TakeQueued();
};
