/*
 * Keeps one SQLite connection and turns the model, fetch requests and change batches into SQL on
 * it. Opening runs the migration before the store is handed out, so a caller's store has the
 * model's tables and columns. Reads build a SELECT from the model and the predicate; writes go
 * through execute inside one transaction that a failure rolls back. The outer operations take the
 * mutex, and execute expects it to be held. Row values pass through normalised going in and
 * readColumn coming out, both steered by the attribute type.
 */
#include "PersistentStore.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <map>
#include <system_error>

namespace coredata {

namespace {

constexpr const char* MetadataTable = "Z_METADATA";
constexpr const char* VersionKey = "modelVersion";

// An inner quote is not doubled, so this relies on the rule that model names are plain
// identifiers. Quoting keeps a name such as order from being read as a keyword.
std::string sqlName(std::string_view identifier) { return fmt::format("\"{}\"", identifier); }

// migrate compares these strings with the declared column types, so altering one would make
// existing stores fail as incompatible.
const char* columnType(AttributeType type) {
    switch (type) {
        case AttributeType::String: return "TEXT";
        case AttributeType::Integer64:
        case AttributeType::Boolean: return "INTEGER";
        case AttributeType::Double:
        case AttributeType::Date: return "REAL";
    }
    return "TEXT";
}

foundation::Error sqlError(sqlite3* db, std::string_view what) {
    return makeError(ErrorCode::SqlFailed, fmt::format("{}: {}", what, db ? sqlite3_errmsg(db) : "no database"));
}

class Statement final {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        // A failed compile leaves a null statement, which callers detect through the bool
        // conversion before they step it.
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
            stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    bool bind(const std::vector<foundation::Value>& arguments) {
        // SQLite counts parameters from 1, the vector from 0: arguments[0] fills the first
        // question mark.
        for (std::size_t i = 0; i < arguments.size(); ++i)
            if (!bindOne(static_cast<int>(i + 1), arguments[i])) return false;
        return true;
    }

    bool bindOne(int index, const foundation::Value& v) {
        using T = foundation::Value::Type;
        switch (v.type()) {
            case T::Null: return sqlite3_bind_null(stmt_, index) == SQLITE_OK;
            case T::Bool: return sqlite3_bind_int64(stmt_, index, *v.toBool() ? 1 : 0) == SQLITE_OK;
            case T::Integer: return sqlite3_bind_int64(stmt_, index, *v.toInteger()) == SQLITE_OK;
            case T::Real: return sqlite3_bind_double(stmt_, index, *v.toReal()) == SQLITE_OK;
            case T::Date: return sqlite3_bind_double(stmt_, index, v.toDate()->secondsSince1970) == SQLITE_OK;
            case T::Text: {
                const auto& s = *v.toText();
                // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the statement
                // does not depend on the value's lifetime.
                return sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT) ==
                       SQLITE_OK;
            }
            case T::Data: {
                const auto& d = *v.toData();
                return sqlite3_bind_blob(stmt_, index, d.data(), static_cast<int>(d.size()), SQLITE_TRANSIENT) ==
                       SQLITE_OK;
            }
            case T::Array:
            case T::Dictionary: return false;
        }
        return false;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// The attribute type picks the kind because SQLite's storage class cannot: a stored 1 comes back
// as true for a Boolean and as the number 1 for an Integer64.
foundation::Value readColumn(sqlite3_stmt* stmt, int column, AttributeType type) {
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return {};
    switch (type) {
        case AttributeType::String: {
            auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            // The text is fetched before its byte count, since sqlite3_column_text may convert the
            // value and change the length.
            return foundation::Value(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))));
        }
        case AttributeType::Integer64: return foundation::Value(static_cast<long long>(sqlite3_column_int64(stmt, column)));
        case AttributeType::Boolean: return foundation::Value(sqlite3_column_int64(stmt, column) != 0);
        case AttributeType::Double: return foundation::Value(sqlite3_column_double(stmt, column));
        case AttributeType::Date: return foundation::Value(foundation::Date{sqlite3_column_double(stmt, column)});
    }
    return {};
}

