#pragma once
// Binding of OpenBLAS's CBLAS entry points (and LAPACKE's, where the library
// has them), made at start-up when the library is present. Reference
// counted; a missing library or routine leaves null entries, never a message.
// Debian's OpenBLAS carries no LAPACKE symbols: those two entries stay null.
#include <QString>

#include <array>

constexpr int CBLASEntryCount = 149;
// Symbol names in table order: five openblas_ routines, 142 cblas_ routines,
// then LAPACKE_sgetrf and LAPACKE_sgetri.
extern const std::array<const char*, CBLASEntryCount> CBLASEntryNames;

// Binds the library on the first reference; later references must name the
// same library, or Exception("LibCBLAS already loaded from a different DLL")
// is thrown and the reference is not taken.
void LoadCBLAS(const QString& DllName);
// Drops one reference; the last one frees the library and clears the table.
void UnloadCBLAS();

bool CBLASLoaded();
QString CBLASLibraryName();
int CBLASReferenceCount();
// Null when the library is not loaded or lacks the routine.
void* CBLASEntry(int Index);
void* CBLASEntry(const char* Symbol);
template <class Fn> Fn CBLASRoutine(const char* Symbol) { return reinterpret_cast<Fn>(CBLASEntry(Symbol)); }

// Start-up and shut-down: bind "libopenblas.so.0" when present, and release it.
void InitializeLibCBLAS();
void FinalizeLibCBLAS();
