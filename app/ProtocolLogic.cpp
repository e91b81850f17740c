/*
 * Reads users, experiments and plates through one database object and publishes them through two
 * signals. A read collects its results in locals and copies them to the members only when every
 * step has worked, so a failure part way leaves the lists as they were. The actions clear Problem,
 * run a reading helper and, when it returns false, put the listed pair's texts back with
 * KeepShown; typing blanks the dependent lists instead. ShowPlates is where the plates and the
 * remembered pair change together. Names become ids by exact match, with 0 for no match.
 */
#include "app/ProtocolLogic.h"

#include "platedata/MysqlSabrevo.h"
#include "platedata/PlateLists.h"
#include "runtime/AnsiCodec.h"

#include <utility>

namespace {

// Gives the id of the first item whose name equals text, case included, and 0 when there is none.
// Callers take 0 as "nothing chosen", so a stored id of 0 would look the same.
int IdOf(const TIdNameList& list, const QString& text)
{
    for (const TIdName& item : list)
        if (item.Name == text)
            return item.Id;
    return 0;
}

} // namespace

TProtocolLogic::TProtocolLogic(TMysqlSabrevo& db) : fDB(db) {}

// Returns false with Problem still empty in three cases: no nickname, a nickname the registry
// cannot resolve, and a server that is connected but did not give the database. Callers that build
// a message must allow for that, as RemovePlate does.
bool TProtocolLogic::Connect()
{
    if (Nick.isEmpty())
        return false;
    if (fDB.Connect(Nick))
        return true;
    // These values are not used; the call only tells whether the registry knows the nickname.
    QString host, port, user, password, database;
    // No database chosen, or one the registry no longer knows: nothing to reach.
    if (!Servers || !Servers->GetParameters(Nick, host, port, user, password, database))
        return false;
    // A server that answered has told why already (a database it does not have).
    if (fDB.Connected())
        return false;
    Problem = DatabaseProblem(Nick, 0, fDB.LastErrorStr);
    return false;
}

// Takes the error code from fDB as it stands now, so call it before any other statement runs.
void TProtocolLogic::Failed(const QString& reason)
{
    Problem = DatabaseProblem(Nick, fDB.LastError, reason);
}

// Only ListsChanged is emitted: the plates were not touched, and these are the texts they belong
// to.
void TProtocolLogic::KeepShown()
{
    UserText = fShownUser;
    ExperimentText = fShownExperiment;
    emit ListsChanged();
}

int TProtocolLogic::UserId() const { return IdOf(Users, UserText); }

int TProtocolLogic::ExperimentId() const { return IdOf(Experiments, ExperimentText); }

// Reads in order users, experiments, plates, each step needing the id found in the one before. If
// UserText is "Ann" and the new list has no Ann, the text becomes empty, the id is 0, and neither
// experiments nor plates are asked for. With keepUserText the text stays "Ann", but the lists
// below it are empty all the same.
bool TProtocolLogic::Fill(bool withPlates, bool keepUserText)
{
    if (!Connect())
        return false;
    TIdNameList users;
    fDB.GetList("user", users);
    if (fDB.LastError != 0) {
        Failed(fDB.LastErrorStr);
        return false;
    }
    // A remembered text that is no longer an item selects nothing; a typed
    // one stays as it was typed.
    const QString userText = keepUserText || IdOf(users, UserText) != 0 ? UserText : QString();
    TIdNameList experiments;
    if (const int user = IdOf(users, userText); user > 0) {
        const TResult<TIdNameList> listed = ExperimentsOfUser(fDB, user);
        if (!listed) {
            Failed(listed.Error());
            return false;
        }
        experiments = *listed;
    }
    const QString experimentText = IdOf(experiments, ExperimentText) != 0 ? ExperimentText : QString();
    QList<TPlateEntry> plates;
    // The ids come from the lists just read; UserId and ExperimentId would still search the old
    // ones.
    const int user = IdOf(users, userText), experiment = IdOf(experiments, experimentText);
    if (withPlates && user > 0 && experiment > 0) {
        const TResult<QList<TPlateEntry>> listed = PlatesOf(fDB, user, experiment);
        if (!listed) {
            Failed(listed.Error());
            return false;
        }
        plates = *listed;
    }
    // No read follows from here on, so the members change together.
    Users = users;
    fUsersOf = Nick;
    UserText = userText;
    Experiments = experiments;
    ExperimentText = experimentText;
    // Sent before the plates, so a view that hears PlatesChanged finds the new lists and texts in
    // place. Without withPlates the plates and the remembered pair stay as they are.
    emit ListsChanged();
    if (withPlates)
        ShowPlates(plates);
    return true;
}

