// The DAO-style engine over SQLite.
//
// File format. An SQLite 3 database whose header carries PRAGMA application_id kApplicationId
// ("Ombr") and PRAGMA user_version kFormatVersion. The table ombrisk_meta (name, value) records the
// locale text given to CreateDatabase under the name "locale"; it is not one of the TableDefs.
// Declared column types are the DAO names, so the schema reads as it was defined and the type codes
// come back on reopening: LONG (4), DATETIME (8), TEXT (10), LONGTEXT (12), YESNO (1). Memo is
// LONGTEXT rather than MEMO because SQLite would give MEMO numeric affinity and store the text
// "1.0" as the number 1. The auto-number column is the rowid alias (INTEGER PRIMARY KEY, the
// constraint named after the primary index), so rows come back in ID order from a plain rowid
// scan, and the numbers are handed out by this layer: max(ID) + 1 at the first AddNew, then one
// more per AddNew, so a row never saved burns its number while the database is open.
//
// Durability. Writes go into one open transaction committed every kBatchRows rows, on Commit(),
// on Close and when the last user of the connection goes; TableDefs.Append commits at once, so a
// file never holds rows without its tables. journal_mode DELETE leaves no file beside the database
// once a batch is committed. synchronous FULL: in rollback-journal mode NORMAL can leave a
// corrupt file after a power cut, and with batched commits the extra sync costs little.
#include "platform/db.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/datetext.hpp"
#include "platform/files.hpp"
#include "platform/number.hpp"
#include "platform/text.hpp"

namespace ombrisk::db {

namespace {

// BuildEmpty writes both numbers and CheckFile compares them. A changed kApplicationId makes
// existing files unrecognised; a raised kFormatVersion makes new files refused by builds that know
// the lower number.
constexpr std::uint32_t kApplicationId = 0x4F6D6272;  // "Ombr"
constexpr std::uint32_t kFormatVersion = 1;
constexpr const char* kMetaTable = "ombrisk_meta";
// BeginWrite tests this before a row is written: rows 1 to 8192 share a transaction, and saving
// row 8193 commits them first.
constexpr int kBatchRows = 8192;
constexpr int kBusyTimeoutMs = 30000;
// Convert accepts kMinDate itself and refuses kMaxDate: 2958465.5, noon on the last day of the
// year 9999, still fits, and 2958466 does not.
constexpr double kMinDate = -657434.0;  // 1 January 100
constexpr double kMaxDate = 2958466.0;  // 1 January 10000 (exclusive)

const char16_t kEngineSrc[] = u"DAO.DBEngine";
const char16_t kDatabaseSrc[] = u"DAO.Database";
const char16_t kTableDefsSrc[] = u"DAO.TableDefs";
const char16_t kRecordsetSrc[] = u"DAO.Recordset";
const char16_t kFieldSrc[] = u"DAO.Field";

#ifdef OMBRISK_FAULT_INJECTION
// Conn::Tick counts this down. At 1 the next ticked call fails; at 0 injection is off.
std::int64_t g_failCountdown = 0;
#endif

Text Q(const Text& s) { return u"\"" + s + u"\""; }

// Names go into the SQL as text, since a bound parameter cannot stand for an identifier. Doubling
// an inner quote keeps it from ending the name early: a"b becomes "a""b".
std::string QuoteIdent(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// Folds the letters a to z alone, whatever the locale, which suits SQL type names. Other bytes
// must match exactly.
bool AsciiEqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}


// Append also uses the nullptr as its test for an invalid type. A code added here needs its
// counterpart in TypeOfDeclared, or the column comes back as Text on reopening.
const char* DeclaredType(std::int32_t code) {
    switch (code) {
        case type::Long: return "LONG";
        case type::Date: return "DATETIME";
        case type::Text: return "TEXT";
        case type::Memo: return "LONGTEXT";
        case type::Boolean: return "YESNO";
    }
    return nullptr;
}

// The inverse of DeclaredType, plus INTEGER, the type Append declares for the auto-number column.
// An unknown or missing declaration is read as Text.
std::int32_t TypeOfDeclared(std::string_view decl) {
    if (AsciiEqualsNoCase(decl, "LONG") || AsciiEqualsNoCase(decl, "INTEGER")) return type::Long;
    if (AsciiEqualsNoCase(decl, "DATETIME")) return type::Date;
    if (AsciiEqualsNoCase(decl, "LONGTEXT")) return type::Memo;
    if (AsciiEqualsNoCase(decl, "YESNO")) return type::Boolean;
    return type::Text;
}

Text TypeName(std::int32_t code) {
    switch (code) {
        case type::Long: return u"Long";
        case type::Date: return u"Date";
        case type::Text: return u"Text";
        case type::Memo: return u"Memo";
        case type::Boolean: return u"Yes/No";
    }
    return u"unknown";
}

Error Fail(std::int32_t number, const char16_t* source, Text description) {
    return Error(number, source, std::move(description));
}

// What an SQLite result code means for the caller, in the words of `action` ("read", "write", ...).
Error EngineError(int rc, const char* message, const Text& path, const char16_t* source, const char16_t* action) {
    // The message is copied before anything else, because callers pass SQLite's own buffer and
    // then free it or reset the statement. Without a message the general text for the code is
    // used.
    Text what = text::U(message ? message : sqlite3_errstr(rc));
    Text head = Text(u"Cannot ") + action + u" " + Q(path) + u": ";
    // Connections are opened with extended result codes, whose low byte is the primary code.
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY, so it is reported as
    // CannotOpen.
    switch (rc & 0xFF) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return Fail(dberr::Corrupt, source, head + u"the database is damaged (" + what + u")");
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return Fail(dberr::CannotOpen, source, head + what);
    }
    return Fail(dberr::EngineFailure, source, head + what);
}

struct Column {
    Text name;
    std::int32_t type = type::Text;
    // Set by LoadSchema for the rowid alias alone; Settable then refuses values for the column,
    // and AddNew fills it.
    bool autoNumber = false;
};

// Shared through TablePtr by the connection's list and the table cursors. Cursors holding the same
// object use one INSERT statement and one counter, so two of them adding rows do not hand out the
// same number.
struct Table {
    Text name;
    std::string sqlName;  // quoted, as SQL takes it
    std::vector<Column> columns;
    int autoColumn = -1;
    std::int64_t nextId = 0;  // 0: not read from the file yet
    sqlite3_stmt* insert = nullptr;
    std::vector<std::string> buffers;  // UTF-8 of the text values bound to `insert`

    // sqlite3_finalize does nothing with a null pointer, so a statement that was not prepared yet,
    // or that Shut has already finalized and cleared, needs no test.
    ~Table() { sqlite3_finalize(insert); }
};
using TablePtr = std::shared_ptr<Table>;

// Order counts as well as names and types, because the cached INSERT and the cursors address
// columns by position.
bool SameColumns(const Table& a, const Table& b) {
    if (a.columns.size() != b.columns.size()) return false;
    for (std::size_t i = 0; i < a.columns.size(); ++i)
        if (a.columns[i].name != b.columns[i].name || a.columns[i].type != b.columns[i].type) return false;
    return true;
}

struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, Finalize>;

class CursorBase;

// One SQLite connection: the open transaction, the table list and the cached statements. Shared by
// the database object and its cursors; it goes when the last of them does.
class Conn {
public:
    Text path;
    sqlite3* db = nullptr;
    // Follows SQLite's own transaction state: set by hand around BEGIN and COMMIT, and read back
    // from SQLite by SyncTxn after a failed statement.
    bool inTxn = false;
    int pending = 0;        // rows saved into the open transaction
    // Nothing sets this back to zero, so one loss blocks saving and committing through CheckLost
    // for the rest of the connection's life.
    std::int64_t lost = 0;  // saved rows a rolled-back transaction took with it
    std::vector<TablePtr> tables;  // creation order
    // Not owned. A cursor adds itself in its constructor and removes itself in its destructor, so
    // Shut meets live cursors here.
    std::vector<CursorBase*> cursors;

