#include "runtime/DefaultIniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString AppName;
QString ExeDir;
QString HomePath;
QString AppDataDir;
QString DataDir;
QString LogDir;
QString DocsDir;
std::unique_ptr<TIniFile> MainIni;

namespace {

QString WithSlash(const QString& dir) { return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/'); }

// The shared, read-only documents folder: the installation's data folder
// beside the program's bin folder, else the first of the system data folders.
QString FindDocsDir(const QString& exeDir)
{
    const QString installed = QDir::cleanPath(exeDir + QStringLiteral("/../share"));
    if (QFileInfo(installed).isDir())
        return WithSlash(installed);
    for (const QString& d : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        if (d != QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) && QFileInfo(d).isDir())
            return WithSlash(d);
    return QStringLiteral("/usr/share/");
}

QString UserHome()
{
    QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    while (home.endsWith(QLatin1Char('/')) && home.size() > 1)
        home.chop(1);
    return home;
}

} // namespace

QString UserIniFileName() { return DataDir + AppName + QStringLiteral(".ini"); }

QString ProgramIniFileName() { return ExeDir + AppName + QStringLiteral(".ini"); }

void InitializeDefaultIniFile(const QString& exeFile, const QString& homePath, const QString& docsDir)
{
    const QFileInfo exe(exeFile);
    AppName = exe.completeBaseName();
    ExeDir = WithSlash(exe.absolutePath());
    HomePath = homePath;
    DocsDir = WithSlash(docsDir);
    AppDataDir = HomePath + QLatin1Char('/') + AppName + QLatin1Char('/');
    DataDir = AppDataDir;
    LogDir = DataDir + QStringLiteral("log/");

    // Failures are not reported here: the first write into the folder reports them.
    QDir().mkpath(AppDataDir);

    const QString user = UserIniFileName();
    const QString program = ProgramIniFileName();
    if (!QFileInfo::exists(user) && QFileInfo::exists(program))
        QFile::copy(program, user); // never overwrites an existing file

    // Without a user folder the settings can only be read from beside the program.
    MainIni = std::make_unique<TIniFile>(QFileInfo(AppDataDir).isDir() ? user : program);
}

void InitializeDefaultIniFile()
{
    const QString exe = QCoreApplication::applicationFilePath();
    InitializeDefaultIniFile(exe, UserHome(), FindDocsDir(QFileInfo(exe).absolutePath()));
}

void FinalizeDefaultIniFile()
{
    MainIni.reset();
    AppName.clear();
    ExeDir.clear();
    HomePath.clear();
    AppDataDir.clear();
    DataDir.clear();
    LogDir.clear();
    DocsDir.clear();
}
