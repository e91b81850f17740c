#pragma once
// The superpixel-segmentation library, probed at start-up: when it loads,
// its four entry points are resolved and kept. Nothing calls them; a missing
// library leaves them null, without a message.
#include <QString>

// The entry points as the library exports them; null where it is missing.
struct TSLICEntries {
    void* NewSLIC = nullptr;
    void* DeleteSLICHandle = nullptr;
    void* DoSuperpixelSegmentation_ForGivenStepSize = nullptr;
    void* DoSuperpixelSegmentation_ForGivenK = nullptr;
};

// Loads DllName (a bare name is looked up as the dynamic loader does) and
// keeps its entry points; true when all four are there. While entry points
// are kept a second call changes nothing.
bool LoadSLIC(const QString& DllName);
TSLICEntries SLICEntries();

// Start-up: probe "libslic.so". Shut-down forgets the entry points; the
// library itself is never unloaded.
void InitializeLibSLIC();
void FinalizeLibSLIC();
