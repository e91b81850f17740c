#include "runtime/Guard.h"

#include "runtime/ErrorMessages.h"
#include "runtime/Prompt.h"

#include <exception>

namespace {

QString CurrentExceptionText()
{
    QString text = QStringLiteral("Unknown error");
    try {
        throw;
    } catch (const std::exception& e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    return text;
}

} // namespace

void LogCurrentException() { ShowError(CurrentExceptionText()); }

void ReportCurrentException()
{
    const QString text = CurrentExceptionText();
    ShowError(text);
    // A failing box must not end the program either.
    try {
        ShowErrorBox(text);
    } catch (...) {
    }
}