    explicit Conn(Text p) : path(std::move(p)) {}
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    // A destructor must not throw, so a failed last commit is swallowed. Shut then closes the
    // connection, and SQLite rolls back what is still open.
    ~Conn() {
        try {
            Commit(kDatabaseSrc);
        } catch (const Error&) {
        }
        Shut();
    }

    bool Closed() const { return db == nullptr; }

    static void Tick([[maybe_unused]] const Text& path, [[maybe_unused]] const char16_t* source,
                     [[maybe_unused]] const char16_t* action) {
#ifdef OMBRISK_FAULT_INJECTION
        // Set to 3, it lets two calls through, fails the third as a full disk would, and then
        // stays at 0. The throw comes before SQLite is called, so the transaction and `pending`
        // are left as they were.
        if (g_failCountdown > 0 && --g_failCountdown == 0)
            throw EngineError(SQLITE_FULL, nullptr, path, source, action);
#endif
    }

    // After a failed statement: SQLite rolls the whole transaction back on some failures (a full
    // disk, an I/O error), and the rows saved in it are gone. That is remembered, and told.
    void SyncTxn(Error& e) {
        const bool was = inTxn;
        // SQLite is back in autocommit mode when no transaction is open, so this tells a rollback
        // of the whole transaction from the failure of one statement. In the second case the saved
        // rows are still there and `pending` stands.
        inTxn = db && !sqlite3_get_autocommit(db);
        if (inTxn) return;
        // With 300 rows pending and a full disk that rolls back, `lost` grows by 300 and the error
        // about to be thrown says so as well. The error is changed in place, so callers must call
        // this before they throw it.
        if (was && pending > 0) {
            lost += pending;
            e = Error(e.number, e.source, e.description + u"; " + LostRows(pending) + u" with the rolled-back transaction");
        }
        pending = 0;
    }

    static Text LostRows(std::int64_t n) {
        return text::U(std::to_string(n)) + (n == 1 ? u" saved row was lost" : u" saved rows were lost");
    }

    // Once rows were lost nothing more is saved or committed: the file would look whole without them.
    void CheckLost(const char16_t* source) const {
        if (lost > 0)
            throw Fail(dberr::EngineFailure, source,
                       u"Cannot write " + Q(path) + u": " + LostRows(lost) +
                           u" when a failed write rolled the transaction back; nothing more is saved");
    }

    void Exec(const char* sql, const char16_t* source, const char16_t* action) {
        Tick(path, source, action);
        char* msg = nullptr;
        int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
        if (rc != SQLITE_OK) {
            // sqlite3_exec allocates `msg`, so it must go back through sqlite3_free, and only
            // after EngineError has copied it.
            Error e = EngineError(rc, msg ? msg : sqlite3_errmsg(db), path, source, action);
            sqlite3_free(msg);
            SyncTxn(e);
            throw e;
        }
    }

    // SQLITE_ROW or SQLITE_DONE; anything else is thrown, the statement reset.
    int Step(sqlite3_stmt* s, const char16_t* source, const char16_t* action) {
        Tick(path, source, action);
        int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
        // The message is taken before the reset, and SyncTxn comes last, when the failed statement
        // no longer runs.
        Error e = EngineError(rc, sqlite3_errmsg(db), path, source, action);
        sqlite3_reset(s);
        SyncTxn(e);
        throw e;
    }

    // The caller owns the statement: wrap it in Stmt, or finalize it before the connection's
    // handle is given up. `persistent` tells SQLite that the statement will be kept and reused for
    // long.
    sqlite3_stmt* Prepare(const std::string& sql, const char16_t* source, const char16_t* action,
                          bool persistent = false) {
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                                    persistent ? SQLITE_PREPARE_PERSISTENT : 0, &s, nullptr);
        if (rc != SQLITE_OK) throw EngineError(rc, sqlite3_errmsg(db), path, source, action);
        return s;
    }

    // The one number a query such as "SELECT count(*) FROM t" gives.
    std::int64_t Number(const std::string& sql, const char16_t* source) {
        // The Stmt finalizes the query on return and on a throw alike. A NULL result reads as 0,
        // which AddNew relies on for an empty table.
        Stmt s(Prepare(sql, source, u"read"));
        Step(s.get(), source, u"read");
        return sqlite3_column_int64(s.get(), 0);
    }

    // Before every write: commits a full batch, then makes sure a transaction is open.
    void BeginWrite(const char16_t* source) {
        // Comes first, so that after a loss no new transaction is begun.
        CheckLost(source);
        if (inTxn && pending >= kBatchRows) {
            Exec("COMMIT", source, u"write");
            inTxn = false;
            pending = 0;
        }
        if (!inTxn) {
            Exec("BEGIN", source, u"write");
            inTxn = true;
        }
    }

    // A closed connection is left alone, which makes a call after Shut harmless. If COMMIT fails
    // while the transaction stays open, `inTxn` and `pending` keep their values and a later call
    // can try again.
    void Commit(const char16_t* source) {
        if (!db) return;
        // Must stand before the test of inTxn: a rollback leaves inTxn false, and the early return
        // would then report success although rows are gone.
        CheckLost(source);
        if (!inTxn) return;
        Exec("COMMIT", source, u"write");
        inTxn = false;
        pending = 0;
    }

    // Ignores case, so "users" finds "Users"; gives null when there is no such table. Callers that
    // need the exact spelling compare it themselves, as LoadSchema does.
    TablePtr Find(const Text& name) const {
        for (const auto& t : tables)
            if (text::EqualsNoCase(t->name, name)) return t;
        return nullptr;
    }

    void LoadSchema(const char16_t* source, const char16_t* action);
    void Shut();
};

// What Close on the connection must reach in a live cursor: its statement.
class CursorBase {
public:
    virtual ~CursorBase() = default;
    virtual void Detach() = 0;
};

// Finalizes the cursors' and tables' statements before the handle is closed, then clears `db`,
// which is what Closed() tests. It does not commit; callers that want the open rows kept call
// Commit first.
void Conn::Shut() {
    if (!db) return;
    for (CursorBase* c : cursors) c->Detach();
    for (auto& t : tables) {
        sqlite3_finalize(t->insert);
        t->insert = nullptr;
    }
    // The v2 form accepts a connection that still has statements and puts off the real close until
    // the last of them is finalized.
    sqlite3_close_v2(db);
    db = nullptr;
    inTxn = false;
}

void Conn::LoadSchema(const char16_t* source, const char16_t* action) {
    // The new list is built aside and put in place at the end, so a throw halfway leaves `tables`
    // as it was. Find still searches the old list meanwhile.
    std::vector<TablePtr> found;
    // In LIKE an underscore matches any one character, so it is escaped; otherwise a user's table
    // named "ombriskXdata" would be hidden too. Rowid order in sqlite_master gives the creation
    // order.
    Stmt namesStmt(Prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "AND name NOT LIKE 'ombrisk\\_%' ESCAPE '\\' ORDER BY rowid",
        source, action));
    sqlite3_stmt* names = namesStmt.get();
    Stmt infoStmt(Prepare("SELECT name, type, pk FROM pragma_table_info(?1)", source, action));
    sqlite3_stmt* info = infoStmt.get();
    {
        while (Step(names, source, action) == SQLITE_ROW) {
            auto t = std::make_shared<Table>();
            std::string raw(reinterpret_cast<const char*>(sqlite3_column_text(names, 0)),
                            static_cast<std::size_t>(sqlite3_column_bytes(names, 0)));
            t->name = text::FromUtf8(raw);
            t->sqlName = QuoteIdent(raw);
            // The statement is reused for each table. SQLite copies the name because `raw` ends
            // with this round of the loop.
            sqlite3_bind_text(info, 1, raw.c_str(), static_cast<int>(raw.size()), SQLITE_TRANSIENT);
            int keyColumns = 0, integerKey = -1;
            while (Step(info, source, action) == SQLITE_ROW) {
                Column c;
                c.name = text::FromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info, 0)));
                const unsigned char* decl = sqlite3_column_text(info, 1);
                std::string_view d = decl ? reinterpret_cast<const char*>(decl) : "";
                c.type = TypeOfDeclared(d);
                // `pk` is 0 outside the primary key and otherwise the column's place in it, so
                // counting the positive ones gives the number of key columns.
                if (sqlite3_column_int(info, 2) > 0) {
                    ++keyColumns;
                    if (AsciiEqualsNoCase(d, "INTEGER")) integerKey = static_cast<int>(t->columns.size());
                }
                t->columns.push_back(std::move(c));
            }
            // A statement must be reset before a new value can be bound to it for the next table.
            sqlite3_reset(info);
            // SQLite makes a column the rowid alias when it alone is the primary key and is
            // declared exactly INTEGER. A key declared LONG, or one over two columns, gets no
            // automatic numbers here.
            if (keyColumns == 1 && integerKey >= 0) {
                t->autoColumn = integerKey;
                t->columns[static_cast<std::size_t>(integerKey)].autoNumber = true;
            }
            // A table already known stays the same object (its cursors, statement and numbering).
            TablePtr old = Find(t->name);
            if (old && old->name == t->name && old->autoColumn == t->autoColumn && SameColumns(*old, *t))
                found.push_back(std::move(old));
            else
                found.push_back(std::move(t));
        }
    }
    tables = std::move(found);
}

