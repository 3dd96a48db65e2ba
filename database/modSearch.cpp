#include "modSearch.hpp"

#include "modGlobal.hpp"
#include <string>

#include "platform/number.hpp"
#include "platform/text.hpp"

namespace cellaby::modSearch {

using ombrisk::Text;
using ombrisk::Variant;

namespace {

// A user's first nickname: the list up to its first carriage return.
#define OMBRISK_FIRST_NICK(u) \
    "CASE WHEN instr(" u ".Nicknames, char(13)) > 0 THEN substr(" u ".Nicknames, 1, instr(" u \
    ".Nicknames, char(13)) - 1) ELSE " u ".Nicknames END"
// An OLE date as ISO text: day 0 is 30 December 1899, Julian day 2415018.5.
#define OMBRISK_ISO(d) "strftime('%Y-%m-%dT%H:%M:%S', " d " + 2415018.5)"

constexpr char16_t kIndex[] = u"ombrisk_text";

const char16_t* const kReaders[] = {
    // External content: the index holds the words only, Messages the texts.
    u"CREATE VIRTUAL TABLE IF NOT EXISTS ombrisk_text USING fts5(Text, content='Messages', content_rowid='ID', "
    u"tokenize='unicode61 remove_diacritics 2')",
    // New rows are indexed in bulk (IndexNewRows); a row changed or removed in place, by a person in
    // sqlite3, say, is followed by these, once it is indexed.
    u"CREATE TRIGGER IF NOT EXISTS ombrisk_text_delete AFTER DELETE ON Messages "
    u"WHEN old.ID <= (SELECT max(rowid) FROM ombrisk_text_docsize) BEGIN "
    u"INSERT INTO ombrisk_text(ombrisk_text, rowid, Text) VALUES ('delete', old.ID, old.Text); END",
    u"CREATE TRIGGER IF NOT EXISTS ombrisk_text_update AFTER UPDATE ON Messages "
    u"WHEN old.ID <= (SELECT max(rowid) FROM ombrisk_text_docsize) BEGIN "
    u"INSERT INTO ombrisk_text(ombrisk_text, rowid, Text) VALUES ('delete', old.ID, old.Text); "
    u"INSERT INTO ombrisk_text(rowid, Text) VALUES (new.ID, new.Text); END",
    u"CREATE VIEW IF NOT EXISTS MessagesReadable AS SELECT m.ID AS ID, m.SessionID AS SessionID, "
    u"substr(" OMBRISK_ISO("s.Date") ", 1, 10) AS SessionDate, " OMBRISK_ISO("m.Date") " AS Date, "
    u"" OMBRISK_FIRST_NICK("u") " AS SenderNickname, u.Email AS SenderEmail, m.Text AS Text, m.Style AS Style, "
    u"m.IsEvent AS IsEvent, m.EventType AS EventType "
    u"FROM Messages m LEFT JOIN Sessions s ON s.ID = m.SessionID LEFT JOIN Users u ON u.ID = m.SenderID",
    u"CREATE VIEW IF NOT EXISTS SessionParticipants AS WITH RECURSIVE split(SessionID, Position, Item, Rest) AS ("
    u"SELECT ID, 0, NULL, Participants || char(13) FROM Sessions WHERE Participants IS NOT NULL AND Participants <> '' "
    u"UNION ALL SELECT SessionID, Position + 1, substr(Rest, 1, instr(Rest, char(13)) - 1), "
    u"substr(Rest, instr(Rest, char(13)) + 1) FROM split WHERE Rest <> '') "
    u"SELECT p.SessionID AS SessionID, p.Position AS Position, CAST(p.Item AS INTEGER) AS UserID, "
    u"" OMBRISK_FIRST_NICK("u") " AS Nickname, u.Email AS Email "
    u"FROM split p LEFT JOIN Users u ON u.ID = CAST(p.Item AS INTEGER) WHERE p.Position > 0",
};

const char16_t kSearch[] =
    u"SELECT m.ID, m.SessionID, m.Date, s.Date, " OMBRISK_FIRST_NICK("u") ", u.Email, m.Text, m.IsEvent "
    u"FROM ombrisk_text JOIN Messages m ON m.ID = ombrisk_text.rowid LEFT JOIN Sessions s ON s.ID = m.SessionID "
    u"LEFT JOIN Users u ON u.ID = m.SenderID WHERE ombrisk_text MATCH ?1 ORDER BY m.ID LIMIT ?2";

#undef OMBRISK_FIRST_NICK
#undef OMBRISK_ISO

bool HasIndex(ombrisk::db::Database& database) {
    const auto rows = database.Query(u"SELECT count(*) FROM sqlite_master WHERE name = ?1", {Variant(Text(kIndex))});
    return ombrisk::number::ToLong(rows.at(0).at(0)) > 0;
}

// The pattern as one phrase of the index's query language: quoted, its quotes doubled.
Text Phrase(const Text& pattern) {
    Text out = u"\"";
    for (char16_t c : pattern) {
        out += c;
        if (c == u'"') out += u'"';
    }
    return out + u"\"";
}

Text TextOf(const Variant& v) { return v.IsNull() ? Text() : ombrisk::number::ToText(v); }

}  // namespace

void AddReaders(ombrisk::db::Database& database) {
    for (const char16_t* sql : kReaders) database.Execute(sql);
    IndexNewRows(database);
}

void IndexNewRows(ombrisk::db::Database& database) {
    auto number = [&](const char16_t* sql) { return modGlobal::AsId(database.Query(sql).at(0).at(0)); };
    const std::int64_t indexed = number(u"SELECT coalesce(max(rowid), 0) FROM ombrisk_text_docsize");
    const std::int64_t last = number(u"SELECT coalesce(max(ID), 0) FROM Messages");
    if (last <= indexed) return;
    // Rows are numbered upwards, so what is not indexed yet is the tail; a whole table is faster rebuilt.
    if (indexed == 0) {
        // Merging the segments as they are written (the index's default) costs about as much as the
        // rest of a bulk build. The index merges once per 64 segments of a level instead, from now
        // on (going back to the default would merge the whole index at once, and leave the pages
        // that freed unused in the file); phrase searches take no measurable time more.
        database.Execute(u"INSERT INTO ombrisk_text(ombrisk_text, rank) VALUES ('automerge', 0)");
        database.Execute(u"INSERT INTO ombrisk_text(ombrisk_text, rank) VALUES ('crisismerge', 64)");
        database.Execute(u"INSERT INTO ombrisk_text(ombrisk_text) VALUES ('rebuild')");
    } else
        database.Execute(u"INSERT INTO ombrisk_text(rowid, Text) SELECT ID, Text FROM Messages WHERE ID > " +
                         ombrisk::text::U(std::to_string(indexed)));
}

std::vector<Hit> Search(const Text& sPath, const Text& sPattern, std::int32_t limit) {
    auto database = modGlobal::Engine().OpenDatabase(sPath);
    if (!HasIndex(*database))
        AddReaders(*database);
    else
        IndexNewRows(*database);
    database->Commit();
    std::vector<Hit> hits;
    for (const auto& row : database->Query(kSearch, {Variant(Phrase(sPattern)), Variant(limit > 0 ? limit : -1)})) {
        Hit h;
        h.messageId = modGlobal::AsId(row[0]);
        if (!row[1].IsNull()) h.sessionId = modGlobal::AsId(row[1]);
        if (!row[2].IsNull()) h.date = ombrisk::number::ToDouble(row[2]);
        if (!row[3].IsNull()) h.sessionDate = ombrisk::number::ToDouble(row[3]);
        h.sender = TextOf(row[4]);
        h.senderEmail = TextOf(row[5]);
        h.text = TextOf(row[6]);
        h.isEvent = !row[7].IsNull() && ombrisk::number::ToBool(row[7]);
        hits.push_back(std::move(h));
    }
    return hits;
}

}  // namespace cellaby::modSearch
