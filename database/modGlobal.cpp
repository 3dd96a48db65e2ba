/*
 * Shared helpers for a log database: opening the engine and its tables, deciding whether a loaded
 * user and a stored one are the same person, joining and splitting list columns, and reading typed
 * values out of fields. The engine is the one piece of state kept between calls; everything else
 * works on what it is handed. Field readers first ask for a plain number or text and fall back to
 * converting a Variant. The Stored readers refuse Null with an error that tells the column, table,
 * row and file.
 */
#include "modGlobal.hpp"

#include <cmath>

#include "platform/number.hpp"
#include "platform/text.hpp"

namespace cellaby::modGlobal {

using ombrisk::Text;
using ombrisk::Variant;

// Created on the first call and kept for the process. If creation throws, the pointer stays null
// and the next call tries again.
ombrisk::db::DBEngine& Engine() {
    static ombrisk::db::DBEnginePtr engine;
    if (!engine) engine = ombrisk::db::NewEngine();
    return *engine;
}

// The table name goes into the SQL as it stands, without quoting, so pass a plain identifier only.
std::int32_t CountRows(ombrisk::db::Database& db, const Text& sTable) {
    auto rs = db.OpenRecordset(u"SELECT COUNT (*) FROM " + sTable);
    const Variant value = rs->Fields(0).Value();
    return ombrisk::number::RoundToLong(ombrisk::number::Val(ombrisk::number::ToText(value)));
}

bool IsRealAddress(const Text& email) { return email.find(u'@') != Text::npos; }

// Strict equality: same address, same nicknames, same case, same order.
bool SameIdentity(ombrisk::LogUser& user, const std::vector<Text>& nicknames, const Text& email) {
    if (user.Email() != email) return false;
    const auto& own = user.NickNames();
    // Equal counts keep the index below within the vector; the collection counts from 1, the
    // vector from 0.
    if (own.Count() != static_cast<std::int32_t>(nicknames.size())) return false;
    for (std::int32_t i = 1; i <= own.Count(); ++i)
        if (own.Item(i) != nicknames[static_cast<std::size_t>(i - 1)]) return false;
    return true;
}

// The rules run from strongest to weakest and the order matters: two real addresses settle the
// question either way, so nicknames are compared only when at least one side has none.
bool UserMatches(ombrisk::LogUser& user, const std::vector<Text>& nicknames, const Text& email) {
    const Text own = user.Email();
    const bool ownReal = IsRealAddress(own), storedReal = IsRealAddress(email);
    // Addresses identify people: two that differ are two people, whatever their nicknames say.
    if (ownReal && storedReal) return own == email;
    if (SameIdentity(user, nicknames, email)) return true;
    auto hasNickname = [](const auto& list) {
        for (const Text& n : list)
            if (!n.empty()) return true;
        return false;
    };
    // A stand-in address (a log's owner name) is shared by several people: it tells them apart only
    // together with a nickname.
    if (!own.empty() && own == email) {
        // With no nickname on one side there is nothing to contradict the shared address, so it
        // counts as a match.
        if (!hasNickname(user.NickNames()) || !hasNickname(nicknames)) return true;
        for (const Text& hostNick : user.NickNames())
            for (const Text& stored : nicknames)
                if (!stored.empty() && ombrisk::text::EqualsNoCase(hostNick, stored)) return true;
    }
    for (const Text& hostNick : user.NickNames())
        for (const Text& stored : nicknames) {
            // An empty nickname would be found inside every other one and match everybody.
            if (stored.empty()) continue;
            // A real host address here means the stored one is not real. A short stored nickname
            // must then equal the host's whole nickname, since a few letters turn up inside many
            // unrelated ones.
            const bool whole = ownReal && ombrisk::text::Fold(stored).size() <= kShortNickname;
            if (whole ? ombrisk::text::EqualsNoCase(hostNick, stored) : ombrisk::text::ContainsNoCase(hostNick, stored))
                return true;
        }
    return false;
}

namespace {
template <class C, class TextOf>
Variant Join(const C& items, const Text& sSeparator, TextOf textOf) {
    // An empty list yields an Empty Variant, not an empty string; ListText turns it into text.
    if (items.Count() == 0) return Variant();
    Text out;
    for (std::int32_t i = 1; i <= items.Count(); ++i) {
        out += textOf(items.Item(i));
        if (i < items.Count()) out += sSeparator;
    }
    return Variant(std::move(out));
}
}  // namespace

Variant JoinTags(const ombrisk::Users& items, const Text& sSeparator) {
    if (items.Count() == 0) return Variant();
    Text out;
    JoinTagsInto(out, items, sSeparator);
    return Variant(std::move(out));
}

// Replaces what `out` held, so one buffer can serve many calls. A user without a Tag still leaves
// an empty element between separators.
void JoinTagsInto(Text& out, const ombrisk::Users& items, std::u16string_view sSeparator) {
    out.clear();
    for (std::int32_t i = 1; i <= items.Count(); ++i) {
        if (i > 1) out += sSeparator;
        out += Required(items.Item(i)).Tag();
    }
}

Variant JoinItems(const ombrisk::NickNameList& items, const Text& sSeparator) {
    return Join(items, sSeparator, [](const Text& t) { return t; });
}

ombrisk::Date FirstEntryDate(ombrisk::Session& session) {
    const ombrisk::EventPtr& first = session.Events().Item(1);
    return first->IsMessage() ? first->MessageDate() : first->EventDate();
}

Text ListText(const Variant& joined) { return joined.IsEmpty() ? Text() : joined.AsText(); }

std::vector<Text> SplitList(const Variant& stored) {
    std::vector<Text> out;
    if (stored.IsNull()) return out;
    EachListElement(ombrisk::number::ToText(stored), [&](std::u16string_view element) { out.emplace_back(element); });
    return out;
}

// All three tables must open: a failure leaves by exception, and `t` lets go of what was already
// opened.
LogTables OpenLogTables(const Text& sPath) {
    LogTables t;
    t.database = Engine().OpenDatabase(sPath);
    t.sessions = t.database->OpenRecordset(u"Sessions");
    t.users = t.database->OpenRecordset(u"Users");
    t.messages = t.database->OpenRecordset(u"Messages");
    return t;
}

// The field belongs to the cursor, so the pointer must not be used after the cursor is gone.
ombrisk::db::Field* FieldOrNull(ombrisk::db::Recordset& cursor, const Text& sName) {
    ombrisk::db::Field* field = nullptr;
    Attempt([&] { field = &cursor.Fields(sName); });
    return field;
}

namespace {
// Hands back the reference it was given; callers pass a temporary, so the result must be used up
// within the same expression.
const Variant& Present(ombrisk::db::Field& field, const Variant& value, const Text& sTable, const Variant& id,
                       const Text& sPath) {
    if (value.IsNull())
        throw ombrisk::Error(ombrisk::err::InvalidUseOfNull, kSource,
                             u"Invalid use of Null: " + field.Name() + u" of the " + sTable + u" row with ID " +
                                 (id.IsNull() ? Text(u"Null") : ombrisk::number::ToText(id)) + u" in \"" + sPath +
                                 u"\" has no value");
    return value;
}
}  // namespace

Text StoredText(ombrisk::db::Field& field, const Text& sTable, const Variant& id, const Text& sPath) {
    return ombrisk::number::ToText(Present(field, field.Value(), sTable, id, sPath));
}

std::int32_t StoredLong(ombrisk::db::Field& field, const Text& sTable, const Variant& id, const Text& sPath) {
    return ombrisk::number::ToLong(Present(field, field.Value(), sTable, id, sPath));
}

namespace {
// Below 2^53 a double holds every whole number exactly, so the cast to an integer loses nothing:
// 12.0 passes, 12.5 does not. NaN fails the comparisons.
bool IsId(double d) { return d >= -9.0e15 && d <= 9.0e15 && d == std::trunc(d); }
}  // namespace

std::int64_t AsId(const Variant& value) {
    const double d = ombrisk::number::ToDouble(value);
    if (!IsId(d))
        throw ombrisk::Error(ombrisk::err::TypeMismatch, kSource,
                             u"Type mismatch: " + ombrisk::number::ToText(value) + u" is not a row ID");
    return static_cast<std::int64_t>(d);
}

std::int64_t IdIn(ombrisk::db::Field& field) {
    if (double d; field.NumberValue(d) && IsId(d)) return static_cast<std::int64_t>(d);
    return AsId(field.Value());  // a text, Null, or a number that is no ID: as AsId takes or fails it
}

// Only Null gives none; a value that is no row ID still throws through AsId.
std::optional<std::int64_t> IdOrNone(ombrisk::db::Field& field) {
    if (double d; field.NumberValue(d) && IsId(d)) return static_cast<std::int64_t>(d);
    const Variant value = field.Value();
    if (value.IsNull()) return std::nullopt;
    return AsId(value);
}

double NumberIn(ombrisk::db::Field& field) {
    double d;
    return field.NumberValue(d) ? d : ombrisk::number::ToDouble(field.Value());
}

bool TruthIn(ombrisk::db::Field& field) {
    double d;
    // Every nonzero number is true, -1 as well as 1.
    return field.NumberValue(d) ? d != 0 : ombrisk::number::ToBool(field.Value());
}

void TextInto(ombrisk::db::Field& field, Text& out) {
    if (!field.TextValue(out)) out = ombrisk::number::ToText(field.Value());
}

std::int64_t StoredId(ombrisk::db::Field& field, const Text& sTable, const Variant& id, const Text& sPath) {
    return AsId(Present(field, field.Value(), sTable, id, sPath));
}

ombrisk::Date StoredDate(ombrisk::db::Field& field, const Text& sTable, const Variant& id, const Text& sPath) {
    return ombrisk::number::ToDouble(Present(field, field.Value(), sTable, id, sPath));
}

}  // namespace cellaby::modGlobal