// A value is written in the attribute's own kind, so a stored row reads back
// the same whichever numeric kind the caller used.
foundation::Value normalised(const foundation::Value& v, AttributeType type) {
    if (v.isNull()) return v;
    switch (type) {
        case AttributeType::Boolean:
            if (auto b = v.toBool()) return *b;
            if (auto i = v.toInteger()) return *i != 0;
            return {};
        case AttributeType::Integer64:
            if (auto i = v.toInteger()) return static_cast<long long>(*i);
            if (auto b = v.toBool()) return *b ? 1 : 0;
            // A real that offers no integer form is cut toward zero by the cast.
            if (auto r = v.toReal()) return static_cast<long long>(*r);
            return {};
        case AttributeType::Double:
            if (auto r = v.toReal()) return *r;
            return {};
        case AttributeType::Date:
            if (auto d = v.toDate()) return *d;
            return {};
        case AttributeType::String:
            if (v.toText()) return v;
            return {};
    }
    return {};
}

}  // namespace

PersistentStore::PersistentStore(sqlite3* db, std::filesystem::path path, Model model)
    : db_(db), path_(std::move(path)), model_(std::move(model)) {}

PersistentStore::~PersistentStore() { sqlite3_close_v2(db_); }

foundation::Expected<std::unique_ptr<PersistentStore>> PersistentStore::open(const std::filesystem::path& path,
                                                                               Model model) {
    std::error_code ec;
    // SQLite creates a missing file but not missing folders. A bare file name has no parent to
    // create.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return foundation::fail(makeError(ErrorCode::StoreOpenFailed,
                                          fmt::format("Cannot create {}: {}", path.parent_path().string(), ec.message())));
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        auto error = makeError(ErrorCode::StoreOpenFailed,
                               fmt::format("Cannot open {}: {}", path.string(), db ? sqlite3_errmsg(db) : "out of memory"));
        // A failed open can still leave a handle to close. The message is copied out first because
        // it belongs to that handle.
        sqlite3_close_v2(db);
        return foundation::fail(std::move(error));
    }
    sqlite3_busy_timeout(db, 5000);
    // From here the store owns db, so a failed migration closes the handle through the destructor.
    // The private constructor rules out std::make_unique.
    std::unique_ptr<PersistentStore> store(new PersistentStore(db, path, std::move(model)));
    if (auto migrated = store->migrate(); !migrated) return foundation::fail(migrated.error());
    return store;
}

// Runs one statement and discards any row it yields. It takes no lock itself: its callers hold
// mutex_, which is not recursive, so locking here would deadlock them.
foundation::Expected<void> PersistentStore::execute(const std::string& sql,
                                                    const std::vector<foundation::Value>& arguments) {
    Statement stmt(db_, sql);
    if (!stmt || !stmt.bind(arguments)) return foundation::fail(sqlError(db_, "prepare"));
    int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return foundation::fail(sqlError(db_, "execute"));
    return {};
}

foundation::Expected<std::int64_t> PersistentStore::storedVersion() {
    std::lock_guard lock(mutex_);
    Statement stmt(db_, fmt::format("SELECT value FROM {} WHERE key = ?", MetadataTable));
    if (!stmt || !stmt.bind({foundation::Value(VersionKey)})) return foundation::fail(sqlError(db_, "version"));
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return 0;
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt.get(), 0));
}

