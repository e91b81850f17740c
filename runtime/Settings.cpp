#include "runtime/Settings.h"

#include "runtime/DefaultIniFile.h"

#include <QDir>

#include <array>

QString SuiteDir;
QString HostsFile;
QString ServersFile;
QString ProfilesDir;

namespace {
// Instruments known to the suite; a plate without a robot id gets this
// installation's one (id 2).
constexpr std::array<const char*, 6> kRobots = {"ARGON", "BORON", "COBALT", "DUBNIUM", "ERBIUM", "FERMIUM"};
constexpr int kOwnRobot = 2;
} // namespace

QString RobotName() { return QString::fromLatin1(kRobots[kOwnRobot]); }

int RobotCode(const QString& name)
{
    const QString upper = name.toUpper();
    for (size_t i = 0; i < kRobots.size(); ++i)
        if (upper == QLatin1String(kRobots[i]))
            return static_cast<int>(i);
    return -1;
}

void InitializeSettings()
{
    SuiteDir = HomePath + QStringLiteral("/Zentaro/");
    HostsFile = SuiteDir + QStringLiteral("hosts.txt");
    ServersFile = SuiteDir + QStringLiteral("Servers.dat");
    QDir().mkpath(SuiteDir);
    ProfilesDir = AppDataDir + QStringLiteral("profiles/");
    QDir().mkpath(ProfilesDir);
}

void FinalizeSettings()
{
    SuiteDir.clear();
    HostsFile.clear();
    ServersFile.clear();
    ProfilesDir.clear();
}
