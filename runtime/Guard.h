#pragma once
// The one guard of the program's Qt handlers: a click, an event or an event
// filter that fails is logged and shown, and no exception ever leaves it into
// Qt's event loop. Paint handlers log only (GuardedPaint): a box shown from a
// paint would be painted over by the next failing paint, without end.
#include <QString>

#include <type_traits>
#include <utility>

// Logs and shows the exception being handled; call only inside a catch.
void ReportCurrentException();

// Logs the exception being handled without showing it; call only inside a
// catch.
void LogCurrentException();

// Runs f; on an exception reports it and returns fallback.
template <typename F, typename R = std::invoke_result_t<F>>
R Guarded(F&& f, R fallback)
{
    try {
        return std::forward<F>(f)();
    } catch (...) {
        ReportCurrentException();
        return fallback;
    }
}

template <typename F>
void Guarded(F&& f)
{
    try {
        std::forward<F>(f)();
    } catch (...) {
        ReportCurrentException();
    }
}

// A slot for connect(): calls method of object inside the guard. The
// signal's arguments are not passed on.
template <typename T>
auto GuardedSlot(T* object, void (T::*method)())
{
    return [object, method] { Guarded([&] { (object->*method)(); }); };
}

// Runs a paint handler's f; on an exception logs it and returns.
template <typename F>
void GuardedPaint(F&& f)
{
    try {
        std::forward<F>(f)();
    } catch (...) {
        LogCurrentException();
    }
}
