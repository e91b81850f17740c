#include "runtime/ErrorBox.h"

#include "runtime/ErrorMessages.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <mutex>

namespace {
std::mutex liveLock;
TErrorBox* live = nullptr;
} // namespace

TErrorBox::TErrorBox(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("ErrorBox"));
    setWindowTitle(QStringLiteral("Error Form"));
    resize(484, 252);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    BitBtn1 = new QPushButton(QStringLiteral("Clear"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    connect(BitBtn1, &QPushButton::clicked, Memo, &QPlainTextEdit::clear);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn1);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo);
    layout->addLayout(buttons);
    {
        std::lock_guard<std::mutex> g(liveLock);
        live = this;
    }
    QCoreApplication::postEvent(this, new QEvent(kQueuedEvent));
}

TErrorBox::~TErrorBox()
{
    std::lock_guard<std::mutex> g(liveLock);
    if (live == this)
        live = nullptr;
}

void TErrorBox::NotifyQueued()
{
    std::lock_guard<std::mutex> g(liveLock);
    if (live)
        QCoreApplication::postEvent(live, new QEvent(kQueuedEvent));
}

void TErrorBox::ForgetLive()
{
    std::lock_guard<std::mutex> g(liveLock);
    live = nullptr;
}

bool TErrorBox::event(QEvent* e)
{
    if (e->type() == kQueuedEvent) {
        TakeQueued();
        return true;
    }
    return QWidget::event(e);
}

void TErrorBox::TakeQueued()
{
    if (!ErrorQueue || ErrorQueue->Count() == 0)
        return;
    show();
    QString line;
    while (ErrorQueue->TakeFirst(line)) {
        Memo->appendPlainText(line);
        while (Memo->document()->blockCount() > kMaxLines) {
            QTextCursor c(Memo->document()->firstBlock());
            c.select(QTextCursor::BlockUnderCursor);
            c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
            c.removeSelectedText();
        }
    }
}
