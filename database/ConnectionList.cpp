#include "database/ConnectionList.h"

#include "runtime/DefaultIniFile.h"
#include "runtime/Exception.h"
#include "runtime/Streamtools.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

void TConnectionList::Clear()
{
    NickList.clear();
    HostList.clear();
    UserList.clear();
    PasswordList.clear();
    DataBaseList.clear();
    PortList.clear();
    fItemIndex = -1;
}

void TConnectionList::LoadFromFile(const QString& FileName)
{
    Clear();
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        return;
    LoadFromStream(f);
    if (fItemIndex < 0)
        fItemIndex = SelectedFromSettings();
}

void TConnectionList::LoadFromStream(QIODevice& st)
{
    Clear();
    int32_t selected = -1;
    try {
        selected = ReadInt32(st);
        ReadAnsiStringList(st, NickList);
        ReadAnsiStringList(st, HostList);
        ReadAnsiStringList(st, UserList);
        ReadAnsiStringList(st, PasswordList);
        ReadAnsiStringList(st, DataBaseList);
        if (st.size() - st.pos() > 4)
            ReadIntList(st, PortList);
    } catch (const Exception&) {
        // What was read before the damage still counts.
    }
    fItemIndex = selected >= 0 && selected < Count() ? selected : -1;
}

int TConnectionList::SelectedFromSettings() const
{
    if (!MainIni)
        return -1;
    const QString nick = MainIni->ReadString(QStringLiteral("Main"), QStringLiteral("DBConnection"), QString());
    return nick.isEmpty() ? -1 : NickList.indexOf(nick);
}

void TConnectionList::SaveToStream(QIODevice& st) const
{
    WriteInt32(st, fItemIndex);
    WriteAnsiStringList(st, NickList);
    WriteAnsiStringList(st, HostList);
    WriteAnsiStringList(st, UserList);
    WriteAnsiStringList(st, PasswordList);
    WriteAnsiStringList(st, DataBaseList);
    WriteIntList(st, PortList);
}

void TConnectionList::SaveToFile(const QString& FileName) const
{
    QSaveFile f(FileName);
    if (!f.open(QIODevice::WriteOnly))
        throw Exception("Cannot write " + FileName.toStdString());
    SaveToStream(f);
    if (!f.commit())
        throw Exception("Cannot write " + FileName.toStdString());
}

int TConnectionList::Port(int i) const
{
    return i >= 0 && i < static_cast<int>(PortList.size()) ? PortList[static_cast<size_t>(i)] : 0;
}

void TConnectionList::SetItemIndex(int i)
{
    fItemIndex = Count() == 0 ? -1 : std::clamp(i, 0, Count() - 1);
}
