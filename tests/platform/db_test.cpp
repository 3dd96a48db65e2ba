// The database engine layer: file format, tables, cursors, conversions, refusals, durability.
#include "Samples.hpp"
#include "platform/db.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/datetext.hpp"
#include "platform/number.hpp"
#include "platform/text.hpp"
#include "tests/FailingDisk.hpp"
#include "tests/platform/support.hpp"

namespace ombrisk {
// Readable values in failure messages.
static void PrintTo(const Variant& v, std::ostream* os) {
    // Null and Empty are told apart because a column treats them differently: Null clears it,
    // while Empty stored in a text column becomes the empty text.
    if (v.IsNull()) {
        *os << "Null";
    } else if (v.IsEmpty()) {
        *os << "Empty";
    } else {
        // The kind's numeric value is the index, so the names must stand in the order of
        // Variant::Kind. A kind added to the enum needs its name here, or the lookup would run
        // past the end of the array.
        static const char* kinds[] = {"Empty", "Null", "Boolean", "Long", "Double", "Date", "Text", "Object"};
        *os << kinds[static_cast<int>(v.kind())] << " ";
        // The conversion to text can throw. An exception here would replace the assertion failure
        // being printed, so a question mark stands in.
        try {
            *os << text::S(number::ToText(v));
        } catch (const Error&) {
            *os << "?";
        }
    }
}
}  // namespace ombrisk