// Brings the file up to model_ in one transaction. Tables and columns are compared on each open,
// even when the version is unchanged, and columns the model does not mention stay as they are.
foundation::Expected<void> PersistentStore::migrate() {
    std::lock_guard lock(mutex_);
    // The error is an argument, so it is built before ROLLBACK runs; the other order could replace
    // SQLite's message with the rollback's own.
    auto fail = [&](foundation::Error e) {
        execute("ROLLBACK", {});
        return foundation::fail(std::move(e));
    };
    // IMMEDIATE takes the write lock at once, so two connections opening the same file migrate one
    // after the other. If BEGIN fails there is nothing to roll back, hence the plain return.
    if (auto begun = execute("BEGIN IMMEDIATE", {}); !begun) return foundation::fail(begun.error());
    if (auto made = execute(fmt::format("CREATE TABLE IF NOT EXISTS {} (key TEXT PRIMARY KEY, value)", MetadataTable), {});
        !made)
        return fail(made.error());

    // 0 stands for a file without a version row, such as a new one. A stored 2 against model 1 is
    // refused below; a stored 1 against model 2 goes on.
    std::int64_t version = 0;
    {
        Statement stmt(db_, fmt::format("SELECT value FROM {} WHERE key = ?", MetadataTable));
        if (!stmt || !stmt.bind({foundation::Value(VersionKey)})) return fail(sqlError(db_, "version"));
        if (sqlite3_step(stmt.get()) == SQLITE_ROW) version = sqlite3_column_int64(stmt.get(), 0);
    }
    if (version > model_.version)
        return fail(makeError(ErrorCode::StoreNewerThanModel,
                              fmt::format("The store {} was written by data model {}, newer than {}", path_.string(),
                                          version, model_.version)));

    for (const auto& entity : model_.entities) {
        // An INTEGER PRIMARY KEY is SQLite's rowid, so inserts get their ids from SQLite. The
        // table starts without attributes; the loop below adds them for new and old tables alike.
        if (auto made = execute(fmt::format("CREATE TABLE IF NOT EXISTS {} (Z_PK INTEGER PRIMARY KEY)", sqlName(entity.name)),
                                {});
            !made)
            return fail(made.error());
        std::map<std::string, std::string, std::less<>> columns;
        {
            // Columns 1 and 2 of table_info are the name and the declared type. The block
            // finalizes this reader before ALTER TABLE changes the same table.
            Statement info(db_, fmt::format("PRAGMA table_info({})", sqlName(entity.name)));
            if (!info) return fail(sqlError(db_, "table_info"));
            while (sqlite3_step(info.get()) == SQLITE_ROW) {
                auto* name = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1));
                auto* type = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 2));
                columns.emplace(name ? name : "", type ? type : "");
            }
        }
        for (const auto& attribute : entity.attributes) {
            auto it = columns.find(attribute.name);
            if (it == columns.end()) {
                // Rows already in the table read NULL in the added column, which fetch reports as
                // an absent value.
                auto added = execute(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", sqlName(entity.name),
                                                 sqlName(attribute.name), columnType(attribute.type)),
                                     {});
                if (!added) return fail(added.error());
            } else if (it->second != columnType(attribute.type)) {
                // SQL types are compared, not attribute types: String to Integer64 is TEXT against
                // INTEGER and refused, while Double to Date is REAL both times and passes.
                return fail(makeError(ErrorCode::IncompatibleStore,
                                      fmt::format("{}.{} is stored as {}, the model wants {}", entity.name,
                                                  attribute.name, it->second, columnType(attribute.type))));
            }
        }
    }
    // Written last and in the same transaction, so the recorded version cannot run ahead of the
    // tables. OR REPLACE keeps a single row for the key.
    if (auto set = execute(fmt::format("INSERT OR REPLACE INTO {} (key, value) VALUES (?, ?)", MetadataTable),
                           {foundation::Value(VersionKey), foundation::Value(static_cast<long long>(model_.version))});
        !set)
        return fail(set.error());
    if (auto done = execute("COMMIT", {}); !done) return fail(done.error());
    return {};
}

foundation::Expected<std::vector<StoredRow>> PersistentStore::fetch(const FetchRequest& request) {
    const Entity* entity = model_.entity(request.entityName);
    if (!entity)
        return foundation::fail(makeError(ErrorCode::UnknownEntity, fmt::format("No entity {}", request.entityName)));
    // appendSql writes keys into the SQL as quoted names, so they must be known attributes. SQLite
    // may also read an unknown name in double quotes as a string literal and give a wrong result
    // instead of an error.
    if (request.predicate) {
        std::vector<std::string> keys;
        request.predicate->collectKeys(keys);
        for (const auto& key : keys)
            if (!entity->attribute(key))
                return foundation::fail(
                    makeError(ErrorCode::UnknownEntity, fmt::format("{} has no attribute {}", entity->name, key)));
    }
    // Columns are listed in model order because the loop below expects attribute i at column i +
    // 1.
    std::string sql = "SELECT Z_PK";
    for (const auto& a : entity->attributes) sql += ", " + sqlName(a.name);
    sql += " FROM " + sqlName(entity->name);
    std::vector<foundation::Value> arguments;
    if (request.predicate) {
        sql += " WHERE ";
        request.predicate->appendSql(sql, arguments);
    }
    sql += " ORDER BY Z_PK";

    std::lock_guard lock(mutex_);
    Statement stmt(db_, sql);
    if (!stmt || !stmt.bind(arguments)) return foundation::fail(sqlError(db_, "fetch"));
    std::vector<StoredRow> rows;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        StoredRow row;
        row.id = sqlite3_column_int64(stmt.get(), 0);
        for (std::size_t i = 0; i < entity->attributes.size(); ++i) {
            auto v = readColumn(stmt.get(), static_cast<int>(i + 1), entity->attributes[i].type);
            if (!v.isNull()) row.values.emplace(entity->attributes[i].name, std::move(v));
        }
        rows.push_back(std::move(row));
    }
    // The loop also ends on an error; without this check a partial list would pass for the full
    // result.
    if (rc != SQLITE_DONE) return foundation::fail(sqlError(db_, "fetch"));
    return rows;
}