using ConnPtr = std::shared_ptr<Conn>;

Error ClosedError(const char16_t* source, const Text& what) {
    return Fail(dberr::ObjectClosed, source, u"Object invalid or no longer set: " + what + u" is closed");
}

// Whether a value of this SQLite kind, stored in a column of `type`, comes back as text: a value a
// hand-edited file holds in another form than the column's comes back as it is.
bool StoredAsText(int kind, std::int32_t type) {
    if (kind == SQLITE_NULL) return false;
    const bool numeric = kind == SQLITE_INTEGER || kind == SQLITE_FLOAT;
    switch (type) {
        case type::Long:
        case type::Date:
        case type::Boolean: return !numeric;
    }
    return true;
}

// sqlite3_column_text must run first, since it may convert the value and so change the length that
// sqlite3_column_bytes reports. The view holds until the statement is stepped, reset or finalized.
std::string_view StoredBytes(sqlite3_stmt* s, int i) {
    const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
}

// The value of a stored column as the column's type gives it.
Variant StoredValue(sqlite3_stmt* s, int i, std::int32_t type) {
    int kind = sqlite3_column_type(s, i);
    if (kind == SQLITE_NULL) return Variant::MakeNull();
    if (StoredAsText(kind, type)) return Variant(text::FromUtf8(StoredBytes(s, i)));
    switch (type) {
        case type::Long:
            // SQLite integers have 64 bits and Long has 32: 7 comes back as a Long, 3000000000 as
            // a Double rather than cut short. A stored 2.5 also comes back as a Double.
            if (kind == SQLITE_INTEGER) {
                sqlite3_int64 v = sqlite3_column_int64(s, i);
                if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<std::int32_t>(v));
                return Variant(static_cast<double>(v));
            }
            return Variant(sqlite3_column_double(s, i));
        case type::Date: return Variant::FromDate(sqlite3_column_double(s, i));
        default: return Variant(sqlite3_column_double(s, i) != 0);  // Boolean
    }
}

