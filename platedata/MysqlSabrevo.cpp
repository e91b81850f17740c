/*
 * Keeps plates, their colonies and the taxonomy lists in a MySQL database: it creates the tables,
 * checks a database on selection, and saves, loads, copies and rehashes plates. CreateDB selects
 * the new database twice, once with fCreating set while CreateTables runs and once more for the
 * normal check in AfterConnectDB. SavePlate looks a plate up by its hash and chooses between
 * keeping, updating and replacing; InsertPlate then writes the plate, colony and appendix rows in
 * one transaction while the images are encoded on the thread pool. LoadPlate goes the other way,
 * reading colonies in groups and decoding images on the pool. Statements run on the calling
 * thread, and LastError has to be read before the next statement replaces it.
 */
#include "platedata/MysqlSabrevo.h"

#include "database/InsertBatch.h"

#include "platedata/CommonClasses.h"
#include "platedata/ServiceDatabase.h"
#include "platedata/ZentaroClasses.h"
#include "runtime/AnsiCodec.h"
#include "runtime/BitmapUtils.h"
#include "runtime/ErrorMessages.h"
#include "runtime/Exception.h"
#include "runtime/NumberText.h"
#include "runtime/Rounding.h"
#include "runtime/Syslogger.h"
#include "runtime/Utils.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QHash>
#include <QThreadPool>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <type_traits>

namespace {

// UNIQUE(hash) is what makes a plate unique: a second insert of the same plate fails with
// kDuplicateEntry, and a stored plate has to be deleted before its replacement goes in. The
// temperature is an INT in tenths of a degree, see TenthsOfDegree. imageformat describes the image
// column and not thumb.
const QByteArray kPlateTable =
    "create table if not exists plate (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, barcode CHAR(80),name "
    "CHAR(80),host CHAR(80),dbname CHAR(80),hash CHAR(32),UNIQUE(hash),experimentid INT,update_time "
    "DATETIME,date_time DATETIME,incubation_date_time  DATETIME,incubation_time INT,temperature INT,colonycount "
    "INT,mediaid INT,sourceid INT,colonyid INT,catalognumberid INT,labid INT,userid INT,deviceid INT,robotid "
    "INT,csr INT,camera_serial INT UNSIGNED,dpm DOUBLE,agarcompensation DOUBLE,threshold INT,filterwidth "
    "INT,roundness DOUBLE,mindiameter DOUBLE,maxdiameter DOUBLE,exposure DOUBLE,thumb BLOB,imageformat CHAR(4) "
    "DEFAULT 'BMP',image LONGBLOB) ENGINE=INNODB";

// ON DELETE CASCADE lets one DELETE of a plate row take its colonies along, and through them their
// appendix rows. The name holds 8 characters, so InsertPlate shortens longer ones. number is the
// colony's index in the plate's list at the time of saving.
const QByteArray kColonyTable =
    "create table if not exists colony (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,name CHAR(8),checked "
    "INT,number INT,plateid INT,INDEX plateind (plateid),FOREIGN KEY (plateid) REFERENCES plate(id) ON DELETE "
    "CASCADE,x DOUBLE,y DOUBLE,diameter DOUBLE,roundness DOUBLE,exposure DOUBLE,chain INT,color INT,thumb "
    "BLOB,imageformat CHAR(4) DEFAULT 'BMP',image LONGBLOB) ENGINE=INNODB";

// colonyid is unique, so a colony has at most one appendix row and the LEFT JOIN in LoadPlate
// gives one row for each colony.
const QByteArray kAppendixTable =
    "create table if not exists appendix (colonyid INT not NULL UNIQUE KEY,FOREIGN KEY (colonyid) REFERENCES "
    "colony(id) ON DELETE CASCADE,hdrminexposure FLOAT,hdrmaxexposure FLOAT,hdrdecades FLOAT,zoom INT,mygoodness "
    "FLOAT,algorithm INT,features BLOB) ENGINE=INNODB";

// One id for each entry of RankTables, in the same order. A row stored without ranks gets id 1 in
// all seven columns.
const QByteArray kCatalogNumberFields =
    "genusid INT DEFAULT 1,speciesid INT DEFAULT 1,subspeciesid INT DEFAULT 1,serotypeid INT DEFAULT "
    "1,pathotypeid INT DEFAULT 1,resistanceid INT DEFAULT 1,pathogenicityid INT DEFAULT 1";

// The primary key spans all three columns, so INSERT IGNORE can drop a link that is stored
// already. `rank` is quoted because newer MySQL servers reserve the word.
const QByteArray kTaxonomyTable =
    "CREATE TABLE taxonomy (`rank` INT, master INT, slave INT, PRIMARY KEY(`rank`, master, slave))";

// The LEFT JOINs keep a catalogue number whose genus or species row is missing, and concat_ws
// leaves out NULL parts, so such an organism shows just the name that is there.
const QByteArray kOrganismView =
    "CREATE OR REPLACE VIEW organism (id,name) AS SELECT catalognumber.id, concat_ws(' ',genus.name,species.name) "
    "FROM catalognumber LEFT JOIN genus ON genusid=genus.id LEFT JOIN species ON speciesid=species.id";

const QByteArray kClassTable =
    "CREATE TABLE IF NOT EXISTS class (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,name CHAR(80),experimentid "
    "INT,update_time DATETIME,hash CHAR(32),UNIQUE(hash)) ENGINE=INNODB";

// A class has at most one row for each plate, and the row goes when either the class or the plate
// is deleted.
const QByteArray kClassPlateTable =
    "CREATE TABLE IF NOT EXISTS class_plate (classid INT,plateid INT,number INT,colonies "
    "LONGBLOB,UNIQUE(classid,plateid),INDEX classind(classid), INDEX plateind(plateid),FOREIGN KEY (classid) "
    "REFERENCES class(id) ON DELETE CASCADE,FOREIGN KEY (plateid) REFERENCES plate(id) ON DELETE CASCADE) "
    "ENGINE=INNODB";

// The foreign key needs featureset to exist before model is created. svmid has no such key, so the
// server does not check it.
const QByteArray kModelFields = "update_time DATETIME,featuresetid INT, svmid INT,FOREIGN KEY (featuresetid) "
                                "REFERENCES featureset(id) ON DELETE CASCADE";

// The unique key over all three ids allows one probability for a colony and class from each model.
// The table refers to class, colony and model, so it has to be created after them.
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

// Server errors of a call to a routine that is not there (1305) or that
// this user may not run (1370).
constexpr int kNoSuchRoutine = 1305;
constexpr int kRoutineDenied = 1370;
// A row whose unique key (the plate's identity) is stored already.
constexpr int kDuplicateEntry = 1062;

// toLongLong returns 0 both for the number 0 and for text it cannot convert; ok tells the two
// apart. Empty text gives false.
bool IsInteger(const QByteArray& text)
{
    bool ok = false;
    text.toLongLong(&ok);
    return ok;
}

// Empty, malformed or out-of-range text gives 0, which callers can treat as no id because
// AUTO_INCREMENT ids start at 1.
int ToInt(const QByteArray& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

} // namespace

// The index is the rank number used in the taxonomy table, and the table before an entry holds its
// masters: rank 1 links a genus (master) to a species (slave). A change of order would alter the
// meaning of stored links.
const char* const TMysqlSabrevo::RankTables[kRankCount] = {"genus",     "species",    "subspecies",   "serotype",
                                                            "pathotype", "resistance", "pathogenicity"};

// Accepts 1 to 64 bytes, 64 being MySQL's limit for a database name, made of ASCII letters,
// digits, "_" and "$". A name such as "my-plates" is refused because of the hyphen, and bytes
// outside ASCII match none of the ranges.
bool TMysqlSabrevo::ValidDatabaseName(const QByteArray& name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
            return false;
    return true;
}

// On success the connection is left on the new database. A refused name, a failed statement or a
// failed selection comes back as a Failure, and exceptions from the steps below are turned into
// one as well.
TStatus TMysqlSabrevo::CreateDB(const QByteArray& newdbname)
{
    if (!Connected())
        return Failure(QStringLiteral("Not connected to MySQL server"));
    const QString refusal = QStringLiteral("You can not create database ") + FromAnsi(newdbname);
    if (!ValidDatabaseName(newdbname))
        return Failure(refusal);
    // The service routine creates the database and grants it to this user
    // in one call, so no name can be claimed before it exists. Without the
    // routine (an older service database, or no right to run it) nothing is
    // granted and the user's own rights decide below.
    if (!Amazon() &&
        !SendDirect("call " + QuoteIdentifier(kServiceDatabase) + ".createdb(" + Quote(newdbname) + ")")) {
        LogLine(QStringLiteral("Creating database %1: %2 %3").arg(FromAnsi(newdbname)).arg(LastError).arg(LastErrorStr));
        // Just these two errors let the plain CREATE DATABASE below have a try; after any other
        // answer from the routine the name counts as refused.
        if (LastError != kNoSuchRoutine && LastError != kRoutineDenied)
            return Failure(refusal);
    }
    try {
        // "if not exists" is needed because the service routine may have created the database a
        // moment ago.
        if (!SendDirect("create database if not exists " + QuoteIdentifier(newdbname)))
            throw Exception(LastErrorStr.toStdString());
        {
            // The destructor clears the flag on every way out of the block, by return or by
            // exception. Left set, it would make AfterConnectDB accept any database selected later
            // without looking at it.
            struct TCreating {
                bool& flag;
                explicit TCreating(bool& f) : flag(f) { flag = true; }
                ~TCreating() { flag = false; }
            } creating(fCreating);
            SetDBName(newdbname); // tells the delegate the client's message when it fails
            // Comparing the name as well keeps CreateTables from putting its tables into some
            // other database if the selection did not take effect.
            if (!ConnectedToDB() || DBName() != newdbname)
                return Failure(refusal);
            CreateTables();
        }
        // Selecting it once more refreshes the table cache and runs the check.
        SetDBName(QByteArray());
        // fCreating is false again by now, so AfterConnectDB looks for the plate table instead of
        // returning true at once.
        SetDBName(newdbname);
        if (!ConnectedToDB())
            return Failure(refusal);
        return {};
    } catch (const std::exception&) {
        return Failure(LastErrorStr);
    }
}

// The order follows the references between the tables: plate, colony, appendix; then the list
// tables, on which the taxonomy and the organism view depend; then class and model, to which the
// two link tables at the end refer. A table whose foreign key names a missing table is normally
// rejected by the server.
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
    // Has to follow catalognumber, whose rows it reads to build the links.
    CreateTaxonomyTable();
    MysqlQuery(kOrganismView);
    MysqlQuery(kClassTable);
    MysqlQuery(kClassPlateTable);
    HashCreate("featureset");
    HashCreate("svm");
    // Needs featureset from above, and has to come before colony_class and model_class, which both
    // refer to it.
    HashCreate("model", kModelFields);
    MysqlQuery(kColonyClassTable);
    MysqlQuery(kModelClassTable);
}