namespace ombrisk::db {
namespace {

using ombrisk::testing::FailingDisk;
using test::ExpectError;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
namespace fs = std::filesystem;

// CreateDatabase records this string in the file;
// AClosedDatabaseIsOneSoundFileWithTheLocaleRecorded reads it back.
const Text kLocale = u";LANGID=0x0409;CP=1252;COUNTRY=0";

Text P(const fs::path& p) { return text::U(p.string()); }
// The path in quotes, the way the engine's error messages show it.
Text Q(const fs::path& p) { return u"\"" + P(p) + u"\""; }

// A table as the chat database builds one: auto-numbered ID, primary key, then the columns.
RecordsetPtr AddTable(Database& db, const Text& name, const std::vector<std::pair<Text, std::int32_t>>& columns) {
    // The fields and the index are gathered in the definition first, and the table comes into
    // being when the definition is appended to TableDefs. That is why a bad name or column type is
    // reported from there and not by CreateField. ID is appended first, so it has position 0 and
    // the caller's columns start at 1.
    TableDefPtr def = db.CreateTableDef(name);
    FieldDefPtr id = def->CreateField(u"ID", type::Long);
    id->SetAttributes(AutoIncrField);
    def->Fields().Append(id);
    for (const auto& [column, code] : columns) def->Fields().Append(def->CreateField(column, code));
    IndexDefPtr key = def->CreateIndex(u"PrimaryKey");
    key->Fields().Append(key->CreateField(u"ID", type::Long));
    key->SetPrimary(true);
    def->Indexes().Append(key);
    db.GetTableDefs().Append(def);
    db.GetTableDefs().Refresh();
    return db.OpenRecordset(name, OpenTable);
}

// The positions are ID 0, Nicknames 1 and Email 2; tests that read whole rows index them by these
// numbers.
RecordsetPtr AddUsers(Database& db) { return AddTable(db, u"Users", {{u"Nicknames", type::Memo}, {u"Email", type::Text}}); }

// The values belong to a begun row until Update saves it. Whether they are already committed is
// another matter, since saved rows collect in a batch.
void AddUser(Recordset& users, const Text& nick, const Text& email) {
    users.AddNew();
    users.Fields(u"Nicknames").SetValue(Variant(nick));
    users.Fields(u"Email").SetValue(Variant(email));
    users.Update();
}

// Every row of a table cursor, column by column.
std::vector<std::vector<Variant>> Rows(Recordset& rs) {
    std::vector<std::vector<Variant>> out;
    // On an empty table MoveFirst raises NoCurrentRecord, so the empty result has to be returned
    // before it.
    if (rs.Bof() && rs.Eof()) return out;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
        out.emplace_back();
        for (std::int32_t i = 0; i < rs.FieldCount(); ++i) out.back().push_back(rs.Fields(i).Value());
    }
    // The cursor now stands past the last row; a caller that wants to read on must call MoveFirst.
    return out;
}

// Looks at the file with the sqlite3 command, independently of the engine under test. Error output
// is merged into the result, so a failed command shows up in the comparison. The SQL goes to the
// shell in double quotes and the path in single quotes, so neither may contain its own kind of
// quote.
std::string Sqlite(const fs::path& file, const std::string& sql) {
    std::string cmd = "sqlite3 -readonly '" + file.string() + "' \"" + sql + "\" 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out;
}

// Comparing the names in a folder before and after a call shows journals or new files left behind.
// A set makes the order of the directory irrelevant.
std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

TEST(Db, TypesOrderAndValuesComeBackAfterReopening) {
    // The stored value and the expected one are separate because a column that was not set has
    // nothing to store and must read as Null. Texts such as 1.0 and 007 are there because a
    // conversion to a number and back would change them.
    struct Case {
        const char16_t* name;
        std::int32_t type;
        std::optional<Variant> stored;  // nothing: never set
        Variant expected;
    };
    const std::vector<Case> cases = {
        {u"Long", type::Long, Variant(std::int32_t(-5)), Variant(std::int32_t(-5))},
        {u"DateTime", type::Date, Variant::FromDate(38000.75), Variant::FromDate(38000.75)},
        {u"WholeDay", type::Date, Variant::FromDate(38000.0), Variant::FromDate(38000.0)},
        {u"Text", type::Text, Variant(u"h\u00e9llo \u2713"), Variant(u"h\u00e9llo \u2713")},
        {u"NumberLikeText", type::Text, Variant(u"1.0"), Variant(u"1.0")},
        {u"Memo", type::Memo, Variant(u"a\rb\r\nc"), Variant(u"a\rb\r\nc")},
        {u"NumberLikeMemo", type::Memo, Variant(u"007"), Variant(u"007")},
        {u"EmptyText", type::Text, Variant(u""), Variant(u"")},
        {u"Yes", type::Boolean, Variant(true), Variant(true)},
        {u"No", type::Boolean, Variant(false), Variant(false)},
        {u"NeverSet", type::Long, std::nullopt, Variant::MakeNull()},
        {u"SetToNull", type::Text, Variant::MakeNull(), Variant::MakeNull()},
    };
    TempDir dir;
    auto engine = NewEngine();
    {
        auto db = engine->CreateDatabase(P(dir / "t.mdb"), kLocale);
        std::vector<std::pair<Text, std::int32_t>> columns;
        for (const auto& c : cases) columns.emplace_back(c.name, c.type);
        // First and Last enclose the table with the values. The names must come back in the order
        // of creation, which here differs from the alphabetical one: First, Values, Last.
        AddTable(*db, u"First", {{u"X", type::Long}});
        auto rs = AddTable(*db, u"Values", columns);
        AddTable(*db, u"Last", {{u"Y", type::Text}});
        rs->AddNew();
        for (const auto& c : cases)
            if (c.stored) rs->Fields(c.name).SetValue(*c.stored);
        rs->Update();
        db->Close();
    }
    auto db = engine->OpenDatabase(P(dir / "t.mdb"));
    EXPECT_EQ(db->GetTableDefs().Names(), (std::vector<Text>{u"First", u"Values", u"Last"}));
    auto rs = db->OpenRecordset(u"Values");
    // One more than the cases, because AddTable puts ID in front; the loop below adds 1 to the
    // position for the same reason.
    ASSERT_EQ(rs->FieldCount(), static_cast<std::int32_t>(cases.size() + 1));
    EXPECT_EQ(rs->Fields(0).Name(), u"ID");
    EXPECT_EQ(rs->Fields(0).Type(), type::Long);
    EXPECT_EQ(rs->Fields(0).Value(), Variant(std::int32_t(1)));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(text::S(cases[i].name));
        Field& f = rs->Fields(static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(f.Name(), cases[i].name);
        EXPECT_EQ(f.Type(), cases[i].type);
        EXPECT_EQ(f.Value(), cases[i].expected);
    }
}

// A hand-edited file may hold any kind of value in any column: a text comes back as text in every
// column, a number only in text columns; TextValue and NumberValue give exactly the texts and the
// numbers (Yes/No as -1 and 0) Value gives.
TEST(Db, ValuesStoredInAnotherFormThanTheColumnsComeBackAsTheyAreAndTextAndNumberValueAgree) {
    TempDir dir;
    const fs::path file = dir / "t.mdb";
    {
        // The block ends before the sqlite3 command runs, so the file is closed when another
        // program writes to it.
        auto db = NewEngine()->CreateDatabase(P(file), kLocale);
        AddTable(*db, u"T", {{u"L", type::Long}, {u"D", type::Date}, {u"B", type::Boolean}, {u"T", type::Text},
                             {u"M", type::Memo}});
        db->Close();
    }
    const std::vector<std::pair<const char*, std::string>> stored = {
        {"whole number", "12"}, {"fraction", "2.5"}, {"text", "'hé'"}, {"number as text", "'7'"},
        {"empty text", "''"},   {"blob", "x'4142'"}, {"null", "NULL"},
    };
    std::string sql;
    // The same literal goes into all five columns, so a row shows how the declared type of each
    // column changes what comes back. ID is left out and numbers itself.
    for (const auto& [name, v] : stored) sql += "INSERT INTO T (L, D, B, T, M) VALUES (" + v + "," + v + "," + v + "," + v + "," + v + ");";
    // The result is 0 when the command ran and accepted each statement; a missing sqlite3 fails
    // here and not in the comparisons below.
    ASSERT_EQ(std::system(("sqlite3 '" + file.string() + "' \"" + sql + "\"").c_str()), 0);
    // Per stored value: what each column (L, D, B, T, M) gives, "" standing for a value that is no text.
    const std::vector<std::vector<const char16_t*>> texts = {
        {nullptr, nullptr, nullptr, u"12", u"12"},
        {nullptr, nullptr, nullptr, u"2.5", u"2.5"},
        {u"hé", u"hé", u"hé", u"hé", u"hé"},
        {nullptr, nullptr, nullptr, u"7", u"7"},  // SQLite stores '7' in a LONG column as the number 7
        {u"", u"", u"", u"", u""},
        {u"AB", u"AB", u"AB", u"AB", u"AB"},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    auto db = NewEngine()->OpenDatabase(P(file));
    auto rs = db->OpenRecordset(u"T");
    // This text is deliberately not reset between reads. TextValue must replace it completely when
    // the column holds a text, and leave it alone when it does not.
    Text reused = u"left from before";
    std::size_t row = 0;
    for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext(), ++row) {
        // Guards the lookups by row below in case the cursor gives more rows than were inserted;
        // the check after the loop catches fewer.
        ASSERT_LT(row, stored.size());
        for (std::int32_t c = 1; c <= 5; ++c) {
            SCOPED_TRACE(std::string(stored[row].first) + " in column " + std::to_string(c));
            const Variant value = rs->Fields(c).Value();
            // The columns start at 1 behind ID, while the table of expected texts starts at 0.
            const char16_t* expected = texts[row][static_cast<std::size_t>(c - 1)];
            ASSERT_EQ(value.kind() == Variant::Kind::Text, expected != nullptr) << ::testing::PrintToString(value);
            const Text before = reused;
            const bool isText = rs->Fields(c).TextValue(reused);
            EXPECT_EQ(isText, expected != nullptr);
            // Without a text the variable must still hold what the previous read left in it.
            EXPECT_EQ(reused, isText ? Text(expected) : before);
            if (isText) EXPECT_EQ(reused, value.AsText());
            // Both variables start at the same value, so when there is no number the last
            // comparison also shows that NumberValue left its argument as it was.
            double number = 0.5, expectedNumber = 0.5;
            EXPECT_EQ(rs->Fields(c).NumberValue(number), NumberOf(value, expectedNumber));
            EXPECT_EQ(number, expectedNumber);
        }
    }
    EXPECT_EQ(row, stored.size());
}

// A lookup ignores case, but Name gives the spelling used when the table was defined.
TEST(Db, ColumnsAreFoundWithoutRegardToCaseOrByPosition) {
    TempDir dir;
    auto db = NewEngine()->CreateDatabase(P(dir / "t.mdb"), kLocale);
    auto users = AddUsers(*db);
    AddUser(*users, u"Ann", u"ann@example.com");
    users->MoveFirst();
    struct Case {
        const char* name;
        Text lookup;
        Text column;
    };
    for (const Case& c : std::vector<Case>{{"other case", u"NickNames", u"Nicknames"},
                                           {"lower case", u"id", u"ID"},
                                           {"upper case", u"EMAIL", u"Email"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(users->Fields(c.lookup).Name(), c.column);
    }
    // ID counts as position 0, so 2 is Email and 3, tried below, is the first position past the
    // end.
    EXPECT_EQ(users->Fields(2).Value(), Variant(u"ann@example.com"));
    Text path = Q(dir / "t.mdb");
    ExpectError([&] { users->Fields(u"Mail"); }, dberr::ItemNotFound, u"DAO.Recordset",
                u"Item not found in this collection: no column \"Mail\" in the table \"Users\" of " + path);
    ExpectError([&] { users->Fields(3); }, dberr::ItemNotFound, u"DAO.Recordset",
                u"Item not found in this collection: no column 3 in the table \"Users\" of " + path);
}

// Each column first gets a known value and then the input. An accepted input must read back
// converted, for example 2.5 as 2 in a Long column, because halves go to the even neighbour. A
// refused one must raise the conversion error and leave the known value in place.
TEST(Db, ValuesAreConvertedToTheColumnsType) {
    struct Case {
        const char* name;
        std::int32_t type;
        Variant input;
        std::optional<Variant> expected;  // nothing: refused, the column keeps its value
    };
    const Date newYearsEve = datetext::DateSerial(2004, 12, 31) + datetext::TimeSerial(21, 15, 30);
    const std::vector<Case> cases = {
        {"long from text of a number", type::Long, Variant(u"12"), Variant(std::int32_t(12))},
        {"long rounds half to even", type::Long, Variant(2.5), Variant(std::int32_t(2))},
        {"long from true", type::Long, Variant(true), Variant(std::int32_t(-1))},
        {"long refuses words", type::Long, Variant(u"abc"), std::nullopt},
        {"long refuses the empty text", type::Long, Variant(u""), std::nullopt},
        {"long refuses what does not fit", type::Long, Variant(3e9), std::nullopt},
        {"text from a number", type::Text, Variant(std::int32_t(12)), Variant(u"12")},
        {"text from nothing is the empty text", type::Text, Variant(), Variant(u"")},
        {"memo from a boolean", type::Memo, Variant(true), Variant(u"True")},
        {"date from date text", type::Date, Variant(u"12/31/2004 9:15:30 PM"), Variant::FromDate(newYearsEve)},
        {"date from a number", type::Date, Variant(38000.5), Variant::FromDate(38000.5)},
        {"date refuses words", type::Date, Variant(u"soon"), std::nullopt},
        {"date refuses the year 10000", type::Date, Variant(2958466.0), std::nullopt},
        {"yes/no from text", type::Boolean, Variant(u"True"), Variant(true)},
        {"yes/no from a number", type::Boolean, Variant(std::int32_t(2)), Variant(true)},
        {"yes/no refuses words", type::Boolean, Variant(u"maybe"), std::nullopt},
        {"null clears", type::Long, Variant::MakeNull(), Variant::MakeNull()},
    };
    // Per type, the value the column holds before the input, and the name by which the error
    // message calls the type.
    const std::map<std::int32_t, std::pair<Variant, Text>> before = {
        {type::Long, {Variant(std::int32_t(7)), u"Long"}},   {type::Text, {Variant(u"was"), u"Text"}},
        {type::Memo, {Variant(u"was"), u"Memo"}},            {type::Date, {Variant::FromDate(1.5), u"Date"}},
        {type::Boolean, {Variant(false), u"Yes/No"}},
    };
    TempDir dir;
    auto db = NewEngine()->CreateDatabase(P(dir / "t.mdb"), kLocale);
    auto rs = AddTable(*db, u"T", {{u"L", type::Long}, {u"T", type::Text}, {u"M", type::Memo}, {u"D", type::Date},
                                   {u"B", type::Boolean}});
    const std::map<std::int32_t, Text> column = {
        {type::Long, u"L"}, {type::Text, u"T"}, {type::Memo, u"M"}, {type::Date, u"D"}, {type::Boolean, u"B"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on a row of its own that CancelUpdate discards at the end, so nothing is
        // saved and no case sees the values of another.
        rs->AddNew();
        Field& f = rs->Fields(column.at(c.type));
        f.SetValue(before.at(c.type).first);
        if (c.expected) {
            f.SetValue(c.input);
            EXPECT_EQ(f.Value(), *c.expected);
        } else {
            // The message puts a refused text in quotes and shows a number bare, so the expected
            // text is built the same way.
            Text shown = c.input.kind() == Variant::Kind::Text ? u"\"" + c.input.AsText() + u"\"" : number::ToText(c.input);
            ExpectError([&] { f.SetValue(c.input); }, dberr::DataTypeConversion, u"DAO.Field",
                        u"Data type conversion error: the " + before.at(c.type).second + u" column \"" +
                            column.at(c.type) + u"\" of the table \"T\" in " + Q(dir / "t.mdb") + u" cannot hold " + shown);
            EXPECT_EQ(f.Value(), before.at(c.type).first);
        }
        rs->CancelUpdate();
    }
}

// SetText is SetValue of the text: the same value while the row is begun, the same row saved, the
// same refusal; a later SetValue of the column replaces it.
TEST(Db, SetTextIsSetValueOfTheText) {
    // The cases cover each column type, refused texts, the self-numbering ID, and a text with half
    // a surrogate pair, which both ways have to save alike.
    const std::vector<std::pair<const char16_t*, Text>> cases = {
        {u"T", u"h\u00e9llo"}, {u"T", u""},          {u"M", u"a\rb\r\nc"}, {u"M", Text(u"lone \xD800 half")},
        {u"L", u"12"},        {u"L", u"abc"},       {u"D", u"12/31/2004"},  {u"D", u"soon"},
        {u"B", u"True"},      {u"ID", u"7"},
    };
    TempDir dir;
    auto db = NewEngine()->CreateDatabase(P(dir / "t.mdb"), kLocale);
    auto rs = AddTable(*db, u"T", {{u"L", type::Long}, {u"T", type::Text}, {u"M", type::Memo}, {u"D", type::Date},
                                   {u"B", type::Boolean}});
    for (const auto& [column, value] : cases) {
        SCOPED_TRACE(text::S(Text(column) + u" = " + value));
        std::optional<Error> failed[2];
        Variant begun[2];
        // The rows of a case end up next to each other in the table, the SetValue one first; the
        // comparison at the end relies on that.
        for (int way = 0; way < 2; ++way) {  // a row through SetValue, then one through SetText
            rs->AddNew();
            Field& f = rs->Fields(column);
            try {
                if (way == 0) f.SetValue(Variant(value));
                else f.SetText(value);
            } catch (const Error& e) {
                failed[way] = e;
            }
            // Read before Update, and also after a refusal, when the column must be the same
            // either way.
            begun[way] = f.Value();
            rs->Update();
        }
        // The two rows have different numbers in ID, so that column cannot be compared. Its case
        // checks that both ways refuse to set it.
        if (Text(column) != u"ID") EXPECT_EQ(begun[0], begun[1]);
        ASSERT_EQ(failed[0].has_value(), failed[1].has_value());
        if (failed[0]) {
            EXPECT_EQ(failed[1]->number, failed[0]->number);
            EXPECT_EQ(text::S(failed[1]->description), text::S(failed[0]->description));
        }
    }
    rs->AddNew();
    rs->Fields(u"T").SetText(u"first");
    // A value set later must win over a text set earlier, and it is converted to the column's
    // type: 5 becomes the text 5.
    rs->Fields(u"T").SetValue(Variant(std::int32_t(5)));
    EXPECT_EQ(rs->Fields(u"T").Value(), Variant(u"5"));
    rs->Update();
    const auto rows = Rows(*db->OpenRecordset(u"T"));
    // Two rows for each case and one more for the replaced text. Update is called after a refusal
    // too, so refused cases count as well.
    ASSERT_EQ(rows.size(), 2 * cases.size() + 1);
    // Steps through the pairs; r + 1 < size leaves out the single last row. Columns start at 1
    // because the numbers in ID differ.
    for (std::size_t r = 0; r + 1 < rows.size(); r += 2)
        for (std::size_t c = 1; c < rows[r].size(); ++c) EXPECT_EQ(rows[r + 1][c], rows[r][c]) << "row " << r << " column " << c;
    EXPECT_EQ(rows.back()[2], Variant(u"5"));
    // Update has ended the row, so there is none to write to, although the cursor and the field
    // are still there.
    ExpectError([&] { rs->Fields(u"T").SetText(u"x"); }, dberr::UpdateWithoutAddNew, u"DAO.Field",
                u"Cannot set the column \"T\" of the table \"T\" in " + Q(dir / "t.mdb") + u" without AddNew");
}

// A number is given out at AddNew and not at Update, so callers can use it before the row is
// saved. Cancelling does not return it: the first row takes 1 and is dropped, and the next one
// gets 2.
TEST(Db, TheNewRowsNumberIsThereAtAddNewAndAnUnsavedRowBurnsIt) {
    TempDir dir;
    auto engine = NewEngine();
    Text path = P(dir / "t.mdb");
    {
        auto db = engine->CreateDatabase(path, kLocale);
        auto users = AddUsers(*db);
        users->AddNew();
        EXPECT_EQ(users->Fields(u"ID").Value(), Variant(std::int32_t(1)));
        users->CancelUpdate();
        users->AddNew();
        EXPECT_EQ(users->Fields(u"ID").Value(), Variant(std::int32_t(2)));
        users->Fields(u"Email").SetValue(Variant(u"b@example.com"));
        users->Update();
        users->AddNew();
        EXPECT_EQ(users->Fields(u"ID").Value(), Variant(std::int32_t(3)));
        // The refused assignment does not end the begun row, which is saved below under its own
        // number 3.
        ExpectError([&] { users->Fields(u"ID").SetValue(Variant(std::int32_t(9))); }, dberr::FieldNotUpdatable,
                    u"DAO.Field",
                    u"Field cannot be updated: the column \"ID\" of the table \"Users\" in " + Q(dir / "t.mdb") +
                        u" numbers its rows itself");
        users->Update();
    }
    auto db = engine->OpenDatabase(path);
    auto users = db->OpenRecordset(u"Users");
    std::vector<Variant> ids;
    for (const auto& row : Rows(*users)) ids.push_back(row[0]);
    EXPECT_EQ(ids, (std::vector<Variant>{Variant(std::int32_t(2)), Variant(std::int32_t(3))}));
    users->AddNew();
    // After reopening, the numbering goes on behind the highest saved number, 3.
    EXPECT_EQ(users->Fields(u"ID").Value(), Variant(std::int32_t(4)));
}

TEST(Db, ATableCursorWalksTheRowsInTheOrderAdded) {
    TempDir dir;
    Text path = P(dir / "t.mdb");
    auto db = NewEngine()->CreateDatabase(path, kLocale);
    auto users = AddUsers(*db);
    // Being at both ends at once is the sign of an empty table; Rows tests for the same thing.
    EXPECT_TRUE(users->Bof() && users->Eof());
    ExpectError([&] { users->MoveFirst(); }, dberr::NoCurrentRecord, u"DAO.Recordset",
                u"No current record in the table \"Users\" of " + Q(dir / "t.mdb"));
    // The nicknames are out of alphabetical order, so a walk that sorted them would be noticed.
    for (const char16_t* nick : {u"c", u"a", u"b"}) AddUser(*users, nick, u"");
    db->Commit();
    auto walk = db->OpenRecordset(u"Users");
    // A freshly opened cursor on a table with rows already stands on the first one, without
    // MoveFirst.
    EXPECT_FALSE(walk->Bof() || walk->Eof());
    std::vector<Text> nicks;
    for (const auto& row : Rows(*walk)) nicks.push_back(row[1].AsText());
    EXPECT_EQ(nicks, (std::vector<Text>{u"c", u"a", u"b"}));
    EXPECT_TRUE(walk->Eof());
    // Stepping on from the end is an error and not a silent stay, so a loop must test Eof before
    // each MoveNext.
    ExpectError([&] { walk->MoveNext(); }, dberr::NoCurrentRecord, u"DAO.Recordset",
                u"No current record in the table \"Users\" of " + Q(dir / "t.mdb"));
    ExpectError([&] { walk->Fields(u"Email").Value(); }, dberr::NoCurrentRecord, u"DAO.Recordset",
                u"No current record in the table \"Users\" of " + Q(dir / "t.mdb"));
    // Running off the end does not spoil the cursor: MoveFirst brings it back to a row that can be
    // read.
    walk->MoveFirst();
    EXPECT_EQ(walk->Fields(u"Nicknames").Value(), Variant(u"c"));
}

TEST(Db, AWalkGoesOnAcrossTheCommitOfAFullBatch) {
    TempDir dir;
    auto db = NewEngine()->CreateDatabase(P(dir / "t.mdb"), kLocale);
    auto users = AddUsers(*db);
    for (int i = 0; i < 3; ++i) AddUser(*users, u"n", u"");
    auto walk = db->OpenRecordset(u"Users");
    // The walk is now in the middle of the table, with its read still open while the other cursor
    // adds rows.
    walk->MoveNext();
    // A batch is committed once it is full, at 8192 saved rows in the LostBatch test, so 20000
    // rows bring such commits about while the walk is under way.
    for (int i = 0; i < 20000; ++i) AddUser(*users, u"m", u"");
    // Starts at 1 for the row that MoveNext above stepped over. The loop then counts the other
    // 20002, which include those added after the walk began.
    int seen = 1;
    for (; !walk->Eof(); walk->MoveNext()) ++seen;
    EXPECT_EQ(seen, 20003);
}

TEST(Db, CountQueries) {
    struct Case {
        const char* name;
        Text query;
        std::int32_t expected;
    };
    TempDir dir;
    auto db = NewEngine()->CreateDatabase(P(dir / "t.mdb"), kLocale);
    auto users = AddUsers(*db);
    AddTable(*db, u"Sessions", {{u"Date", type::Date}});
    for (int i = 0; i < 3; ++i) AddUser(*users, u"n", u"");
    for (const Case& c : std::vector<Case>{{"empty table", u"SELECT COUNT (*) FROM Sessions", 0},
                                           {"three rows", u"SELECT COUNT (*) FROM Users", 3},
                                           {"name in another case", u"SELECT COUNT (*) FROM users", 3}}) {
        SCOPED_TRACE(c.name);
        // A count comes back as a cursor with one row and one column, standing on that row. An
        // empty table gives the row as well, with 0 in it.
        auto rs = db->OpenRecordset(c.query);
        EXPECT_FALSE(rs->Eof());
        EXPECT_EQ(rs->Fields(0).Value(), Variant(c.expected));
    }
    struct Refused {
        const char* name;
        Text source;
        std::int32_t number;
        Text description;
    };
    Text path = Q(dir / "t.mdb");
    // Whatever follows FROM is taken as one table name. The appended DROP TABLE is thus part of a
    // name that does not exist and is not run as a statement.
    for (const Refused& c : std::vector<Refused>{
             {"unknown table", u"SELECT COUNT (*) FROM Nobody", dberr::NoSuchTable,
              u"Cannot find the table \"Nobody\" in " + path},
             {"more than a table name", u"SELECT COUNT (*) FROM Users; DROP TABLE Users", dberr::NoSuchTable,
              u"Cannot find the table \"Users; DROP TABLE Users\" in " + path},
             {"unknown table cursor", u"Nobody", dberr::NoSuchTable, u"Cannot find the table \"Nobody\" in " + path},
             {"another query", u"SELECT * FROM Users", dberr::EngineFailure,
              u"Cannot run the query \"SELECT * FROM Users\" on " + path +
                  u": only a table name or \"SELECT COUNT (*) FROM <table>\" is supported"}}) {
        SCOPED_TRACE(c.name);
        ExpectError([&] { db->OpenRecordset(c.source); }, c.number, u"DAO.Database", c.description);
    }
    // Users still has its three rows after the refused queries.
    EXPECT_EQ(db->OpenRecordset(u"SELECT COUNT (*) FROM Users")->Fields(0).Value(), Variant(std::int32_t(3)));
}

TEST(Db, TableDefinitionsTheEngineCannotTake) {
    TempDir dir;
    auto db = NewEngine()->CreateDatabase(P(dir / "t.mdb"), kLocale);
    AddUsers(*db);
    Text path = Q(dir / "t.mdb");
    // Table names are compared without regard to case, so users collides with Users.
    ExpectError([&] { AddTable(*db, u"users", {}); }, dberr::TableExists, u"DAO.TableDefs",
                u"Table \"users\" already exists in " + path);
    // CreateField takes the unknown type code without complaint; the error comes when the
    // definition is appended, as its source DAO.TableDefs shows.
    ExpectError([&] { AddTable(*db, u"Odd", {{u"X", 3}}); }, dberr::InvalidFieldType, u"DAO.TableDefs",
                u"Invalid field data type 3 for the column \"X\" of the table \"Odd\" in " + path);
    // Neither refused definition may leave a table behind, in the list or in part.
    EXPECT_EQ(db->GetTableDefs().Names(), std::vector<Text>{u"Users"});
}

// A file of ours with a few pages of rows, closed.
void WriteOurs(const fs::path& p) {
    auto db = NewEngine()->CreateDatabase(P(p), kLocale);
    auto users = AddUsers(*db);
    // 300 rows of a good 100 characters are over 30000 bytes, enough for several pages of 4096
    // bytes, which the tests that cut or damage the file need.
    for (int i = 0; i < 300; ++i) AddUser(*users, Text(100, u'x'), u"e");
    db->Close();
}

// Overwrites bytes in place. The offset must lie within the file, or replace throws; as long as
// the new bytes end before the end of the file, its size stays the same and only the content is
// damaged.
void Patch(const fs::path& p, std::size_t at, const std::string& bytes) {
    std::string all = ReadFile(p);
    all.replace(at, bytes.size(), bytes);
    WriteFile(p, all);
}

TEST(Db, FilesThatAreNotOursOrNotWholeAreRefusedUntouched) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::int32_t number;
        std::function<Text(const fs::path&)> why;
    };
    // The length is passed explicitly because the header contains zero bytes, at which a plain C
    // string would end. With the zeros after it the file is 2048 bytes long.
    auto jet = std::string("\0\x01\0\0Standard Jet DB\0", 20) + std::string(2028, '\0');
    // The two patched cases change fields of the SQLite file header: the application id at offset
    // 68 and the user version at offset 60. Both are stored with the high byte first, so the bytes
    // 0 0 0 2 are the format 2 named in the message.
    const std::vector<Case> cases = {
        {"missing", [](const fs::path&) {}, dberr::CannotFindFile,
         [](const fs::path& p) { return u"Cannot find the file " + Q(p); }},
        {"text file", [](const fs::path& p) { WriteFile(p, "Session Start (Ann): Friday\r\n"); },
         dberr::UnrecognizedFormat, [](const fs::path& p) { return u"Cannot open " + Q(p) + u": it is not a database of ours (a text file)"; }},
        {"empty file", [](const fs::path& p) { WriteFile(p, ""); }, dberr::UnrecognizedFormat,
         [](const fs::path& p) { return u"Cannot open " + Q(p) + u": it is not a database of ours (an empty file)"; }},
        {"Jet file", [&](const fs::path& p) { WriteFile(p, jet); }, dberr::UnrecognizedFormat,
         [](const fs::path& p) { return u"Cannot open " + Q(p) + u": it is not a database of ours (a Microsoft Access/Jet file)"; }},
        {"another program's SQLite file", [](const fs::path& p) { WriteOurs(p); Patch(p, 68, std::string(4, '\0')); },
         dberr::UnrecognizedFormat,
         [](const fs::path& p) { return u"Cannot open " + Q(p) + u": it is not a database of ours (an SQLite database of another program)"; }},
        {"newer format", [](const fs::path& p) { WriteOurs(p); Patch(p, 60, std::string("\0\0\0\x02", 4)); },
         dberr::UnrecognizedFormat,
         [](const fs::path& p) { return u"Cannot open " + Q(p) + u": it was written by a newer version of this program (format 2)"; }},
        {"truncated", [](const fs::path& p) { WriteOurs(p); fs::resize_file(p, fs::file_size(p) / 2); }, dberr::Corrupt,
         [](const fs::path& p) {
             // The file was cut to half its size, so twice the present size is what its header
             // still claims.
             return u"Cannot open " + Q(p) + u": the database is damaged (the file is truncated: it holds " +
                    text::U(std::to_string(fs::file_size(p))) + u" of " + text::U(std::to_string(fs::file_size(p) * 2)) +
                    u" bytes)";
         }},
        {"truncated inside the header", [](const fs::path& p) { WriteOurs(p); fs::resize_file(p, 50); }, dberr::Corrupt,
         [](const fs::path& p) { return u"Cannot open " + Q(p) + u": the database is damaged (the file is truncated: it holds 50 bytes)"; }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, dberr::CannotOpen,
         [](const fs::path& p) { return u"Cannot open " + Q(p) + u": it is a folder"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path p = dir / "x.mdb";
        c.make(p);
        // The missing file and the folder have no bytes to compare; for them the error and the
        // listing are the whole check.
        bool file = fs::is_regular_file(p);
        std::string bytes = file ? ReadFile(p) : "";
        auto listing = Listing(dir.path());
        ExpectError([&] { NewEngine()->OpenDatabase(P(p)); }, c.number, u"DAO.DBEngine", c.why(p));
        // A refusal may leave neither a journal nor, in the missing case, a newly created file.
        EXPECT_EQ(Listing(dir.path()), listing);
        if (file) {
            EXPECT_EQ(ReadFile(p), bytes);
        }
    }
}

// Opening checks only what is cheap (the header against the file's size); damage inside the file
// is reported by the read that meets it.
TEST(Db, DamageInsideTheFileIsReportedByTheReadThatMeetsIt) {
    TempDir dir;
    fs::path p = dir / "x.mdb";
    WriteOurs(p);
    // Fills the bytes from 16384 to 20479 with 0xff. The header and the file size stay right, so
    // OpenDatabase below succeeds and the damage waits for a read that gets there.
    Patch(p, 4 * 4096, std::string(4096, '\xff'));
    auto db = NewEngine()->OpenDatabase(P(p));
    // The error must come out of the walk. Ending it early would pass off a damaged table as a
    // shorter one.
    ExpectError([&] { Rows(*db->OpenRecordset(u"Users")); }, dberr::Corrupt, u"DAO.Recordset",
                u"Cannot read " + Q(p) + u": the database is damaged (database disk image is malformed)");
}

TEST(Db, RealJetFilesAreRefusedUntouched) {
    fs::path samples = fs::path(OMBRISK_SAMPLES) / "mdb";
    // The sample files may be absent on a given machine, so the folder is checked before it is
    // listed.
    OMBRISK_REQUIRE_SAMPLE(fs::is_directory(samples), samples);
    for (const auto& e : fs::directory_iterator(samples)) {
        if (e.path().extension() != ".mdb") continue;
        SCOPED_TRACE(e.path().filename().string());
        std::string bytes = ReadFile(e.path());
        ExpectError([&] { NewEngine()->OpenDatabase(P(e.path())); }, dberr::UnrecognizedFormat, u"DAO.DBEngine",
                    u"Cannot open " + Q(e.path()) + u": it is not a database of ours (a Microsoft Access/Jet file)");
        EXPECT_EQ(ReadFile(e.path()), bytes);
    }
}

TEST(Db, CreatingWhereItCannotLeavesThePathAsItWas) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string at;
        std::int32_t number;
        Text why;
    };
    const std::vector<Case> cases = {
        {"a file is there", [](const fs::path& d) { WriteFile(d / "x.mdb", "keep me"); }, "x.mdb", dberr::FileExists,
         u": a file already exists at this path"},
        {"a dangling link is there", [](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "x.mdb"); }, "x.mdb",
         dberr::FileExists, u": a file already exists at this path"},
        {"no such folder", [](const fs::path&) {}, "missing/x.mdb", dberr::CannotOpen, u": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.make(dir.path());
        auto listing = Listing(dir.path());
        fs::path p = dir / c.at;
        // Following the dangling link finds no file, so that case has no bytes to compare. A check
        // for an existing file that follows links would miss it too, which is why the link is one
        // of the cases; the listing shows that the link's target was not created.
        std::string bytes = fs::is_regular_file(p) ? ReadFile(p) : "";
        ExpectError([&] { NewEngine()->CreateDatabase(P(p), kLocale); }, c.number, u"DAO.DBEngine",
                    u"Cannot create " + Q(p) + c.why);
        EXPECT_EQ(Listing(dir.path()), listing);
        if (fs::is_regular_file(p)) {
            EXPECT_EQ(ReadFile(p), bytes);
        }
    }
}

TEST(Db, AClosedDatabaseIsOneSoundFileWithTheLocaleRecorded) {
    TempDir dir;
    fs::path p = dir / "x.mdb";
    WriteOurs(p);
    // After Close the journal is gone, so the single file can be copied or moved by itself.
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"x.mdb"});
    EXPECT_EQ(Sqlite(p, "PRAGMA integrity_check"), "ok\n");
    // sqlite3 ends each row it prints with a line feed, hence the one added to the expected text.
    EXPECT_EQ(Sqlite(p, "SELECT value FROM ombrisk_meta WHERE name = 'locale'"), text::S(kLocale) + "\n");
}