// Writes inserts, then updates, then deletes. The lock is held throughout because a transaction
// belongs to the connection, and another thread's statement in between would become part of it.
foundation::Expected<std::vector<std::int64_t>> PersistentStore::apply(const Changes& changes) {
    std::lock_guard lock(mutex_);
    auto fail = [&](foundation::Error e) {
        execute("ROLLBACK", {});
        return foundation::fail(std::move(e));
    };
    auto entityOf = [&](const std::string& name) -> const Entity* { return model_.entity(name); };
    if (auto begun = execute("BEGIN IMMEDIATE", {}); !begun) return foundation::fail(begun.error());

    std::vector<std::int64_t> ids;
    for (const auto& insert : changes.inserts) {
        const Entity* entity = entityOf(insert.entity);
        if (!entity) return fail(makeError(ErrorCode::UnknownEntity, fmt::format("No entity {}", insert.entity)));
        std::string columns, marks;
        std::vector<foundation::Value> arguments;
        // Walks the model's attributes, so names outside the model are ignored. With title and
        // code given, columns becomes "title", "code" and marks becomes ?, ? in step with
        // arguments.
        for (const auto& a : entity->attributes) {
            auto it = insert.values.find(a.name);
            if (it == insert.values.end()) continue;
            columns += (columns.empty() ? "" : ", ") + sqlName(a.name);
            marks += marks.empty() ? "?" : ", ?";
            arguments.push_back(normalised(it->second, a.type));
        }
        // SQLite has no form with empty column and value lists, so an object without values needs
        // DEFAULT VALUES.
        auto sql = columns.empty() ? fmt::format("INSERT INTO {} DEFAULT VALUES", sqlName(entity->name))
                                   : fmt::format("INSERT INTO {} ({}) VALUES ({})", sqlName(entity->name), columns, marks);
        if (auto done = execute(sql, arguments); !done) return fail(done.error());
        // Read before another insert on this connection replaces it; ids[n] belongs to inserts[n].
        ids.push_back(sqlite3_last_insert_rowid(db_));
    }
    for (const auto& update : changes.updates) {
        const Entity* entity = entityOf(update.entity);
        if (!entity) return fail(makeError(ErrorCode::UnknownEntity, fmt::format("No entity {}", update.entity)));
        std::string assignments;
        std::vector<foundation::Value> arguments;
        // A missing attribute is set to NULL, so values must hold the object's whole state, not
        // just the changed fields.
        for (const auto& a : entity->attributes) {
            auto it = update.values.find(a.name);
            assignments += (assignments.empty() ? "" : ", ") + sqlName(a.name) + " = ?";
            arguments.push_back(it == update.values.end() ? foundation::Value() : normalised(it->second, a.type));
        }
        // An empty SET list would be a syntax error.
        if (assignments.empty()) continue;
        arguments.push_back(foundation::Value(static_cast<long long>(update.id)));
        if (auto done = execute(fmt::format("UPDATE {} SET {} WHERE Z_PK = ?", sqlName(entity->name), assignments),
                                arguments);
            !done)
            return fail(done.error());
    }
    for (const auto& remove : changes.deletes) {
        const Entity* entity = entityOf(remove.entity);
        if (!entity) return fail(makeError(ErrorCode::UnknownEntity, fmt::format("No entity {}", remove.entity)));
        if (auto done = execute(fmt::format("DELETE FROM {} WHERE Z_PK = ?", sqlName(entity->name)),
                                {foundation::Value(static_cast<long long>(remove.id))});
            !done)
            return fail(done.error());
    }
    if (auto done = execute("COMMIT", {}); !done) return fail(done.error());
    return ids;
}

}  // namespace coredata