// Fills both string lists in one loop, which keeps their indexes in step, and records the present
// texts as the pair KeepShown returns to.
void TProtocolLogic::ShowPlates(const QList<TPlateEntry>& plates)
{
    names.clear();
    barcodes.clear();
    for (const TPlateEntry& p : plates) {
        names.append(p.Name);
        barcodes.append(p.Barcode);
    }
    fShownUser = UserText;
    fShownExperiment = ExperimentText;
    emit PlatesChanged();
}

void TProtocolLogic::ForgetTyping()
{
    fTypingFailed = false;
    fTypingProblem.clear();
}

void TProtocolLogic::FillUsers()
{
    Problem.clear();
    ForgetTyping();
    if (!Fill(false))
        KeepShown();
}

void TProtocolLogic::Refresh()
{
    Problem.clear();
    ForgetTyping();
    if (!Fill(true))
        KeepShown();
}

void TProtocolLogic::ChooseDatabase(const QString& nick)
{
    Nick = nick;
    Users.clear();
    // If Refresh fails, the empty value makes the next ReadUser read the users too. The texts
    // survive the failure, since ShowPlates records them as the shown pair, and can match again
    // later.
    fUsersOf.clear();
    Experiments.clear();
    ShowPlates({});
    Refresh();
}

bool TProtocolLogic::ReadUser(bool typed)
{
    // The users of this database were not read yet (it could not be reached
    // when it was chosen): they are read with the rest.
    if (fUsersOf != Nick)
        return Fill(true, typed);
    const int user = UserId();
    if (user <= 0) {
        // Not a user of the list (typed, partly typed): nothing of another
        // user's stays to be planned under this one.
        ListNothingFor(true);
        return true;
    }
    if (!Connect())
        return false;
    const TResult<TIdNameList> experiments = ExperimentsOfUser(fDB, user);
    if (!experiments) {
        Failed(experiments.Error());
        return false;
    }
    // An experiment name the new user also has stays chosen, and its plates are listed; otherwise
    // the text is cleared and the plates are empty.
    const QString experimentText = IdOf(*experiments, ExperimentText) != 0 ? ExperimentText : QString();
    QList<TPlateEntry> plates;
    if (const int experiment = IdOf(*experiments, experimentText); experiment > 0) {
        const TResult<QList<TPlateEntry>> listed = PlatesOf(fDB, user, experiment);
        if (!listed) {
            Failed(listed.Error());
            return false;
        }
        plates = *listed;
    }
    Experiments = *experiments;
    ExperimentText = experimentText;
    emit ListsChanged();
    ShowPlates(plates);
    return true;
}

// Without a valid pair the plates are emptied with no database call, and that counts as success.
bool TProtocolLogic::ReadPlates()
{
    const int user = UserId(), experiment = ExperimentId();
    QList<TPlateEntry> plates;
    if (user > 0 && experiment > 0) {
        if (!Connect())
            return false;
        const TResult<QList<TPlateEntry>> listed = PlatesOf(fDB, user, experiment);
        if (!listed) {
            Failed(listed.Error());
            return false;
        }
        plates = *listed;
    }
    ShowPlates(plates);
    return true;
}

void TProtocolLogic::UserChange()
{
    Problem.clear();
    ForgetTyping();
    if (!ReadUser(false))
        KeepShown();
}