// Decides whether a selected database may be used. Without a plate table it is refused; without
// the csr column it is accepted with a warning. Missing taxonomy and appendix tables are added on
// the spot, so selecting an older database can change it.
bool TMysqlSabrevo::AfterConnectDB(const QByteArray& DBName)
{
    // While CreateDB is at work the plate table does not exist yet, and the check below would
    // refuse the new database.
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
    // LoadPlate joins appendix and InsertPlate writes to it, so a database without the table could
    // do neither.
    if (!TableExists(QStringLiteral("appendix")) && !SendDirect(kAppendixTable))
        throw Exception(LastErrorStr.toStdString());
    return true;
}

// The links are derived from the catalogue numbers once, when the table is created; with the table
// present the method returns at once.
void TMysqlSabrevo::CreateTaxonomyTable()
{
    if (TableExists(QStringLiteral("taxonomy")))
        return;
    MysqlQuery(kTaxonomyTable);
    // The columns must stand in the order of RankTables, because the loop below takes neighbouring
    // columns as master and slave.
    const TRows rows = Select("SELECT genusid,speciesid,subspeciesid,serotypeid,pathotypeid,resistanceid,"
                              "pathogenicityid FROM catalognumber");
    // Starts at 1 because a genus has no master. A row 3,7,2,... gives the link (1,3,7), species 7
    // under genus 3, then (2,7,2), subspecies 2 under species 7, and so on: at most six links from
    // seven columns.
    for (const TRow& row : rows)
        for (int j = 1; j < kRankCount && j < row.size(); ++j)
            AddTaxonomyLink(QByteArray::number(j), row[j - 1], row[j]);
}

// Returns false without asking the server when a value is not an integer or an id is not positive.
bool TMysqlSabrevo::AddTaxonomyLink(const QByteArray& rank, const QByteArray& master, const QByteArray& slave)
{
    // The values go into the statement unquoted; NULL ids make no link, and
    // neither does id 0, an empty level of a catalogue number.
    if (!IsInteger(rank) || !IsInteger(master) || !IsInteger(slave) || master.toLongLong() <= 0 ||
        slave.toLongLong() <= 0)
        return false;
    // IGNORE turns a link that exists already into a statement without effect, so many catalogue
    // numbers may share one genus and species.
    return MysqlQuery("INSERT IGNORE INTO taxonomy (`rank`,master,slave) VALUES (" + rank.trimmed() + "," +
                      master.trimmed() + "," + slave.trimmed() + ")");
}

// Fills List with the entries linked to Master, followed by those with no link at this rank at
// all. For rank 1 and Master 3 that is the species of genus 3, then species under no genus; a
// species linked to genus 5 alone is left out. A rank outside RankTables gives an empty list.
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
    // The entries that belong to Master come first, then the free ones; neither query sorts by
    // name.
    for (const TRows* rows : {&linked, &unlinked})
        for (const TRow& row : *rows)
            List.append(TIdName{ToInt(row.value(1)), FromAnsi(row.value(0))});
}

// Deletes the experiments that no plate refers to: the outer join leaves plate.experimentid NULL
// for just those. The entry named 'NA' stays even when unused.
bool TMysqlSabrevo::PurgeExperimentTable()
{
    if (!ConnectedToDB())
        return false;
    return MysqlQuery(QByteArrayLiteral("delete from experiment using experiment left outer join plate on "
                                        "plate.experimentid=experiment.id where plate.experimentid is null "
                                        "and experiment.name<>'NA'"));
}

// TableName goes into the statement as it stands while NewName is escaped, so the caller has to
// pass a table name from the schema and not typed text.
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

// The one storage object of the program: null before InitializeStorage and again after
// FinalizeStorage.
std::unique_ptr<TMysqlSabrevo> Storage;

// SetUi comes before Connect so that the object has a user interface by the time connecting has
// something to report. With no server selected, or after a failed connection, Storage still exists
// but is not connected, so a non-null pointer does not mean a usable database.
void InitializeStorage(TStorageUi& ui)
{
    Storage = std::make_unique<TMysqlSabrevo>();
    Storage->SetUi(ui);
    if (!Servers || Servers->Selected().isEmpty())
        return;
    try {
        Storage->Connect(Servers->Selected());
    } catch (const std::exception& e) {
        ui.Inform(QString::fromLocal8Bit(e.what()));
    }
}

void FinalizeStorage() { Storage.reset(); }

// Joins the plate's and the colony's name with a space, "P12" and "A3" giving "P12 A3"; a NULL
// name is left out by concat_ws. The result is empty for id 0, without a selected database, and
// for an unknown colony.
QString TMysqlSabrevo::ColonyDisplayName(int id)
{
    if (id == 0 || !ConnectedToDB())
        return QString();
    const TRows rows = Select("plate,colony", "concat_ws(' ',plate.name,colony.name)",
                              "plateid=plate.id AND colony.id=" + QByteArray::number(id));
    return rows.isEmpty() ? QString() : FromAnsi(rows[0].value(0));
}

// ---------------------------------------------------------------- plates

