#pragma once
// The IC50 options. Nothing in the program reads or changes them; they are
// written to the settings file at exit, section "IC50".
#include <cstdint>

extern bool IC50Compute;
extern bool IC50LogScale;
extern int32_t IC50OptAlgo;

// Writes "Compute", "LogScale" and "OptAlgo" to MainIni (nothing without it).
void FinalizeIC50Options();