TEST(Db, ReadingLeavesTheFileByteForByte) {
    TempDir dir;
    fs::path p = dir / "x.mdb";
    WriteOurs(p);
    std::string bytes = ReadFile(p);
    {
        auto db = NewEngine()->OpenDatabase(P(p));
        // Both ways of reading, the count and the walk, run before the comparison, and so does
        // Close, which must not write anything when nothing was changed.
        EXPECT_EQ(db->OpenRecordset(u"SELECT COUNT (*) FROM Users")->Fields(0).Value(), Variant(std::int32_t(300)));
        EXPECT_EQ(Rows(*db->OpenRecordset(u"Users")).size(), 300u);
        db->Close();
    }
    EXPECT_EQ(ReadFile(p), bytes);
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"x.mdb"});
}

TEST(Db, RowsSavedStayWhenTheDatabaseIsReleasedWithoutClose) {
    TempDir dir;
    Text path = P(dir / "x.mdb");
    auto engine = NewEngine();
    {
        // The block ends without Close or Commit. Releasing the cursor and the database has to
        // commit the open batch and remove the journal.
        auto db = engine->CreateDatabase(path, kLocale);
        auto users = AddUsers(*db);
        AddUser(*users, u"Ann", u"a@example.com");
        AddUser(*users, u"Bob", u"b@example.com");
    }
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"x.mdb"});
    auto db = engine->OpenDatabase(path);
    EXPECT_EQ(Rows(*db->OpenRecordset(u"Users")).size(), 2u);
}