namespace {

// Used for the thumbnails stored by a save and for those GetColonyThumb makes from the full image,
// so both are requested with the same side.
constexpr int kThumbSide = 128;
// Bytes of one multi-row statement of a save, unless the server's packet is
// smaller: small enough that the server stores one part while the next
// colonies are encoded.
constexpr qint64 kStatementBytes = 4 * 1024 * 1024;
// Seconds a statement of a save may wait for the server: another client's
// lock is waited for as long as the server itself allows, with the progress
// window's Stop at hand.
constexpr unsigned kSaveWaitSeconds = 600;

// Numbers in statements and result rows always use ".".
QByteArray Num(double x) { return GeneralFloatText(x, TFormatSettings::Invariant()).toLatin1(); }
// Takes 64 bits so that an unsigned 32-bit value above 2147483647 is written as it is and not as a
// negative number.
QByteArray Int(qint64 v) { return QByteArray::number(v); }
QByteArray Stamp(TDateTime t) { return DateTimeToStampDigits(t).toLatin1(); }

// Throws on empty text as well as on malformed text; use ReadFloatOr for columns that may be NULL.
double ReadFloat(const QByteArray& text)
{
    double v = 0;
    if (!ParseFloat(FromAnsi(text), TFormatSettings::Invariant(), v))
        throw Exception("'" + text.toStdString() + "' is not a valid floating point value");
    return v;
}

// The fallback stands in for an empty value alone; text that is there but is no number still
// throws.
double ReadFloatOr(const QByteArray& text, double fallback) { return text.isEmpty() ? fallback : ReadFloat(text); }

// Empty text gives 0. 4294967295 is the largest value accepted; 4294967296 or a negative number
// throws instead of being cut to 32 bits.
uint32_t ReadUInt32(const QByteArray& text)
{
    if (text.trimmed().isEmpty())
        return 0;
    bool ok = false;
    const qulonglong v = text.trimmed().toULongLong(&ok);
    if (!ok || v > 0xFFFFFFFFull)
        throw Exception("'" + text.toStdString() + "' is not a valid integer value");
    return static_cast<uint32_t>(v);
}

// Four bytes for each value with the lowest byte first, whatever the machine's own order, so a
// blob written on one workstation reads the same on another. BytesToFloats is the inverse.
QByteArray FloatsToBytes(const std::vector<float>& values)
{
    QByteArray out(static_cast<qsizetype>(values.size() * 4), Qt::Uninitialized);
    for (size_t i = 0; i < values.size(); ++i)
        qToLittleEndian(values[i], out.data() + i * 4);
    return out;
}

// The division rounds down, so one to three bytes left over at the end are ignored: 10 bytes give
// 2 values.
std::vector<float> BytesToFloats(const QByteArray& bytes)
{
    std::vector<float> out(static_cast<size_t>(bytes.size() / 4));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = qFromLittleEndian<float>(bytes.constData() + i * 4);
    return out;
}

// The PNG file image as the blob helpers make it, before escaping.
QByteArray PngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw Exception("Cannot encode the image as PNG");
    return bytes;
}

// Runs f on the global thread pool.
template <typename F>
std::future<std::invoke_result_t<F>> InPool(F f)
{
    using R = std::invoke_result_t<F>;
    // A packaged_task can be moved but not copied, whereas the pool takes a callable that can be
    // copied, so the task is held by a shared pointer. An exception thrown by f is kept in the
    // future and comes out of get() on the thread that asks for the result.
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    std::future<R> result = task->get_future();
    QThreadPool::globalInstance()->start([task] { (*task)(); });
    return result;
}

// Jobs on the global thread pool whose results are taken one by one. When it
// goes, the jobs not yet begun are skipped (a failed save does not encode
// the rest of its plate) and those under way are waited for, so the data
// they use outlives them.
template <typename T>
class TJobs {
public:
    // The futures stay invalid until Start is called for their index. Callers rely on this:
    // valid() being false means there was no image to work on.
    explicit TJobs(size_t n) : Items(n) {}
    ~TJobs()
    {
        *fCancelled = true;
        // get() makes a future invalid, so this waits just for jobs whose result has not been
        // taken. Waiting also drops any exception of such a job.
        for (auto& f : Items)
            if (f.valid())
                f.wait();
    }
    TJobs(const TJobs&) = delete;
    TJobs& operator=(const TJobs&) = delete;
    template <typename F>
    void Start(size_t i, F f)
    {
        // The flag is read when the job begins, so a job already running is not interrupted. The
        // empty T() of a skipped job is not read by anybody, since the flag is set in the
        // destructor.
        Items[i] = InPool([cancelled = fCancelled, f = std::move(f)]() -> T {
            if (*cancelled)
                return T();
            return f();
        });
    }
    std::vector<std::future<T>> Items;

private:
    // Shared with the jobs, each of which holds its own reference to the flag.
    std::shared_ptr<std::atomic<bool>> fCancelled = std::make_shared<std::atomic<bool>>(false);
};

// JPEG thumbnail and PNG of one image, made on the pool while the rows go
// out; they are the bytes of making them one by one here. Escaped there too
// (Escaped) unless the connection escapes otherwise.
struct TEncoded {
    QByteArray Thumb;
    QByteArray Png;
    bool Escaped = false;
};

// Runs on the pool and therefore uses no connection; escape has to be found out beforehand on the
// connection's thread. The escaped texts carry no surrounding quotes, which the statements add
// themselves.
TEncoded Encode(const QImage& image, bool escape)
{
    QByteArray thumb = JpegThumbnail(image, kThumbSide);
    QByteArray png = PngBytes(image);
    if (!escape)
        return TEncoded{std::move(thumb), std::move(png), false};
    return TEncoded{TMysqlCustom::EscapeDetached(thumb), TMysqlCustom::EscapeDetached(png), true};
}

// The escaped images of a job.
TEncoded Escaped(TMysqlCustom& c, TEncoded e)
{
    // The other branch goes through the connection, so this has to be called on the thread that
    // does the saving, after the job's result is taken.
    if (e.Escaped)
        return e;
    return TEncoded{c.MakeBlob(e.Thumb), c.MakeBlob(e.Png), true};
}

// The name-list ids of a plate, stored in this order.
struct TListIds {
    // SaveLists throws unless it has a positive id for all six, so a 0 from here does not reach a
    // plate row.
    int experiment = 0, media = 0, source = 0, catalognumber = 0, lab = 0, user = 0;
};

// A step of a plate save that failed: the step and the reason for the log,
// the reason (the server's text when it gave one) for the user.
class TFailed : public std::runtime_error {
public:
    // An empty reason is replaced by the name of the step, so the user gets some text even when
    // the server gave none.
    TFailed(const char* step, const QString& reason)
        : std::runtime_error(std::string(step) + ": " + reason.toStdString()),
          Reason(reason.isEmpty() ? QString::fromLatin1(step) : reason)
    {
    }
    QString Reason;
};

} // namespace

// Guards nest by counting: CopyPlate holds one while LoadPlate inside it takes another, and
// Released is emitted when the outermost one goes.
TMysqlSabrevo::TBusyGuard::TBusyGuard(TMysqlSabrevo& owner) : fOwner(owner) { ++fOwner.fBusy; }

TMysqlSabrevo::TBusyGuard::~TBusyGuard()
{
    if (--fOwner.fBusy == 0)
        emit fOwner.Released();
}

// With a guard still alive nothing is emitted here, because the last guard's destructor does it
// later.
void TMysqlSabrevo::WaitOver()
{
    if (fBusy == 0)
        emit Released();
}

// Sorted by number, which is the order the colonies had in the plate's list when it was saved;
// LoadPlate relies on it to restore that order.
TRows TMysqlSabrevo::PlateColonyIds(int PlateID)
{
    return Select("SELECT id FROM colony WHERE plateid=" + Int(PlateID) + " ORDER BY number");
}

TIdNameList TMysqlSabrevo::PlateColonies(int PlateID)
{
    TIdNameList list;
    for (const TRow& row : Select("SELECT id,name FROM colony WHERE plateid=" + Int(PlateID) + " ORDER BY number"))
        list.append(TIdName{ToInt(row.value(0)), FromAnsi(row.value(1))});
    return list;
}

