#include "app/SQLMenuTree.h"

#include "app/QtUiDelegate.h"
#include "database/DNS.h"
#include "database/ServersFile.h"
#include "platedata/MysqlSabrevo.h"
#include "runtime/AnsiCodec.h"
#include "runtime/Prompt.h"
#include "runtime/Settings.h"

#include <QSet>

#include <functional>

namespace {

// Whether the view shows a node's children.
constexpr int kExpandedRole = Qt::UserRole + 1;

bool Resolve(const QString& nick, QString& host, QString& port, QString& user, QString& password, QString& db)
{
    return Servers && !nick.isEmpty() && Servers->GetParameters(nick, host, port, user, password, db);
}

bool Resolves(const QString& nick)
{
    QString host, port, user, password, db;
    return Resolve(nick, host, port, user, password, db);
}

} // namespace

TSQLMenuTree::TSQLMenuTree() = default;

int TSQLMenuTree::Level(const QStandardItem* node)
{
    int level = -1;
    for (const QStandardItem* n = node; n; n = n->parent())
        ++level;
    return level;
}

QString TSQLMenuTree::Path(const QStandardItem* node)
{
    QString path;
    for (const QStandardItem* n = node; n; n = n->parent())
        path = QLatin1Char('/') + n->text() + path;
    return path;
}

bool TSQLMenuTree::Expanded(const QStandardItem* node) { return node && node->data(kExpandedRole).toBool(); }

void TSQLMenuTree::SetExpanded(QStandardItem* node, bool expanded)
{
    if (node)
        node->setData(expanded, kExpandedRole);
}

QString TSQLMenuTree::ChildList(const QStandardItem* node)
{
    const int count = node ? node->rowCount() : 0;
    if (count == 0)
        return QStringLiteral("none");
    constexpr int kListed = 8;
    QStringList names;
    for (int i = 0; i < count && i < kListed; ++i)
        names.append(node->child(i)->text());
    QString list = names.join(QStringLiteral(", "));
    if (count > kListed)
        list += QStringLiteral(" and %1 more").arg(count - kListed);
    return list;
}

QString TSQLMenuTree::ForgetQuestion(const QStandardItem* node)
{
    if (Level(node) == 2)
        node = node->parent();
    QString text;
    if (Level(node) == 1)
        text = QStringLiteral("Forget the user \"%1\" on \"%2\" and its databases (%3)?")
                   .arg(node->text(), node->parent()->text(), ChildList(node));
    else if (Level(node) == 0)
        text = QStringLiteral("Forget the server \"%1\" and its users (%2)?").arg(node->text(), ChildList(node));
    return text + QStringLiteral("\r\n") +
           QStringLiteral("The databases stay on the server; only this list forgets them.");
}

bool TSQLMenuTree::ValidNewDatabaseName(const QString& name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-'))
            return false;
    }
    // The schema creation refuses "-", this window "$": a name passes only both.
    return TMysqlSabrevo::ValidDatabaseName(ToAnsi(name));
}

QStandardItem* TSQLMenuTree::Selected() const { return fModel.itemFromIndex(fSelected); }

void TSQLMenuTree::SetSelected(const QModelIndex& index) { fSelected = index; }

QStandardItem* TSQLMenuTree::Node(const QString& path) const
{
    // Tree order: the first node with that path.
    std::function<QStandardItem*(QStandardItem*)> find = [&](QStandardItem* parent) -> QStandardItem* {
        for (int r = 0; r < parent->rowCount(); ++r) {
            QStandardItem* child = parent->child(r);
            if (Path(child) == path)
                return child;
            if (QStandardItem* below = find(child))
                return below;
        }
        return nullptr;
    };
    return find(fModel.invisibleRootItem());
}

void TSQLMenuTree::Fill()
{
    fSelected = QPersistentModelIndex();
    if (Servers)
        Servers->FillTree(fModel);
    else
        fModel.clear();
}

void TSQLMenuTree::RefillTree(const QString& nick)
{
    const QString target = nick.isEmpty() ? SelectedPath() : nick;
    QSet<QString> expanded;
    std::function<void(QStandardItem*)> collect = [&](QStandardItem* parent) {
        for (int r = 0; r < parent->rowCount(); ++r) {
            QStandardItem* child = parent->child(r);
            if (Expanded(child))
                expanded.insert(Path(child));
            collect(child);
        }
    };
    collect(fModel.invisibleRootItem());
    Fill();
    std::function<void(QStandardItem*)> restore = [&](QStandardItem* parent) {
        for (int r = 0; r < parent->rowCount(); ++r) {
            QStandardItem* child = parent->child(r);
            SetExpanded(child, expanded.contains(Path(child)));
            restore(child);
        }
    };
    restore(fModel.invisibleRootItem());
    emit Refilled();
    if (!target.isEmpty())
        SelectNick(target);
}