TEST(Db, CallsOnAClosedDatabaseFail) {
    TempDir dir;
    auto db = NewEngine()->CreateDatabase(P(dir / "x.mdb"), kLocale);
    auto users = AddUsers(*db);
    db->Close();
    ExpectError([&] { db->OpenRecordset(u"Users"); }, dberr::ObjectClosed, u"DAO.Database",
                u"Object invalid or no longer set: the database " + Q(dir / "x.mdb") + u" is closed");
    // The cursor was opened before Close and the test still holds it. It has to report that it is
    // closed instead of reaching for the database behind it.
    ExpectError([&] { users->AddNew(); }, dberr::ObjectClosed, u"DAO.Recordset",
                u"Object invalid or no longer set: the cursor on the table \"Users\" is closed");
}

// A process that dies in the middle of a batch leaves a journal; the next open rolls the batch
// back and the file holds what was committed.
TEST(Db, AProcessThatDiesInTheMiddleOfABatchLeavesWhatWasCommitted) {
    TempDir dir;
    fs::path p = dir / "x.mdb";
    // The batch is written in a child process, because only a process that really ends without
    // cleaning up leaves its journal behind. The parent opens the file after the child is gone.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit: a normal return would run the destructors, which commit
    // the batch, and then go on with the parent's tests. It adds 8000 rows, fewer than a full
    // batch of 8192, so no commit happens on the way. Its exit code is 0 only if the journal
    // exists and the file has grown past 8000000 bytes.
    if (child == 0) {
        auto db = NewEngine()->CreateDatabase(P(p), kLocale);
        auto users = AddUsers(*db);
        AddUser(*users, u"Ann", u"a@example.com");
        db->Commit();
        // More than the page cache holds, so the batch has reached the file when the process dies.
        for (int i = 0; i < 8000; ++i) AddUser(*users, Text(2500, u'x'), u"lost");
        ::_exit(fs::exists(dir / "x.mdb-journal") && fs::file_size(p) > 8000000 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Without this check the test could pass for the wrong reason: had the batch stayed in memory,
    // there would be nothing to roll back.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the batch did not reach the file";
    {
        auto db = NewEngine()->OpenDatabase(P(p));
        auto rows = Rows(*db->OpenRecordset(u"Users"));
        // Ann was committed before the batch began; none of the 8000 later rows may show.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][2], Variant(u"a@example.com"));
    }
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"x.mdb"});
    EXPECT_EQ(Sqlite(p, "PRAGMA integrity_check"), "ok\n");
}