namespace {

// Throws TFailed with the connection's error when ok is false.
void Check(bool ok, TMysqlCustom& c, const char* what)
{
    if (!ok)
        throw TFailed(what, c.LastErrorStr);
}

// The temperature as stored: tenths of a degree in an INT column.
int TenthsOfDegree(float temperature)
{
    // Multiplied as a double and rounded to the nearest tenth: 36.6 held as a float is slightly
    // less, gives about 365.99998 and is stored as 366, which LoadPlate divides by 10 again.
    const double t = static_cast<double>(temperature) * 10;
    // Written as a negated comparison so that NaN, for which every such comparison is false, is
    // refused together with values too large for an int.
    if (!(std::fabs(t) <= std::numeric_limits<int>::max()))
        throw TFailed("temperature",
                      QStringLiteral("A temperature of %1 \u00B0C cannot be stored").arg(static_cast<double>(temperature)));
    return RoundToInt(t);
}

// Finds or stores the six names and returns their ids; the first failure throws, with the table's
// name as the step. Both callers run it inside their transaction, ahead of the statement that uses
// the ids.
TListIds SaveLists(TMysqlCustom& c, const TPlate& Plate)
{
    auto save = [&c](const char* table, const QString& name) {
        const int id = c.SaveListItem(table, ToAnsi(name));
        Check(id > 0, c, table);
        return id;
    };
    TListIds ids;
    ids.experiment = save("experiment", Plate.Experiment);
    ids.media = save("media", Plate.Media);
    ids.source = save("source", Plate.Source);
    ids.catalognumber = save("catalognumber", Plate.CatalogNumber);
    ids.lab = save("lab", Plate.Lab);
    ids.user = save("user", Plate.UserName);
    return ids;
}

// A stored plate with neither image nor colonies.
const QByteArray kEmptyPlate = " AND (image IS NULL OR LENGTH(image)=0) AND NOT EXISTS "
                               "(SELECT 1 FROM colony WHERE colony.plateid=plate.id)";

} // namespace

// Returns the id of the stored plate, kBarcodeTaken, or a Failure. An id does not prove that this
// plate was written: with Ignore, or when the user keeps the stored plate, it is the id of the one
// already there. NewBarcode refuses any match; otherwise an empty stored plate is replaced
// silently and a filled one leads to the question.
TResult<int> TMysqlSabrevo::SavePlate(TPlate& Plate, bool Ignore, bool NewBarcode)
{
    // The user is told why on the line after it.
    const auto notSaved = [](const QString& reason) {
        return Failure(QStringLiteral("The plate was not saved\n") + reason);
    };
    // A connection dropped by an earlier failure is made again first.
    if (!Reconnect()) {
        LogLine(QStringLiteral("ERROR TMySQLSabrevo.SavePlate: no connection to database"));
        return Failure(QStringLiteral("Not connected to Database"));
    }
    TBusyGuard busy(*this);
    QByteArray h;
    try {
        h = ToAnsi(Plate.Hash());
    } catch (const std::exception& e) {
        LogLine(QStringLiteral("ERROR TMySQLSabrevo.SavePlate: ") + QString::fromLocal8Bit(e.what()));
        return notSaved(QString::fromLocal8Bit(e.what()));
    }
    const int e = HashIndexOf("plate", h);
    // A failed look-up also yields no id, so LastError has to be tested before a small e may be
    // read as "not stored yet".
    if (LastError != 0)
        return notSaved(LastErrorStr);
    if (NewBarcode) {
        // Another workstation's plate, planned with the same barcode: its
        // label may be printed already.
        if (e >= 1)
            return kBarcodeTaken;
        // The hash look-up finds the same plate only; a different plate may carry the same barcode
        // under another hash.
        const TRows same = Select("SELECT id FROM plate WHERE barcode=" + Quote(ToAnsi(Plate.Barcode)) + " LIMIT 1");
        if (LastError != 0)
            return notSaved(LastErrorStr);
        if (!same.isEmpty())
            return kBarcodeTaken;
        // With replace 0 nothing is deleted, and newBarcode makes InsertPlate report a duplicate
        // key as a taken barcode if another client was faster.
        const TResult<int> id = InsertPlate(Plate, h, 0, false, true);
        if (!id)
            return notSaved(id.Error());
        return id;
    }
    int replace = 0;
    bool onlyWhenEmpty = false;
    if (e >= 1) {
        const TRows empty = Select("SELECT id FROM plate WHERE id=" + Int(e) + kEmptyPlate);
        if (LastError != 0)
            return notSaved(LastErrorStr);
        if (!empty.isEmpty()) {
            // An empty stored plate is replaced without a question.
            replace = e;
            // InsertPlate repeats the emptiness test in its DELETE. If another client has filled
            // the plate meanwhile, nothing is deleted, the insert fails on the unique hash, and
            // the other client's data stays.
            onlyWhenEmpty = true;
        } else {
            // The plate and its colonies in memory take over the stored ids even when nothing is
            // written afterwards.
            Plate.DBId = e;
            const TRows ids = Select("SELECT id,number FROM colony WHERE plateid=" + Int(e));
            for (const TRow& row : ids) {
                bool ok = false;
                const int number = row.value(1).toInt(&ok);
                // number is an index into the plate's list. The plate in memory may have fewer
                // colonies than the stored one, so numbers outside the list are passed over.
                if (ok && number >= 0 && number < Plate.Count())
                    Plate[number]->DBId = ToInt(row.value(0));
            }
            // CopyPlate passes Ignore, so a plate that is stored already neither stops the copying
            // with a question nor gets changed.
            if (Ignore) {
                LogLine(QStringLiteral("Plate ") + Plate.PlateName + QStringLiteral(" was not saved HASH conflict"));
                return e;
            }
            const TStorageUi::TReplace answer = fStorageUi->AskReplacePlate(e);
            if (answer == TStorageUi::TReplace::Keep)
                return e;
            // Updates the descriptive columns alone. The image, the colonies, the hash and the
            // measuring parameters of the stored plate stay as they are.
            if (answer == TStorageUi::TReplace::Info) {
                TWorkShown shown(*fStorageUi);
                TLongWait wait(*this, kSaveWaitSeconds);
                bool ok = false;
                try {
                    Check(StartTransaction(), *this, "START TRANSACTION");
                    const TListIds ids = SaveLists(*this, Plate);
                    const int t = TenthsOfDegree(Plate.Temperature);
                    Check(MysqlQuery("UPDATE plate SET barcode='" + EscapeString(ToAnsi(Plate.Barcode)) + "',name='" +
                                     EscapeString(ToAnsi(Plate.PlateName)) + "',update_time='" + Stamp(Now()) +
                                     "',incubation_date_time='" + Stamp(Plate.PlatingDateTime) +
                                     "',incubation_time=" + Int(Plate.IncubationTime) + ",temperature=" + Int(t) +
                                     ",deviceid=" + Int(Plate.DeviceID) + ",robotid=" + Int(Plate.RobotID) +
                                     ",csr=" + Int(Plate.CSR) + ",experimentid=" + Int(ids.experiment) +
                                     ",mediaid=" + Int(ids.media) + ",sourceid=" + Int(ids.source) +
                                     ",colonyid=" + Int(Plate.Colonyid) + ",catalognumberid=" +
                                     Int(ids.catalognumber) + ",labid=" + Int(ids.lab) + ",userid=" + Int(ids.user) +
                                     " WHERE id=" + Int(e)),
                          *this, "UPDATE plate");
                    // ok becomes true here and nowhere else, so an exception from any step above
                    // leads to the rollback below.
                    ok = Commit();
                } catch (const std::exception& ex) {
                    LogLine(QStringLiteral("ERROR TMySQLSabrevo.SavePlate: ") + QString::fromLocal8Bit(ex.what()));
                }
                if (!ok) {
                    // Asked before Rollback so that the answer belongs to the statement that
                    // failed.
                    const bool mayStillRun = MayStillRun();
                    Rollback();
                    // The stored plate is as it was, not this one, unless the
                    // server carries the update out once it answers.
                    return Failure(mayStillRun ? QStringLiteral("Cannot Update the plate!\n") + kMayStillRunText
                                               : QStringLiteral("Cannot Update the plate!"));
                }
                return e;
            }
            // The user agreed to a full replacement, so onlyWhenEmpty stays false and the stored
            // plate goes together with its colonies.
            replace = e;
        }
    }
    const TResult<int> id = InsertPlate(Plate, h, replace, onlyWhenEmpty, false);
    if (!id)
        return notSaved(id.Error());
    return id;
}

