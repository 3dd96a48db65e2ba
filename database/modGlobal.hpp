// Routines shared by the database reader and writer, and the library's one database engine.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/model.hpp"
#include "contract/services.hpp"
#include "platform/db.hpp"

namespace cellaby::modGlobal {

inline constexpr char16_t kSource[] = u"Cellaby";
// Lists inside a column are separated by a carriage return alone.
inline constexpr char16_t kListSeparator[] = u"\r";

// The engine of the library, created on first use and kept until the library is unloaded.
ombrisk::db::DBEngine& Engine();

// The number of rows of `sTable`, through "SELECT COUNT (*) FROM <table>".
std::int32_t CountRows(ombrisk::db::Database& db, const ombrisk::Text& sTable);

// Whether an e-mail text is a real address (holds "@"), which identifies a person; anything else is
// a stand-in several people may share (a log's owner name) or nothing.
bool IsRealAddress(const ombrisk::Text& email);
// The same e-mail and the same nicknames in the same order, exactly.
bool SameIdentity(ombrisk::LogUser& user, const std::vector<ombrisk::Text>& nicknames, const ombrisk::Text& email);

// A stored nickname this short (in folded UTF-16 units) is too common to be looked for inside the
// nicknames of a person with an address: there it must be a whole nickname.
inline constexpr std::size_t kShortNickname = 2;

// Whether the host user is the person a stored row describes. Two real addresses decide alone: the
// same (exactly) or two people. Otherwise: the same identity; the same stand-in address with a
// shared nickname (or no nickname on one side); or a non-empty stored nickname contained, without
// regard to case, in one of the user's nicknames (a whole nickname when it is short and the user
// has an address). An empty stored nickname matches nobody: it is contained in every text.
bool UserMatches(ombrisk::LogUser& user, const std::vector<ombrisk::Text>& nicknames, const ombrisk::Text& email);

// The items' Tag values (JoinTags) or the texts (JoinItems) joined by sSeparator; an empty
// collection gives the valueless Variant.
ombrisk::Variant JoinTags(const ombrisk::Users& items, const ombrisk::Text& sSeparator);
// The Tag values joined into `out` (its storage reused); the empty text for an empty collection.
void JoinTagsInto(ombrisk::Text& out, const ombrisk::Users& items, std::u16string_view sSeparator);
ombrisk::Variant JoinItems(const ombrisk::NickNameList& items, const ombrisk::Text& sSeparator);

// The date-time of the session's first entry, the session's identity in the database. A session
// without entries has none: the host's error for the missing first entry.
ombrisk::Date FirstEntryDate(ombrisk::Session& session);

// A joined list as it is stored: the valueless result of an empty list is the empty text, so that
// every reader of the column can convert it.
ombrisk::Text ListText(const ombrisk::Variant& joined);
// A stored list column split at carriage returns; Null and the empty text are the empty list.
std::vector<ombrisk::Text> SplitList(const ombrisk::Variant& stored);
// The elements of a list's text, as SplitList gives them, each to `element` in list order.
template <class F>
void EachListElement(std::u16string_view all, F&& element) {
    if (all.empty()) return;
    for (;;) {
        const std::size_t at = all.find(u'\r');
        element(all.substr(0, at));
        if (at == std::u16string_view::npos) return;
        all.remove_prefix(at + 1);
    }
}

// An open database of ours with table cursors on Sessions, Users and Messages.
struct LogTables {
    ombrisk::db::DatabasePtr database;
    ombrisk::db::RecordsetPtr sessions, users, messages;
};
// Opens the existing file at sPath and its three tables, in that order; the engine's errors name
// the file and leave it as it was.
LogTables OpenLogTables(const ombrisk::Text& sPath);

// The cursor's column of that name, or null when it has none (every use of it is then a failed step).
ombrisk::db::Field* FieldOrNull(ombrisk::db::Recordset& cursor, const ombrisk::Text& sName);

// Runs `row` on every row of the cursor, from the first to the last.
template <class F>
void EachRow(ombrisk::db::Recordset& cursor, F&& row) {
    if (cursor.Bof() && cursor.Eof()) return;
    cursor.MoveFirst();
    for (; !cursor.Eof(); cursor.MoveNext()) row();
}

// A stored value that must have one, as text / as a 32-bit integer; Null fails with error 94 naming
// the column, the row's ID and the file.
ombrisk::Text StoredText(ombrisk::db::Field& field, const ombrisk::Text& sTable, const ombrisk::Variant& id,
                         const ombrisk::Text& sPath);
std::int32_t StoredLong(ombrisk::db::Field& field, const ombrisk::Text& sTable, const ombrisk::Variant& id,
                        const ombrisk::Text& sPath);
// A stored ID as a whole number: IDs a hand-edited file numbers past 32 bits are still IDs. Null fails
// as StoredText does; a value that is not a whole number fails with a type mismatch.
std::int64_t StoredId(ombrisk::db::Field& field, const ombrisk::Text& sTable, const ombrisk::Variant& id,
                      const ombrisk::Text& sPath);
std::int64_t AsId(const ombrisk::Variant& value);
// AsId, number::ToDouble and number::ToBool of field.Value(), without a Variant for a stored
// number; IdOrNone gives nothing for Null.
std::int64_t IdIn(ombrisk::db::Field& field);
std::optional<std::int64_t> IdOrNone(ombrisk::db::Field& field);
double NumberIn(ombrisk::db::Field& field);
bool TruthIn(ombrisk::db::Field& field);
// ToText(field.Value()) into `out`, its storage reused (Null fails as ToText does).
void TextInto(ombrisk::db::Field& field, ombrisk::Text& out);
ombrisk::Date StoredDate(ombrisk::db::Field& field, const ombrisk::Text& sTable, const ombrisk::Variant& id,
                         const ombrisk::Text& sPath);

// The object, or error 91 when it is not set.
template <class T>
T& Required(T* object) {
    if (!object)
        throw ombrisk::Error(ombrisk::err::ObjectNotSet, kSource, u"Object variable or With block variable not set");
    return *object;
}
template <class T>
T& Required(const std::shared_ptr<T>& object) {
    return Required(object.get());
}

using ombrisk::Attempt;

// A skipped-on-failure step that says why it failed: nothing when it ran, else the failure's words.
template <class F>
std::optional<ombrisk::Text> Failure(F&& step) {
    try {
        step();
        return std::nullopt;
    } catch (const ombrisk::Error& e) {
        return e.description;
    } catch (const std::exception& e) {
        const std::string what = e.what();
        return ombrisk::Text(what.begin(), what.end());
    }
}

}  // namespace cellaby::modGlobal
