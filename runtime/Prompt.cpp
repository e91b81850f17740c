#include "runtime/Prompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QWindow>

#include <cstdio>

namespace {

std::unique_ptr<TPrompt>& Current()
{
    static std::unique_ptr<TPrompt> prompt = std::make_unique<TQtPrompt>();
    return prompt;
}

bool OnGuiThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread() && qobject_cast<QApplication*>(app);
}

void ToStderr(const QString& caption, const QString& text)
{
    std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(), text.toLocal8Bit().constData());
}

} // namespace

TPrompt& Prompt() { return *Current(); }

QWidget* PromptOwner()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

int ExecAbove(QDialog& dialog)
{
    QWidget* owner = PromptOwner();
    if (owner && owner->window() != &dialog) {
        dialog.winId(); // makes the native window whose owner is set
        if (QWindow* w = dialog.windowHandle(); w && owner->window()->windowHandle())
            w->setTransientParent(owner->window()->windowHandle());
    }
    return dialog.exec();
}

QString AskSaveFileName(QWidget* owner, const QString& StartName, const QString& Filter, const QString& Suffix)
{
    QFileDialog d(owner);
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog adds the suffix before its overwrite question on every
    // platform; a native one may add it after.
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setDefaultSuffix(Suffix);
    d.setNameFilter(Filter);
    if (!StartName.isEmpty())
        d.selectFile(StartName);
    if (ExecAbove(d) != QDialog::Accepted || d.selectedFiles().isEmpty())
        return {};
    return d.selectedFiles().first();
}

std::unique_ptr<TPrompt> SetPrompt(std::unique_ptr<TPrompt> prompt)
{
    std::unique_ptr<TPrompt> old = std::move(Current());
    Current() = prompt ? std::move(prompt) : std::make_unique<TQtPrompt>();
    return old;
}

void ShowMessage(const QString& text)
{
    Prompt().Message(TMsgType::Information, QCoreApplication::applicationName(), text, mbOK, mbOK);
}

void ShowErrorBox(const QString& text)
{
    Prompt().Message(TMsgType::Error, QCoreApplication::applicationName(), text, mbOK, mbOK);
}

bool Confirm(const QString& caption, const QString& text)
{
    return Prompt().Message(TMsgType::Confirmation, caption, text, mbYes | mbNo, mbNo) == mbYes;
}

int TQtPrompt::Message(TMsgType type, const QString& caption, const QString& text, TMsgButtons buttons,
                       int defaultButton)
{
    if (!OnGuiThread()) {
        ToStderr(caption, text);
        return defaultButton;
    }
    static const std::pair<int, QMessageBox::StandardButton> kMap[] = {
        {mbOK, QMessageBox::Ok},         {mbCancel, QMessageBox::Cancel}, {mbYes, QMessageBox::Yes},
        {mbNo, QMessageBox::No},         {mbAbort, QMessageBox::Abort},   {mbRetry, QMessageBox::Retry},
        {mbIgnore, QMessageBox::Ignore},
    };
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (type) {
    case TMsgType::Error: icon = QMessageBox::Critical; break;
    case TMsgType::Warning: icon = QMessageBox::Warning; break;
    case TMsgType::Confirmation: icon = QMessageBox::Question; break;
    case TMsgType::Information: break;
    }
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, PromptOwner());
    for (const auto& [ours, qt] : kMap) {
        if (buttons & ours) {
            box.addButton(qt);
            if (ours == defaultButton)
                box.setDefaultButton(qt);
        }
    }
    const int clicked = box.exec();
    for (const auto& [ours, qt] : kMap)
        if (clicked == qt)
            return ours;
    return mbCancel;
}

int TQtPrompt::Choose(const QString& caption, const QString& text, const QStringList& choices, int defaultIndex)
{
    if (!OnGuiThread()) {
        ToStderr(caption, text);
        return -1;
    }
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, PromptOwner());
    std::vector<QPushButton*> buttons;
    for (int i = 0; i < choices.size(); ++i) {
        buttons.push_back(box.addButton(choices[i], QMessageBox::AcceptRole));
        if (i == defaultIndex)
            box.setDefaultButton(buttons.back());
    }
    box.addButton(QMessageBox::Cancel);
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i])
            return static_cast<int>(i);
    return -1;
}

int TScriptedPrompt::Message(TMsgType type, const QString& caption, const QString& text, TMsgButtons,
                             int defaultButton)
{
    History.push_back({type, caption, text, {}, defaultButton});
    if (Answers.empty())
        return defaultButton;
    const int a = Answers.front();
    Answers.pop_front();
    return a;
}

int TScriptedPrompt::Choose(const QString& caption, const QString& text, const QStringList& choices,
                            int defaultIndex)
{
    History.push_back({TMsgType::Confirmation, caption, text, choices, defaultIndex});
    if (Answers.empty())
        return -1;
    const int a = Answers.front();
    Answers.pop_front();
    return a;
}

QStringList TScriptedPrompt::Texts() const
{
    QStringList out;
    for (const auto& s : History)
        out.append(s.text);
    return out;
}
