#include "runtime/DefaultIniFile.h"
#include "runtime/Settings.h"
#include "support/ScopedRuntime.h"

#include <QFileInfo>
#include <gtest/gtest.h>

TEST(DefaultIniFile, FoldersFollowTheProgramAndTheUser)
{
    ScopedRuntime rt;
    EXPECT_EQ(AppName, QStringLiteral("Sabrevo"));
    EXPECT_EQ(ExeDir, rt.exeDir() + QLatin1Char('/'));
    EXPECT_EQ(AppDataDir, rt.home() + QStringLiteral("/Sabrevo/"));
    EXPECT_EQ(DataDir, AppDataDir);
    EXPECT_EQ(LogDir, AppDataDir + QStringLiteral("log/"));
    EXPECT_TRUE(QFileInfo(AppDataDir).isDir());
    EXPECT_FALSE(QFileInfo::exists(LogDir));
    EXPECT_EQ(SuiteDir, rt.home() + QStringLiteral("/Zentaro/"));
    EXPECT_EQ(ServersFile, SuiteDir + QStringLiteral("Servers.dat"));
    EXPECT_EQ(HostsFile, SuiteDir + QStringLiteral("hosts.txt"));
    EXPECT_TRUE(QFileInfo(SuiteDir).isDir());
    EXPECT_TRUE(QFileInfo(ProfilesDir).isDir());
}

TEST(DefaultIniFile, FirstStartCopiesTheProgramSideSettingsOnce)
{
    ScopedRuntime rt("[Printer]\r\nFontHeight=3\r\n");
    EXPECT_EQ(MainIni->FileName(), UserIniFileName());
    EXPECT_EQ(MainIni->ReadInteger(QStringLiteral("Printer"), QStringLiteral("FontHeight"), 0), 3);
    // The program-side file changes; a second start keeps the user's copy.
    rt.tmp.write(QStringLiteral("bin/Sabrevo.ini"), "[Printer]\r\nFontHeight=9\r\n");
    FinalizeDefaultIniFile();
    InitializeDefaultIniFile(rt.exeDir() + QStringLiteral("/Sabrevo"), rt.home(), rt.tmp.path());
    EXPECT_EQ(MainIni->ReadInteger(QStringLiteral("Printer"), QStringLiteral("FontHeight"), 0), 3);
}

TEST(DefaultIniFile, FirstStartWithoutSettingsCreatesNothingUntilAWrite)
{
    ScopedRuntime rt;
    EXPECT_FALSE(QFileInfo::exists(UserIniFileName()));
    EXPECT_EQ(MainIni->ReadString(QStringLiteral("Settings"), QStringLiteral("x"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_FALSE(QFileInfo::exists(UserIniFileName()));
    MainIni->WriteString(QStringLiteral("Settings"), QStringLiteral("x"), QStringLiteral("1"));
    EXPECT_TRUE(QFileInfo::exists(UserIniFileName()));
    EXPECT_FALSE(QFileInfo::exists(ProgramIniFileName()));
}

TEST(Settings, RobotCodes)
{
    EXPECT_EQ(RobotCode(RobotName()), 2);
    EXPECT_EQ(RobotCode(RobotName().toLower()), 2);
    EXPECT_EQ(RobotCode(QStringLiteral("unknown")), -1);
    EXPECT_EQ(RobotCode(QString()), -1);
}
