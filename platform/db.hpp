// A small DAO-style database engine over SQLite: what the chat-database plug-in needs and no more.
// The file is an SQLite 3 database marked as ours; the classic ".mdb" name stays. Files that are
// not ours (a Jet database, another program's SQLite file, text) are refused untouched.
//
// Rows are saved inside one open transaction that is committed in batches, when the database is
// committed or released, and on Close: rows saved before a failure stay in the file and the file
// is always consistent, without a disk sync per row. Tables whose names begin with "ombrisk_" are
// the engine's and the file's own (its description, a text index) and are not among the TableDefs.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "contract/types.hpp"

namespace ombrisk::db {

// Column type codes as the DAO engine numbers them.
namespace type {
inline constexpr std::int32_t Boolean = 1;  // yes/no
inline constexpr std::int32_t Long = 4;     // 32-bit integer
inline constexpr std::int32_t Date = 8;     // OLE date (double)
inline constexpr std::int32_t Text = 10;
inline constexpr std::int32_t Memo = 12;
}  // namespace type

inline constexpr std::int32_t AutoIncrField = 16;  // column attribute: numbers new rows itself
inline constexpr std::int32_t OpenTable = 1;       // OpenRecordset type: a table cursor

// Engine error numbers (as the DAO engine numbers them); descriptions always name the file.
// The source is the object whose call failed: "DAO.DBEngine", "DAO.Database", "DAO.TableDefs",
// "DAO.Recordset" or "DAO.Field".
namespace dberr {
inline constexpr std::int32_t CannotFindFile = 3024;        // no database at the path
inline constexpr std::int32_t CannotOpen = 3051;            // cannot be opened (permissions, locked)
inline constexpr std::int32_t NoSuchTable = 3078;           // OpenRecordset on an unknown table
inline constexpr std::int32_t NoCurrentRecord = 3021;       // a cursor at BOF/EOF read or moved
inline constexpr std::int32_t ItemNotFound = 3265;          // Fields("x") of a column that is not there
inline constexpr std::int32_t UpdateWithoutAddNew = 3020;   // Update without AddNew
inline constexpr std::int32_t DataTypeConversion = 3421;    // a value the column's type cannot hold
inline constexpr std::int32_t FileExists = 3204;            // CreateDatabase on an existing file
inline constexpr std::int32_t UnrecognizedFormat = 3343;    // not our database (Jet, other SQLite, text)
inline constexpr std::int32_t Corrupt = 3049;               // ours but damaged or truncated
inline constexpr std::int32_t EngineFailure = 3146;         // any other engine failure (disk full, I/O)
inline constexpr std::int32_t TableExists = 3010;           // TableDefs.Append of a name already there
inline constexpr std::int32_t InvalidFieldType = 3259;      // a column type code the engine does not know
inline constexpr std::int32_t NotUpdatable = 3027;          // AddNew on a cursor that cannot take rows
inline constexpr std::int32_t FieldNotUpdatable = 3164;     // SetValue on the auto-number column
inline constexpr std::int32_t ObjectClosed = 3420;          // a call on a closed database or cursor
}  // namespace dberr

class Database;

// A column definition (table or index).
class FieldDef {
public:
    FieldDef(Text name, std::int32_t type) : name_(std::move(name)), type_(type) {}
    const Text& Name() const { return name_; }
    std::int32_t Type() const { return type_; }
    std::int32_t Attributes() const { return attributes_; }
    void SetAttributes(std::int32_t a) { attributes_ = a; }

private:
    Text name_;
    std::int32_t type_;
    std::int32_t attributes_ = 0;
};
using FieldDefPtr = std::shared_ptr<FieldDef>;

// Append-only list of definitions, as the DAO collections behave when building a table.
template <class T>
class DefList {
public:
    void Append(std::shared_ptr<T> item) { items_.push_back(std::move(item)); }
    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    const std::vector<std::shared_ptr<T>>& Items() const { return items_; }

private:
    std::vector<std::shared_ptr<T>> items_;
};

class IndexDef {
public:
    explicit IndexDef(Text name) : name_(std::move(name)) {}
    const Text& Name() const { return name_; }
    FieldDefPtr CreateField(const Text& name, std::int32_t type) { return std::make_shared<FieldDef>(name, type); }
    DefList<FieldDef>& Fields() { return fields_; }
    bool Primary() const { return primary_; }
    void SetPrimary(bool p) { primary_ = p; }

private:
    Text name_;
    DefList<FieldDef> fields_;
    bool primary_ = false;
};
using IndexDefPtr = std::shared_ptr<IndexDef>;

class TableDef {
public:
    explicit TableDef(Text name) : name_(std::move(name)) {}
    const Text& Name() const { return name_; }
    FieldDefPtr CreateField(const Text& name, std::int32_t type) { return std::make_shared<FieldDef>(name, type); }
    IndexDefPtr CreateIndex(const Text& name) { return std::make_shared<IndexDef>(name); }
    DefList<FieldDef>& Fields() { return fields_; }
    DefList<IndexDef>& Indexes() { return indexes_; }

private:
    Text name_;
    DefList<FieldDef> fields_;
    DefList<IndexDef> indexes_;
};
using TableDefPtr = std::shared_ptr<TableDef>;

// The tables of a database. Append creates the table in the file at once (column order, types,
// auto-number and primary key as defined); Refresh re-reads the list from the file.
class TableDefs {
public:
    virtual ~TableDefs() = default;
    virtual void Append(const TableDefPtr& def) = 0;
    virtual void Refresh() = 0;
    virtual std::int32_t Count() const = 0;
    virtual std::vector<Text> Names() const = 0;  // in creation order
};

// number::ToDouble of a number, a date or a Boolean into `out`, and true; false for other values.
inline bool NumberOf(const Variant& v, double& out) {
    switch (v.kind()) {
        case Variant::Kind::Boolean: out = v.AsBool() ? -1 : 0; return true;
        case Variant::Kind::Long: out = v.AsLong(); return true;
        case Variant::Kind::Double: out = v.AsDouble(); return true;
        case Variant::Kind::Date: out = v.AsDate(); return true;
        default: return false;
    }
}

// One column of the current row of a cursor. Names match without regard to case.
class Field {
public:
    virtual ~Field() = default;
    virtual Text Name() const = 0;
    virtual std::int32_t Type() const = 0;
    // The stored value: Null for no value; Long, Date, Text or Boolean by the column's type.
    virtual Variant Value() const = 0;
    // When Value() would give a text: that text into `out`, its storage reused, and true (a reader
    // of many rows then makes no text per value). Otherwise false and `out` as it was.
    virtual bool TextValue(Text& out) const {
        Variant v = Value();
        if (v.kind() != Variant::Kind::Text) return false;
        out = v.AsText();
        return true;
    }
    // Only between AddNew and Update. Converted to the column's type (a Long column takes "12");
    // a value it cannot hold fails with dberr::DataTypeConversion and leaves the column as it was.
    virtual void SetValue(const Variant& v) = 0;
    // When Value() would give a number, a date or a Boolean: number::ToDouble of it into `out`, and
    // true (a reader of many rows then makes no Variant per value). Otherwise false.
    virtual bool NumberValue(double& out) const { return NumberOf(Value(), out); }
    // SetValue of a text, without a Variant made of it (a writer of many rows then makes no text
    // per value).
    virtual void SetText(std::u16string_view text) { SetValue(Variant(Text(text))); }
};

// A cursor. A table cursor walks the rows in the order they were added; a COUNT query cursor has
// one row with one column. Moving/reading at BOF or EOF fails with dberr::NoCurrentRecord.
// (Bof/Eof: EOF is a macro of the C library.)
class Recordset {
public:
    virtual ~Recordset() = default;
    virtual bool Bof() const = 0;
    virtual bool Eof() const = 0;
    virtual void MoveFirst() = 0;
    virtual void MoveNext() = 0;
    virtual Field& Fields(const Text& name) = 0;      // fails with dberr::ItemNotFound naming the column
    virtual Field& Fields(std::int32_t index) = 0;    // 0-based column position
    virtual std::int32_t FieldCount() const = 0;
    // Begins a new row: the auto-number column has its value at once (a row that is never saved
    // burns its number); the other columns are Null until set.
    virtual void AddNew() = 0;
    virtual void Update() = 0;   // saves the new row (into the open batch)
    virtual void CancelUpdate() = 0;
    virtual void Close() = 0;
};
using RecordsetPtr = std::shared_ptr<Recordset>;

class Database {
public:
    virtual ~Database() = default;  // commits what was saved, then closes
    virtual Text Name() const = 0;  // the path it was opened with
    virtual TableDefPtr CreateTableDef(const Text& name) { return std::make_shared<TableDef>(name); }
    virtual TableDefs& GetTableDefs() = 0;
    // `source`: a table name (a table cursor; `type` 0 or OpenTable), or the query
    // "SELECT COUNT (*) FROM <table>". Any other query fails with dberr::EngineFailure.
    virtual RecordsetPtr OpenRecordset(const Text& source, std::int32_t type = 0) = 0;
    // Statements that return no rows (views, triggers, indexes of the file's own), run into the open
    // batch; the table list is read again afterwards.
    virtual void Execute(const Text& sql) = 0;
    // A query that only reads, with ?1, ?2… bound to `params`; every row, each value as stored
    // (Null, Long or Double for whole numbers, Double, Text). A statement that would write fails.
    virtual std::vector<std::vector<Variant>> Query(const Text& sql, const std::vector<Variant>& params = {}) = 0;
    virtual void Commit() = 0;  // makes every saved row durable now
    virtual void Close() = 0;   // commits, closes; later calls fail
};
using DatabasePtr = std::shared_ptr<Database>;

class DBEngine {
public:
    virtual ~DBEngine() = default;
    // A new, empty database file, opened. `locale` is the collating-order text (";LANGID=…");
    // it is recorded in the file. Fails with dberr::FileExists when a file is already there.
    virtual DatabasePtr CreateDatabase(const Text& path, const Text& locale) = 0;
    // An existing database of ours, for reading and writing. Never creates or changes a file it
    // refuses (missing: CannotFindFile; not ours: UnrecognizedFormat; damaged: Corrupt).
    virtual DatabasePtr OpenDatabase(const Text& path) = 0;
};
using DBEnginePtr = std::shared_ptr<DBEngine>;

// `vfs`: the name of the SQLite file layer (VFS) the engine opens and creates files through, as
// registered with sqlite3_vfs_register; empty: SQLite's default. Tests give a layer that fails writes.
DBEnginePtr NewEngine(std::string vfs = {});

// Whether the first bytes of a file carry the marks of our database files, or are those of a
// Microsoft Access/Jet file (which opening then refuses with its reason).
bool LooksLikeDatabase(std::string_view head);

#ifdef OMBRISK_FAULT_INJECTION
// Test builds only: the Nth engine call from now on (1-based) fails with dberr::EngineFailure, as a
// full disk would; 0 switches it off.
void FailEngineCallAfter(std::int64_t n);
#endif

}  // namespace ombrisk::db
