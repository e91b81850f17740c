#pragma once
// Starts the runtime's folders, settings file, log and error queue in a
// temporary home for one test, and finalises them afterwards.
#include "runtime/DefaultIniFile.h"
#include "runtime/ErrorMessages.h"
#include "runtime/Settings.h"
#include "runtime/Syslogger.h"
#include "support/TempDir.h"

#include <QDir>

class ScopedRuntime {
public:
    // programIni: text of a settings file beside the program, or null for none.
    explicit ScopedRuntime(const char* programIni = nullptr)
    {
        QDir().mkpath(exeDir());
        if (programIni)
            tmp.write(QStringLiteral("bin/Sabrevo.ini"), programIni);
        InitializeDefaultIniFile(exeDir() + QStringLiteral("/Sabrevo"), home(), tmp.file(QStringLiteral("docs")));
        InitializeSyslogger();
        InitializeErrorMessages();
        InitializeSettings();
    }
    ~ScopedRuntime()
    {
        FinalizeSettings();
        FinalizeErrorMessages();
        FinalizeSyslogger();
        FinalizeDefaultIniFile();
    }
    QString home() const { return tmp.file(QStringLiteral("home")); }
    QString exeDir() const { return tmp.file(QStringLiteral("bin")); }
    // Today's log as text.
    static QString LogText() { return QString::fromLatin1(TempDir::read(TSyslog::TodayFileName())); }

    TempDir tmp;
};
