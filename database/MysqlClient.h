#pragma once
// The MySQL client library (MariaDB Connector/C), loaded at run time. The
// program is compiled against its headers but never linked with it, so a
// machine without it still starts: loading reports the problem and every
// database operation then raises "MySQL: libmysql not loaded".
#include <mariadb/mysql.h>

#include <QString>

struct TMysqlApi {
    decltype(&::mysql_server_init) server_init = nullptr;
    decltype(&::mysql_server_end) server_end = nullptr;
    decltype(&::mysql_init) init = nullptr;
    decltype(&::mysql_options) options = nullptr;
    decltype(&::mysql_real_connect) real_connect = nullptr;
    decltype(&::mysql_close) close = nullptr;
    decltype(&::mysql_ping) ping = nullptr;
    decltype(&::mysql_select_db) select_db = nullptr;
    decltype(&::mysql_real_query) real_query = nullptr;
    // A statement sent without blocking, so the caller can wait for it as
    // long as its work needs and stop it (MYSQL_OPT_NONBLOCK).
    decltype(&::mysql_real_query_start) real_query_start = nullptr;
    decltype(&::mysql_real_query_cont) real_query_cont = nullptr;
    decltype(&::mysql_get_socket) get_socket = nullptr;
    decltype(&::mysql_store_result) store_result = nullptr;
    decltype(&::mysql_next_result) next_result = nullptr;
    decltype(&::mysql_free_result) free_result = nullptr;
    decltype(&::mysql_num_rows) num_rows = nullptr;
    decltype(&::mysql_num_fields) num_fields = nullptr;
    decltype(&::mysql_fetch_field_direct) fetch_field_direct = nullptr;
    decltype(&::mysql_fetch_row) fetch_row = nullptr;
    decltype(&::mysql_fetch_lengths) fetch_lengths = nullptr;
    decltype(&::mysql_insert_id) insert_id = nullptr;
    decltype(&::mysql_errno) errno_ = nullptr;
    decltype(&::mysql_error) error = nullptr;
    decltype(&::mysql_escape_string) escape_string = nullptr;
    decltype(&::mysql_real_escape_string) real_escape_string = nullptr;
    decltype(&::mysql_list_dbs) list_dbs = nullptr;
    decltype(&::mysql_get_server_info) get_server_info = nullptr;
    decltype(&::mysql_get_client_info) get_client_info = nullptr;
    decltype(&::mysql_get_client_version) get_client_version = nullptr;
    decltype(&::mysql_thread_id) thread_id = nullptr;
};

// The library file loaded by default.
inline constexpr const char* kMysqlLibraryFile = "libmariadb.so.3";

// Loads and binds the library; reports a missing file, a missing entry point
// or an incompatible version and returns false. Never raises.
bool LoadMysqlLibrary(const char* fileName = kMysqlLibraryFile);
void UnloadMysqlLibrary();
bool MysqlLibraryLoaded();

// The bound entry points; raises "MySQL: libmysql not loaded" without them.
const TMysqlApi& MysqlApi();

// Keeps the library loaded while a worker thread uses it: unloading waits
// until every holder is gone. Holds nothing when the library is not loaded.
class TMysqlLibraryHold {
public:
    TMysqlLibraryHold();
    ~TMysqlLibraryHold();
    TMysqlLibraryHold(const TMysqlLibraryHold&) = delete;
    TMysqlLibraryHold& operator=(const TMysqlLibraryHold&) = delete;
    bool Held() const { return fHeld; }

private:
    bool fHeld = false;
};