// A value converted to what a column of `type` holds, by the automation rules; nothing on failure.
std::optional<Variant> Convert(const Variant& v, std::int32_t type) {
    // Null passes for each type; whether the column may hold it is left to SQLite.
    if (v.IsNull()) return v;
    if (v.kind() == Variant::Kind::Object) return std::nullopt;
    try {
        switch (type) {
            case type::Long: return Variant(number::ToLong(v));
            case type::Boolean: return Variant(number::ToBool(v));
            case type::Date: {
                double d;
                if (v.kind() == Variant::Kind::Text) {
                    auto parsed = datetext::Parse(v.AsText());
                    if (!parsed) return std::nullopt;
                    d = *parsed;
                } else {
                    d = number::ToDouble(v);
                }
                // The finite test comes first because NaN would pass both comparisons as false.
                // Text that parses to a date outside the range is refused just like a number.
                if (!std::isfinite(d) || d < kMinDate || d >= kMaxDate) return std::nullopt;
                return Variant::FromDate(d);
            }
            default: return Variant(number::ToText(v));
        }
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Builds part of an error message, so it turns an Error from its own conversion into a neutral
// phrase; otherwise that Error would replace the one being reported.
Text Shown(const Variant& v) {
    try {
        if (v.kind() == Variant::Kind::Text) return Q(v.AsText());
        if (v.kind() == Variant::Kind::Object) return u"an object";
        if (v.kind() == Variant::Kind::Date) {  // as its number: a date that cannot hold has no text
            char shown[32];
            std::snprintf(shown, sizeof shown, "%.17g", v.AsDate());
            return u"the date value " + text::U(shown);
        }
        return number::ToText(v);
    } catch (const Error&) {
        return u"the value";
    }
}

class FieldImpl;

// What the two kinds of cursor share: the current-row checks and the column lookup.
class CursorCommon : public Recordset, public CursorBase {
public:
    // Registering lets Conn::Shut finalize this cursor's statement. Holding `conn_` keeps the
    // connection open as long as the cursor lives, even after the database object is gone.
    CursorCommon(ConnPtr conn, Text what) : conn_(std::move(conn)), what_(std::move(what)) {
        conn_->cursors.push_back(this);
    }
    // The cast matters: with two base classes the CursorBase address can differ from the object's
    // own, and the list holds the former.
    ~CursorCommon() override { std::erase(conn_->cursors, static_cast<CursorBase*>(this)); }

    bool Bof() const override { return bof_; }
    bool Eof() const override { return eof_; }
    std::int32_t FieldCount() const override { return static_cast<std::int32_t>(fields_.size()); }

    Field& Fields(const Text& name) override;
    Field& Fields(std::int32_t index) override;

    // FieldImpl forwards to the functions from here to SetColumnText with its zero-based column
    // number. The defaults for numbers and texts go through a Variant; TableCursor overrides them
    // to read from the statement directly.
    virtual const Text& ColumnName(int i) const = 0;
    virtual std::int32_t ColumnType(int i) const = 0;
    virtual Variant ColumnValue(int i) const = 0;
    virtual bool ColumnNumber(int i, double& out) const { return NumberOf(ColumnValue(i), out); }
    virtual bool ColumnText(int i, Text& out) const {
        Variant v = ColumnValue(i);
        if (v.kind() != Variant::Kind::Text) return false;
        out = v.AsText();
        return true;
    }
    virtual void SetColumn(int i, const Variant& v) = 0;
    virtual void SetColumnText(int i, std::u16string_view t) { SetColumn(i, Variant(Text(t))); }

protected:
    // `closed_` tells of the cursor's own Close, and Closed() of a connection shut under it; after
    // either one the statement may be gone.
    void CheckOpen() const {
        if (closed_ || conn_->Closed()) throw ClosedError(kRecordsetSrc, u"the cursor on " + what_);
    }
    Error NoCurrentRecord() const {
        return Fail(dberr::NoCurrentRecord, kRecordsetSrc,
                    u"No current record in " + what_ + u" of " + Q(conn_->path));
    }
    void MakeFields(int count);

    ConnPtr conn_;
    Text what_;  // "the table \"Users\"" or the query, for messages
    bool bof_ = true, eof_ = true, closed_ = false;
    std::vector<std::unique_ptr<FieldImpl>> fields_;
    std::vector<Text> keys_;  // the column names, in column order
    std::size_t lastFound_ = 0;
};

// Holds no value, just the cursor and a column number, so the same Field shows the new row after
// MoveNext. It belongs to its cursor and must not outlive it.
class FieldImpl : public Field {
public:
    FieldImpl(CursorCommon& c, int i) : cursor_(c), index_(i) {}
    Text Name() const override { return cursor_.ColumnName(index_); }
    std::int32_t Type() const override { return cursor_.ColumnType(index_); }
    Variant Value() const override { return cursor_.ColumnValue(index_); }
    bool TextValue(Text& out) const override { return cursor_.ColumnText(index_, out); }
    bool NumberValue(double& out) const override { return cursor_.ColumnNumber(index_, out); }
    void SetValue(const Variant& v) override { cursor_.SetColumn(index_, v); }
    void SetText(std::u16string_view t) override { cursor_.SetColumnText(index_, t); }

private:
    CursorCommon& cursor_;
    int index_;
};

// Must be called from the derived constructor, once its columns are known: it uses the virtual
// ColumnName, which has no body yet while CursorCommon itself is being built.
void CursorCommon::MakeFields(int count) {
    for (int i = 0; i < count; ++i) {
        fields_.push_back(std::make_unique<FieldImpl>(*this, i));
        keys_.push_back(ColumnName(i));
    }
}

Field& CursorCommon::Fields(const Text& name) {
    CheckOpen();
    // Called for every column of every row, mostly in column order and with the name as created:
    // the search starts after the last column found and tries the exact name first.
    const std::size_t n = keys_.size();
    for (std::size_t k = 0; k < n; ++k) {
        // With four columns and column 3 found last, (3 + 1 + 0) % 4 is 0, so the first column of
        // the next row is tried first. Without columns the loop does not run, so there is no
        // division by zero.
        std::size_t i = (lastFound_ + 1 + k) % n;
        if (keys_[i] == name) return *fields_[lastFound_ = i];
    }
    // A second pass, so that of two names differing in case alone the exact one wins.
    for (std::size_t i = 0; i < n; ++i)
        if (text::EqualsNoCase(keys_[i], name)) return *fields_[lastFound_ = i];
    throw Fail(dberr::ItemNotFound, kRecordsetSrc,
               u"Item not found in this collection: no column " + Q(name) + u" in " + what_ + u" of " +
                   Q(conn_->path));
}

Field& CursorCommon::Fields(std::int32_t index) {
    CheckOpen();
    if (index < 0 || index >= FieldCount())
        throw Fail(dberr::ItemNotFound, kRecordsetSrc,
                   u"Item not found in this collection: no column " + text::U(std::to_string(index)) +
                       u" in " + what_ + u" of " + Q(conn_->path));
    return *fields_[static_cast<std::size_t>(index)];
}

// A cursor over a table: steps one statement over the rows in rowid (= ID, = insertion) order.
class TableCursor final : public CursorCommon {
public:
    TableCursor(ConnPtr conn, TablePtr table)
        : CursorCommon(std::move(conn), u"the table " + Q(table->name)), table_(std::move(table)) {
        // Columns are selected in the table's order, so column i of the statement is also field i
        // and entry i of the table's columns.
        std::string sql = "SELECT ";
        for (std::size_t i = 0; i < table_->columns.size(); ++i) {
            if (i) sql += ", ";
            sql += QuoteIdent(text::ToUtf8(table_->columns[i].name));
        }
        sql += " FROM " + table_->sqlName + " ORDER BY rowid";
        select_ = conn_->Prepare(sql, kDatabaseSrc, u"read");
        MakeFields(static_cast<int>(table_->columns.size()));
        try {
            Start();
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the statement
            // is finalized by hand here.
            sqlite3_finalize(select_);
            throw;
        }
    }
    ~TableCursor() override { sqlite3_finalize(select_); }

    // Clearing the pointer lets the destructor finalize again without harm, after Close or after
    // the connection was shut.
    void Detach() override {
        sqlite3_finalize(select_);
        select_ = nullptr;
    }

    // Starts the walk again from the top and drops a row begun with AddNew. On an empty table it
    // throws, whereas opening the cursor there just leaves Bof and Eof true.
    void MoveFirst() override {
        CheckOpen();
        adding_ = false;
        Start();
        if (eof_) throw NoCurrentRecord();
    }

    void MoveNext() override {
        CheckOpen();
        adding_ = false;
        // Stepping a finished statement would start it over from the first row, so moving on from
        // the end is refused. Stepping past the last row is allowed once and sets Eof.
        if (eof_) throw NoCurrentRecord();
        if (conn_->Step(select_, kRecordsetSrc, u"read") != SQLITE_ROW) {
            eof_ = true;
            sqlite3_reset(select_);  // releases the read as soon as the walk is over
        }
    }

    // Replaces a row begun earlier and not saved. `adding_` turns true at the very end, so a throw
    // on the way leaves the cursor without a half-prepared row.
    void AddNew() override {
        CheckOpen();
        adding_ = false;
        values_.assign(table_->columns.size(), Variant::MakeNull());
        setTexts_.assign(table_->columns.size(), false);
        texts_.resize(table_->columns.size());
        if (table_->autoColumn >= 0) {
            // In an empty table max(rowid) is NULL, read as 0, so numbering starts at 1; with a
            // highest ID of 7 it starts at 8. Later calls go on from the counter without a query.
            if (table_->nextId == 0) table_->nextId = conn_->Number("SELECT max(rowid) FROM " + table_->sqlName, kRecordsetSrc) + 1;
            // 2147483647 is the last number that can be handed out; the test keeps the cast below
            // from overflowing.
            if (table_->nextId > INT32_MAX)
                throw Fail(dberr::EngineFailure, kRecordsetSrc,
                           u"Cannot write " + Q(conn_->path) + u": " + what_ + u" has no numbers left");
            // The number is taken now, so the new row's ID can be read before Update. After
            // CancelUpdate on row 8 the next AddNew gets 9.
            values_[static_cast<std::size_t>(table_->autoColumn)] = Variant(static_cast<std::int32_t>(table_->nextId++));
        }
        adding_ = true;
    }

    // Writes the row into the open transaction; it reaches the file for good with the next commit.
    // The cursor's place among the existing rows does not change.
    void Update() override {
        CheckOpen();
        if (!adding_) throw WithoutAddNew();
        adding_ = false;  // saved or lost: either way the row is over
        // Must come before the insert: it may commit a full batch, and it opens the transaction
        // the row belongs to.
        conn_->BeginWrite(kRecordsetSrc);
        sqlite3_stmt* s = Insert();
        // Each column is bound again for each row, null included, because a reset keeps the values
        // of the row before.
        for (std::size_t i = 0; i < values_.size(); ++i)
            if (setTexts_[i])
                BindText(s, static_cast<int>(i), texts_[i]);
            else
                Bind(s, static_cast<int>(i), values_[i]);
        conn_->Step(s, kRecordsetSrc, u"write");
        sqlite3_reset(s);
        // Counted after the step has succeeded, so SyncTxn reports just the rows that were really
        // saved.
        ++conn_->pending;
    }

    void CancelUpdate() override {
        CheckOpen();
        if (!adding_) throw WithoutAddNew();
        // Nothing has reached SQLite yet, so forgetting the row is enough; the number it took is
        // not given back.
        adding_ = false;
    }

    // A second Close throws, through CheckOpen. A row begun with AddNew is dropped, while rows
    // already saved stay in the connection's transaction.
    void Close() override {
        CheckOpen();
        adding_ = false;
        closed_ = true;
        Detach();
    }

    const Text& ColumnName(int i) const override { return table_->columns[static_cast<std::size_t>(i)].name; }
    std::int32_t ColumnType(int i) const override { return table_->columns[static_cast<std::size_t>(i)].type; }

    Variant ColumnValue(int i) const override {
        CheckOpen();
        // Between AddNew and Update the fields show the row being built, not the one the cursor
        // stands on.
        if (adding_) {
            const auto at = static_cast<std::size_t>(i);
            return setTexts_[at] ? Variant(texts_[at]) : values_[at];
        }
        // SQLite leaves a column read undefined when the statement stands on no row, so this test
        // must precede the read.
        if (bof_ || eof_) throw NoCurrentRecord();
        return StoredValue(select_, i, ColumnType(i));
    }

    bool ColumnNumber(int i, double& out) const override {
        CheckOpen();
        if (adding_) return CursorCommon::ColumnNumber(i, out);
        if (bof_ || eof_) throw NoCurrentRecord();
        const int kind = sqlite3_column_type(select_, i);
        const std::int32_t type = ColumnType(i);
        // False means there is no number to give and `out` is left alone: for a null, and for text
        // found in a numeric column.
        if (kind == SQLITE_NULL || StoredAsText(kind, type)) return false;
        const double d = sqlite3_column_double(select_, i);
        out = type == type::Boolean ? (d != 0 ? -1 : 0) : d;  // as StoredValue's Boolean converts
        return true;
    }

    bool ColumnText(int i, Text& out) const override {
        CheckOpen();
        if (adding_) return CursorCommon::ColumnText(i, out);
        if (bof_ || eof_) throw NoCurrentRecord();
        // Null and proper numbers give false. A text stored in a numeric column is handed out
        // here, matching what ColumnValue returns for it.
        if (!StoredAsText(sqlite3_column_type(select_, i), ColumnType(i))) return false;
        text::AssignUtf8(out, StoredBytes(select_, i));
        return true;
    }

    // Converts when the value is set, so the error names the column and value at fault. After a
    // refusal the value set before stays.
    void SetColumn(int i, const Variant& v) override {
        const Column& c = Settable(i);
        auto converted = Convert(v, c.type);
        if (!converted)
            throw Fail(dberr::DataTypeConversion, kFieldSrc,
                       u"Data type conversion error: the " + TypeName(c.type) + u" column " + Q(c.name) + u" of " +
                           what_ + u" in " + Q(conn_->path) + u" cannot hold " + Shown(v));
        values_[static_cast<std::size_t>(i)] = std::move(*converted);
        // Makes values_ win again over a text set earlier in the same row.
        setTexts_[static_cast<std::size_t>(i)] = false;
    }

    // A text column takes a text as it is: into the column's own buffer, kept from row to row.
    void SetColumnText(int i, std::u16string_view t) override {
        const Column& c = Settable(i);
        // A text for another type, such as "12" for a Long column, takes the converting path of
        // SetColumn.
        if (c.type != type::Text && c.type != type::Memo) return SetColumn(i, Variant(Text(t)));
        const auto at = static_cast<std::size_t>(i);
        texts_[at].assign(t);
        setTexts_[at] = true;
    }

private:
    // The column, when a value may be set in it now.
    const Column& Settable(int i) const {
        CheckOpen();
        const Column& c = table_->columns[static_cast<std::size_t>(i)];
        if (!adding_)
            throw Fail(dberr::UpdateWithoutAddNew, kFieldSrc,
                       u"Cannot set the column " + Q(c.name) + u" of " + what_ + u" in " + Q(conn_->path) +
                           u" without AddNew");
        if (c.autoNumber)
            throw Fail(dberr::FieldNotUpdatable, kFieldSrc,
                       u"Field cannot be updated: the column " + Q(c.name) + u" of " + what_ + u" in " +
                           Q(conn_->path) + u" numbers its rows itself");
        return c;
    }

    Error WithoutAddNew() const {
        return Fail(dberr::UpdateWithoutAddNew, kRecordsetSrc,
                    u"Update or CancelUpdate without AddNew on " + what_ + u" of " + Q(conn_->path));
    }

    // Used on opening and by MoveFirst. A table without rows leaves Bof and Eof both true;
    // otherwise both are false. With no row the statement is reset at once, so it holds no read.
    void Start() {
        sqlite3_reset(select_);
        bool row = conn_->Step(select_, kRecordsetSrc, u"read") == SQLITE_ROW;
        bof_ = eof_ = !row;
        if (!row) sqlite3_reset(select_);
    }

    // Prepared at the first save and kept with the table for its other cursors. `buffers` is sized
    // together with it, and BindText needs that entry for each column.
    sqlite3_stmt* Insert() {
        if (!table_->insert) {
            std::string sql = "INSERT INTO " + table_->sqlName + " (", marks;
            for (std::size_t i = 0; i < table_->columns.size(); ++i) {
                if (i) sql += ", ", marks += ", ";
                sql += QuoteIdent(text::ToUtf8(table_->columns[i].name));
                // SQLite numbers parameters from 1, columns here from 0. For columns ID and Name
                // this gives INSERT INTO "Users" ("ID", "Name") VALUES (?1, ?2).
                marks += "?" + std::to_string(i + 1);
            }
            sql += ") VALUES (" + marks + ")";
            table_->insert = conn_->Prepare(sql, kRecordsetSrc, u"write", true);
            table_->buffers.assign(table_->columns.size(), std::string());
        }
        return table_->insert;
    }

    void Bind(sqlite3_stmt* s, int i, const Variant& v) {
        int n = i + 1;
        switch (v.kind()) {
            case Variant::Kind::Long: sqlite3_bind_int(s, n, v.AsLong()); break;
            case Variant::Kind::Date: sqlite3_bind_double(s, n, v.AsDate()); break;
            // True is stored as 1, though on reading any number other than zero counts as true.
            case Variant::Kind::Boolean: sqlite3_bind_int(s, n, v.AsBool() ? 1 : 0); break;
            case Variant::Kind::Text: BindText(s, i, v.AsText()); break;
            default: sqlite3_bind_null(s, n); break;
        }
    }

    void BindText(sqlite3_stmt* s, int i, std::u16string_view t) {
        std::string& b = table_->buffers[static_cast<std::size_t>(i)];
        b.clear();
        text::AppendUtf8(b, t);
        // SQLITE_STATIC means SQLite does not copy, so the bytes must stay unchanged until the
        // step is done; hence one buffer for each column, kept beside the statement. An empty
        // string still has a valid pointer, so it is bound as empty text and not as NULL.
        sqlite3_bind_text(s, i + 1, b.data(), static_cast<int>(b.size()), SQLITE_STATIC);
    }

    TablePtr table_;
    sqlite3_stmt* select_ = nullptr;
    bool adding_ = false;
    std::vector<Variant> values_;
    // Texts set with SetText, in place of values_ where setTexts_ says so.
    std::vector<Text> texts_;
    std::vector<bool> setTexts_;
};

// "SELECT COUNT (*) FROM <table>": one row, one column, counted when opened.
class CountCursor final : public CursorCommon {
public:
    // The count is taken once, here, and does not follow rows saved later. Rows in this
    // connection's open transaction are included. A count above 2147483647 becomes a Double.
    CountCursor(ConnPtr conn, const Text& query, const TablePtr& table) : CursorCommon(std::move(conn), Q(query)) {
        std::int64_t n = conn_->Number("SELECT count(*) FROM " + table->sqlName, kDatabaseSrc);
        count_ = n <= INT32_MAX ? Variant(static_cast<std::int32_t>(n)) : Variant(static_cast<double>(n));
        bof_ = eof_ = false;
        MakeFields(1);
    }

    // No statement is kept after the count, so there is nothing to let go when the connection
    // shuts.
    void Detach() override {}
    void MoveFirst() override {
        CheckOpen();
        bof_ = eof_ = false;
    }
    // The single row is passed by one call, which sets Eof; a second call throws until MoveFirst
    // goes back.
    void MoveNext() override {
        CheckOpen();
        if (eof_) throw NoCurrentRecord();
        eof_ = true;
    }
    void AddNew() override { throw ReadOnly(); }
    void Update() override { throw ReadOnly(); }
    void CancelUpdate() override { throw ReadOnly(); }
    void Close() override {
        CheckOpen();
        closed_ = true;
    }

    const Text& ColumnName(int) const override { return name_; }
    std::int32_t ColumnType(int) const override { return type::Long; }
    Variant ColumnValue(int) const override {
        CheckOpen();
        if (eof_) throw NoCurrentRecord();
        return count_;
    }
    void SetColumn(int, const Variant&) override { throw ReadOnly(); }

private:
    // Tests for a closed cursor first, so that one reports being closed rather than being
    // read-only.
    Error ReadOnly() const {
        CheckOpen();
        return Fail(dberr::NotUpdatable, kRecordsetSrc,
                    u"Cannot update: the query " + what_ + u" on " + Q(conn_->path) + u" is read-only");
    }
    Variant count_;
    Text name_ = u"Expr1000";
};

bool StartsWithNoCase(const Text& s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && text::EqualsNoCase(s.substr(0, prefix.size()), Text(prefix));
}

// Plays both parts, the database and its TableDefs, over one connection. The reference
// GetTableDefs gives is this object and ends with it.
class DatabaseImpl final : public Database, public TableDefs {
public:
    explicit DatabaseImpl(ConnPtr conn) : conn_(std::move(conn)) {}
    // Cursors may keep the connection alive after this object, so the open batch is committed here
    // rather than left to them. An error cannot leave a destructor; if the transaction is still
    // open, Conn's destructor tries once more.
    ~DatabaseImpl() override {
        if (closed_) return;
        try {
            conn_->Commit(kDatabaseSrc);
        } catch (const Error&) {
        }
    }

    Text Name() const override { return conn_->path; }
    TableDefs& GetTableDefs() override {
        CheckOpen(kDatabaseSrc);
        return *this;
    }

    RecordsetPtr OpenRecordset(const Text& source, std::int32_t) override {
        CheckOpen(kDatabaseSrc);
        static constexpr std::u16string_view kCount = u"SELECT COUNT (*) FROM ";
        // The text must match kCount in each space, case aside, and what follows is taken whole as
        // the table name: "select count (*) from Users" looks up "Users".
        if (StartsWithNoCase(source, kCount)) {
            Text name = source.substr(kCount.size());
            return std::make_shared<CountCursor>(conn_, source, FindTable(name));
        }
        // Catches other queries, which would otherwise be looked up as table names and reported as
        // missing tables.
        if (StartsWithNoCase(source, u"SELECT ") || StartsWithNoCase(source, u"SELECT\t"))
            throw Fail(dberr::EngineFailure, kDatabaseSrc,
                       u"Cannot run the query " + Q(source) + u" on " + Q(conn_->path) +
                           u": only a table name or \"SELECT COUNT (*) FROM <table>\" is supported");
        return std::make_shared<TableCursor>(conn_, FindTable(source));
    }

    void Commit() override {
        CheckOpen(kDatabaseSrc);
        conn_->Commit(kDatabaseSrc);
    }

    // The SQL joins the open transaction, so it is lasting after the next commit. The table list
    // is read again because the text may create, change or drop tables.
    void Execute(const Text& sql) override {
        CheckOpen(kDatabaseSrc);
        conn_->BeginWrite(kDatabaseSrc);
        conn_->Exec(text::ToUtf8(sql).c_str(), kDatabaseSrc, u"write");
        conn_->LoadSchema(kDatabaseSrc, u"read");
    }

    std::vector<std::vector<Variant>> Query(const Text& sql, const std::vector<Variant>& params) override {
        CheckOpen(kDatabaseSrc);
        Stmt s(conn_->Prepare(text::ToUtf8(sql), kDatabaseSrc, u"read"));
        // SQLite itself judges whether the prepared statement writes, so the text need not be
        // examined, and nothing has run when it is refused.
        if (!sqlite3_stmt_readonly(s.get()))
            throw Fail(dberr::EngineFailure, kDatabaseSrc,
                       u"Cannot run the query " + Q(sql) + u" on " + Q(conn_->path) + u": a query only reads");
        // Sized up front and not grown afterwards: the texts are bound without copying, and moving
        // a string could leave SQLite with a stale pointer.
        std::vector<std::string> texts(params.size());
        for (std::size_t i = 0; i < params.size(); ++i) {
            const Variant& v = params[i];
            // Values go by position: params[0] is bound to ?1.
            const int n = static_cast<int>(i + 1);
            switch (v.kind()) {
                case Variant::Kind::Long: sqlite3_bind_int(s.get(), n, v.AsLong()); break;
                case Variant::Kind::Boolean: sqlite3_bind_int(s.get(), n, v.AsBool() ? 1 : 0); break;
                case Variant::Kind::Double: sqlite3_bind_double(s.get(), n, v.AsDouble()); break;
                case Variant::Kind::Date: sqlite3_bind_double(s.get(), n, v.AsDate()); break;
                case Variant::Kind::Text:
                    texts[i] = text::ToUtf8(v.AsText());
                    sqlite3_bind_text(s.get(), n, texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_STATIC);
                    break;
                default: sqlite3_bind_null(s.get(), n); break;
            }
        }
        std::vector<std::vector<Variant>> rows;
        const int columns = sqlite3_column_count(s.get());
        while (conn_->Step(s.get(), kDatabaseSrc, u"read") == SQLITE_ROW) {
            auto& row = rows.emplace_back();
            for (int i = 0; i < columns; ++i) {
                switch (sqlite3_column_type(s.get(), i)) {
                    case SQLITE_NULL: row.push_back(Variant::MakeNull()); break;
                    case SQLITE_INTEGER: {
                        const sqlite3_int64 v = sqlite3_column_int64(s.get(), i);
                        // A query's result has no TableDefs type, so the stored kind decides: a
                        // date comes back as a plain number and a Boolean as 0 or 1.
                        row.push_back(v >= INT32_MIN && v <= INT32_MAX ? Variant(static_cast<std::int32_t>(v))
                                                                       : Variant(static_cast<double>(v)));
                        break;
                    }
                    case SQLITE_FLOAT: row.push_back(Variant(sqlite3_column_double(s.get(), i))); break;
                    // Text arrives here, and so does a blob, whose bytes are read as UTF-8.
                    default: row.push_back(StoredValue(s.get(), i, type::Text));
                }
            }
        }
        return rows;
    }

    void Close() override {
        CheckOpen(kDatabaseSrc);
        conn_->Commit(kDatabaseSrc);  // on failure the database stays open; the destructor tries again
        // Detaches the cursors still alive; using one afterwards reports it as closed.
        conn_->Shut();
        closed_ = true;
    }

    // TableDefs
    void Append(const TableDefPtr& def) override;
    void Refresh() override {
        CheckOpen(kTableDefsSrc);
        conn_->LoadSchema(kTableDefsSrc, u"read");
    }
    std::int32_t Count() const override { return static_cast<std::int32_t>(conn_->tables.size()); }
    std::vector<Text> Names() const override {
        std::vector<Text> out;
        for (const auto& t : conn_->tables) out.push_back(t->name);
        return out;
    }

private:
    void CheckOpen(const char16_t* source) const {
        if (closed_ || conn_->Closed()) throw ClosedError(source, u"the database " + Q(conn_->path));
    }

    TablePtr FindTable(const Text& name) const {
        TablePtr t = conn_->Find(name);
        if (!t)
            throw Fail(dberr::NoSuchTable, kDatabaseSrc,
                       u"Cannot find the table " + Q(name) + u" in " + Q(conn_->path));
        return t;
    }

    ConnPtr conn_;
    bool closed_ = false;
};

// Checks the whole definition and builds the SQL first, so a refused definition has written
// nothing. Then table and indexes are created in one transaction.
void DatabaseImpl::Append(const TableDefPtr& def) {
    CheckOpen(kTableDefsSrc);
    const Text& name = def->Name();
    auto invalid = [&](const Text& why) {
        return Fail(dberr::EngineFailure, kTableDefsSrc,
                    u"Cannot create the table " + Q(name) + u" in " + Q(conn_->path) + u": " + why);
    };
    if (name.empty()) throw invalid(u"a table needs a name");
    // LoadSchema skips names with these two prefixes, so such a table would be created and then
    // not be found. They are refused as if taken.
    if (conn_->Find(name) || StartsWithNoCase(name, u"ombrisk_") || StartsWithNoCase(name, u"sqlite_"))
        throw Fail(dberr::TableExists, kTableDefsSrc,
                   u"Table " + Q(name) + u" already exists in " + Q(conn_->path));
    const auto& fields = def->Fields().Items();
    if (fields.empty()) throw invalid(u"a table needs at least one column");

    int autoColumn = -1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldDef& f = *fields[i];
        // An auto-number column must be Long, because it becomes SQLite's integer rowid.
        if (!DeclaredType(f.Type()) || ((f.Attributes() & AutoIncrField) && f.Type() != type::Long))
            throw Fail(dberr::InvalidFieldType, kTableDefsSrc,
                       u"Invalid field data type " + text::U(std::to_string(f.Type())) + u" for the column " +
                           Q(f.Name()) + u" of the table " + Q(name) + u" in " + Q(conn_->path));
        if (f.Attributes() & AutoIncrField) {
            if (autoColumn >= 0) throw invalid(u"only one column can number its rows");
            autoColumn = static_cast<int>(i);
        }
    }
    // True for an index on exactly this one column; an index over the column and a second one does
    // not count.
    auto covers = [&](IndexDef& idx, const Text& column) {
        const auto& cols = idx.Fields().Items();
        return cols.size() == 1 && text::EqualsNoCase(cols[0]->Name(), column);
    };
    auto columnList = [&](IndexDef& idx) {
        std::string out;
        for (const auto& c : idx.Fields().Items()) out += (out.empty() ? "" : ", ") + QuoteIdent(text::ToUtf8(c->Name()));
        return out;
    };

    // The auto-number column is the rowid alias; a primary index on it names that constraint.
    std::string autoConstraint, tableConstraint;
    std::vector<std::string> indexes;
    for (const auto& idxPtr : def->Indexes().Items()) {
        IndexDef& idx = *idxPtr;
        if (idx.Fields().Items().empty()) throw invalid(u"the index " + Q(idx.Name()) + u" has no columns");
        std::string idxName = QuoteIdent(text::ToUtf8(idx.Name()));
        if (idx.Primary()) {
            if (!autoConstraint.empty() || !tableConstraint.empty()) throw invalid(u"only one index can be primary");
            // Three cases: the primary index covers the auto-number column and just names its
            // constraint; it lies elsewhere although there is such a column, which is refused
            // because a table has one primary key; or there is none, and it becomes a table
            // constraint.
            if (autoColumn >= 0 && covers(idx, fields[static_cast<std::size_t>(autoColumn)]->Name()))
                autoConstraint = "CONSTRAINT " + idxName + " ";
            else if (autoColumn >= 0)
                throw invalid(u"the primary index must be on the column that numbers the rows");
            else
                tableConstraint = ", CONSTRAINT " + idxName + " PRIMARY KEY (" + columnList(idx) + ")";
        } else {
            // Index names share one namespace in an SQLite database, so the table's name goes in
            // front: the index "Name" of "Users" becomes "Users_Name".
            indexes.push_back("CREATE INDEX " + QuoteIdent(text::ToUtf8(name + u"_" + idx.Name())) + " ON " +
                              QuoteIdent(text::ToUtf8(name)) + " (" + columnList(idx) + ")");
        }
    }

    std::string sql = "CREATE TABLE " + QuoteIdent(text::ToUtf8(name)) + " (";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldDef& f = *fields[i];
        if (i) sql += ", ";
        sql += QuoteIdent(text::ToUtf8(f.Name())) + " ";
        // The word must be INTEGER, since LONG PRIMARY KEY would not alias the rowid. A result
        // looks like CREATE TABLE "Users" ("ID" INTEGER CONSTRAINT "PrimaryKey" PRIMARY KEY,
        // "Name" TEXT).
        if (static_cast<int>(i) == autoColumn)
            sql += "INTEGER " + autoConstraint + "PRIMARY KEY";
        else
            sql += DeclaredType(f.Type());
    }
    sql += tableConstraint + ")";

    // A transaction may already hold rows saved earlier; the Commit below makes them lasting
    // together with the new table.
    conn_->BeginWrite(kTableDefsSrc);
    conn_->Exec(sql.c_str(), kTableDefsSrc, u"write");
    for (const auto& i : indexes) conn_->Exec(i.c_str(), kTableDefsSrc, u"write");
    conn_->Commit(kTableDefsSrc);  // a file never holds rows without the tables they belong to
    conn_->LoadSchema(kTableDefsSrc, u"read");
}

