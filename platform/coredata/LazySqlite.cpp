// SQLite is opened on the first call instead of by the loader at exec: a program's
// first window does not wait for a store it opens later. Each function forwards to
// SQLite's own, found once in the opened library.

#include <sqlite3.h>

#include "foundation/RequiredLibrary.h"

namespace {

// The local static is built on the first call, and C++ makes other threads wait until that is
// done. Every forwarder goes through this one instance, so a handle made by one function can be
// passed to another.
const foundation::RequiredLibrary& library() {
    static const foundation::RequiredLibrary opened("libsqlite3.so.0");
    return opened;
}

// Declares a static pointer named real inside the function that uses it, so the symbol is looked
// up once per function. decltype takes the type from the declaration in sqlite3.h and #name gives
// the symbol's text, so the two can't drift apart. The operand of decltype is not evaluated, so
// naming the function here does not call it.
#define KORVEX_SQLITE_REAL(name) static const auto real = library().symbol<decltype(&::name)>(#name)

}  // namespace

extern "C" {

// Name, parameters and C linkage match sqlite3.h, so existing callers link to this definition
// without a change. A new forwarder needs the same match.
int sqlite3_open_v2(const char* filename, sqlite3** database, int flags, const char* vfs) {
    KORVEX_SQLITE_REAL(sqlite3_open_v2);
    return real(filename, database, flags, vfs);
}

int sqlite3_close_v2(sqlite3* database) {
    KORVEX_SQLITE_REAL(sqlite3_close_v2);
    return real(database);
}

int sqlite3_busy_timeout(sqlite3* database, int milliseconds) {
    KORVEX_SQLITE_REAL(sqlite3_busy_timeout);
    return real(database, milliseconds);
}

// The text belongs to SQLite, and a later call on the same connection may replace it; a caller
// that keeps it must copy it.
const char* sqlite3_errmsg(sqlite3* database) {
    KORVEX_SQLITE_REAL(sqlite3_errmsg);
    return real(database);
}

sqlite3_int64 sqlite3_last_insert_rowid(sqlite3* database) {
    KORVEX_SQLITE_REAL(sqlite3_last_insert_rowid);
    return real(database);
}

int sqlite3_prepare_v2(sqlite3* database, const char* sql, int bytes, sqlite3_stmt** statement,
                       const char** tail) {
    KORVEX_SQLITE_REAL(sqlite3_prepare_v2);
    return real(database, sql, bytes, statement, tail);
}

int sqlite3_step(sqlite3_stmt* statement) {
    KORVEX_SQLITE_REAL(sqlite3_step);
    return real(statement);
}

int sqlite3_finalize(sqlite3_stmt* statement) {
    KORVEX_SQLITE_REAL(sqlite3_finalize);
    return real(statement);
}

// The destructor goes through untouched, so SQLITE_STATIC and SQLITE_TRANSIENT, which are special
// pointer values, keep their meaning.
int sqlite3_bind_blob(sqlite3_stmt* statement, int index, const void* bytes, int length,
                      void (*destructor)(void*)) {
    KORVEX_SQLITE_REAL(sqlite3_bind_blob);
    return real(statement, index, bytes, length, destructor);
}

int sqlite3_bind_double(sqlite3_stmt* statement, int index, double value) {
    KORVEX_SQLITE_REAL(sqlite3_bind_double);
    return real(statement, index, value);
}

int sqlite3_bind_int64(sqlite3_stmt* statement, int index, sqlite3_int64 value) {
    KORVEX_SQLITE_REAL(sqlite3_bind_int64);
    return real(statement, index, value);
}

int sqlite3_bind_null(sqlite3_stmt* statement, int index) {
    KORVEX_SQLITE_REAL(sqlite3_bind_null);
    return real(statement, index);
}

int sqlite3_bind_text(sqlite3_stmt* statement, int index, const char* text, int length,
                      void (*destructor)(void*)) {
    KORVEX_SQLITE_REAL(sqlite3_bind_text);
    return real(statement, index, text, length, destructor);
}

int sqlite3_column_type(sqlite3_stmt* statement, int column) {
    KORVEX_SQLITE_REAL(sqlite3_column_type);
    return real(statement, column);
}

int sqlite3_column_bytes(sqlite3_stmt* statement, int column) {
    KORVEX_SQLITE_REAL(sqlite3_column_bytes);
    return real(statement, column);
}

double sqlite3_column_double(sqlite3_stmt* statement, int column) {
    KORVEX_SQLITE_REAL(sqlite3_column_double);
    return real(statement, column);
}

sqlite3_int64 sqlite3_column_int64(sqlite3_stmt* statement, int column) {
    KORVEX_SQLITE_REAL(sqlite3_column_int64);
    return real(statement, column);
}

// The pointer is SQLite's own and ends with the next step or finalize of the statement.
const unsigned char* sqlite3_column_text(sqlite3_stmt* statement, int column) {
    KORVEX_SQLITE_REAL(sqlite3_column_text);
    return real(statement, column);
}

}  // extern "C"
