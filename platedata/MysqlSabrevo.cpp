#include "platedata/MysqlSabrevo.h"

#include "runtime/AnsiCodec.h"
#include "runtime/ErrorMessages.h"
#include "runtime/Exception.h"
#include "runtime/Prompt.h"

namespace {

const QByteArray kPlateTable =
    "create table if not exists plate (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, barcode CHAR(80),name "
    "CHAR(80),host CHAR(80),dbname CHAR(80),hash CHAR(32),UNIQUE(hash),experimentid INT,update_time "
    "DATETIME,date_time DATETIME,incubation_date_time  DATETIME,incubation_time INT,temperature INT,colonycount "
    "INT,mediaid INT,sourceid INT,colonyid INT,catalognumberid INT,labid INT,userid INT,deviceid INT,robotid "
    "INT,csr INT,camera_serial INT UNSIGNED,dpm DOUBLE,agarcompensation DOUBLE,threshold INT,filterwidth "
    "INT,roundness DOUBLE,mindiameter DOUBLE,maxdiameter DOUBLE,exposure DOUBLE,thumb BLOB,imageformat CHAR(4) "
    "DEFAULT 'BMP',image LONGBLOB) ENGINE=INNODB";

const QByteArray kColonyTable =
    "create table if not exists colony (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,name CHAR(8),checked "
    "INT,number INT,plateid INT,INDEX plateind (plateid),FOREIGN KEY (plateid) REFERENCES plate(id) ON DELETE "
    "CASCADE,x DOUBLE,y DOUBLE,diameter DOUBLE,roundness DOUBLE,exposure DOUBLE,chain INT,color INT,thumb "
    "BLOB,imageformat CHAR(4) DEFAULT 'BMP',image LONGBLOB) ENGINE=INNODB";

const QByteArray kAppendixTable =
    "create table if not exists appendix (colonyid INT not NULL UNIQUE KEY,FOREIGN KEY (colonyid) REFERENCES "
    "colony(id) ON DELETE CASCADE,hdrminexposure FLOAT,hdrmaxexposure FLOAT,hdrdecades FLOAT,zoom INT,mygoodness "
    "FLOAT,algorithm INT,features BLOB) ENGINE=INNODB";

const QByteArray kCatalogNumberFields =
    "genusid INT DEFAULT 1,speciesid INT DEFAULT 1,subspeciesid INT DEFAULT 1,serotypeid INT DEFAULT "
    "1,pathotypeid INT DEFAULT 1,resistanceid INT DEFAULT 1,pathogenicityid INT DEFAULT 1";

const QByteArray kTaxonomyTable =
    "CREATE TABLE taxonomy (`rank` INT, master INT, slave INT, PRIMARY KEY(`rank`, master, slave))";

const QByteArray kOrganismView =
    "CREATE OR REPLACE VIEW organism (id,name) AS SELECT catalognumber.id, concat_ws(' ',genus.name,species.name) "
    "FROM catalognumber LEFT JOIN genus ON genusid=genus.id LEFT JOIN species ON speciesid=species.id";

const QByteArray kClassTable =
    "CREATE TABLE IF NOT EXISTS class (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,name CHAR(80),experimentid "
    "INT,update_time DATETIME,hash CHAR(32),UNIQUE(hash)) ENGINE=INNODB";

const QByteArray kClassPlateTable =
    "CREATE TABLE IF NOT EXISTS class_plate (classid INT,plateid INT,number INT,colonies "
    "LONGBLOB,UNIQUE(classid,plateid),INDEX classind(classid), INDEX plateind(plateid),FOREIGN KEY (classid) "
    "REFERENCES class(id) ON DELETE CASCADE,FOREIGN KEY (plateid) REFERENCES plate(id) ON DELETE CASCADE) "
    "ENGINE=INNODB";

const QByteArray kModelFields = "update_time DATETIME,featuresetid INT, svmid INT,FOREIGN KEY (featuresetid) "
                                "REFERENCES featureset(id) ON DELETE CASCADE";

const QByteArray kColonyClassTable =
    "CREATE TABLE IF NOT EXISTS colony_class (classid INT, colonyid INT,modelid "
    "INT,UNIQUE(classid,colonyid,modelid),INDEX classind(classid), INDEX colonyind(colonyid), INDEX "
    "modelind(modelid),probability DOUBLE,FOREIGN KEY (classid) REFERENCES class(id) ON DELETE CASCADE,FOREIGN "
    "KEY (colonyid) REFERENCES colony(id) ON DELETE CASCADE,FOREIGN KEY (modelid) REFERENCES model(id) ON DELETE "
    "CASCADE) ENGINE=INNODB";

const QByteArray kModelClassTable =
    "CREATE TABLE IF NOT EXISTS model_class (classid INT, modelid INT,number INT,UNIQUE(classid,modelid),INDEX "
    "classind(classid), INDEX modelind(modelid),FOREIGN KEY (classid) REFERENCES class(id) ON DELETE "
    "CASCADE,FOREIGN KEY (modelid) REFERENCES model(id) ON DELETE CASCADE) ENGINE=INNODB";

bool IsInteger(const QByteArray& text)
{
    bool ok = false;
    text.toLongLong(&ok);
    return ok;
}

int ToInt(const QByteArray& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

} // namespace

const char* const TMysqlSabrevo::RankTables[kRankCount] = {"genus",     "species",    "subspecies",   "serotype",
                                                            "pathotype", "resistance", "pathogenicity"};

bool TMysqlSabrevo::ValidDatabaseName(const QByteArray& name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
            return false;
    return true;
}

bool TMysqlSabrevo::CreateDB(const QByteArray& newdbname)
{
    if (!Connected())
        return false;
    const QString refusal = QStringLiteral("You can not create database ") + FromAnsi(newdbname);
    if (!ValidDatabaseName(newdbname)) {
        ShowMessage(refusal);
        return false;
    }
    // "use sabrevo_info" moves the server's current database away from the
    // one this connection believes it is on.
    const QByteArray previous = ConnectedToDB() ? DBName() : QByteArray();
    bool movedAway = false;
    auto restore = [&] {
        if (movedAway && !previous.isEmpty())
            SendDirect("USE " + QuoteIdentifier(previous));
    };
    if (!Amazon()) {
        movedAway = true;
        MysqlQuery(QByteArrayLiteral("use sabrevo_info"));
        const TRows rows =
            Select("select setaccess('%','" + EscapeString(newdbname) + "','" + EscapeString(User()) + "')");
        if (rows.isEmpty() || rows[0].isEmpty() || rows[0][0] == "0") {
            restore();
            ShowMessage(refusal);
            return false;
        }
        MysqlQuery(QByteArrayLiteral("flush privileges"));
    }
    bool selected = false;
    try {
        if (!SendDirect("create database if not exists " + QuoteIdentifier(newdbname)))
            throw Exception(LastErrorStr.toStdString());
        {
            struct TCreating {
                bool& flag;
                explicit TCreating(bool& f) : flag(f) { flag = true; }
                ~TCreating() { flag = false; }
            } creating(fCreating);
            // Selected afresh even when it is the current one: the server
            // may be on the service database now.
            SetDBName(QByteArray());
            selected = true;
            SetDBName(newdbname); // shows the client's message itself when it fails
            if (!ConnectedToDB() || DBName() != newdbname)
                return false;
            CreateTables();
        }
        // Selecting it once more refreshes the table cache and runs the check.
        SetDBName(QByteArray());
        SetDBName(newdbname);
        return ConnectedToDB();
    } catch (const std::exception&) {
        const QString text = LastErrorStr;
        if (!selected)
            restore();
        ShowMessage(text);
        return false;
    }
}

void TMysqlSabrevo::CreateTables()
{
    for (const QByteArray* q : {&kPlateTable, &kColonyTable, &kAppendixTable})
        if (!SendDirect(*q))
            throw Exception(LastErrorStr.toStdString());
    for (const char* t : {"user", "experiment", "lab", "media", "source"})
        CreateListTable(t);
    CreateListTable("catalognumber", kCatalogNumberFields);
    for (const char* t : RankTables)
        CreateListTable(t);
    CreateTaxonomyTable();
    MysqlQuery(kOrganismView);
    MysqlQuery(kClassTable);
    MysqlQuery(kClassPlateTable);
    HashCreate("featureset");
    HashCreate("svm");
    HashCreate("model", kModelFields);
    MysqlQuery(kColonyClassTable);
    MysqlQuery(kModelClassTable);
}

bool TMysqlSabrevo::AfterConnectDB(const QByteArray& DBName)
{
    if (fCreating)
        return true;
    const QString name = QLatin1Char('"') + FromAnsi(DBName) + QLatin1Char('"');
    if (!TableExists(QStringLiteral("plate"))) {
        ShowWarning(name + QStringLiteral(" is an alien one"));
        return false;
    }
    if (!FieldExists(QStringLiteral("plate"), "csr"))
        ShowWarning(QStringLiteral("The database: ") + name + QStringLiteral(" has an old format! Update it!"));
    CreateTaxonomyTable();
    if (!TableExists(QStringLiteral("appendix")) && !SendDirect(kAppendixTable))
        throw Exception(LastErrorStr.toStdString());
    return true;
}

void TMysqlSabrevo::CreateTaxonomyTable()
{
    if (TableExists(QStringLiteral("taxonomy")))
        return;
    MysqlQuery(kTaxonomyTable);
    const TRows rows = Select("SELECT genusid,speciesid,subspeciesid,serotypeid,pathotypeid,resistanceid,"
                              "pathogenicityid FROM catalognumber");
    for (const TRow& row : rows)
        for (int j = 1; j < kRankCount && j < row.size(); ++j)
            AddTaxonomyLink(QByteArray::number(j), row[j - 1], row[j]);
}

bool TMysqlSabrevo::AddTaxonomyLink(const QByteArray& rank, const QByteArray& master, const QByteArray& slave)
{
    // The values go into the statement unquoted; NULL ids make no link.
    if (!IsInteger(rank) || !IsInteger(master) || !IsInteger(slave))
        return false;
    return MysqlQuery("INSERT IGNORE INTO taxonomy (`rank`,master,slave) VALUES (" + rank.trimmed() + "," +
                      master.trimmed() + "," + slave.trimmed() + ")");
}

void TMysqlSabrevo::GetTaxonomyList(TIdNameList& List, int rank, int Master)
{
    List.clear();
    if (rank < 0 || rank >= kRankCount)
        return;
    const QByteArray t = RankTables[rank];
    const QByteArray r = QByteArray::number(rank);
    const TRows linked = Select("SELECT B.name,B.id FROM taxonomy A INNER JOIN " + t +
                                " B ON A.slave=B.id WHERE A.`rank`=" + r + " AND A.master=" +
                                QByteArray::number(Master));
    // Dangling links must not give empty rows, so the rank table leads.
    const TRows unlinked = Select("SELECT B.name,B.id FROM " + t +
                                  " B LEFT JOIN taxonomy A ON A.slave=B.id AND A.`rank`=" + r +
                                  " WHERE A.slave IS NULL");
    for (const TRows* rows : {&linked, &unlinked})
        for (const TRow& row : *rows)
            List.append(TIdName{ToInt(row.value(1)), FromAnsi(row.value(0))});
}

bool TMysqlSabrevo::PurgeExperimentTable()
{
    if (!ConnectedToDB())
        return false;
    return MysqlQuery(QByteArrayLiteral("delete from experiment using experiment left outer join plate on "
                                        "plate.experimentid=experiment.id where plate.experimentid is null "
                                        "and experiment.name<>'NA'"));
}

bool TMysqlSabrevo::Rename(const QByteArray& TableName, int ID, const QByteArray& NewName)
{
    bool ok = StartTransaction();
    ok = MysqlQuery("UPDATE " + TableName + " SET name='" + EscapeString(NewName) + "' WHERE id=" +
                    QByteArray::number(ID)) &&
         ok;
    if (ok)
        return Commit();
    Rollback();
    return false;
}

std::unique_ptr<TMysqlSabrevo> Storage;

void InitializeStorage()
{
    Storage = std::make_unique<TMysqlSabrevo>();
    if (!Servers || Servers->Selected().isEmpty())
        return;
    try {
        Storage->Connect(Servers->Selected());
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    }
}

void FinalizeStorage() { Storage.reset(); }
