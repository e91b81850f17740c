#include "numerics/LibCBLAS.h"

#include "runtime/Exception.h"

#include <QFile>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>

const std::array<const char*, CBLASEntryCount> CBLASEntryNames = {
    "openblas_set_num_threads", "openblas_get_num_threads", "openblas_get_num_procs", "openblas_get_config",
    "openblas_get_corename", "cblas_sdsdot", "cblas_dsdot", "cblas_sdot", "cblas_ddot", "cblas_cdotu_sub",
    "cblas_cdotc_sub", "cblas_zdotu_sub", "cblas_zdotc_sub", "cblas_snrm2", "cblas_sasum", "cblas_dnrm2",
    "cblas_dasum", "cblas_scnrm2", "cblas_scasum", "cblas_dznrm2", "cblas_dzasum", "cblas_isamax",
    "cblas_idamax", "cblas_icamax", "cblas_izamax", "cblas_sswap", "cblas_scopy", "cblas_saxpy",
    "cblas_dswap", "cblas_dcopy", "cblas_daxpy", "cblas_cswap", "cblas_ccopy", "cblas_caxpy", "cblas_zswap",
    "cblas_zcopy", "cblas_zaxpy", "cblas_srotg", "cblas_srotmg", "cblas_srot", "cblas_srotm", "cblas_drotg",
    "cblas_drotmg", "cblas_drot", "cblas_drotm", "cblas_sscal", "cblas_dscal", "cblas_cscal", "cblas_zscal",
    "cblas_csscal", "cblas_zdscal", "cblas_sgemv", "cblas_sgbmv", "cblas_strmv", "cblas_stbmv", "cblas_stpmv",
    "cblas_strsv", "cblas_stbsv", "cblas_stpsv", "cblas_dgbmv", "cblas_dgemv", "cblas_dtrmv", "cblas_dtbmv",
    "cblas_dtpmv", "cblas_dtrsv", "cblas_dtbsv", "cblas_dtpsv", "cblas_cgemv", "cblas_cgbmv", "cblas_ctrmv",
    "cblas_ctbmv", "cblas_ctpmv", "cblas_ctrsv", "cblas_ctbsv", "cblas_ctpsv", "cblas_zgemv", "cblas_zgbmv",
    "cblas_ztrmv", "cblas_ztbmv", "cblas_ztpmv", "cblas_ztrsv", "cblas_ztbsv", "cblas_ztpsv", "cblas_ssymv",
    "cblas_ssbmv", "cblas_sspmv", "cblas_sger", "cblas_ssyr", "cblas_sspr", "cblas_ssyr2", "cblas_sspr2",
    "cblas_dsymv", "cblas_dsbmv", "cblas_dspmv", "cblas_dger", "cblas_dsyr", "cblas_dspr", "cblas_dsyr2",
    "cblas_dspr2", "cblas_chemv", "cblas_chbmv", "cblas_chpmv", "cblas_cgeru", "cblas_cgerc", "cblas_cher",
    "cblas_chpr", "cblas_cher2", "cblas_chpr2", "cblas_zhemv", "cblas_zhbmv", "cblas_zhpmv", "cblas_zgeru",
    "cblas_zgerc", "cblas_zher", "cblas_zhpr", "cblas_zher2", "cblas_zhpr2", "cblas_sgemm", "cblas_ssymm",
    "cblas_ssyrk", "cblas_ssyr2k", "cblas_strmm", "cblas_strsm", "cblas_dgemm", "cblas_dsymm", "cblas_dsyrk",
    "cblas_dsyr2k", "cblas_dtrmm", "cblas_dtrsm", "cblas_cgemm", "cblas_csymm", "cblas_csyrk", "cblas_csyr2k",
    "cblas_ctrmm", "cblas_ctrsm", "cblas_zgemm", "cblas_zsymm", "cblas_zsyrk", "cblas_zsyr2k", "cblas_ztrmm",
    "cblas_ztrsm", "cblas_chemm", "cblas_cherk", "cblas_cher2k", "cblas_zhemm", "cblas_zherk", "cblas_zher2k",
    "LAPACKE_sgetrf", "LAPACKE_sgetri",
};

namespace {
// The count itself is atomic so that it can be read without the lock; the
// lock keeps a second thread from using the table while the first binds it.
std::atomic<int32_t> RefCount{0};
std::mutex Lock;
QString LibName;
void* Handle = nullptr;
bool Loaded = false;
std::array<void*, CBLASEntryCount> Entries{};
} // namespace

void LoadCBLAS(const QString& DllName)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (++RefCount > 1) {
        if (DllName != LibName) {
            --RefCount;
            throw Exception("LibCBLAS already loaded from a different DLL");
        }
        return;
    }
    LibName = DllName;
    Handle = dlopen(QFile::encodeName(DllName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!Handle) {
        Loaded = false;
        return;
    }
    for (int i = 0; i < CBLASEntryCount; ++i)
        Entries[i] = dlsym(Handle, CBLASEntryNames[i]);
    Loaded = true;
}

void UnloadCBLAS()
{
    std::lock_guard<std::mutex> guard(Lock);
    // Never below zero, so that an extra unload cannot swallow a later load.
    if (RefCount <= 0)
        return;
    if (--RefCount != 0 || !Handle)
        return;
    dlclose(Handle);
    Handle = nullptr;
    Entries.fill(nullptr);
    Loaded = false;
}

bool CBLASLoaded()
{
    std::lock_guard<std::mutex> guard(Lock);
    return Loaded;
}

QString CBLASLibraryName()
{
    std::lock_guard<std::mutex> guard(Lock);
    return LibName;
}

int CBLASReferenceCount() { return RefCount; }

void* CBLASEntry(int Index)
{
    std::lock_guard<std::mutex> guard(Lock);
    return Index >= 0 && Index < CBLASEntryCount ? Entries[Index] : nullptr;
}

void* CBLASEntry(const char* Symbol)
{
    for (int i = 0; i < CBLASEntryCount; ++i)
        if (std::strcmp(CBLASEntryNames[i], Symbol) == 0)
            return CBLASEntry(i);
    return nullptr;
}

void InitializeLibCBLAS() { LoadCBLAS(QStringLiteral("libopenblas.so.0")); }

void FinalizeLibCBLAS()
{
    UnloadCBLAS();
    std::lock_guard<std::mutex> guard(Lock);
    if (RefCount == 0)
        LibName.clear();
}