// Writes the plate in one transaction: delete what it replaces, store the list names, insert the
// plate, then its colonies, read their ids back, insert the appendix rows, correct the colony
// count, commit. Any failure ends in one Rollback. Colonies without an image are not stored. h is
// the plate's hash, and replace is the id of a plate to delete first, or 0 for none.
TResult<int> TMysqlSabrevo::InsertPlate(TPlate& Plate, const QByteArray& h, int replace, bool onlyWhenEmpty,
                                        bool newBarcode)
{
    TWorkShown shown(*fStorageUi);
    TLongWait wait(*this, kSaveWaitSeconds);
    fStorageUi->Progress(1, 100, 0);
    const int count = Plate.Count();

    // Read once here because the pool jobs must not use the connection.
    const bool escape = EscapesAsDetached();
    TJobs<TEncoded> plateJob(1);
    if (!Plate.Image.isNull())
        plateJob.Start(0, [image = Plate.Image, escape] { return Encode(image, escape); });
    TJobs<TEncoded> colonyJobs(static_cast<size_t>(count));
    // A colony without an image gets no job, and its invalid future later tells the row loop to
    // skip it. The image is captured by value, so the job holds its own copy.
    for (int i = 0; i < count; ++i)
        if (const TSampleBitmap* b = Plate[i]->Image())
            colonyJobs.Start(static_cast<size_t>(i), [image = b->Bitmap(), escape] { return Encode(image, escape); });
    // Read before the transaction: the colony and appendix rows go out as
    // multi-row statements that the server's packet must hold.
    const qint64 limit = TInsertBatch::StatementLimit(ServerMaxPacket(), kStatementBytes);

    // Indexed by the colony's place in the plate's list; 0 means the colony has no row.
    std::vector<int> newIds(static_cast<size_t>(count), 0);
    int P = 0;
    bool ok = false;
    bool taken = false;
    QString reason;
    try {
        Check(StartTransaction(), *this, "START TRANSACTION");
        // Must come before the INSERT, which would otherwise fail on the unique hash. The foreign
        // keys remove the old colonies and appendix rows along with the plate.
        if (replace >= 1)
            Check(MysqlQuery("DELETE FROM plate WHERE id=" + Int(replace) + (onlyWhenEmpty ? kEmptyPlate : "")),
                  *this, "DELETE plate");

        // The row the planning mode stored for this plate before it was
        // photographed; it goes only when this save goes through. A new
        // barcode has no such row: one found is another's.
        if (!newBarcode) {
            // The id is tested through LastError: a failed look-up must not pass for a user who is
            // simply not in the table.
            const int u = GetListId("user", ToAnsi(Plate.UserName));
            Check(LastError == 0, *this, "user");
            const int x = GetListId("experiment", ToAnsi(Plate.Experiment));
            Check(LastError == 0, *this, "experiment");
            const TRows stale = Select("SELECT id FROM plate WHERE barcode=" + Quote(ToAnsi(Plate.Barcode)) +
                                       " and name=" + Quote(ToAnsi(Plate.PlateName)) + " and userid=" + Int(u) +
                                       " and experimentid=" + Int(x));
            Check(LastError == 0, *this, "planned plate");
            // The match needs barcode, name, user and experiment to agree, and even then the row
            // goes only if it has neither image nor colonies. Of several matches the first is
            // taken.
            if (!stale.isEmpty())
                Check(MysqlQuery("DELETE FROM plate WHERE id=" + Int(ToInt(stale[0].value(0))) + kEmptyPlate),
                      *this, "DELETE planned plate");
        }

        // The ids have to be known before the plate row that stores them.
        const TListIds ids = SaveLists(*this, Plate);
        const int t = TenthsOfDegree(Plate.Temperature);
        QByteArray q;
        q.reserve(1024);
        // The statement stops inside the quotes of thumb, so both branches below have to supply
        // the closing quote. colonycount starts as the full count and is corrected at the end if
        // colonies were skipped.
        q += "INSERT INTO plate SET barcode='" + EscapeString(ToAnsi(Plate.Barcode)) + "',name='" +
             EscapeString(ToAnsi(Plate.PlateName)) + "',date_time='" + Stamp(Plate.DateTime) + "',hash='" +
             EscapeString(h) + "',update_time='" + Stamp(Now()) + "',incubation_date_time='" +
             Stamp(Plate.PlatingDateTime) + "',incubation_time=" + Int(Plate.IncubationTime) +
             ",temperature=" + Int(t) + ",colonycount=" + Int(count) + ",experimentid=" + Int(ids.experiment) +
             ",mediaid=" + Int(ids.media) + ",sourceid=" + Int(ids.source) + ",colonyid=" + Int(Plate.Colonyid) +
             ",catalognumberid=" + Int(ids.catalognumber) + ",labid=" + Int(ids.lab) + ",userid=" + Int(ids.user) +
             ",deviceid=" + Int(Plate.DeviceID) + ",robotid=" + Int(Plate.RobotID) + ",csr=" + Int(Plate.CSR) +
             ",camera_serial=" + Int(Plate.CameraSerial) + ",dpm=" + Num(Plate.DPM) +
             ",agarcompensation=" + Num(Plate.AgarCompensation) + ",threshold=" + Int(Plate.Parameters.Threshold) +
             ",filterwidth=" + Int(Plate.Parameters.HalfFilterWidth) + ",roundness=" +
             Num(Plate.Parameters.Roundness) + ",mindiameter=" + Num(Plate.Parameters.MinDiameter) +
             ",maxdiameter=" + Num(Plate.Parameters.MaxDiameter) + ",exposure=" + Num(Plate.Exposure) + ",thumb='";
        if (plateJob.Items[0].valid()) {
            const TEncoded enc = Escaped(*this, plateJob.Items[0].get());
            q += enc.Thumb + "',imageformat='PNG',image='" + enc.Png + "'";
        } else {
            // Without an image the image column is left out and stays NULL, which is what
            // kEmptyPlate looks for: such a row counts as empty until colonies are stored for it.
            q += "'";
        }
        if (!MysqlQuery(q.constData(), q.size())) {
            // Stored by another workstation since the look-up above.
            taken = newBarcode && LastError == kDuplicateEntry;
            throw TFailed("INSERT plate", LastErrorStr);
        }
        // Read before the next insert, because each insert into a table with AUTO_INCREMENT
        // changes the value.
        P = LastInsertId();
        Check(P > 0, *this, "plate id");

        // The colonies with an image, in list order; their appendix rows wait
        // for the colony ids.
        const bool hasColor = FieldExists(QStringLiteral("colony"), "color");
        TInsertBatch colonies(*this,
                              QByteArray("INSERT INTO colony (name,checked,number,plateid,x,y,diameter,roundness,"
                                         "exposure,chain") +
                                  (hasColor ? ",color" : "") + ",thumb,imageformat,image) VALUES ",
                              limit);
        std::vector<std::pair<int, QByteArray>> appendixRows; // colony number, the row after its colony id
        for (int i = 0; i < count; ++i) {
            fStorageUi->Progress(1, count - i - 1, count);
            auto& job = colonyJobs.Items[static_cast<size_t>(i)];
            if (!job.valid())
                continue;
            // get() waits for this colony's encoding and rethrows its exception, so an image that
            // cannot be encoded ends the save. The rows still go out in list order, whatever order
            // the jobs finish in.
            const TEncoded enc = Escaped(*this, job.get());
            const TSample* s = Plate[i];
            // The column holds 8 characters, so the end of a longer name is kept: "Colony-0012"
            // becomes "ony-0012".
            QByteArray name = ToAnsi(s->sName);
            if (name.size() > 8)
                name = name.right(8);
            // The list index i goes into number. It is the key by which the ids are matched
            // further down, and by which SavePlate later finds the colonies of a stored plate.
            q = "('" + EscapeString(name) + "'," + (s->Checked ? "1" : "0") + ',' + Int(i) + ',' + Int(P) + ',' +
                Num(s->xydr.X) + ',' + Num(s->xydr.Y) + ',' + Num(s->xydr.D) + ',' + Num(s->xydr.R) + ',' +
                Num(s->Exposure) + ',' + Int(s->Chain);
            if (hasColor)
                q += ',' + Int(s->Color);
            Check(colonies.Add({q, ",'", enc.Thumb, "','PNG','", enc.Png, "')"}), *this, "INSERT colony");
            const THDRInfo& hdr = s->Image()->hdr;
            QByteArray a = ',' + Num(hdr.MinExposure) + ',' + Num(hdr.MaxExposure) + ',' + Num(hdr.Decades) + ',' +
                           Int(s->Zoom) + ',' + Num(static_cast<double>(s->mygoodness)) + ",1,";
            // A missing fingerprint is stored as NULL. LoadPlate sees that as an empty value and
            // computes the fingerprint from the image when it loads one.
            a += s->Fingerprint.empty() ? QByteArray("NULL") : '\'' + MakeBlob(FloatsToBytes(s->Fingerprint)) + '\'';
            appendixRows.emplace_back(i, a + ')');
        }
        // Sends the rows still held in the batch; without it the SELECT below would miss them.
        Check(colonies.Flush(), *this, "INSERT colony");

        // One statement inserts many rows, so LastInsertId cannot give the id of each. The ids are
        // read back with their numbers instead, and their count must equal the rows sent.
        const TRows stored = Select("SELECT id,number FROM colony WHERE plateid=" + Int(P));
        Check(LastError == 0 && stored.size() == static_cast<qsizetype>(appendixRows.size()), *this, "colony ids");
        for (const TRow& row : stored) {
            const int number = ToInt(row.value(1));
            Check(number >= 0 && number < count, *this, "colony number");
            newIds[static_cast<size_t>(number)] = ToInt(row.value(0));
        }
        TInsertBatch appendix(*this,
                              "INSERT INTO appendix (colonyid,hdrminexposure,hdrmaxexposure,hdrdecades,zoom,"
                              "mygoodness,algorithm,features) VALUES ",
                              limit);
        // Each waiting row begins with a comma and ends with ")", so the id completes it: id 57
        // and ",0.5,2,...)" make "(57,0.5,2,...)".
        for (const auto& [number, row] : appendixRows) {
            const int id = newIds[static_cast<size_t>(number)];
            Check(id > 0, *this, "colony id");
            Check(appendix.Add({"(", Int(id), row}), *this, "INSERT appendix");
        }
        Check(appendix.Flush(), *this, "INSERT appendix");

        // Of 40 colonies with 2 lacking an image, 38 were written, and colonycount is set to that.
        // The stored numbers keep their gaps, since they are list indexes.
        const int written = static_cast<int>(appendixRows.size());
        if (written != count)
            Check(MysqlQuery("UPDATE plate SET colonycount=" + Int(written) + " WHERE id=" + Int(P)), *this,
                  "UPDATE colonycount");
        ok = Commit();
        // A commit whose answer did not arrive may still be carried out by the server, and the
        // user is told so.
        if (!ok)
            reason = MayStillRun() ? LastErrorStr + QLatin1Char('\n') + kMayStillRunText : LastErrorStr;
    } catch (const std::exception& ex) {
        LogLine(QStringLiteral("ERROR TMySQLSabrevo.SavePlate: ") + QString::fromLocal8Bit(ex.what()));
        // A TFailed keeps the step for the log and gives the user its reason alone; other
        // exceptions, such as a failed encoding, have just their message.
        const auto* failed = dynamic_cast<const TFailed*>(&ex);
        reason = failed ? failed->Reason : QString::fromLocal8Bit(ex.what());
    }
    if (!ok) {
        Rollback();
        if (taken)
            return kBarcodeTaken;
        return Failure(reason.isEmpty() ? QStringLiteral("COMMIT failed") : reason);
    }
    // Set after the commit, so that a save rolled back leaves no ids of rows that do not exist.
    Plate.DBId = P;
    for (int i = 0; i < count; ++i)
        if (newIds[static_cast<size_t>(i)] > 0)
            Plate[i]->DBId = newIds[static_cast<size_t>(i)];
    return P;
}

