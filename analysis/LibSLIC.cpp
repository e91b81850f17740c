#include "analysis/LibSLIC.h"

#include <QFile>

#include <dlfcn.h>

#include <mutex>

namespace {
std::mutex Lock;
void* Handle = nullptr;
TSLICEntries Entries;

bool Complete()
{
    return Entries.NewSLIC && Entries.DeleteSLICHandle && Entries.DoSuperpixelSegmentation_ForGivenStepSize &&
           Entries.DoSuperpixelSegmentation_ForGivenK;
}
} // namespace

bool LoadSLIC(const QString& DllName)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Handle)
        return Complete();
    Handle = dlopen(QFile::encodeName(DllName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!Handle)
        return false;
    Entries.NewSLIC = dlsym(Handle, "NewSLIC");
    Entries.DeleteSLICHandle = dlsym(Handle, "DeleteSLICHandle");
    Entries.DoSuperpixelSegmentation_ForGivenStepSize = dlsym(Handle, "DoSuperpixelSegmentation_ForGivenStepSize");
    Entries.DoSuperpixelSegmentation_ForGivenK = dlsym(Handle, "DoSuperpixelSegmentation_ForGivenK");
    return Complete();
}

TSLICEntries SLICEntries()
{
    std::lock_guard<std::mutex> guard(Lock);
    return Entries;
}

void InitializeLibSLIC() { LoadSLIC(QStringLiteral("libslic.so")); }

void FinalizeLibSLIC()
{
    std::lock_guard<std::mutex> guard(Lock);
    // No dlclose: an entry point handed out before stays valid.
    Handle = nullptr;
    Entries = TSLICEntries();
}
