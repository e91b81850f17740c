#include "analysis/ModelStorage.h"

#include "analysis/ZentaroClasses.h"
#include "platedata/CommonClasses.h"
#include "platedata/MysqlSabrevo.h"
#include "runtime/AnsiCodec.h"
#include "runtime/ErrorMessages.h"
#include "runtime/Exception.h"
#include "runtime/Streamtools.h"
#include "runtime/Syslogger.h"
#include "runtime/Umd5.h"
#include "runtime/Utils.h"

#include <QBuffer>
#include <QStringList>

#include <stdexcept>

namespace {

QByteArray Int(qint64 v) { return QByteArray::number(v); }

// A step that failed; its text is what the user reads.
class TFailed : public std::runtime_error {
public:
    explicit TFailed(const QString& text) : std::runtime_error(text.toStdString()), Text(text) {}
    QString Text;
};

// Throws TFailed with what and the connection's error when ok is false.
void Check(bool ok, TMysqlCustom& c, const QString& what)
{
    if (!ok)
        throw TFailed(c.LastErrorStr.isEmpty() ? what : what + QStringLiteral(": ") + c.LastErrorStr);
}

TRows CheckedSelect(TMysqlCustom& c, const QByteArray& query)
{
    TRows rows = c.Select(query);
    Check(c.LastError == 0, c, QStringLiteral("Cannot read the database"));
    return rows;
}

int ToId(const QByteArray& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

QByteArray Stamp(TDateTime t) { return DateTimeToStampDigits(t).toLatin1(); }

// The text of a refused name; empty when it fits its column.
QString NameRefusal(const QString& caption, const QString& name)
{
    if (ToAnsi(name).size() > kStoredNameLength)
        return QStringLiteral("%1 is longer than %2 characters").arg(caption).arg(kStoredNameLength);
    return QString();
}

// One transaction of c: rolled back unless committed.
class TTransaction {
public:
    explicit TTransaction(TMysqlCustom& c) : fC(c) { Check(fC.StartTransaction(), fC, QStringLiteral("START TRANSACTION")); }
    ~TTransaction()
    {
        if (!fDone)
            fC.Rollback();
    }
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;
    void Commit()
    {
        fDone = true;
        Check(fC.Commit(), fC, QStringLiteral("COMMIT"));
    }

private:
    TMysqlCustom& fC;
    bool fDone = false;
};

// Row ids of a class's plates and colonies, put back when a save that set
// them is rolled back.
class TIdSnapshot {
public:
    void Take(TPlateList& c)
    {
        fInts.push_back({&c.DBId, c.DBId});
        for (int i = 0; i < c.Count(); ++i) {
            TPlate* p = c[i];
            fInts.push_back({&p->DBId, p->DBId});
            for (int k = 0; k < p->Count(); ++k)
                fInts.push_back({&(*p)[k]->DBId, (*p)[k]->DBId});
        }
    }
    void Take(TClassList& m)
    {
        fInts.push_back({&m.DBId, m.DBId});
        for (int i = 0; i < m.Count(); ++i)
            Take(*m[i]);
    }
    void Restore()
    {
        for (auto& [where, value] : fInts)
            *where = value;
    }

private:
    std::vector<std::pair<int32_t*, int32_t>> fInts;
};

void StopIfAsked(TMysqlSabrevo& db)
{
    if (db.Ui().StopRequested())
        throw TFailed(QStringLiteral("Stopped"));
}

// Sets the checked colonies of p from a stored index array; a missing blob
// keeps the stored flags, an empty array checks none.
void ApplyMembership(TPlate& p, const QByteArray& blob)
{
    if (blob.isEmpty())
        return;
    std::unique_ptr<QBuffer> st = TMysqlCustom::BlobToStream(blob);
    const std::vector<int32_t> indices = ReadIntegerArray(*st);
    for (int i = 0; i < p.Count(); ++i)
        p[i]->Checked = false;
    for (int32_t k : indices)
        if (k >= 0 && k < p.Count())
            p[k]->Checked = true;
}

QByteArray MembershipBlob(const TPlate& p)
{
    std::vector<int32_t> indices;
    for (int i = 0; i < p.Count(); ++i)
        if (p[i]->Checked)
            indices.push_back(i);
    return WrittenBytes([&](QIODevice& b) { WriteIntegerArray(b, indices); });
}

// Inserts class rows inside the caller's transaction; the new id.
int InsertClass(TMysqlSabrevo& db, TPlateList& aClass, const QByteArray& h)
{
    const int experiment = db.SaveListItem("experiment", ToAnsi(aClass.Experiment));
    Check(experiment > 0, db, QStringLiteral("Cannot store the experiment"));
    Check(db.MysqlQuery("INSERT INTO class SET name='" + db.EscapeString(ToAnsi(aClass.cname)) +
                        "',experimentid=" + Int(experiment) + ",update_time='" + Stamp(Now()) + "',hash='" +
                        db.EscapeString(h) + "'"),
          db, QStringLiteral("INSERT class"));
    const int id = db.LastInsertId();
    Check(id > 0, db, QStringLiteral("class id"));
    const int n = aClass.Count();
    for (int i = 0; i < n; ++i) {
        db.Ui().Progress(2, n - i - 1, n);
        StopIfAsked(db);
        TPlate& p = *aClass[i];
        const QByteArray colonies = MembershipBlob(p);
        const TResult<int> plate = db.SavePlate(p, true);
        if (!plate)
            throw TFailed(plate.Error());
        Check(db.MysqlQuery("INSERT IGNORE INTO class_plate SET classid=" + Int(id) + ",plateid=" + Int(*plate) +
                            ",number=" + Int(i) + ",colonies='" + db.MakeBlob(colonies) + "'"),
              db, QStringLiteral("INSERT class_plate"));
    }
    return id;
}

QString FailureText(const std::exception& e, const char* context)
{
    const QString text = QString::fromLocal8Bit(e.what());
    LogLine(QStringLiteral("ERROR %1: ").arg(QLatin1String(context)) + text);
    return text;
}

// Id in dst of row id of src's hash table, copied when dst has none with its
// hash; 0 for id 0.
int CopyHashRow(TMysqlSabrevo& src, TMysqlSabrevo& dst, const QByteArray& table, const QByteArray& id)
{
    if (ToId(id) == 0)
        return 0;
    const QByteArray h = src.HashOfIndex(table, ToId(id));
    Check(src.LastError == 0 && !h.isEmpty(), src, QStringLiteral("Error copying model"));
    if (const int there = dst.HashIndexOf(table, h); there >= 1)
        return there;
    Check(dst.LastError == 0, dst, QStringLiteral("Error copying model"));
    const TRows rows = CheckedSelect(src, "SELECT name,hash,data FROM " + table + " WHERE id=" + Int(ToId(id)));
    if (rows.isEmpty() || rows[0].size() < 3)
        throw TFailed(QStringLiteral("Error copying model"));
    Check(dst.MysqlQuery("INSERT INTO " + table + " SET name='" + dst.EscapeString(rows[0][0]) + "',hash='" +
                         dst.EscapeString(rows[0][1]) + "',data='" + dst.MakeBlob(rows[0][2]) + "'"),
          dst, QStringLiteral("INSERT ") + QString::fromLatin1(table));
    const int r = dst.LastInsertId();
    Check(r > 0, dst, QString::fromLatin1(table) + QStringLiteral(" id"));
    return r;
}

} // namespace

// ---------------------------------------------------------------- classes

TResult<int> SaveClass(TMysqlSabrevo& db, TPlateList& aClass)
{
    if (!db.ConnectedToDB())
        return Failure(QStringLiteral("Not connected to a database"));
    if (const QString refusal = NameRefusal(QStringLiteral("The class name"), aClass.cname); !refusal.isEmpty())
        return Failure(refusal);
    TMysqlSabrevo::TBusyGuard busy(db);
    TIdSnapshot ids;
    ids.Take(aClass);
    try {
        const QByteArray h = ToAnsi(aClass.Hash());
        const int stored = db.HashIndexOf("class", h);
        Check(db.LastError == 0, db, QStringLiteral("Cannot read the database"));
        if (stored >= 1) {
            aClass.DBId = stored;
            return stored;
        }
        TWorkShown shown(db.Ui());
        db.Ui().Progress(2, 100, 0);
        TTransaction t(db);
        const int id = InsertClass(db, aClass, h);
        t.Commit();
        aClass.DBId = id;
        return id;
    } catch (const std::exception& e) {
        ids.Restore();
        return Failure(QStringLiteral("The class was not saved: ") + FailureText(e, "SaveClass"));
    }
}

TStatus LoadClass(TMysqlSabrevo& db, int ClassID, TPlateList& aClass, bool LoadImages)
{
    if (!db.ConnectedToDB())
        return Failure(QStringLiteral("Not connected to a database"));
    TMysqlSabrevo::TBusyGuard busy(db);
    TWorkShown shown(db.Ui());
    try {
        const TRows head = CheckedSelect(db, "select class.name,experiment.name,class.update_time from class LEFT "
                                             "JOIN experiment ON experimentid=experiment.id where class.id=" +
                                                 Int(ClassID));
        if (head.isEmpty() || head[0].size() < 3)
            return Failure(QStringLiteral("There is no class %1").arg(ClassID));
        TPlateList read;
        read.cname = FromAnsi(head[0][0]);
        read.Experiment = FromAnsi(head[0][1]);
        read.UpdateTime = StampTextToDateTime(FromAnsi(head[0][2]));
        read.DBId = ClassID;
        const TRows rows =
            CheckedSelect(db, "SELECT plateid,colonies FROM class_plate WHERE classid=" + Int(ClassID) + " ORDER BY number");
        const int n = static_cast<int>(rows.size());
        for (int k = 0; k < n; ++k) {
            db.Ui().Progress(2, k, n);
            auto plate = std::make_unique<TPlate>();
            if (const TStatus loaded = db.LoadPlate(ToId(rows[k].value(0)), *plate, LoadImages); !loaded) {
                StopIfAsked(db); // a stopped plate is no plate to leave out
                LogLine(QStringLiteral("Class %1 leaves out plate %2: %3").arg(ClassID).arg(ToId(rows[k].value(0))).arg(loaded.Error()));
                continue;
            }
            ApplyMembership(*plate, rows[k].value(1));
            read.Add(plate); // a plate twice in the class is dropped
        }
        aClass.Swap(read);
        return {};
    } catch (const std::exception& e) {
        return Failure(QStringLiteral("Cannot load class %1: ").arg(ClassID) + FailureText(e, "LoadClass"));
    }
}

TResult<int> CopyClass(TMysqlSabrevo& src, TMysqlSabrevo& dst, int ID)
{
    TMysqlSabrevo::TBusyGuard busy(src);
    TMysqlSabrevo::TBusyGuard busyDst(dst);
    try {
        const QByteArray h = src.HashOfIndex("class", ID);
        Check(src.LastError == 0, src, QStringLiteral("Cannot read the database"));
        if (h.isEmpty())
            return Failure(QStringLiteral("There is no class %1").arg(ID));
        if (const int there = dst.HashIndexOf("class", h); there >= 1)
            return there;
        Check(dst.LastError == 0, dst, QStringLiteral("Cannot read the database"));
        TRows rows = CheckedSelect(src, "SELECT plateid,colonies,number FROM class_plate WHERE classid=" + Int(ID) +
                                            " ORDER BY number");
        TWorkShown shown(src.Ui());
        TTransaction t(dst);
        const int n = static_cast<int>(rows.size());
        for (int k = 0; k < n; ++k) {
            src.Ui().Progress(2, k, n);
            bool abort = false;
            const int plate = src.CopyPlate(dst, ToId(rows[k].value(0)), abort);
            if (plate < 1) {
                StopIfAsked(src);
                throw TFailed(QStringLiteral("Error copying plate"));
            }
            rows[k][0] = Int(plate);
            if (abort)
                throw TFailed(QStringLiteral("Stopped"));
            StopIfAsked(src);
        }
        const TRows head = CheckedSelect(src, "select class.name,experiment.name,class.update_time, class.hash from "
                                              "class LEFT JOIN experiment ON experimentid=experiment.id where class.id=" +
                                                  Int(ID));
        if (head.isEmpty() || head[0].size() < 4)
            throw TFailed(QStringLiteral("There is no class %1").arg(ID));
        const int experiment = dst.SaveListItem("experiment", head[0][1]);
        Check(experiment > 0, dst, QStringLiteral("Cannot store the experiment"));
        Check(dst.MysqlQuery("INSERT INTO class SET name='" + dst.EscapeString(head[0][0]) + "',experimentid=" +
                             Int(experiment) + ",update_time='" + dst.EscapeString(head[0][2]) + "',hash='" +
                             dst.EscapeString(head[0][3]) + "'"),
              dst, QStringLiteral("INSERT class"));
        const int id = dst.LastInsertId();
        Check(id > 0, dst, QStringLiteral("class id"));
        for (const TRow& row : rows)
            Check(dst.MysqlQuery("INSERT IGNORE INTO class_plate SET classid=" + Int(id) + ",plateid=" + Int(ToId(row.value(0))) +
                                 ",number=" + Int(ToId(row.value(2))) + ",colonies='" + dst.MakeBlob(row.value(1)) +
                                 "'"),
                  dst, QStringLiteral("INSERT class_plate"));
        t.Commit();
        return id;
    } catch (const std::exception& e) {
        return Failure(FailureText(e, "CopyClass"));
    }
}

// ---------------------------------------------------------------- models

TRows ModelClassIds(TMysqlSabrevo& db, int ModelID)
{
    return db.Select("SELECT classid FROM model_class WHERE modelid=" + Int(ModelID) + " ORDER BY number");
}

int ModelExists(TMysqlSabrevo& db, TClassList& Model) { return db.HashIndexOf("model", ToAnsi(Model.Hash())); }

TStatus DeleteModel(TMysqlSabrevo& db, int ModelID)
{
    TMysqlSabrevo::TBusyGuard busy(db);
    try {
        const TRows rows = CheckedSelect(db, "SELECT svmid, featuresetid FROM model WHERE id=" + Int(ModelID));
        if (rows.isEmpty())
            return {};
        const int svm = ToId(rows[0].value(0));
        const int featureset = ToId(rows[0].value(1));
        TTransaction t(db);
        for (const char* q : {"DELETE FROM model where id=", "DELETE FROM model_class where modelid=",
                              "DELETE FROM colony_class where modelid="})
            Check(db.MysqlQuery(q + Int(ModelID)), db, QStringLiteral("Cannot delete model %1").arg(ModelID));
        auto unused = [&db](const char* column, int id) {
            const TRows n = CheckedSelect(db, "SELECT count(*) FROM model WHERE " + QByteArray(column) + "=" + Int(id));
            return !n.isEmpty() && ToId(n[0].value(0)) <= 0;
        };
        if (svm != 0 && unused("svmid", svm))
            Check(db.MysqlQuery("DELETE FROM svm where id=" + Int(svm)), db, QStringLiteral("Cannot delete the SVM"));
        if (featureset != 0 && unused("featuresetid", featureset))
            Check(db.MysqlQuery("DELETE FROM featureset where id=" + Int(featureset)), db,
                  QStringLiteral("Cannot delete the feature set"));
        t.Commit();
        return {};
    } catch (const std::exception& e) {
        return Failure(FailureText(e, "DeleteModel"));
    }
}

TStatus DeleteModelsByName(TMysqlSabrevo& db, const QString& name)
{
    int last = 0;
    for (;;) {
        const QByteArray id = db.GetId("model", ToAnsi(name));
        if (db.LastError != 0)
            return Failure(QStringLiteral("Cannot read the database: ") + db.LastErrorStr);
        if (id == "-1")
            return {};
        // A row that is still there after its deletion "succeeded" would be
        // found again for ever.
        if (ToId(id) == last)
            return Failure(QStringLiteral("Cannot delete model %1").arg(last));
        last = ToId(id);
        if (const TStatus deleted = DeleteModel(db, last); !deleted)
            return deleted;
    }
}

namespace {

// The featureset blob: feature set, filter set, classifier parameters.
QByteArray FeatureSetBlob(const TClassList& m)
{
    return WrittenBytes([&](QIODevice& b) {
        m.FeatureSetNew.SaveToStream(b);
        m.FilterSet.SaveToStream(b);
        m.ClassifierPars.SaveToStream(b);
    });
}

// What a save replaces, as the delegate agreed: the stored model with the
// same hash and the other models of the same name.
struct TReplaced {
    int Model = 0;
    bool ByName = false;
};

// Asks before anything is deleted, so that the deletions run inside the
// save's transaction and a failed save keeps the models it would replace.
// False: keep the stored model (its id in stored).
bool AskWhatToReplace(TMysqlSabrevo& db, TClassList& Model, const QByteArray& h, const QByteArray& name, bool Ignore,
                      int& stored, TReplaced& replaced)
{
    QStringList names;
    stored = db.HashIndexAndNamesOf("model", h, names);
    Check(db.LastError == 0, db, QStringLiteral("Cannot read the database"));
    if (stored >= 1) {
        Model.DBId = stored;
        const TRows classes = ModelClassIds(db, stored);
        for (int i = 0; i < Model.Count() && i < classes.size(); ++i)
            Model[i]->DBId = ToId(classes[i].value(0));
        if (Ignore || !db.Ui().Confirm(QStringLiteral("Replace Model"),
                                       QStringLiteral("Model already exists with name(s): ") +
                                           names.join(QStringLiteral(", ")) + QStringLiteral("! Replace?"),
                                       false, true))
            return false;
        replaced.Model = stored;
        stored = 0;
    }
    const QByteArray others = replaced.Model > 0 ? " AND id<>" + Int(replaced.Model) : QByteArray();
    const int n = db.SelectCount("model", "name='" + db.EscapeString(name) + "'" + others);
    Check(db.LastError == 0, db, QStringLiteral("Cannot read the database"));
    const QString shown = FromAnsi(name);
    replaced.ByName =
        n == 1 ? db.Ui().Confirm(QStringLiteral("Delete Model"),
                                 QStringLiteral("Model : ") + shown + QStringLiteral(" exists! Replace?"), false, true)
        : n > 1 ? db.Ui().Confirm(QStringLiteral("Delete Models"),
                                  QStringLiteral("%1 models : ").arg(n) + shown + QStringLiteral(" exist! Replace All?"),
                                  false, true)
                : false;
    return true;
}

void Replace(TMysqlSabrevo& db, const TReplaced& replaced, const QByteArray& name)
{
    if (replaced.Model > 0)
        if (const TStatus deleted = DeleteModel(db, replaced.Model); !deleted)
            throw TFailed(deleted.Error());
    if (replaced.ByName)
        if (const TStatus deleted = DeleteModelsByName(db, FromAnsi(name)); !deleted)
            throw TFailed(deleted.Error());
}

} // namespace

TResult<int> SaveModel(TMysqlSabrevo& db, TClassList& Model, bool Ignore)
{
    if (!db.ConnectedToDB())
        return Failure(QStringLiteral("Not connected to a database"));
    if (const QString refusal = NameRefusal(QStringLiteral("The model name"), Model.LastName); !refusal.isEmpty())
        return Failure(refusal);
    for (int i = 0; i < Model.Count(); ++i)
        if (const QString refusal = NameRefusal(QStringLiteral("The class name"), Model[i]->cname); !refusal.isEmpty())
            return Failure(refusal);
    TMysqlSabrevo::TBusyGuard busy(db);
    TIdSnapshot ids;
    ids.Take(Model);
    const bool wasSaved = Model.Saved();
    try {
        const QByteArray name = ToAnsi(Model.LastName);
        const QByteArray h = ToAnsi(Model.Hash());
        int stored = 0;
        TReplaced replaced;
        if (!AskWhatToReplace(db, Model, h, name, Ignore, stored, replaced))
            return stored;
        ids = TIdSnapshot();
        ids.Take(Model);

        TWorkShown shown(db.Ui());
        TTransaction t(db);
        Replace(db, replaced, name);
        const QByteArray fs = FeatureSetBlob(Model);
        const int featureset = db.HashSaveItem("featureset", name, ToAnsi(StreamMD5Hex(fs)), fs);
        Check(featureset > 0, db, QStringLiteral("Cannot save Feature Set"));
        int svm = 0;
        if (Model.SVM) {
            const QByteArray s = WrittenBytes([&](QIODevice& b) { Model.SVM->SaveToStream(b); });
            svm = db.HashSaveItem("svm", name, ToAnsi(StreamMD5Hex(s)), s);
            Check(svm > 0, db, QStringLiteral("Cannot save SVM"));
        }
        const QByteArray data = WrittenBytes([&](QIODevice& b) { Model.SaveToDBStream(b); });
        const int id = db.HashSaveItem("model", name, h, data,
                                       "update_time='" + Stamp(Now()) + "',svmid=" + Int(svm) +
                                           ",featuresetid=" + Int(featureset));
        Check(id > 0, db, QStringLiteral("Cannot save the model"));
        const int n = Model.Count();
        for (int i = 0; i < n; ++i) {
            db.Ui().Progress(3, n - i - 1, n - 1);
            StopIfAsked(db);
            const TResult<int> c = SaveClass(db, *Model[i]);
            if (!c)
                throw TFailed(c.Error());
            Check(db.MysqlQuery("INSERT IGNORE INTO model_class SET classid=" + Int(*c) + ",modelid=" + Int(id) +
                                ",number=" + Int(i)),
                  db, QStringLiteral("INSERT model_class"));
        }
        t.Commit();
        Model.DBId = id;
        return id;
    } catch (const std::exception& e) {
        ids.Restore();
        Model.SetSaved(wasSaved);
        return Failure(QStringLiteral("The model was not saved: ") + FailureText(e, "SaveModel"));
    }
}

namespace {

// A non-fatal problem of a model being loaded: logged and told.
void Tell(TMysqlSabrevo& db, const QString& text)
{
    ShowError(text);
    db.Ui().Inform(text);
}

} // namespace

TStatus LoadModel(TMysqlSabrevo& db, int ModelID, TClassList& Model, bool LoadImages)
{
    if (!db.ConnectedToDB())
        return Failure(QStringLiteral("Not connected to a database"));
    TMysqlSabrevo::TBusyGuard busy(db);
    TRegistryRollback filters(FilterRegistry.get());
    try {
        const TRows rows = CheckedSelect(db, "SELECT model.name,model.update_time,model.data,svm.data,featureset.data "
                                             "FROM model LEFT JOIN svm ON svmid=svm.id LEFT JOIN featureset ON "
                                             "featuresetid=featureset.id WHERE model.id=" +
                                                 Int(ModelID));
        if (rows.isEmpty() || rows[0].size() < 5)
            return Failure(QStringLiteral("There is no model %1").arg(ModelID));
        const TRow& r = rows[0];
        if (r[4].isEmpty())
            return Failure(QStringLiteral("Model does not contain a feature set"));
        TClassList read;
        read.LastName = FromAnsi(r[0]);
        if (!r[2].isEmpty()) {
            try {
                read.LoadFromDBStream(*TMysqlCustom::BlobToStream(r[2]));
            } catch (const std::exception& e) {
                Tell(db, QStringLiteral("Error loading model data: ") + QString::fromLocal8Bit(e.what()));
                read.Trained = false;
            }
        }
        if (!r[3].isEmpty()) {
            auto svm = std::make_unique<TSVMmodel>();
            if (svm->LoadFromStream(*TMysqlCustom::BlobToStream(r[3]))) {
                read.SVM = std::move(svm);
            } else {
                Tell(db, QStringLiteral("Error loading SVM data!"));
                read.Trained = false;
            }
        }
        try {
            std::unique_ptr<QBuffer> st = TMysqlCustom::BlobToStream(r[4]);
            read.FeatureSetNew.LoadFromStream(*st, read.ClassifierPars);
            if (read.FeatureSetNew.VersionOld >= 10)
                read.FilterSet.LoadFromStream(*st);
            if (read.FeatureSetNew.VersionOld >= 11)
                read.ClassifierPars.LoadFromStream(*st);
        } catch (const std::exception&) {
            Tell(db, QStringLiteral("Error loading Feature set"));
            read.Trained = false;
        }
        if (const TStatus settings = read.CheckSettings(true); !settings)
            throw TFailed(settings.Error());

        TWorkShown shown(db.Ui());
        const TRows classes = CheckedSelect(db, "SELECT classid FROM model_class WHERE modelid=" + Int(ModelID) +
                                                    " ORDER BY number");
        const int n = static_cast<int>(classes.size());
        for (int k = 0; k < n; ++k) {
            db.Ui().Progress(3, k, n);
            StopIfAsked(db);
            auto c = std::make_unique<TPlateList>();
            if (const TStatus loaded = LoadClass(db, ToId(classes[k].value(0)), *c, LoadImages); !loaded)
                throw TFailed(loaded.Error());
            c->SetClass(k);
            read.Add(std::move(c));
        }
        filters.Keep();
        Model.TakeContents(read);
        Model.DBId = ModelID;
        Model.UpdateTime = StampTextToDateTime(FromAnsi(r[1]));
        Model.SetSaved(true);
        for (int k = 0; k < Model.Count(); ++k)
            Model[k]->SetOnGetNameOfClass(Model.NameOfClassFunction());
        return {};
    } catch (const std::exception& e) {
        return Failure(QStringLiteral("Cannot load model %1: ").arg(ModelID) + FailureText(e, "LoadModel"));
    }
}

TResult<int> CopyModel(TMysqlSabrevo& src, TMysqlSabrevo& dst, int ID)
{
    TMysqlSabrevo::TBusyGuard busy(src);
    TMysqlSabrevo::TBusyGuard busyDst(dst);
    try {
        const QByteArray h = src.HashOfIndex("model", ID);
        Check(src.LastError == 0, src, QStringLiteral("Cannot read the database"));
        if (h.isEmpty())
            throw TFailed(QStringLiteral("Error copying model"));
        if (const int there = dst.HashIndexOf("model", h); there >= 1)
            return there;
        Check(dst.LastError == 0, dst, QStringLiteral("Cannot read the database"));
        TRows classes =
            CheckedSelect(src, "SELECT classid,number FROM model_class WHERE modelid=" + Int(ID) + " ORDER BY number");
        TWorkShown shown(src.Ui());
        TTransaction t(dst);
        const int n = static_cast<int>(classes.size());
        for (int k = 0; k < n; ++k) {
            src.Ui().Progress(3, k, n);
            const TResult<int> c = CopyClass(src, dst, ToId(classes[k].value(0)));
            if (!c)
                throw TFailed(c.Error());
            classes[k][0] = Int(*c);
            StopIfAsked(src);
        }
        const TRows rows =
            CheckedSelect(src, "SELECT name,update_time,data,svmid,featuresetid,hash FROM model WHERE model.id=" + Int(ID));
        if (rows.isEmpty() || rows[0].size() < 6)
            throw TFailed(QStringLiteral("Error copying model"));
        const TRow& r = rows[0];
        const int featureset = CopyHashRow(src, dst, "featureset", r[4]);
        const int svm = CopyHashRow(src, dst, "svm", r[3]);
        Check(dst.MysqlQuery("INSERT INTO model SET name='" + dst.EscapeString(r[0]) + "',hash='" +
                             dst.EscapeString(r[5]) + "',update_time='" + dst.EscapeString(r[1]) + "',svmid=" +
                             Int(svm) + ",featuresetid=" + Int(featureset) + ",data='" + dst.MakeBlob(r[2]) + "'"),
              dst, QStringLiteral("INSERT model"));
        const int id = dst.LastInsertId();
        Check(id > 0, dst, QStringLiteral("model id"));
        for (const TRow& c : classes)
            Check(dst.MysqlQuery("INSERT INTO model_class SET modelid=" + Int(id) + ",classid=" + Int(ToId(c.value(0))) +
                                 ",number=" + Int(ToId(c.value(1)))),
                  dst, QStringLiteral("INSERT model_class"));
        t.Commit();
        return id;
    } catch (const std::exception& e) {
        return Failure(FailureText(e, "CopyModel"));
    }
}
