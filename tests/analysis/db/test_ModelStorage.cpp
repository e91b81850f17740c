// Classes and models in the database of the private MariaDB test server:
// round trips, rows shared by hash, failures that leave nothing behind,
// copies between databases and deletion.
#include "analysis/ModelStorage.h"

#include "analysis/ModelFixtures.h"
#include "analysis/Registries.h"
#include "analysis/ZentaroClasses.h"
#include "runtime/Streamtools.h"
#include "support/DbTestSupport.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <limits>
#include <unistd.h>

namespace {

// Each test saves, loads or deletes through db and then looks at the tables through Admin, so the
// checks do not rely on the storage functions under test. Further connections a test opens are
// owned here, with the names of the databases made for it, and go away in TearDown.
class ModelStorage : public PlateDbTest {
protected:
    void TearDown() override
    {
        // Scripted answers that a test did not use up must not reach the prompts of the next test.
        Prompts().Answers.clear();
        for (auto& c : Others)
            c.reset();
        // The connections are closed above before their databases are dropped. Admin is checked
        // because TearDown can also run after a set-up that did not get as far as connecting.
        if (Admin && !Extra.isEmpty())
            DropDatabasesAndGrants(*Admin, Extra);
        // The base comes last, as the lines above still need Admin.
        PlateDbTest::TearDown();
    }

    // Counts the rows of table that meet where, which goes into the statement as it stands. A
    // query without a result gives -1, so a failed count cannot pass for an empty table.
    int Rows(const char* table, const QByteArray& where = QByteArray())
    {
        const TRows r =
            Admin->Select(QByteArray("SELECT count(*) FROM ") + table + (where.isEmpty() ? "" : " WHERE " + where));
        return r.isEmpty() ? -1 : r[0].value(0).toInt();
    }

    // Rows of every table a class or model writes.
    std::vector<int> AllRows()
    {
        // The counts come in the order of this list, and the expected vectors below rely on it:
        // {1, 2, 2, 6, 0, 0, 0, 0} is one class, two memberships, two plates and six colonies,
        // with no model parts.
        std::vector<int> n;
        for (const char* t : {"class", "class_plate", "plate", "colony", "featureset", "svm", "model", "model_class"})
            n.push_back(Rows(t));
        return n;
    }

    // A second plate database on the server.
    TMysqlSabrevo& OtherDatabase()
    {
        const TDbServer& s = DbServer();
        // The number of connections opened so far keeps the names in one test apart, and the
        // process id keeps test processes running side by side apart.
        const QByteArray name = "sbt_ms_" + QByteArray::number(Others.size()) + '_' + QByteArray::number(getpid());
        // Noted before the database is created, so TearDown also drops one whose creation failed
        // half way.
        Extra.append(name);
        auto c = std::make_unique<TMysqlSabrevo>();
        c->SetUi(ui);
        EXPECT_TRUE(c->Connect(QString(), s.Host, s.AdminUser, s.AdminPassword, s.Port));
        EXPECT_TRUE(c->CreateDB(name));
        Others.push_back(std::move(c));
        // The reference stays good when Others grows: the vector moves its pointers, not the
        // connections.
        return *Others.back();
    }

    // A connection to the test's own database under the account that may only read. It sees the
    // rows db has committed.
    TMysqlSabrevo& ReadOnly()
    {
        const TDbServer& s = DbServer();
        auto c = std::make_unique<TMysqlSabrevo>();
        c->SetUi(ui);
        EXPECT_TRUE(c->Connect(QString(), s.Host, s.RoUser, s.RoPassword, s.Port));
        c->SetDBName(Db);
        EXPECT_TRUE(c->ConnectedToDB());
        Others.push_back(std::move(c));
        return *Others.back();
    }

    std::vector<std::unique_ptr<TMysqlSabrevo>> Others;
    QList<QByteArray> Extra;
};

// The bytes of a colonies column for the given colony indices, made with the stream writer so that
// tests can compare a stored blob or put one in its place.
QByteArray Membership(std::vector<int32_t> indices)
{
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    WriteIntegerArray(b, indices);
    return bytes;
}

} // namespace

