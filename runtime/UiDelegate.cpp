/*
 * Gives the delegate's hooks quiet bodies, so a subclass overrides only the ones it needs.
 */
#include "runtime/UiDelegate.h"


void TUiDelegate::BeginWork(bool) {}

void TUiDelegate::EndWork() {}

void TUiDelegate::Progress(int, int, int) {}

bool TUiDelegate::StopRequested() { return false; }

// Calls the virtual StopRequested, so a subclass that overrides that one alone also ends waits.
bool TUiDelegate::KeepWaiting() { return !StopRequested(); }

void TUiDelegate::Waiting(const QString&) {}

bool TUiDelegate::Confirm(const QString&, const QString&, bool DefaultYes, bool) { return DefaultYes; }

void TUiDelegate::Inform(const QString&) {}

TUiDelegate& TUiDelegate::Silent()
{
    static TUiDelegate silent;
    return silent;
}