// --- opening -------------------------------------------------------------------------------------

std::uint32_t Be32(const unsigned char* p) {
    // SQLite's header stores numbers with the high byte first: 4F 6D 62 72 gives 0x4F6D6272.
    // Widening before the shift keeps a high first byte out of the sign bit of an int.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

Text Strerror(int e) { return text::U(std::strerror(e)); }

Error OpenRefusal(std::int32_t number, const Text& path, const Text& why) {
    return Fail(number, kEngineSrc, u"Cannot open " + Q(path) + u": " + why);
}

bool LooksLikeText(const unsigned char* p, std::size_t n) {
    // UTF-16 text is full of zero bytes, which the loop below would take for binary, so a byte
    // order mark settles it first.
    if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) return true;
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] < 0x20 && p[i] != '\t' && p[i] != '\n' && p[i] != '\r' && p[i] != '\f') return false;
    return true;
}

// Decides from the file's first bytes, before SQLite sees it, whether it is a database of ours
// and whole: the mark, and the page count of the header against the file's size.
void CheckFile(const Text& path, const std::string& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw Fail(dberr::CannotFindFile, kEngineSrc, u"Cannot find the file " + Q(path));
        throw OpenRefusal(dberr::CannotOpen, path, Strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) throw OpenRefusal(dberr::CannotOpen, path, u"it is a folder");
    // Must precede the open, which could block on a named pipe.
    if (!S_ISREG(st.st_mode)) throw OpenRefusal(dberr::CannotOpen, path, u"it is not a regular file");
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw OpenRefusal(dberr::CannotOpen, path, Strerror(errno));
    unsigned char h[100];
    std::size_t n = 0;
    // A read may deliver less than asked or be interrupted by a signal, so it goes on until the
    // 100 header bytes are there or no more come.
    while (n < sizeof h) {
        ssize_t r = ::pread(fd, h + n, sizeof h - n, static_cast<off_t>(n));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n += static_cast<std::size_t>(r);
    }
    ::close(fd);

    auto notOurs = [&](const char16_t* what) {
        return OpenRefusal(dberr::UnrecognizedFormat, path, Text(u"it is not a database of ours (") + what + u")");
    };
    if (n == 0) throw notOurs(u"an empty file");
    // The 15 characters and the closing zero make 16 bytes, and with the offset of 4 that needs 20
    // bytes in the buffer.
    if (n >= 20 && std::memcmp(h + 4, "Standard Jet DB", 16) == 0) throw notOurs(u"a Microsoft Access/Jet file");
    if (n >= 20 && std::memcmp(h + 4, "Standard ACE DB", 16) == 0) throw notOurs(u"a Microsoft Access file");
    if (n < 16 || std::memcmp(h, "SQLite format 3", 16) != 0)
        throw notOurs(LooksLikeText(h, n) ? u"a text file" : u"a file of another kind");
    auto damaged = [&](const Text& why) {
        return OpenRefusal(dberr::Corrupt, path, u"the database is damaged (" + why + u")");
    };
    // The mark is there but SQLite's header is 100 bytes long, so the file was cut off. Below this
    // line the fields can be read without further length checks.
    if (n < sizeof h)
        throw damaged(u"the file is truncated: it holds " + text::U(std::to_string(n)) + u" bytes");
    if (Be32(h + 68) != kApplicationId) throw notOurs(u"an SQLite database of another program");
    // Lower versions pass; a higher one is refused because its layout is not known here.
    if (std::uint32_t v = Be32(h + 60); v > kFormatVersion)
        throw OpenRefusal(dberr::UnrecognizedFormat, path,
                          u"it was written by a newer version of this program (format " + text::U(std::to_string(v)) + u")");
    std::uint32_t pageSize = (std::uint32_t(h[16]) << 8) | h[17];
    // The field has 16 bits and cannot hold 65536, so SQLite writes 1 for that size.
    if (pageSize == 1) pageSize = 65536;
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 5000 & 4999
    // is not.
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) throw damaged(u"its header is invalid");
    std::uint64_t pages = Be32(h + 28);
    // SQLite's page count holds only when it is not zero and the change counter at 24 equals the
    // number at 92, the counter's value when the count was written. Otherwise the size test is
    // skipped.
    bool sizeValid = pages != 0 && Be32(h + 24) == Be32(h + 92);
    // A journal left by a crash restores the file when SQLite opens it; the size then tells nothing.
    struct stat js {};
    bool hotJournal = ::stat((p + "-journal").c_str(), &js) == 0 && js.st_size > 0;
    // Computed in 64 bits, as the product can pass 4 GB. Ten pages of 4096 bytes need 40960, so a
    // file of 36864 is truncated; a longer file is accepted.
    std::uint64_t expected = pages * pageSize;
    if (sizeValid && !hotJournal && static_cast<std::uint64_t>(st.st_size) < expected)
        throw damaged(u"the file is truncated: it holds " + text::U(std::to_string(st.st_size)) + u" of " +
                      text::U(std::to_string(expected)) + u" bytes");
}