TEST_F(ModelStorage, ClassRoundTripAndASecondSaveReusesTheRows)
{
    // FixturePlate checks the even colonies, so plate 1 has 0 and 2 checked. With colony 1 added,
    // plate 2 has all three, and the two memberships differ.
    auto c = FixtureClass(QStringLiteral("Rods"), {1, 2});
    (*c)[1]->Items(1)->Checked = true; // plate 2: colonies 0, 1 and 2
    // Taken before the save, so the comparison after loading is with the content as it was built.
    const QString h = c->Hash();
    const TResult<int> id = SaveClass(*db, *c);
    ASSERT_TRUE(id) << id.Error().toStdString();
    EXPECT_EQ(c->DBId, *id);
    EXPECT_GT((*c)[0]->DBId, 0);
    EXPECT_EQ(AllRows(), (std::vector<int>{1, 2, 2, 6, 0, 0, 0, 0}));
    // Ordered by number, the first row belongs to plate 1, whose colony 1 is unchecked.
    EXPECT_EQ(Admin->Select("SELECT colonies FROM class_plate ORDER BY number")[0].value(0), Membership({0, 2}));
    EXPECT_EQ(ui.Open, 0);

    // The same plates and checks under another name: the stored row.
    auto again = FixtureClass(QStringLiteral("Other name"), {1, 2});
    (*again)[1]->Items(1)->Checked = true;
    // The name takes no part in finding a stored class: the id is the old one, and the load below
    // still gives "Rods". ValueOr(0) makes a failed save show up as a wrong id.
    EXPECT_EQ(SaveClass(*db, *again).ValueOr(0), *id);
    EXPECT_EQ(AllRows(), (std::vector<int>{1, 2, 2, 6, 0, 0, 0, 0}));

    TPlateList read;
    ASSERT_TRUE(LoadClass(*db, *id, read, true));
    EXPECT_EQ(read.cname, QStringLiteral("Rods"));
    EXPECT_EQ(read.Experiment, QStringLiteral("exp"));
    EXPECT_EQ(read.DBId, *id);
    EXPECT_GT(read.UpdateTime, 0);
    ASSERT_EQ(read.Count(), 2);
    // Two checked colonies of plate 1 and three of plate 2.
    EXPECT_EQ(read.SelTotal(), 5);
    EXPECT_EQ(read.Hash(), h);
    EXPECT_FALSE(LoadClass(*db, *id + 100, read, false));
    EXPECT_EQ(read.Count(), 2); // a failed load changes nothing
}