// Statements of the file's own (views, indexes) and read-only queries with bound values; tables of
// the "ombrisk_" family are the file's own and never among the TableDefs.
TEST(Db, ExecuteAndQueryLeaveTheTableListToTheTables) {
    TempDir dir;
    fs::path p = dir / "x.mdb";
    auto db = NewEngine()->CreateDatabase(P(p), kLocale);
    auto users = AddUsers(*db);
    AddUser(*users, u"Ann", u"ann@example.com");
    // One call runs both statements. Neither the ombrisk_ table nor the view may turn up in the
    // table list below.
    db->Execute(u"CREATE TABLE ombrisk_notes (n TEXT); CREATE VIEW People AS SELECT Email FROM Users");
    EXPECT_EQ(db->GetTableDefs().Names(), std::vector<Text>{u"Users"});
    // The values are bound to ?1 and ?2 and not pasted into the text, so the apostrophe in it's
    // needs no escaping and 41 stays a number that can be added to.
    const auto rows = db->Query(u"SELECT Email, ?1 + 1, ?2, NULL FROM People", {Variant(std::int32_t{41}), Variant(u"it's")});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<Variant>{Variant(u"ann@example.com"), Variant(std::int32_t{42}), Variant(u"it's"),
                                             Variant::MakeNull()}));
    ExpectError([&] { db->Query(u"DELETE FROM Users"); }, dberr::EngineFailure, u"DAO.Database",
                u"Cannot run the query \"DELETE FROM Users\" on " + Q(p) + u": a query only reads");
    // No table of this name was created. The whole ombrisk_ family is reserved, and the refusal is
    // reported as if the table existed.
    auto def = db->CreateTableDef(u"ombrisk_more");
    def->Fields().Append(def->CreateField(u"n", type::Text));
    ExpectError([&] { db->GetTableDefs().Append(def); }, dberr::TableExists, u"DAO.TableDefs",
                u"Table \"ombrisk_more\" already exists in " + Q(p));
    db->Close();
    EXPECT_EQ(Sqlite(p, "SELECT count(*) FROM People"), "1\n");
}