// Opens a file already known to be ours, sets the engine up and reads its tables.
// `vfs`: the SQLite file layer to open through, by name; empty: the default one.
const char* VfsName(const std::string& vfs) { return vfs.empty() ? nullptr : vfs.c_str(); }

ConnPtr Connect(const Text& path, const std::string& p, const char16_t* action, const std::string& vfs) {
    auto conn = std::make_shared<Conn>(path);
    // NOMUTEX: a connection is used by one thread at a time (the host's user-interface thread).
    int rc = sqlite3_open_v2(p.c_str(), &conn->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                             VfsName(vfs));
    if (rc != SQLITE_OK) {
        Error e = EngineError(rc, conn->db ? sqlite3_errmsg(conn->db) : nullptr, path, kEngineSrc, action);
        // SQLite usually hands out a handle even when opening fails, and it must be closed.
        // Clearing `db` keeps Conn's destructor from using it.
        sqlite3_close_v2(conn->db);
        conn->db = nullptr;
        throw e;
    }
    // Another program (or run) writing the same file holds SQLite's lock for a batch at most: wait for
    // it rather than fail at once with "database is locked".
    sqlite3_busy_timeout(conn->db, kBusyTimeoutMs);
    // A 16 MB page cache holds a whole batch, so rows reach the file at commit, not page by page.
    conn->Exec("PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; PRAGMA cache_size = -16384", kEngineSrc, action);
    // Reading the schema is where a damaged first page shows.
    sqlite3_stmt* meta = nullptr;
    // The query is only compiled, not run: that makes SQLite read the schema and shows whether the
    // table exists. Conn::Prepare is not used because a plain SQLITE_ERROR needs its own message
    // here.
    std::string sql = std::string("SELECT value FROM ") + kMetaTable;
    rc = sqlite3_prepare_v3(conn->db, sql.c_str(), -1, 0, &meta, nullptr);
    sqlite3_finalize(meta);
    if ((rc & 0xFF) == SQLITE_ERROR) throw OpenRefusal(dberr::Corrupt, path, u"the database is damaged (its description table is missing)");
    if (rc != SQLITE_OK) throw EngineError(rc, sqlite3_errmsg(conn->db), path, kEngineSrc, action);
    conn->LoadSchema(kEngineSrc, action);
    return conn;
}

