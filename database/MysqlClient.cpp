/*
 * Loads the client library with dlopen, fills a table of function pointers from it and hands that
 * table to the rest of the program. Library, Api and Bound belong together: Bound turns true after
 * the entry points were found, the version was accepted and the library was initialised.
 * LoadMysqlLibrary has to succeed before MysqlApi can be used. A worker thread takes a
 * TMysqlLibraryHold first, and UnloadMysqlLibrary waits until such holds are gone.
 */
#include "database/MysqlClient.h"

#include "runtime/ErrorMessages.h"
#include "runtime/Exception.h"

#include <dlfcn.h>

#include <condition_variable>
#include <mutex>

namespace {

void* Library = nullptr;
TMysqlApi Api;
bool Bound = false;

// Worker threads that use the library; unloading waits for them.
std::mutex HoldLock;
std::condition_variable HoldReleased;
// Guarded by HoldLock; the library stays loaded while this is above 0.
int Holders = 0;

template <typename F>
bool Bind(F& target, const char* name, const char* fileName)
{
    target = reinterpret_cast<F>(dlsym(Library, name));
    if (!target)
        ShowError(QStringLiteral("MySQL: procedure %1 not found in %2")
                      .arg(QLatin1String(name), QString::fromLocal8Bit(fileName)));
    return target != nullptr;
}

} // namespace

bool LoadMysqlLibrary(const char* fileName)
{
    // Starts from nothing, also when a library is loaded already; this waits for its holders.
    UnloadMysqlLibrary();
    Library = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!Library) {
        ShowError(QStringLiteral("MySQL: libmysql not loaded"));
        if (const char* why = dlerror())
            ShowInfo(QString::fromLocal8Bit(why));
        return false;
    }
    // The &= goes on after a missing entry point, so one attempt reports all that are missing.
    bool ok = true;
    ok &= Bind(Api.server_init, "mysql_server_init", fileName);
    ok &= Bind(Api.server_end, "mysql_server_end", fileName);
    ok &= Bind(Api.init, "mysql_init", fileName);
    ok &= Bind(Api.options, "mysql_options", fileName);
    ok &= Bind(Api.real_connect, "mysql_real_connect", fileName);
    ok &= Bind(Api.close, "mysql_close", fileName);
    ok &= Bind(Api.ping, "mysql_ping", fileName);
    ok &= Bind(Api.select_db, "mysql_select_db", fileName);
    ok &= Bind(Api.real_query, "mysql_real_query", fileName);
    ok &= Bind(Api.real_query_start, "mysql_real_query_start", fileName);
    ok &= Bind(Api.real_query_cont, "mysql_real_query_cont", fileName);
    ok &= Bind(Api.get_socket, "mysql_get_socket", fileName);
    ok &= Bind(Api.store_result, "mysql_store_result", fileName);
    ok &= Bind(Api.next_result, "mysql_next_result", fileName);
    ok &= Bind(Api.free_result, "mysql_free_result", fileName);
    ok &= Bind(Api.num_rows, "mysql_num_rows", fileName);
    ok &= Bind(Api.num_fields, "mysql_num_fields", fileName);
    ok &= Bind(Api.fetch_field_direct, "mysql_fetch_field_direct", fileName);
    ok &= Bind(Api.fetch_row, "mysql_fetch_row", fileName);
    ok &= Bind(Api.fetch_lengths, "mysql_fetch_lengths", fileName);
    ok &= Bind(Api.insert_id, "mysql_insert_id", fileName);
    ok &= Bind(Api.errno_, "mysql_errno", fileName);
    ok &= Bind(Api.error, "mysql_error", fileName);
    ok &= Bind(Api.escape_string, "mysql_escape_string", fileName);
    ok &= Bind(Api.real_escape_string, "mysql_real_escape_string", fileName);
    ok &= Bind(Api.list_dbs, "mysql_list_dbs", fileName);
    ok &= Bind(Api.get_server_info, "mysql_get_server_info", fileName);
    ok &= Bind(Api.get_client_info, "mysql_get_client_info", fileName);
    ok &= Bind(Api.get_client_version, "mysql_get_client_version", fileName);
    ok &= Bind(Api.thread_id, "mysql_thread_id", fileName);
    if (!ok) {
        UnloadMysqlLibrary();
        return false;
    }
    // The other client family from 8.0 on lays out its field descriptions
    // differently; Connector/C reports its own 3.x version and passes.
    if (Api.get_client_version() >= 80000) {
        // The version number is major * 10000 + minor * 100 + patch, so 8.0.0 gives 80000. The
        // text belongs to the library and is read before unloading.
        ShowError(QStringLiteral("MySQL: libmysql %1 is not compatible")
                      .arg(QString::fromLatin1(Api.get_client_info())));
        UnloadMysqlLibrary();
        return false;
    }
    // Once, before any thread can create a connection.
    if (Api.server_init(0, nullptr, nullptr) != 0) {
        ShowError(QStringLiteral("Init LibmySQL failed"));
        UnloadMysqlLibrary();
        return false;
    }
    std::lock_guard<std::mutex> g(HoldLock);
    Bound = true;
    return true;
}

void UnloadMysqlLibrary()
{
    // The mutex is held from the end of the wait to the end of the function, so no new hold can
    // slip in while the pointers are cleared; one asked for afterwards finds Bound false and holds
    // nothing. After a failed load Bound is still false, and the library is closed again.
    std::unique_lock<std::mutex> g(HoldLock);
    HoldReleased.wait(g, [] { return Holders == 0; });
    // A library that was initialised stays mapped: its exit handlers may
    // still run at process end.
    if (Bound)
        Api.server_end();
    else if (Library)
        dlclose(Library);
    Bound = false;
    Api = TMysqlApi{};
    Library = nullptr;
}

bool MysqlLibraryLoaded() { return Bound; }

TMysqlLibraryHold::TMysqlLibraryHold()
{
    std::lock_guard<std::mutex> g(HoldLock);
    if (Bound) {
        ++Holders;
        fHeld = true;
    }
}

TMysqlLibraryHold::~TMysqlLibraryHold()
{
    // fHeld keeps the answer from construction, so a hold that got nothing does not lower the
    // count.
    if (!fHeld)
        return;
    std::lock_guard<std::mutex> g(HoldLock);
    if (--Holders == 0)
        HoldReleased.notify_all();
}

const TMysqlApi& MysqlApi()
{
    if (!Bound)
        throw Exception("MySQL: libmysql not loaded");
    return Api;
}