namespace {

// LoadPlate reads these 32 columns by position, so a change here has to be matched there. The LEFT
// JOINs keep a plate whose list entries are missing. The text ends with "=" and the caller appends
// the id.
const QByteArray kPlateQuery =
    "SELECT plate.hash,plate.id,plate.barcode,plate.name,experiment.name as experiment, update_time, "
    "date_time,incubation_date_time,incubation_time,temperature, media.name as media,source.name as "
    "source,colonyid,catalognumber.name as catalognumber,lab.name as lab,user.name as "
    "user,deviceid,robotid,csr,camera_serial,host,dbname,dpm,agarcompensation,threshold,filterwidth,roundness,"
    "mindiameter,maxdiameter,exposure,imageformat,image FROM plate LEFT JOIN experiment ON "
    "experimentid=experiment.id LEFT JOIN media ON mediaid=media.id LEFT JOIN source ON sourceid=source.id LEFT "
    "JOIN catalognumber ON catalognumberid=catalognumber.id LEFT JOIN lab ON labid=lab.id LEFT JOIN user ON "
    "userid=user.id WHERE plate.id=";

// Colonies read with one statement when loading a plate.
constexpr int kColoniesPerQuery = 32;

// LoadPlate reads these seven by their distance from the first one. Without an appendix row they
// are all NULL.
const QByteArray kAppendixColumns = "appendix.hdrminexposure,appendix.hdrmaxexposure,appendix.hdrdecades,"
                                    "appendix.zoom,appendix.mygoodness,appendix.algorithm,appendix.features";

// Read by position as well, 14 columns from 0 to 13; the caller appends the WHERE clause.
const QByteArray kProjectQuery =
    "SELECT plate.barcode,plate.name,experiment.name as experiment,incubation_date_time,temperature,media.name as "
    "media,source.name as source,colonyid,catalognumber.name as catalognumber,lab.name as lab,user.name as "
    "user,deviceid,robotid,csr FROM plate LEFT JOIN experiment ON experimentid=experiment.id LEFT JOIN media ON "
    "mediaid=media.id LEFT JOIN source ON sourceid=source.id LEFT JOIN catalognumber ON "
    "catalognumberid=catalognumber.id LEFT JOIN lab ON labid=lab.id LEFT JOIN user ON userid=user.id";

// The colony image and what depends on it, made off the main thread.
void DecodeColonyImage(TSample& s, const QByteArray& format, const QByteArray& data, double hmin, double hmax,
                       double decades, bool fingerprint)
{
    // A null pointer means there is no image to show, which is accepted; an image object that is
    // itself null means the data could not be decoded, which is an error.
    if (std::unique_ptr<QImage> image = TMysqlCustom::BlobToBitmap(format, data)) {
        if (image->isNull())
            throw Exception("Cannot decode the image of colony " + s.sName.toStdString());
        s.SetImage(std::make_unique<TSampleBitmap>(*image));
    }
    // Set after SetImage because the exposure values are kept in the sample's bitmap, and a bitmap
    // put in later would bring its own.
    s.Sethdrminexposure(hmin);
    s.Sethdrmaxexposure(hmax);
    s.Setdecades(decades);
    // Asked for when the database held no fingerprint; one that was stored is not computed again.
    if (fingerprint && s.Image()) {
        s.Algorithm = 1;
        s.Fingerprint = s.Image()->IntensityDistributionNorm1();
    }
}

} // namespace