Error CreateError(const Text& path, const Text& why) {
    return Fail(dberr::CannotOpen, kEngineSrc, u"Cannot create " + Q(path) + u": " + why);
}

// Builds the empty, marked database under a temporary name beside `p`, so the path never holds a
// half-made file; returns the temporary name.
std::string BuildEmpty(const Text& path, const std::string& p, const Text& locale, const std::string& vfs) {
    std::error_code ec;
    const std::string temp = files::NewTemporaryBeside(p, ec).string();
    if (ec) throw CreateError(path, Strerror(ec.value()));
    // `conn` lives inside the block, so after a throw it is closed before the handler unlinks the
    // file and its journal.
    try {
        Conn conn(path);
        int rc = sqlite3_open_v2(temp.c_str(), &conn.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                                 VfsName(vfs));
        if (rc != SQLITE_OK) throw EngineError(rc, conn.db ? sqlite3_errmsg(conn.db) : nullptr, path, kEngineSrc, u"create");
        // The journal mode cannot be changed inside a transaction, so this comes before BEGIN.
        conn.Exec("PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL", kEngineSrc, u"create");
        conn.Exec("BEGIN", kEngineSrc, u"create");
        // The transaction was begun with Exec and not BeginWrite, so the flag is set by hand;
        // SyncTxn and the destructor go by it.
        conn.inTxn = true;
        conn.Exec(("PRAGMA application_id = " + std::to_string(static_cast<std::int32_t>(kApplicationId)) +
                   "; PRAGMA user_version = " + std::to_string(kFormatVersion) + "; CREATE TABLE " + kMetaTable +
                   " (name TEXT PRIMARY KEY, value TEXT)")
                      .c_str(),
                  kEngineSrc, u"create");
        Stmt s(conn.Prepare(std::string("INSERT INTO ") + kMetaTable + " VALUES ('locale', ?1)", kEngineSrc, u"create"));
        std::string loc = text::ToUtf8(locale);
        sqlite3_bind_text(s.get(), 1, loc.data(), static_cast<int>(loc.size()), SQLITE_STATIC);
        conn.Step(s.get(), kEngineSrc, u"create");
        // The insert has to be finished before the COMMIT, and `loc`, bound without copying, must
        // live until then.
        s.reset();
        conn.Exec("COMMIT", kEngineSrc, u"create");
        conn.inTxn = false;
        conn.Shut();
    } catch (...) {
        ::unlink(temp.c_str());
        ::unlink((temp + "-journal").c_str());
        throw;
    }
    return temp;
}