void TProtocolLogic::ExperimentChange()
{
    Problem.clear();
    ForgetTyping();
    if (!ReadPlates())
        KeepShown();
}

void TProtocolLogic::ListNothingFor(bool user)
{
    if (user) {
        Experiments.clear();
        ExperimentText.clear();
        emit ListsChanged();
    }
    ShowPlates({});
}

void TProtocolLogic::Typed(bool user)
{
    Problem.clear();
    if (!fTypingFailed) {
        if (user ? ReadUser(true) : ReadPlates()) {
            fTypingProblem.clear();
            return;
        }
        // From now on each further key skips the look-up and only blanks the lists, until
        // EndTyping or an action that calls ForgetTyping. The reason is copied because the next
        // key clears Problem.
        fTypingFailed = true;
        fTypingProblem = Problem;
    }
    ListNothingFor(user);
}

// Hands the reason over and empties it, so a second call returns nothing; the next typing looks up
// again.
QString TProtocolLogic::EndTyping()
{
    fTypingFailed = false;
    return std::exchange(fTypingProblem, QString());
}

TProtocolLogic::TRemoveResult TProtocolLogic::RemovePlate(const QString& barcode, const QString& name,
                                                          QString& message)
{
    Problem.clear();
    if (barcode.isEmpty() && name.isEmpty())
        return TRemoveResult::Nothing;
    const QString notRemoved = QStringLiteral("Plate \"%1\" was not removed").arg(name);
    if (!Connect()) {
        if (Problem.isEmpty())
            return TRemoveResult::Nothing;
        message = notRemoved + QStringLiteral(".\n") + Problem;
        return TRemoveResult::Refused;
    }
    const TResult<TRemoveOutcome> removed = RemovePlannedPlate(fDB, barcode, name, UserId(), ExperimentId());
    TRemoveResult result = TRemoveResult::Nothing;
    if (!removed) {
        // Such an error ends here without a new read. A refusal from the server itself goes on to
        // reread the plates below.
        if (TMysqlCustom::ClientError(fDB.LastError)) {
            // The list cannot be read again either: it stays as it is.
            Failed(removed.Error());
            message = notRemoved + QStringLiteral(".\n") + Problem;
            return TRemoveResult::Refused;
        }
        message = notRemoved + QStringLiteral(": ") + removed.Error();
        result = TRemoveResult::Refused;
    } else if (*removed == TRemoveOutcome::NotEmpty) {
        message = QStringLiteral("Plate \"%1\" is not empty.").arg(name);
        return TRemoveResult::NotEmpty;
    } else if (*removed == TRemoveOutcome::Removed) {
        result = TRemoveResult::Removed;
    }
    // Also when the plate had gone already: the list shows what is stored.
    ExperimentChange();
    return result;
}

bool TProtocolLogic::BarcodeScanned(const QString& code)
{
    Problem.clear();
    if (barcodes.contains(code))
        return false;
    if (!Connect())
        return false;
    // Two levels: an error means the question failed, an empty optional means no plate has this
    // code. The latter returns false with Problem empty.
    const TResult<std::optional<TPlateOwner>> owner = PlateOwner(fDB, code);
    if (!owner) {
        Failed(owner.Error());
        return false;
    }
    if (!*owner)
        return false;
    // Both names are fetched before either text is changed, so a failure at the second leaves the
    // chosen pair alone.
    QByteArray found[2];
    const std::pair<const char*, int> ids[2] = {{"user", (*owner)->User}, {"experiment", (*owner)->Experiment}};
    for (int i = 0; i < 2; ++i) {
        found[i] = fDB.GetName(ids[i].first, ids[i].second);
        if (fDB.LastError != 0) {
            Failed(fDB.LastErrorStr);
            return false;
        }
    }
    // The plate's user may have been added (elsewhere) after the list was
    // read: the users are read again with its experiments and plates.
    UserText = FromAnsi(found[0]);
    ExperimentText = FromAnsi(found[1]);
    if (!Fill(true)) {
        // Undoes the two texts set just above.
        KeepShown();
        return false;
    }
    return true;
}