// Another writer's lock is waited for, not met with "database is locked".
TEST(Db, AWriterWaitsForAnotherProgramsLock) {
    TempDir dir;
    fs::path p = dir / "x.mdb";
    {
        auto db = NewEngine()->CreateDatabase(P(p), kLocale);
        AddUsers(*db);
    }
    // The child creates this file once it holds the lock, which tells the parent when to start.
    const fs::path marker = dir / "locked";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // execlp replaces the child with sqlite3 and returns only if that fails, for instance because
    // the command is not installed; the child then exits at once instead of running on as a second
    // test process.
    if (child == 0) {
        // sqlite3 holding the file's exclusive lock for a moment, as another run's batch would
        const std::string touch = ".shell touch '" + marker.string() + "'";
        ::execlp("sqlite3", "sqlite3", p.c_str(), "BEGIN EXCLUSIVE; INSERT INTO Users (Email) VALUES ('other');",
                 touch.c_str(), ".shell sleep 1", "COMMIT;", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // waitpid with WNOHANG gives 0 as long as the child runs. The loop therefore ends either when
    // the marker appears or when the child has ended without creating it, and cannot wait forever
    // for a missing command.
    int status = 0;
    while (!fs::exists(marker) && ::waitpid(child, &status, WNOHANG) == 0) ::usleep(10000);
    if (!fs::exists(marker)) GTEST_SKIP() << "no sqlite3 command";
    {
        auto db = NewEngine()->OpenDatabase(P(p));
        // The lock is held for about a second from the marker on, so this work meets it and has to
        // wait it out.
        AddUser(*db->OpenRecordset(u"Users"), u"Ann", u"a@example.com");
        db->Close();
    }
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The order of the numbers proves the waiting: the other program's row was committed first,
    // and Ann's got the number after it.
    EXPECT_EQ(Sqlite(p, "SELECT Email FROM Users ORDER BY ID"), "other\na@example.com\n");
}

// The Nth engine call fails as a full disk would, for every N over a small script: whatever the
// script saved before the failure is in the file afterwards, and the file is sound.
TEST(Db, AFailingEngineCallKeepsWhatWasSavedAndTheFileSound) {
    const std::vector<std::pair<Text, Text>> people = {
        {u"Ann", u"a@example.com"}, {u"Bob", u""}, {u"Cy", u"c@example.com"}, {u"Di", u"d"}, {u"Ed", u"e"}};
    // The loop has no upper limit. It ends at the first n larger than the number of engine calls
    // in the script, when a run gets through without a failure.
    for (std::int64_t n = 1;; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n));
        TempDir dir;
        fs::path p = dir / "x.mdb";
        // A row is noted here only after AddUser has returned, so the list is exactly what the
        // caller was told is saved.
        std::vector<std::pair<Text, Text>> saved;
        bool tables = false, failed = false;
        FailEngineCallAfter(n);
        try {
            auto db = NewEngine()->CreateDatabase(P(p), kLocale);
            auto sessions = AddTable(*db, u"Sessions", {{u"Date", type::Date}});
            auto users = AddUsers(*db);
            tables = true;
            for (std::size_t i = 0; i < people.size(); ++i) {
                AddUser(*users, people[i].first, people[i].second);
                saved.push_back(people[i]);
                // A commit in the middle puts failures on both sides of it, so rows in a committed
                // batch and rows in an open one are both put to the test.
                if (i == 2) db->Commit();
            }
            db->Close();
        } catch (const Error& e) {
            failed = true;
            EXPECT_EQ(e.number, dberr::EngineFailure);
            // Which object reports the failure depends on the call that was hit, so only the
            // common start of the source is checked.
            EXPECT_EQ(text::S(e.source).substr(0, 4), "DAO.");
            EXPECT_NE(text::S(e.description).find(text::S(Q(p)) + ": database or disk is full"), std::string::npos)
                << text::S(e.description);
        }
        // Must come before the file is examined, or the checks below could run into the failure
        // themselves.
        FailEngineCallAfter(0);
        std::set<std::string> listing = Listing(dir.path());
        // If creating the database failed, nothing at all may remain at the path, not even a
        // journal, and there is no file to examine.
        if (!fs::exists(p)) {
            EXPECT_TRUE(failed);
            EXPECT_TRUE(saved.empty());
            EXPECT_TRUE(listing.empty());
            continue;
        }
        EXPECT_EQ(listing, std::set<std::string>{"x.mdb"});
        EXPECT_EQ(Sqlite(p, "PRAGMA integrity_check"), "ok\n");
        auto db = NewEngine()->OpenDatabase(P(p));
        std::vector<Text> names = db->GetTableDefs().Names();
        // With a failure between the two tables the list may hold neither or just the first, so it
        // is compared only when both were finished.
        if (tables) {
            EXPECT_EQ(names, (std::vector<Text>{u"Sessions", u"Users"}));
        }
        std::vector<std::pair<Text, Text>> stored;
        if (std::find(names.begin(), names.end(), u"Users") != names.end())
            for (const auto& row : Rows(*db->OpenRecordset(u"Users")))
                stored.emplace_back(row[1].AsText(), row[2].AsText());
        // Equality works in both directions: no saved row is lost, and the row whose saving failed
        // is not there by half.
        EXPECT_EQ(stored, saved);
        if (!failed) break;
    }
}

