#include "numerics/BlasCore.h"

#include <QFile>

#include <dlfcn.h>

#include <mutex>

namespace {
std::mutex Lock;
void* Handle = nullptr;
TBlasCore Routines;

bool Complete()
{
    return Routines.cblas_dgemv && Routines.cblas_dgemm && Routines.cblas_ddot && Routines.cblas_sgemv &&
           Routines.cblas_sgemm && Routines.cblas_sdot;
}

template <class Fn> void Bind(Fn& entry, const char* symbol) { entry = reinterpret_cast<Fn>(dlsym(Handle, symbol)); }
} // namespace

bool LoadBlasCore(const QString& DllName)
{
    std::lock_guard<std::mutex> guard(Lock);
    // A library already loaded without all six routines stays a failure.
    if (Handle)
        return Complete();
    Handle = dlopen(QFile::encodeName(DllName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!Handle)
        return false;
    Bind(Routines.cblas_dgemv, "cblas_dgemv");
    Bind(Routines.cblas_dgemm, "cblas_dgemm");
    Bind(Routines.cblas_ddot, "cblas_ddot");
    Bind(Routines.cblas_sgemv, "cblas_sgemv");
    Bind(Routines.cblas_sgemm, "cblas_sgemm");
    Bind(Routines.cblas_sdot, "cblas_sdot");
    return Complete();
}

void UnloadBlasCore()
{
    std::lock_guard<std::mutex> guard(Lock);
    if (!Handle)
        return;
    dlclose(Handle);
    Handle = nullptr;
    Routines = TBlasCore();
}

TBlasCore BlasCoreRoutines()
{
    std::lock_guard<std::mutex> guard(Lock);
    return Routines;
}

void InitializeBlasCore() { LoadBlasCore(QStringLiteral("libopenblas.so.0")); }
void FinalizeBlasCore() { UnloadBlasCore(); }
