#pragma once
// The program's folders and its settings file, fixed once at start-up.
// Folders end with "/".
#include "runtime/IniFile.h"

#include <QString>
#include <memory>

extern QString AppName;    // program file name without folder and extension
extern QString ExeDir;     // folder of the program file
extern QString HomePath;   // per-user data folder ($XDG_DATA_HOME), no trailing "/"
extern QString AppDataDir; // HomePath/AppName/
extern QString DataDir;    // same as AppDataDir
extern QString LogDir;     // DataDir/log/
extern QString DocsDir;    // shared read-only documents folder
extern std::unique_ptr<TIniFile> MainIni;

// Uses the running program's path and the user's environment.
void InitializeDefaultIniFile();
// Explicit locations, for tests and tools.
void InitializeDefaultIniFile(const QString& exeFile, const QString& homePath, const QString& docsDir);
void FinalizeDefaultIniFile();

// The user settings file (DataDir + AppName + ".ini") and the one beside the program.
QString UserIniFileName();
QString ProgramIniFileName();