// Fills Plate from the database. The plate's own fields are set as they are read, so a failure may
// leave them changed, whereas the photograph and the colonies are added at the very end.
// LoadImages governs the colony images alone; the photograph is loaded either way.
TStatus TMysqlSabrevo::LoadPlate(int PlateID, TPlate& Plate, bool LoadImages)
{
    TBusyGuard busy(*this);
    TWorkShown shown(*fStorageUi);
    fStorageUi->Progress(1, 0, 0);
    try {
        const TRows plates = Select(kPlateQuery + Int(PlateID));
        if (LastError != 0)
            throw Exception(LastErrorStr.toStdString());
        if (plates.isEmpty())
            return Failure(QStringLiteral("Cannot load plate ID = %1. Probably database \"%2\" has old format. Try "
                                          "to update it.")
                               .arg(PlateID)
                               .arg(FromAnsi(DBName())));
        const TRow& r = plates[0];
        if (r.size() < 32)
            throw Exception("Unexpected plate row");
        Plate.HashBefore = FromAnsi(r[0]);
        Plate.DBId = AnsiStrToInt(r[1]);
        Plate.Barcode = FromAnsi(r[2]);
        Plate.PlateName = FromAnsi(r[3]);
        Plate.Experiment = FromAnsi(r[4]);
        Plate.UpdateTime = StampTextToDateTime(FromAnsi(r[5]));
        Plate.DateTime = StampTextToDateTime(FromAnsi(r[6]));
        Plate.PlatingDateTime = StampTextToDateTime(FromAnsi(r[7]));
        Plate.IncubationTime = static_cast<uint32_t>(AnsiStrToInt(r[8]));
        // Stored in tenths of a degree: 366 gives 36.6.
        Plate.Temperature = static_cast<float>(AnsiStrToInt(r[9]) / 10.0);
        Plate.Media = FromAnsi(r[10]);
        Plate.Source = FromAnsi(r[11]);
        Plate.Colonyid = AnsiStrToInt(r[12]);
        Plate.CatalogNumber = FromAnsi(r[13]);
        Plate.Lab = FromAnsi(r[14]);
        Plate.UserName = FromAnsi(r[15]);
        Plate.DeviceID = AnsiStrToInt(r[16]);
        Plate.RobotID = AnsiStrToInt(r[17]);
        // Clears the lowest bit: 5 becomes 4, and 4 stays 4.
        Plate.CSR = AnsiStrToInt(r[18]) & ~1;
        Plate.CameraSerial = ReadUInt32(r[19]);
        // InsertPlate does not fill host and dbname, so for plates it stored these come from the
        // current connection.
        Plate.Host = r[20].isEmpty() ? FromAnsi(Host()) : FromAnsi(r[20]);
        Plate.dbname = r[21].isEmpty() ? FromAnsi(DBName()) : FromAnsi(r[21]);
        Plate.DPM = ReadFloat(r[22]);
        Plate.AgarCompensation = ReadFloatOr(r[23], 0);
        Plate.Parameters.Threshold = AnsiStrToInt(r[24]);
        Plate.Parameters.HalfFilterWidth = AnsiStrToInt(r[25]);
        Plate.Parameters.Roundness = ReadFloat(r[26]);
        Plate.Parameters.MinDiameter = ReadFloat(r[27]);
        Plate.Parameters.MaxDiameter = ReadFloat(r[28]);
        Plate.Exposure = ReadFloatOr(r[29], 0);
        // The photograph is decoded on the pool while the colonies are read.
        TJobs<std::unique_ptr<QImage>> photo(1);
        photo.Start(0, [format = r[30], data = r[31]] { return BlobToBitmap(format, data); });

        // Without the column every row gets the constant 16777215, which is 0xFFFFFF or white, so
        // the positions of the later columns stay the same.
        const QByteArray c = FieldExists(QStringLiteral("colony"), "color") ? "color" : "16777215";
        const QByteArray head = "SELECT colony.name,checked,x,y,diameter,roundness,exposure,chain," + c +
                                (LoadImages ? ",imageformat,image," : ",") + kAppendixColumns +
                                ",colony.id FROM colony LEFT JOIN appendix ON colony.id=appendix.colonyid WHERE "
                                "colony.id IN (";
        // Columns 0 to 8 are the same in both cases; with images, imageformat and image take 9 and
        // 10 and move the appendix columns to 11. The seven appendix columns are followed by the
        // colony id at a + 7, which makes 19 or 17 columns in all.
        const int a = LoadImages ? 11 : 9; // first appendix column
        const TRows ids = PlateColonyIds(PlateID);
        if (LastError != 0)
            throw Exception(LastErrorStr.toStdString());
        const int n = static_cast<int>(ids.size());
        // Declared before jobs, because locals are destroyed in reverse order: when the method is
        // left early, jobs waits for the running decoders first, and only then do the samples they
        // write to go.
        std::vector<std::unique_ptr<TSample>> samples;
        samples.reserve(static_cast<size_t>(n));
        TJobs<void> jobs(static_cast<size_t>(n));
        QHash<int, TRow> fetched; // the rows of the colonies k up to the next multiple of kColoniesPerQuery
        for (int k = 0; k < n; ++k) {
            fStorageUi->Progress(1, k, n);
            // A part of the colonies must not pass for the plate.
            if (fStorageUi->StopRequested()) {
                const QString text = QStringLiteral("Plate ID = %1 was not loaded: stopped after %2 of %3 colonies")
                                         .arg(PlateID)
                                         .arg(k)
                                         .arg(n);
                ShowInfo(text);
                return Failure(text);
            }
            // With 70 colonies this queries at k = 0, 32 and 64, for 32, 32 and 6 ids.
            if (k % kColoniesPerQuery == 0) {
                QByteArray q = head;
                for (int j = k; j < std::min(n, k + kColoniesPerQuery); ++j)
                    q += (j > k ? "," : "") + Int(AnsiStrToInt(ids[j].value(0)));
                const TRows rows = Select(q + ')');
                if (LastError != 0)
                    throw Exception(LastErrorStr.toStdString());
                fetched.clear();
                // The server may return the rows of an IN list in any order, so they are kept by
                // colony id and the loop picks them in the order of ids.
                for (const TRow& row : rows)
                    if (row.size() == a + 8)
                        fetched.insert(AnsiStrToInt(row[a + 7]), row);
            }
            const QByteArray id = ids[k].value(0);
            const auto found = fetched.constFind(AnsiStrToInt(id));
            if (found == fetched.cend())
                continue; // deleted meanwhile
            const TRow& row = *found;
            auto s = std::make_unique<TSample>();
            s->sName = FromAnsi(row[0]);
            s->Checked = row[1] == "1";
            s->xydr.X = ReadFloat(row[2]);
            s->xydr.Y = ReadFloat(row[3]);
            s->xydr.D = Plate.DiameterFromStored(ReadFloat(row[4]));
            s->xydr.R = ReadFloat(row[5]);
            s->Exposure = ReadFloatOr(row[6], 0);
            s->Chain = row[7].isEmpty() ? -1 : AnsiStrToInt(row[7]);
            // White is the default and stays for an empty value, for anything but digits, such as
            // a negative number, and for 0.
            s->Color = 0xFFFFFF;
            if (!row[8].isEmpty() && IsDigits(row[8]))
                if (const TColor color = ReadUInt32(row[8]); color != 0)
                    s->Color = color;
            // k is the position in the list of ids, so a colony deleted meanwhile leaves a gap in
            // ind.
            s->xydr.ind = k;
            const double hmin = ReadFloatOr(row[a], 0);
            const double hmax = ReadFloatOr(row[a + 1], 0);
            const double decades = ReadFloatOr(row[a + 2], 0);
            s->Zoom = row[a + 3].isEmpty() ? 1 : AnsiStrToInt(row[a + 3]);
            s->mygoodness = static_cast<float>(ReadFloatOr(row[a + 4], 2.0));
            s->Algorithm = AnsiStrToInt(row[a + 5]);
            const QByteArray& features = row[a + 6];
            // Bytes that are there are the stored fingerprint. Otherwise the algorithm is reset to
            // 0, and DecodeColonyImage sets it to 1 if it computes one from the image.
            if (!features.isEmpty())
                s->Fingerprint = BytesToFloats(features);
            else
                s->Algorithm = 0;
            s->PlateID = PlateID;
            s->DBId = AnsiStrToInt(id);
            // LoadImages has to be tested first: without images, column 10 is one of the appendix
            // columns.
            if (LoadImages && !row[10].isEmpty()) {
                // The raw pointer stays valid when the unique_ptr moves into samples, because the
                // TSample itself does not move. From here until the job's get() the sample belongs
                // to the job and must not be touched on this thread.
                jobs.Start(static_cast<size_t>(k), [sample = s.get(), format = row[9], data = row[10], hmin, hmax,
                                                    decades, fingerprint = features.isEmpty()] {
                    DecodeColonyImage(*sample, format, data, hmin, hmax, decades, fingerprint);
                });
            } else {
                s->Sethdrminexposure(hmin);
                s->Sethdrmaxexposure(hmax);
                s->Setdecades(decades);
            }
            samples.push_back(std::move(s));
        }
        // Waits for each decoder and rethrows its exception, so one colony image that cannot be
        // decoded makes the whole load fail.
        for (auto& job : jobs.Items)
            if (job.valid())
                job.get();
        if (std::unique_ptr<QImage> image = photo.Items[0].get()) {
            if (image->isNull())
                throw Exception("Cannot decode the plate image");
            Plate.Image = std::move(*image);
        }
        // Reached once everything is read and decoded, so the plate does not get a part of its
        // colonies.
        for (auto& s : samples)
            Plate.Add(std::move(s));
        return {};
    } catch (const std::exception& e) {
        const QString text =
            QStringLiteral("Plate ID = %1 was not loaded: %2").arg(PlateID).arg(QString::fromLocal8Bit(e.what()));
        ShowError(text);
        return Failure(text);
    }
}