class EngineImpl final : public DBEngine {
public:
    explicit EngineImpl(std::string vfs) : vfs_(std::move(vfs)) {}

    DatabasePtr CreateDatabase(const Text& path, const Text& locale) override {
        std::string p = text::ToUtf8(path);
        struct stat st {};
        // lstat does not follow links, so a symbolic link to nowhere also counts as an existing
        // file.
        if (::lstat(p.c_str(), &st) == 0)
            throw Fail(dberr::FileExists, kEngineSrc, u"Cannot create " + Q(path) + u": a file already exists at this path");
        if (errno != ENOENT) throw CreateError(path, Strerror(errno));
        std::string temp = BuildEmpty(path, p, locale, vfs_);
        // Never over a file that appeared meanwhile.
        std::error_code ec;
        files::MoveIntoPlace(temp, p, false, ec);
        if (ec == std::errc::file_exists)
            throw Fail(dberr::FileExists, kEngineSrc, u"Cannot create " + Q(path) + u": a file already exists at this path");
        if (ec) throw CreateError(path, Strerror(ec.value()));
        // The finished file is opened anew under its final path. CheckFile is not needed for a
        // file just built here.
        return std::make_shared<DatabaseImpl>(Connect(path, p, u"open", vfs_));
    }

    DatabasePtr OpenDatabase(const Text& path) override {
        std::string p = text::ToUtf8(path);
        // Runs before SQLite opens the path, so a foreign file is refused without SQLite touching
        // it.
        CheckFile(path, p);
        return std::make_shared<DatabaseImpl>(Connect(path, p, u"open", vfs_));
    }

private:
    std::string vfs_;
};

}  // namespace

DBEnginePtr NewEngine(std::string vfs) { return std::make_shared<EngineImpl>(std::move(vfs)); }

// Works on the first bytes of a file and needs 72 of them to recognise one of ours, as the
// application id ends there. Access files give true as well, so that OpenDatabase can refuse them
// by name. Damage is not looked for.
bool LooksLikeDatabase(std::string_view head) {
    const auto* h = reinterpret_cast<const unsigned char*>(head.data());
    if (head.size() >= 20 && (head.substr(4, 15) == "Standard Jet DB" || head.substr(4, 15) == "Standard ACE DB")) return true;
    // The explicit length of 16 takes in the zero byte that ends the mark; without it the view
    // would stop at 15.
    return head.size() >= 72 && head.substr(0, 16) == std::string_view("SQLite format 3\0", 16) && Be32(h + 68) == kApplicationId;
}

#ifdef OMBRISK_FAULT_INJECTION
// With n = 1 the next ticked call fails; zero or a negative n turns injection off.
void FailEngineCallAfter(std::int64_t n) { g_failCountdown = n > 0 ? n : 0; }
#endif

}  // namespace ombrisk::db