// The blob is changed behind the back of the storage code and the class read again, to show how
// the membership and the colonies' own stored flags combine.
TEST_F(ModelStorage, StoredMembershipDecidesTheCheckedColonies)
{
    auto c = FixtureClass(QStringLiteral("A"), {1});
    const int id = SaveClass(*db, *c).ValueOr(0);
    ASSERT_GT(id, 0);
    struct Case {
        const char* name;
        QByteArray colonies; // stored blob
        std::vector<bool> checked;
    };
    // The plate has colonies 0 to 2, so of {1, 3, -1} only 1 counts. The last two cases must stay
    // distinct: a stored array of no indices unchecks everything, while an empty column leaves the
    // flags 0 and 2 saved with the plate.
    const Case cases[] = {
        {"indices outside the plate are ignored", Membership({1, 3, -1}), {false, true, false}},
        {"an empty array checks none", Membership({}), {false, false, false}},
        {"no blob keeps the stored flags", QByteArray(), {true, false, true}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // No WHERE is needed, because this class with its one plate is the only membership in the
        // database.
        ASSERT_TRUE(Admin->MysqlQuery("UPDATE class_plate SET colonies='" + Admin->MakeBlob(k.colonies) + "'"));
        TPlateList read;
        ASSERT_TRUE(LoadClass(*db, id, read, false));
        ASSERT_EQ(read.Count(), 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(read[0]->Items(i)->Checked, k.checked[static_cast<size_t>(i)]) << i;
    }
}

// Follows the rows of a model from the first save through sharing to the last deletion. Feature
// set and SVM rows may go only when no model refers to them any more.
TEST_F(ModelStorage, ModelRoundTripSharesFeatureSetsAndDeletesThemWithTheLastModel)
{
    auto m = FixtureModel();
    const QString h = m->Hash();
    const TResult<int> id = SaveModel(*db, *m, false);
    ASSERT_TRUE(id) << id.Error().toStdString();
    EXPECT_EQ(m->DBId, *id);
    EXPECT_TRUE(m->Saved());
    // Rods has two plates and Cocci one, so there are three plates of three colonies, and the one
    // model has two class links.
    EXPECT_EQ(AllRows(), (std::vector<int>{2, 3, 3, 9, 1, 1, 1, 2}));
    EXPECT_EQ(ModelExists(*db, *m), *id);

    TClassList read;
    ASSERT_TRUE(LoadModel(*db, *id, read, true));
    EXPECT_EQ(read.Hash(), h);
    EXPECT_EQ(read.LastName, QStringLiteral("Model A"));
    EXPECT_EQ(read.DBId, *id);
    EXPECT_TRUE(read.Trained);
    ASSERT_NE(read.SVM, nullptr);
    EXPECT_EQ(read.ClassifierPars, m->ClassifierPars);
    EXPECT_EQ(read.FilterSet.Count(), 1);
    ASSERT_EQ(read.Count(), 2);
    EXPECT_EQ(read[1]->cname, QStringLiteral("Cocci"));
    // Loading also restores the ties between the parts: colonies know the position of their class
    // in the model, and a plate can ask for the name of a class other than its own.
    EXPECT_EQ(read[1]->List(0)->Items(0)->ClassN, 1);
    EXPECT_EQ(read[1]->List(0)->OnGetNameOfClass(0), QStringLiteral("Rods"));

    // Stored already: with Ignore the stored id, and the class ids renumbered.
    auto same = FixtureModel(QStringLiteral("Another name"));
    // same was built in memory and never stored, so its ids can only come from the rows found by
    // hash.
    EXPECT_EQ(SaveModel(*db, *same, true).ValueOr(0), *id);
    EXPECT_EQ(same->DBId, *id);
    EXPECT_EQ((*same)[0]->DBId, (*m)[0]->DBId);
    EXPECT_EQ(Rows("model"), 1);

    // Another model with the same feature set shares its row.
    auto second = FixtureModel(QStringLiteral("Model B"));
    // One changed factor is enough for a different hash, so this is stored as a model of its own.
    // The new name keeps the question about replacing by name out of it.
    second->FeatureNorm[0] = 7;
    const int id2 = SaveModel(*db, *second, false).ValueOr(0);
    ASSERT_GT(id2, *id);
    // Only the model and its two class links are new; classes, plates, feature set and SVM are
    // those of the first model.
    EXPECT_EQ(AllRows(), (std::vector<int>{2, 3, 3, 9, 1, 1, 2, 4}));
    ASSERT_TRUE(DeleteModel(*db, *id));
    // Model B still uses both rows, so deleting the first model takes only its own row and its two
    // links.
    EXPECT_EQ(Rows("featureset"), 1);
    EXPECT_EQ(Rows("svm"), 1);
    EXPECT_EQ(Rows("model_class"), 2);
    ASSERT_TRUE(DeleteModelsByName(*db, QStringLiteral("Model B")));
    EXPECT_EQ(Rows("featureset"), 0);
    EXPECT_EQ(Rows("svm"), 0);
    EXPECT_EQ(Rows("model"), 0);
    // Deleting what is not there counts as success, by name and by id alike.
    EXPECT_TRUE(DeleteModelsByName(*db, QStringLiteral("nobody")));
    EXPECT_TRUE(DeleteModel(*db, 12345));
}

TEST_F(ModelStorage, ReplacingAskedByHashAndByName)
{
    // The quotes and the backslash must survive both the insert and the later search by name, and
    // appear unescaped in the question.
    auto m = FixtureModel(QStringLiteral("O'Brien \"quoted\" \\"));
    const int id = SaveModel(*db, *m, false).ValueOr(0);
    ASSERT_GT(id, 0);
    EXPECT_EQ(Admin->Select("SELECT name FROM model")[0].value(0), QByteArray("O'Brien \"quoted\" \\"));

    // The same model: declined keeps it, accepted stores it again.
    Prompts().History.clear();
    // One answer and one recorded text: a declined replacement by hash ends the save with the
    // stored id and asks nothing about the name.
    Prompts().Answers = {mbNo};
    EXPECT_EQ(SaveModel(*db, *m, false).ValueOr(0), id);
    ASSERT_EQ(Prompts().Texts().size(), 1);
    EXPECT_EQ(Prompts().Texts()[0],
              QStringLiteral("Model already exists with name(s): O'Brien \"quoted\" \\! Replace?"));
    Prompts().Answers = {mbYes};
    const int again = SaveModel(*db, *m, false).ValueOr(0);
    // A greater id together with a single row shows that the old model was deleted and a new one
    // inserted, not updated in place.
    EXPECT_GT(again, id);
    EXPECT_EQ(Rows("model"), 1);

    // Another model of that name: asked, and replaced when agreed.
    auto other = FixtureModel(m->LastName);
    // The changed flag gives the model another hash under the same name, so this time the question
    // is the one about the name.
    other->Trained = false;
    Prompts().History.clear();
    Prompts().Answers = {mbYes};
    const int third = SaveModel(*db, *other, false).ValueOr(0);
    ASSERT_GT(third, again);
    EXPECT_EQ(Prompts().Texts().value(0), QStringLiteral("Model : O'Brien \"quoted\" \\ exists! Replace?"));
    EXPECT_EQ(Admin->Select("SELECT id FROM model")[0].value(0), QByteArray::number(third));
}

// The replaced model must be deleted in the same transaction as the new one is written, or a
// refused insert would lose both.
TEST_F(ModelStorage, AFailedSaveKeepsTheModelsItWouldReplace)
{
    auto m = FixtureModel(QStringLiteral("kept"));
    const int id = SaveModel(*db, *m, false).ValueOr(0);
    ASSERT_GT(id, 0);
    const std::vector<int> before = AllRows();

    // Agreed to replace by hash and by name, then refused by the server.
    ASSERT_TRUE(Admin->MysqlQuery("CREATE TRIGGER refuse BEFORE INSERT ON model_class FOR EACH ROW "
                                  "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT='refused'"));
    for (bool sameModel : {true, false}) {
        auto other = FixtureModel(m->LastName);
        if (!sameModel)
            other->Trained = false;
        Prompts().History.clear();
        // Two answers cover a save that asks by hash and then by name as well as one that asks
        // once; TearDown clears what is left.
        Prompts().Answers = {mbYes, mbYes};
        EXPECT_FALSE(SaveModel(*db, sameModel ? *m : *other, false)) << sameModel;
        EXPECT_FALSE(Prompts().Texts().isEmpty()) << sameModel;
        EXPECT_EQ(AllRows(), before) << sameModel;
        // Equal counts alone could hide a model that was deleted and stored anew, so the id is
        // compared too.
        EXPECT_EQ(Admin->Select("SELECT id FROM model").value(0).value(0), QByteArray::number(id)) << sameModel;
    }
    ASSERT_TRUE(Admin->MysqlQuery("DROP TRIGGER refuse"));
    TClassList loaded;
    EXPECT_TRUE(LoadModel(*db, id, loaded, false));
    EXPECT_EQ(loaded.LastName, QStringLiteral("kept"));
}

TEST_F(ModelStorage, FailuresLeaveNoRows)
{
    const std::vector<int> none = {0, 0, 0, 0, 0, 0, 0, 0};
    // A plate that cannot be stored, as the last plate of the last class.
    {
        // Because the bad plate comes last, the class Rods and its plates have been dealt with
        // before the failure, and there is something to roll back.
        auto m = FixtureModel();
        (*m)[1]->List(0)->DPM = std::numeric_limits<double>::quiet_NaN();
        const TResult<int> r = SaveModel(*db, *m, false);
        EXPECT_FALSE(r);
        EXPECT_TRUE(r.Error().startsWith(QStringLiteral("The model was not saved"))) << r.Error().toStdString();
        EXPECT_EQ(AllRows(), none);
        // The ids in memory have to go back as well. An id kept from a rolled-back insert would
        // point to a row that does not exist.
        EXPECT_EQ(m->DBId, 0);
        EXPECT_EQ((*m)[0]->DBId, 0);
        EXPECT_EQ((*m)[0]->List(0)->DBId, 0);
        // A class saved by itself has to undo its work in the same way, without a model's
        // transaction around it.
        EXPECT_FALSE(SaveClass(*db, *(*m)[1]));
        EXPECT_EQ(AllRows(), none);
        EXPECT_EQ(db->TransactionCount(), 0);
    }
    // The last statement of a save refused by the server.
    {
        ASSERT_TRUE(Admin->MysqlQuery("CREATE TRIGGER refuse BEFORE INSERT ON model_class FOR EACH ROW "
                                      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT='refused'"));
        auto m = FixtureModel();
        EXPECT_FALSE(SaveModel(*db, *m, false));
        EXPECT_EQ(AllRows(), none);
        ASSERT_TRUE(Admin->MysqlQuery("DROP TRIGGER refuse"));
    }
    // Stop: nothing of it is kept.
    {
        auto m = FixtureModel();
        // The flag stays set until it is cleared, and would stop the saves further down too.
        ui.Stop = true;
        EXPECT_FALSE(SaveModel(*db, *m, false));
        ui.Stop = false;
        EXPECT_EQ(AllRows(), none);
    }
    // Names the columns cannot take are refused before anything is sent.
    {
        // One character more than the 80 allowed.
        auto m = FixtureModel(QString(81, QLatin1Char('m')));
        const TResult<int> r = SaveModel(*db, *m, false);
        EXPECT_EQ(r.Error(), QStringLiteral("The model name is longer than 80 characters"));
        auto c = FixtureClass(QString(81, QLatin1Char('c')), {1});
        EXPECT_EQ(SaveClass(*db, *c).Error(), QStringLiteral("The class name is longer than 80 characters"));
        EXPECT_EQ(AllRows(), none);
    }
    EXPECT_EQ(ui.Open, 0);
    // The connection is usable afterwards.
    auto good = FixtureModel();
    EXPECT_TRUE(SaveModel(*db, *good, false));
}

// The refusal comes from the server in the middle of a delete. It must reach the caller as an
// error, with the rows intact and no transaction left open on that connection.
TEST_F(ModelStorage, DeletingAsAReadOnlyUserEndsWithAnError)
{
    auto m = FixtureModel();
    const int id = SaveModel(*db, *m, false).ValueOr(0);
    ASSERT_GT(id, 0);
    TMysqlSabrevo& ro = ReadOnly();
    const TStatus one = DeleteModel(ro, id);
    EXPECT_FALSE(one);
    EXPECT_FALSE(one.Error().isEmpty());
    const TStatus byName = DeleteModelsByName(ro, QStringLiteral("Model A"));
    EXPECT_FALSE(byName);
    EXPECT_EQ(Rows("model"), 1);
    EXPECT_EQ(Rows("model_class"), 2);
    EXPECT_EQ(ro.TransactionCount(), 0);
}

// Tells apart two kinds of damage: without a feature set the load fails and read is untouched,
// while an unreadable SVM only costs the model its training.
TEST_F(ModelStorage, LoadingRefusesAModelWithoutFeatureSetAndKeepsTheModel)
{
    auto m = FixtureModel();
    const int id = SaveModel(*db, *m, false).ValueOr(0);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(Admin->MysqlQuery("UPDATE featureset SET data=''"));
    TClassList read;
    // Marks in read that a load must replace and a failed load must leave alone.
    read.LastName = QStringLiteral("kept");
    read.TestPC = {{3, 4}, {4, -3}};
    const TStatus r = LoadModel(*db, id, read, false);
    EXPECT_EQ(r.Error(), QStringLiteral("Model does not contain a feature set"));
    EXPECT_EQ(read.LastName, QStringLiteral("kept"));
    EXPECT_EQ(read.TestPC, (TDoubleMatrix{{3, 4}, {4, -3}}));

    // A damaged SVM: loaded untrained, and the user is told.
    ASSERT_TRUE(Admin->MysqlQuery("UPDATE featureset SET data='" +
                                  Admin->MakeBlob(QByteArray("\x0b\0\0\0\0\0\0\0", 8)) + "'"));
    ASSERT_TRUE(Admin->MysqlQuery("UPDATE svm SET data='garbage'"));
    Prompts().History.clear();
    ASSERT_TRUE(LoadModel(*db, id, read, false));
    EXPECT_FALSE(read.Trained);
    EXPECT_EQ(read.SVM, nullptr);
    EXPECT_TRUE(Prompts().Texts().contains(QStringLiteral("Error loading SVM data!")));
    EXPECT_EQ(read.Count(), 2);
    // The test axes of the model it replaced went with it.
    EXPECT_TRUE(read.TestPC.empty());
}

TEST_F(ModelStorage, AModelWhoseSettingsAreRefusedIsNotLoadedAndTheRegistriesStayAsTheyWere)
{
    // The registered items supply the limits that the settings are checked against, so they must
    // live until the last load.
    ScopedRegistries registries;
    // The registries start out different from the settings of both models, so a load that wrote to
    // them would show in RegistryState.
    SetRegistriesOtherwise();
    // The distance is the largest 32-bit integer. Saving accepts it; only loading checks the
    // settings.
    auto refused = SettingsModel(2147483647, QStringLiteral("Refused"));
    const TResult<int> id = SaveModel(*db, *refused, false);
    ASSERT_TRUE(id) << id.Error().toStdString();

    const std::string before = RegistryState();
    TClassList read;
    read.LastName = QStringLiteral("kept");
    read.Add(FixtureClass(QStringLiteral("kept"), {5}));
    const TStatus r = LoadModel(*db, *id, read, false);
    EXPECT_EQ(r.Error(), QStringLiteral("Cannot load model %1: The model's settings of Pixel Correlation cannot be "
                                        "read: \"Max distance\" of Pixel Correlation is 2147483647; at most 262144 "
                                        "is allowed")
                             .arg(*id));
    // The filters and Haralick of this model are acceptable, so an implementation that applied
    // items one by one would have changed them before meeting the bad one.
    EXPECT_EQ(RegistryState(), before);
    EXPECT_EQ(read.LastName, QStringLiteral("kept"));
    ASSERT_EQ(read.Count(), 1);
    EXPECT_EQ(read[0]->cname, QStringLiteral("kept"));
    EXPECT_TRUE(read.FeatureSetNew.IsEmpty());

    // A sound model loads as ever, and reading it sets nothing.
    auto sound = SettingsModel(10, QStringLiteral("Sound"));
    const TResult<int> soundId = SaveModel(*db, *sound, false);
    ASSERT_TRUE(soundId) << soundId.Error().toStdString();
    ASSERT_TRUE(LoadModel(*db, *soundId, read, false));
    EXPECT_EQ(read.LastName, QStringLiteral("Sound"));
    EXPECT_EQ(read.Count(), 2);
    ASSERT_EQ(read.FeatureSetNew.Count(), 2);
    EXPECT_TRUE(read.FeatureSetNew[1]->Equal(*sound->FeatureSetNew[1]));
    EXPECT_EQ(read.FilterSet.Count(), 2);
    EXPECT_EQ(RegistryState(), before);
}

TEST_F(ModelStorage, CopyToAnotherDatabaseOnceAndLoadItThere)
{
    auto m = FixtureModel();
    const QString h = m->Hash();
    const int id = SaveModel(*db, *m, false).ValueOr(0);
    ASSERT_GT(id, 0);
    TMysqlSabrevo& dst = OtherDatabase();
    const TResult<int> copied = CopyModel(*db, dst, id);
    ASSERT_TRUE(copied) << copied.Error().toStdString();
    // The second copy finds the model by its content in the target and returns the same id, so the
    // counts below stay those of one model.
    EXPECT_EQ(CopyModel(*db, dst, id).ValueOr(0), *copied);
    EXPECT_EQ(dst.SelectCount("model", "1"), 1);
    EXPECT_EQ(dst.SelectCount("class", "1"), 2);
    EXPECT_EQ(dst.SelectCount("plate", "1"), 3);
    TClassList read;
    ASSERT_TRUE(LoadModel(dst, *copied, read, true));
    EXPECT_EQ(read.Hash(), h);
    EXPECT_EQ(read.LastName, QStringLiteral("Model A"));

    // A class copied alone is found by its hash.
    EXPECT_EQ(CopyClass(*db, dst, (*m)[0]->DBId).ValueOr(0), read[0]->DBId);
    EXPECT_FALSE(CopyModel(*db, dst, id + 100));
}