bool TSQLMenuTree::SelectNick(const QString& nick)
{
    QString target = nick;
    QString host, port, user, password, db;
    if (Resolve(nick, host, port, user, password, db))
        target = TServers::MakeNick(host, port, user, db);
    QStandardItem* node = Node(target);
    if (!node)
        return false;
    for (QStandardItem* p = node->parent(); p; p = p->parent())
        SetExpanded(p, true);
    fSelected = node->index();
    emit NodeSelected(node);
    return true;
}

bool TSQLMenuTree::Choose(bool setSelected, QString& Nick, QString& status)
{
    const QStandardItem* node = Selected();
    if (Level(node) != 2) {
        Nick.clear();
        status = QStringLiteral("Database is not selected");
        return false;
    }
    Nick = Path(node);
    if (setSelected && Servers)
        Servers->SetSelected(Nick);
    return true;
}

bool TSQLMenuTree::Remove(QString& Nick, QString& status)
{
    const QStandardItem* node = Selected();
    QString host, port, user, password, db;
    if (!node || !Resolve(Path(node), host, port, user, password, db)) {
        status = QStringLiteral("Select a server or a user to remove");
        return false;
    }
    if (Prompt().Message(TMsgType::Warning, QStringLiteral("Warning"), ForgetQuestion(node), mbYes | mbNo, mbNo) !=
        mbYes)
        return false;
    // A server node has no user: the whole server goes.
    Servers->Delete(host, port, user);
    if (!Servers->Selected().isEmpty() && !Resolves(Servers->Selected()))
        Servers->SetSelected(QString());
    if (!Resolves(Nick))
        Nick.clear();
    RefillTree(QString());
    return true;
}

bool TSQLMenuTree::SelectedLogin(TLogin& login) const
{
    QString db;
    const QStandardItem* node = Selected();
    return node && Resolve(Path(node), login.Host, login.Port, login.User, login.Password, db);
}

QString TSQLMenuTree::SaveLogin(const QString& beforePath, const TLogin& before, const TEditedLogin& editedLogin)
{
    if (!Servers)
        return QString();
    const TLogin& edited = editedLogin.Login;
    const QString& shortName = editedLogin.ShortName;
    // A blank short name gives the host its own name back.
    if (shortName.trimmed().isEmpty())
        if (const QString copy = TDNS::AddRecord(edited.Host, QString()); !copy.isEmpty())
            ShowMessage(KeptCopyText(HostsFile, copy));
    Servers->Add(edited.Host, edited.Port, edited.User, edited.Password, shortName);
    // The server's display name may have changed under the selection.
    QString host, port, user, password, db;
    const QString selected = Servers->Selected();
    if (Resolve(selected, host, port, user, password, db)) {
        const QString again = TServers::MakeNick(host, port, user, db);
        if (again != selected)
            Servers->SetSelected(again);
    }
    const QString newHost = edited.Host.trimmed();
    const QString newPort = edited.Port.trimmed();
    const QString newUser = edited.User.trimmed();
    QString target = TServers::MakeNick(newHost, newPort, newUser, QString());
    if (!beforePath.isEmpty() && before.Host.compare(newHost, Qt::CaseInsensitive) == 0 && before.Port == newPort &&
        before.User == newUser)
        target = beforePath;
    RefillTree(target);
    return target;
}

bool TSQLMenuTree::CreateDatabase(const QString& name)
{
    const QStandardItem* node = Selected();
    const int level = Level(node);
    if (level != 1 && level != 2)
        return false;
    if (!ValidNewDatabaseName(name)) {
        ShowMessage(QStringLiteral("You can not create database ") + name);
        return false;
    }
    const QString path = Path(node);
    const QByteArray dbname = ToAnsi(name);
    bool exists = false;
    {
        auto connection = std::make_unique<TMysqlSabrevo>();
        connection->SetUi(ProgramUi());
        if (!connection->Connect(path))
            return false;
        if (!connection->DBExists(dbname))
            if (const TStatus created = connection->CreateDB(dbname); !created)
                ShowMessage(created.Error());
        exists = connection->DBExists(dbname);
    }
    QString host, port, user, password, db;
    if (!Resolve(path, host, port, user, password, db))
        return false;
    if (exists)
        Servers->Add(host, port, user, password, QString(), name);
    RefillTree(TServers::MakeNick(host, port, user, name));
    return exists;
}
