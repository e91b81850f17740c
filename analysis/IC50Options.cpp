#include "analysis/IC50Options.h"

#include "runtime/DefaultIniFile.h"

bool IC50Compute = false;
bool IC50LogScale = false;
int32_t IC50OptAlgo = 0;

void FinalizeIC50Options()
{
    if (!MainIni)
        return;
    const QString section = QStringLiteral("IC50");
    MainIni->WriteBool(section, QStringLiteral("Compute"), IC50Compute);
    MainIni->WriteBool(section, QStringLiteral("LogScale"), IC50LogScale);
    MainIni->WriteInteger(section, QStringLiteral("OptAlgo"), IC50OptAlgo);
}
