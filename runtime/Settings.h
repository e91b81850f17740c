#pragma once
// The folder shared by the suite's programs, with the server registry files,
// the profile folder, and the installation's robot name.
#include <QString>

extern QString SuiteDir;    // HomePath/Zentaro/
extern QString HostsFile;   // SuiteDir + "hosts.txt"
extern QString ServersFile; // SuiteDir + "Servers.dat"
extern QString ProfilesDir; // AppDataDir + "profiles/"

// The robot of this installation (its id is 2).
QString RobotName();
// Id 0..5 of a robot name (case-insensitive), -1 when unknown.
int RobotCode(const QString& name);

void InitializeSettings();
void FinalizeSettings();