// A write the disk refuses makes SQLite roll the open transaction back, and with it every row saved
// since the last commit. That loss is the failing call's error and every later save, commit and
// close fails too, so the caller cannot report the file as complete; the rows committed before
// stay, and the file is sound.
struct LostBatchCase {
    const char* name;
    int rowsAfterCommit;  // saved into the batch that the failure takes
    bool failAtBatchCommit;  // the next save commits the full batch; otherwise Commit fails
};

// GoogleTest finds this by overload and shows the case name instead of the raw bytes of the
// struct.
void PrintTo(const LostBatchCase& c, std::ostream* os) { *os << c.name; }

class LostBatch : public ::testing::TestWithParam<LostBatchCase> {};

// Ann and Bob are committed, more rows are saved into the open batch, and then the disk refuses a
// write. The call that meets the refusal must say how many saved rows went with the transaction,
// and the calls after it must keep failing.
TEST_P(LostBatch, FailsEveryLaterSaveCommitAndClose) {
    const auto& c = GetParam();
    TempDir dir;
    fs::path p = dir / "x.mdb";
    // Starts from a working disk, since the setting is shared by the whole process and may be left
    // over from another test.
    FailingDisk::FailWritesAfter(0);
    {
        auto db = NewEngine(FailingDisk::kName)->CreateDatabase(P(p), kLocale);
        auto users = AddUsers(*db);
        AddUser(*users, u"Ann", u"a@example.com");
        AddUser(*users, u"Bob", u"b@example.com");
        db->Commit();
        for (int i = 0; i < c.rowsAfterCommit; ++i) AddUser(*users, u"N" + text::U(std::to_string(i)), u"");
        // Armed only now, so the rows above are accepted and the next save or commit runs into the
        // failure.
        FailingDisk::FailWritesAfter(1);
        // The count covers rows whose saving had already been reported as done. Cy, whose own save
        // fails, is not among them: the second case says 8192 and not 8193.
        const std::string lost = std::to_string(c.rowsAfterCommit) + " saved rows were lost";
        try {
            if (c.failAtBatchCommit)
                AddUser(*users, u"Cy", u"");
            else
                db->Commit();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.number, dberr::EngineFailure);
            // The same loss is reported by whichever object was called: the cursor when a save
            // commits the full batch, the database when Commit does.
            EXPECT_EQ(text::S(e.source), c.failAtBatchCommit ? "DAO.Recordset" : "DAO.Database");
            EXPECT_EQ(text::S(e.description), "Cannot write " + text::S(Q(p)) + ": database or disk is full; " + lost +
                                                  " with the rolled-back transaction");
        }
        // The disk works again from here on, and the calls below must fail all the same. If they
        // succeeded, a file with a gap in its rows would look complete.
        FailingDisk::FailWritesAfter(0);
        const Text later = u"Cannot write " + Q(p) + u": " + text::U(lost) +
                           u" when a failed write rolled the transaction back; nothing more is saved";
        ExpectError([&] { AddUser(*users, u"Di", u""); }, dberr::EngineFailure, u"DAO.Recordset", later);
        ExpectError([&] { db->Commit(); }, dberr::EngineFailure, u"DAO.Database", later);
        // Close fails too, for a caller that looks only at the result of closing.
        ExpectError([&] { db->Close(); }, dberr::EngineFailure, u"DAO.Database", later);
    }
    EXPECT_EQ(Sqlite(p, "PRAGMA integrity_check"), "ok\n");
    auto db = NewEngine()->OpenDatabase(P(p));
    std::vector<Text> stored;
    for (const auto& row : Rows(*db->OpenRecordset(u"Users"))) stored.push_back(row[1].AsText());
    // Just the rows committed before the failure remain; neither the batch nor the later attempts
    // left any.
    EXPECT_EQ(stored, (std::vector<Text>{u"Ann", u"Bob"}));
}

// With 3 rows the batch is far from full and the explicit Commit writes it. With 8192 it is full,
// and saving one more row sets off the commit. The case names become part of the test names, so
// they may contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Failures, LostBatch,
                         ::testing::Values(LostBatchCase{"CommitOfTheDatabase", 3, false},
                                           LostBatchCase{"CommitOfAFullBatch", 8192, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrisk::db