// Fills in what is known of a plate from a stored one, matched by barcode, or by name if the
// barcode finds nothing. Barcode and PlateName are set to the arguments at once and stay so when
// no row is found; the other fields change after all conversions have succeeded.
bool TMysqlSabrevo::LoadProjectData(const QString& barcode, const QString& PlateName, TPlate& Plate)
{
    Plate.Barcode = barcode;
    Plate.PlateName = PlateName;
    try {
        TRows rows;
        // An empty barcode is not searched for, since it would match any stored plate without one.
        if (!barcode.isEmpty())
            rows = Select(kProjectQuery + " WHERE plate.barcode=" + Quote(ToAnsi(barcode)) +
                          " ORDER BY plate.date_time DESC");
        if (rows.isEmpty() && !PlateName.isEmpty())
            rows = Select(kProjectQuery + " WHERE plate.name=" + Quote(ToAnsi(PlateName)) +
                          " ORDER BY plate.date_time DESC");
        if (rows.isEmpty()) {
            ShowWarning(QStringLiteral("Cannot load plate data : barcode = ") + barcode + QStringLiteral(" Name: ") +
                        PlateName);
            return false;
        }
        // The rows are sorted by date_time, newest first, so this is the most recent plate that
        // matches.
        const TRow& r = rows[0];
        if (r.size() < 14)
            return false;
        // Converted first, so a failure leaves the plate as it was.
        const TDateTime plating = StampTextToDateTime(FromAnsi(r[3]));
        const int temperature = AnsiStrToInt(r[4]);
        const int colonyid = AnsiStrToInt(r[7]);
        const int device = AnsiStrToInt(r[11]), robot = AnsiStrToInt(r[12]), csr = AnsiStrToInt(r[13]);
        Plate.Barcode = FromAnsi(r[0]);
        Plate.PlateName = FromAnsi(r[1]);
        Plate.Experiment = FromAnsi(r[2]);
        Plate.PlatingDateTime = plating;
        Plate.Temperature = static_cast<float>(temperature / 10.0);
        Plate.Media = FromAnsi(r[5]);
        Plate.Source = FromAnsi(r[6]);
        Plate.Colonyid = colonyid;
        Plate.CatalogNumber = FromAnsi(r[8]);
        Plate.Lab = FromAnsi(r[9]);
        Plate.UserName = FromAnsi(r[10]);
        Plate.DeviceID = device;
        Plate.RobotID = robot;
        Plate.CSR = csr;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Returns the plate's id in dst, whether copied now or there already, and 0 when it was not
// copied. The hash is compared first, so a plate dst already has is not loaded at all. Abort is
// read as well as written, and tells the caller to end a series of copies.
int TMysqlSabrevo::CopyPlate(TMysqlSabrevo& dst, int ID, bool& Abort)
{
    TBusyGuard busy(*this);
    const QByteArray h = HashOfIndex("plate", ID);
    int result = dst.HashIndexOf("plate", h);
    if (result >= 1)
        return result;
    result = 0;
    TPlate plate;
    // The load brings the images, since the save skips colonies without one. A failed save gives 0
    // without setting Abort, so a series can go on to the next plate.
    if (const TStatus loaded = LoadPlate(ID, plate, true)) {
        if (!Abort)
            result = dst.SavePlate(plate, true).ValueOr(0);
    } else if (fStorageUi->StopRequested()) {
        // LoadPlate reports a stop by the user as a failure too; StopRequested tells it from a
        // real error, after which the user is asked whether to continue.
        Abort = true; // the user stopped it: nothing to ask
    } else if (!fStorageUi->Confirm(QCoreApplication::applicationName(), QStringLiteral("Continue"), false)) {
        Abort = true;
    }
    return result;
}

// Computes the hash of each stored plate afresh from its loaded data, without the colony images,
// and stores it. Returns how many plates were not updated; without a selected database that is 0.
// A plate that fails is counted and the rest go on, as each update stands alone.
int TMysqlSabrevo::Rehash()
{
    if (!ConnectedToDB())
        return 0;
    TBusyGuard busy(*this);
    const TRows ids = Select("SELECT id FROM plate");
    // A failed SELECT leaves no ids to go through, so it is counted here; otherwise the end would
    // report "Done".
    int failed = LastError != 0 ? 1 : 0;
    int done = 0;
    for (const TRow& row : ids) {
        const int id = ToInt(row.value(0));
        TPlate plate;
        bool ok = LoadPlate(id, plate, false).Ok();
        if (!ok && fStorageUi->StopRequested()) {
            // The plate being loaded at the stop is not in done yet. With 10 plates, 4 done and 1
            // of them failed, 3 were updated and 7 are returned.
            const int updated = done - failed;
            fStorageUi->Inform(
                QStringLiteral("Stopped: %1 of %2 plate hashes were updated").arg(updated).arg(ids.size()));
            return static_cast<int>(ids.size()) - updated;
        }
        ++done;
        if (ok) {
            try {
                // The hash column is unique, so the server refuses a new hash that another plate
                // already has, and the plate counts as failed.
                ok = MysqlQuery("UPDATE plate SET hash='" + EscapeString(ToAnsi(plate.Hash())) + "' WHERE id=" +
                                Int(id));
            } catch (const std::exception& e) {
                LogLine(QStringLiteral("Rehash of plate %1: %2").arg(id).arg(QString::fromLocal8Bit(e.what())));
                ok = false;
            }
        }
        if (!ok)
            ++failed;
    }
    if (failed == 0)
        fStorageUi->Inform(QStringLiteral("Done"));
    else
        fStorageUi->Inform(
            QStringLiteral("Done; %1 of %2 plate hashes could not be updated").arg(failed).arg(ids.size()));
    return failed;
}

// Prefers the stored thumbnail and makes one from the full image if that is missing or cannot be
// decoded. Returns null without a selected database, for an unknown colony, or when neither image
// is usable; in the last case colonyname has been set all the same.
std::unique_ptr<TThumbBitmap> TMysqlSabrevo::GetColonyThumb(int ColonyID, QString& colonyname)
{
    if (!ConnectedToDB())
        return nullptr;
    TBusyGuard busy(*this);
    const TRows thumbs = Select("SELECT name,thumb FROM colony WHERE id=" + Int(ColonyID));
    if (!thumbs.isEmpty()) {
        // The format is given as a constant because imageformat describes the image column, while
        // thumbnails are stored as JPEG.
        if (std::unique_ptr<QImage> image = BlobToBitmap("JPG", thumbs[0].value(1)); image && !image->isNull()) {
            colonyname = FromAnsi(thumbs[0].value(0));
            return std::make_unique<TThumbBitmap>(*image);
        }
    }
    // The full image is read in a query of its own, so the large column is fetched only when the
    // thumbnail did not serve.
    const TRows images = Select("SELECT name, imageformat,image FROM colony WHERE id=" + Int(ColonyID));
    if (images.isEmpty())
        return nullptr;
    colonyname = FromAnsi(images[0].value(0));
    std::unique_ptr<QImage> image = BlobToBitmap(images[0].value(1), images[0].value(2));
    if (!image || image->isNull())
        return nullptr;
    return std::make_unique<TThumbBitmap>(SquareThumbnail(*image, kThumbSide));
}
