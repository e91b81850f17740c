/*
 * Starts all the program's modules in one process, looks at what they set up, and shuts them down
 * again. Start-up fills global objects, which are wired to each other and to the user interface
 * delegate; shutdown must leave them empty. The data folder is redirected to a temporary one
 * first, so the settings, the log and the model catalogue stay away from the user's own.
 */
#include "app/Barcode.h"
#include "app/QtUiDelegate.h"
#include "app/Startup.h"
#include "analysis/NNModels.h"
#include "database/MysqlCustom.h"
#include "platedata/FeatureBase.h"
#include "platedata/MysqlSabrevo.h"
#include "runtime/DefaultIniFile.h"
#include "runtime/ErrorMessages.h"
#include "runtime/Executioner.h"
#include "runtime/Settings.h"
#include "runtime/Syslogger.h"
#include "runtime/UMultiThread.h"
#include "runtime/VelmoraMessaging.h"
#include "support/TempDir.h"

#include <QFileInfo>
#include <gtest/gtest.h>

TEST(Startup, ModulesStartInDependencyOrderAndStopInReverse)
{
    // The list is compared as a whole, so adding or moving a module means changing it here too.
    EXPECT_EQ(ModuleOrder(), (QStringList{QStringLiteral("Barcode"), QStringLiteral("DefaultIniFile"),
                                          QStringLiteral("Syslogger"), QStringLiteral("ErrorMessages"),
                                          QStringLiteral("UiDelegate"), QStringLiteral("VelmoraMessaging"),
                                          QStringLiteral("UMultiThread"), QStringLiteral("Executioner"),
                                          QStringLiteral("Utils"), QStringLiteral("LibCBLAS"),
                                          QStringLiteral("BlasCore"), QStringLiteral("Settings"),
                                          QStringLiteral("IC50Options"), QStringLiteral("MysqlCustom"), QStringLiteral("FeatureRegistries"), QStringLiteral("NNModels"),
                                          QStringLiteral("Extractors"), QStringLiteral("LibSLIC"),
                                          QStringLiteral("Storage"),
                                          QStringLiteral("ManualServer"), QStringLiteral("HelpWindow")}));
    TempDir home;
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    // Has to come before the modules start, since they take their home path from it.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    // The model catalogue is read before the extractors offer it.
    QDir().mkpath(home.file(QStringLiteral("Zentaro/Keras")));
    // An empty JSON object is enough here: the catalogue lists the model by its file name.
    home.write(QStringLiteral("Zentaro/Keras/colonies.json"), "{}");
    ASSERT_TRUE(InitializeModules());
    EXPECT_EQ(KerasModels, QStringList{QStringLiteral("colonies.json")});
    EXPECT_EQ(ExtractorRegistry->Extractor(QStringLiteral("KerasMDL"))->ParValueList(0), KerasModels);
    EXPECT_TRUE(Barcode && Syslog && ErrorQueue && QtUi && MainIni && Servers && Storage && FilterRegistry &&
                ExtractorRegistry && MessageBus && WorkerPool && Executor);
    // Storage and the registry report to the program's delegate.
    EXPECT_EQ(&Storage->Ui(), QtUi.get());
    // The cast turns the delegate into the interface the executor holds, so both sides are
    // compared as pointers of the same type.
    EXPECT_EQ(&Executor->Ui(), static_cast<TExecutorUi*>(QtUi.get()));
    // Libraries that are missing here (the superpixel library) are passed
    // over without an error.
    EXPECT_FALSE(QString::fromLatin1(TempDir::read(TSyslog::TodayFileName())).contains(QStringLiteral("ERROR")));
    // Qt's own warnings reach the log.
    qWarning("a warning of Qt");
    EXPECT_EQ(HomePath, home.path());
    EXPECT_TRUE(QFileInfo(SuiteDir).isDir());
    ShowError(QStringLiteral("start-up works"));
    const QString log = QString::fromLatin1(TempDir::read(TSyslog::TodayFileName()));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: start-up works")));
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: Qt: a warning of Qt")));
    // Fetched while the modules are still up, because the text is read back after they have been
    // shut down.
    const QString ini = UserIniFileName();
    FinalizeModules();
    // The IC50 options are written at exit, before the settings file closes.
    const QString iniText = QString::fromLatin1(TempDir::read(ini));
    EXPECT_TRUE(iniText.contains(QStringLiteral("[IC50]\r\nCompute=0\r\nLogScale=0\r\nOptAlgo=0"))) << iniText.toStdString();
    // Shutdown must reset every one of these globals; a single one left set fails the check.
    EXPECT_FALSE(Barcode || Syslog || ErrorQueue || QtUi || MainIni || Servers || Storage || FilterRegistry ||
                 ExtractorRegistry || MessageBus || WorkerPool || Executor);
    EXPECT_TRUE(SuiteDir.isEmpty());
    EXPECT_TRUE(KerasModels.isEmpty());
    qputenv("XDG_DATA_HOME", old);
}
