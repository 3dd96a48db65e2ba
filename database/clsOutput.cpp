#include "clsOutput.hpp"

#include <climits>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "modRecognise.hpp"
#include "modSearch.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/number.hpp"
#include "platform/text.hpp"

namespace cellaby {

using ombrisk::Error;
using ombrisk::Text;
using ombrisk::Variant;
using ombrisk::db::Field;
using modGlobal::Attempt;
namespace type = ombrisk::db::type;

namespace {

constexpr char16_t kLocale[] = u";LANGID=0x0409;CP=1252;COUNTRY=0";

using ombrisk::number::Decimal;

// A Tag as a value for a Long column: our tags are plain decimals; anything else is left to the
// engine, which converts or refuses it.
Variant TagValue(const Text& tag) {
    const auto n = modRecognise::IdOf(tag);
    if (!n || *n > INT32_MAX) return Variant(tag);
    return Variant(static_cast<std::int32_t>(*n));
}

// The file this export created; removed again when it could not be made a complete database.
void RemoveCreated(const Text& sPath) {
    std::error_code ec;
    const auto path = ombrisk::files::PathOf(sPath);
    if (ombrisk::files::Exists(path)) std::filesystem::remove(path, ec);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix, ec);
}

// Columns of the Messages cursor, looked up once for all rows.
// A column that is not there stays null, and every assignment to it is a failed step.
struct MessageColumns {
    Field *sessionId, *senderId, *receiverId, *date, *text, *style, *eventType, *isEvent;
    explicit MessageColumns(ombrisk::db::Recordset& rs)
        : sessionId(modGlobal::FieldOrNull(rs, u"SessionID")), senderId(modGlobal::FieldOrNull(rs, u"SenderID")),
          receiverId(modGlobal::FieldOrNull(rs, u"ReceiverID")), date(modGlobal::FieldOrNull(rs, u"Date")),
          text(modGlobal::FieldOrNull(rs, u"Text")), style(modGlobal::FieldOrNull(rs, u"Style")),
          eventType(modGlobal::FieldOrNull(rs, u"EventType")), isEvent(modGlobal::FieldOrNull(rs, u"IsEvent")) {}
};

// One skipped-on-failure assignment; `value` is computed inside the step, so its failure skips it too.
template <class F>
void Put(Field* column, F&& value) {
    Attempt([&] { modGlobal::Required(column).SetValue(value()); });
}

// A step that sets a column the entry is not whole without: why it failed goes into `missed`.
template <class F>
void SetOrTell(const char16_t* name, F&& step, Text& missed) {
    if (auto failed = modGlobal::Failure(step)) missed += (missed.empty() ? u"" : u"; ") + Text(name) + u": " + *failed;
}

// Saves the row begun with AddNew; a row that cannot be saved is given up, so the next one starts
// clean. Returns why it was lost.
std::optional<Text> SaveOrDrop(ombrisk::db::Recordset& rs) {
    auto failed = modGlobal::Failure([&] { rs.Update(); });
    if (failed) Attempt([&] { rs.CancelUpdate(); });
    return failed;
}

// The row of one entry; a failing step is skipped. Returns why the row was lost, if it was.
// `list` is room for the receivers' list, kept from entry to entry.
std::optional<Text> WriteEntry(ombrisk::db::Recordset& messages, const MessageColumns& m, ombrisk::LogEvent& entry,
                               std::optional<std::int32_t> sessionNumber, Text& missed, Text& list) {
    if (auto failed = modGlobal::Failure([&] { messages.AddNew(); })) return failed;
    if (sessionNumber) Put(m.sessionId, [&] { return Variant(*sessionNumber); });
    if (const auto& sender = entry.Sender()) Put(m.senderId, [&] { return TagValue(sender->Tag()); });
    Attempt([&] {
        Field& column = modGlobal::Required(m.receiverId);
        modGlobal::JoinTagsInto(list, entry.Receivers(), modGlobal::kListSeparator);
        column.SetText(list);
    });
    SetOrTell(u"Text", [&] { modGlobal::Required(m.text).SetText(entry.Text()); }, missed);
    auto setDate = [&](ombrisk::Date d) { modGlobal::Required(m.date).SetValue(Variant::FromDate(d)); };
    if (entry.IsMessage()) {
        if (const Text& style = entry.Style(); !style.empty()) Attempt([&] { modGlobal::Required(m.style).SetText(style); });
        SetOrTell(u"Date", [&] { setDate(entry.MessageDate()); }, missed);
        Put(m.eventType, [&] { return Variant(std::int32_t{0}); });
        Put(m.isEvent, [&] { return Variant(false); });
    } else {
        SetOrTell(u"Date", [&] { setDate(entry.EventDate()); }, missed);
        Put(m.eventType, [&] { return Variant(entry.EventType()); });
        Put(m.isEvent, [&] { return Variant(true); });
    }
    return SaveOrDrop(messages);
}

}  // namespace


Text clsOutput::RetriveName(const ombrisk::SessionPtr& session, std::int32_t userIndex) {
    return modGlobal::Required(modGlobal::Required(session).Participants().Item(userIndex)).Email();
}

ombrisk::db::RecordsetPtr clsOutput::AddTable(ombrisk::db::Database& database, const Text& sName,
                                              const std::vector<std::pair<Text, std::int32_t>>& fields) {
    auto def = database.CreateTableDef(sName);
    auto id = def->CreateField(u"ID", type::Long);
    id->SetAttributes(ombrisk::db::AutoIncrField);
    def->Fields().Append(id);
    for (const auto& [name, code] : fields) def->Fields().Append(def->CreateField(name, code));
    auto index = def->CreateIndex(u"PrimaryKey");
    index->Fields().Append(index->CreateField(u"ID", type::Long));
    index->SetPrimary(true);
    def->Indexes().Append(index);
    database.GetTableDefs().Append(def);
    database.GetTableDefs().Refresh();
    return database.OpenRecordset(sName, ombrisk::db::OpenTable);
}

modGlobal::LogTables clsOutput::CreateLogDatabase(const Text& sPath) {
    modGlobal::LogTables t;
    try {
        t.database = modGlobal::Engine().CreateDatabase(sPath, kLocale);
        t.sessions = AddTable(*t.database, u"Sessions", {{u"Date", type::Date}, {u"Participants", type::Text}});
        t.users = AddTable(*t.database, u"Users", {{u"Nicknames", type::Memo}, {u"Email", type::Text}});
        t.messages = AddTable(*t.database, u"Messages",
                              {{u"SessionID", type::Long},
                               {u"SenderID", type::Long},
                               {u"ReceiverID", type::Text},
                               {u"Date", type::Date},
                               {u"Text", type::Memo},
                               {u"Style", type::Text},
                               {u"EventType", type::Long},
                               {u"IsEvent", type::Boolean}});
        modSearch::AddReaders(*t.database);
        t.database->Commit();
    } catch (const ombrisk::Error& e) {
        t = {};
        // Only ever called where no file was: whatever is there now is this call's.
        if (e.number != ombrisk::db::dberr::FileExists) Attempt([&] { RemoveCreated(sPath); });
        throw;
    } catch (...) {
        t = {};
        Attempt([&] { RemoveCreated(sPath); });
        throw;
    }
    return t;
}

void clsOutput::ClearTags(ombrisk::LogContainer& logs) {
    for (const auto& u : logs.Users()) modGlobal::Required(u).SetTag(Text());
    for (const auto& s : logs.Sessions()) modGlobal::Required(s).SetTag(Text());
}

std::shared_ptr<ombrisk::HostForm> clsOutput::FindByName(const ombrisk::Collection<std::shared_ptr<ombrisk::HostForm>>& forms,
                                                         const Text& sName) {
    for (const auto& f : forms)
        if (f && f->Name() == sName) return f;
    return nullptr;
}

namespace {

// What ExportLog knows of one stored session row.
struct StoredSession {
    std::int64_t id = 0;
    std::optional<ombrisk::Date> date;  // none: stored without entries
    std::vector<modRecognise::PersonKey> people;
    std::optional<modRecognise::EntryKey> first;  // its first entry in table order
};

Text Quoted(const Text& s) { return u"\"" + s + u"\""; }

// One export: the phases of ExportLog, in the order they run, over the state they share.
class ExportRun {
public:
    ExportRun(clsOutput& exporter, ombrisk::LogContainer& logs, ombrisk::MainObject& main, const Text& path)
        : exporter_(exporter), logs_(logs), main_(main), path_(path) {}

    void FindProgressForm() {
        progress_ = std::dynamic_pointer_cast<ombrisk::ProgressForm>(
            clsOutput::FindByName(main_.ActiveForms(), u"frmProgress"));
    }

    void OpenOrCreate() {
        existed_ = ombrisk::files::Exists(ombrisk::files::PathOf(path_));
        db_ = existed_ ? modGlobal::OpenLogTables(path_) : exporter_.CreateLogDatabase(path_);
    }

    // Reading what the file holds ends the export on the first failure, before anything is written.
    void ReadWhatTheFileHolds() {
        try {
            if (existed_) modSearch::AddReaders(*db_.database);  // a file written before them gets them
            clsOutput::ClearTags(logs_);
            RecogniseStoredUsers();
            ReadStoredSessions();
            ReadStoredEntries();
            RecogniseStoredSessions();
            CheckNumbersLeft();
            AddNewUsers();
        } catch (...) {
            Attempt([&] { db_.database->Commit(); });
            throw;
        }
    }

    // From the first session on, a failing step is skipped, and a row that is lost is reported.
    void WriteSessions() {
        Field* sessionId = modGlobal::FieldOrNull(*db_.sessions, u"ID");
        Field* sessionDate = modGlobal::FieldOrNull(*db_.sessions, u"Date");
        Field* participants = modGlobal::FieldOrNull(*db_.sessions, u"Participants");
        MessageColumns m(*db_.messages);
        std::int32_t position = 0;
        for (const auto& session : logs_.Sessions()) {
            ++position;
            AdvanceProgress();
            Attempt([&] { main_.AllowEvents(); });
            if (auto known = stored_.find(position); known != stored_.end()) {
                WriteGrownEntries(m, *session, position, known->second);
                continue;
            }

            // This session's number only: when its row cannot be begun, its entries get no SessionID
            // rather than the number of the session before.
            std::optional<std::int32_t> sessionNumber;
            const bool begun = Attempt([&] { db_.sessions->AddNew(); });
            Put(sessionDate, [&] { return Variant::FromDate(modGlobal::FirstEntryDate(*session)); });
            Put(participants, [&] {
                return Variant(modGlobal::ListText(modGlobal::JoinTags(session->Participants(), modGlobal::kListSeparator)));
            });
            if (begun) Attempt([&] { sessionNumber = ombrisk::number::ToLong(modGlobal::Required(sessionId).Value()); });
            if (auto failed = SaveOrDrop(*db_.sessions))
                Lost(position, u"its Sessions row could not be saved (" + *failed + u"); its entries are written without it");
            for (const auto& entry : session->Events()) WriteEntry(m, *entry, sessionNumber, position);
            ClaimLaterCopies(*session, sessionNumber);
        }
    }

    // A commit that fails loses rows: that is the export's failure, not a skipped step.
    void Release() {
        // A failure here leaves the rows to the next export or search to index; a lost batch still
        // fails the Close below.
        Attempt([&] { modSearch::IndexNewRows(*db_.database); });
        db_.messages.reset();
        db_.users.reset();
        db_.sessions.reset();
        try {
            db_.database->Close();
        } catch (...) {
            Attempt([&] { clsOutput::ClearTags(logs_); });
            throw;
        }
        db_.database.reset();
    }

private:
    // Each stored row marks the first host user it describes; a user's Tag is its row's ID.
    void RecogniseStoredUsers() {
        const auto stored = modRecognise::ReadStoredUsers(*db_.users, path_);
        for (std::int64_t id : stored.ids) maxUserId_ = std::max(maxUserId_, id);
        const auto found = modRecognise::FirstMatchingUsers(logs_.Users(), stored.rows);
        for (std::size_t r = 0; r < stored.rows.size(); ++r) {
            if (found[r] == 0) continue;
            const auto& user = logs_.Users().Item(found[r]);
            user->SetTag(Decimal(stored.ids[r]));
            userOf_[stored.ids[r]] = user.get();
        }
    }

    modRecognise::PersonKey PersonOf(std::int64_t storedId) const {
        auto it = userOf_.find(storedId);
        return modRecognise::StoredPerson(storedId, it == userOf_.end() ? nullptr : it->second);
    }

    void ReadStoredSessions() {
        for (auto& stored : modRecognise::ReadStoredSessions(*db_.sessions, path_)) {
            StoredSession row;
            row.id = stored.id;
            row.date = stored.date;
            maxSessionId_ = std::max(maxSessionId_, row.id);
            auto& listed = listed_[row.id];
            listed = modRecognise::StoredIds(Variant(stored.participants));
            for (std::int64_t p : listed) row.people.push_back(PersonOf(p));
            rows_.push_back(std::move(row));
        }
    }

    // The entries of the stored sessions that may be loaded ones, and the numbers the table used.
    void ReadStoredEntries() {
        byDate_.emplace(logs_.Sessions(), [](ombrisk::Session& s) { return modRecognise::KeysOf(s.Participants()); });
        std::unordered_map<std::int64_t, std::size_t> candidates;  // stored session ID -> row
        for (std::size_t r = 0; r < rows_.size(); ++r)
            if (rows_[r].date && byDate_->Knows(*rows_[r].date)) candidates.emplace(rows_[r].id, r);
        if (!existed_) return;
        auto& messages = *db_.messages;
        Field& id = messages.Fields(u"ID");
        const modRecognise::EntryColumns columns(messages);
        modGlobal::EachRow(messages, [&] {
            if (const auto n = modGlobal::IdOrNone(id)) maxMessageId_ = std::max(maxMessageId_, *n);
            if (candidates.empty()) return;
            Attempt([&] {
                const auto owner = columns.SessionOf();
                auto it = owner ? candidates.find(*owner) : candidates.end();
                if (it == candidates.end()) return;
                const auto key = columns.KeyOfRow([&](std::int64_t person) { return PersonOf(person); });
                StoredSession& row = rows_[it->second];
                if (!row.first) row.first = key;
                entries_[row.id].Add(key);
            });
        });
    }

    // Each stored row claims the loaded session that is the same conversation.
    void RecogniseStoredSessions() {
        modRecognise::SessionsWithoutEntries empty(logs_.Sessions());
        for (const StoredSession& row : rows_) {
            if (!row.date) {  // stored without entries: no date, its people tell it
                if (const std::int32_t at = empty.Claim(row.people); at > 0) stored_.emplace(at, row.id);
                continue;
            }
            for (const std::int32_t at : byDate_->Claim(*row.date, row.people, row.first ? &*row.first : nullptr))
                stored_.emplace(at, row.id);
        }
    }

    // A file whose numbers would run past what a row ID holds is refused before anything is written:
    // rows numbered there could not be saved, or read back.
    void CheckNumbersLeft() {
        std::int64_t newUsers = 0, newSessions = 0, entries = 0;
        for (const auto& u : logs_.Users()) newUsers += u->Tag().empty();
        std::int32_t position = 0;
        for (const auto& s : logs_.Sessions()) {
            newSessions += !stored_.count(++position);
            entries += s->Events().Count();
        }
        auto check = [&](const char16_t* table, std::int64_t max, std::int64_t more) {
            if (more > 0 && max > static_cast<std::int64_t>(INT32_MAX) - more)
                throw Error(ombrisk::err::Overflow, modGlobal::kSource,
                            u"Overflow: cannot merge into " + Quoted(path_) + u": the " + Text(table) +
                                u" table holds the ID " + Decimal(max) + u", and the rows to add would be numbered past " +
                                Decimal(INT32_MAX) + u"; nothing was written");
        };
        check(u"Users", maxUserId_, newUsers);
        check(u"Sessions", maxSessionId_, newSessions);
        check(u"Messages", maxMessageId_, entries);
    }

    void AddNewUsers() {
        auto& users = *db_.users;
        Field& id = users.Fields(u"ID");
        Field& nicknames = users.Fields(u"NickNames");
        Field& email = users.Fields(u"Email");
        for (const auto& user : logs_.Users()) {
            if (!user->Tag().empty()) continue;
            users.AddNew();
            nicknames.SetValue(modGlobal::ListText(modGlobal::JoinItems(user->NickNames(), modGlobal::kListSeparator)));
            email.SetValue(user->Email());
            const std::int32_t newId = ombrisk::number::ToLong(id.Value());
            user->SetTag(Decimal(newId));
            users.Update();
            userOf_[newId] = user.get();
        }
    }

    void AdvanceProgress() {
        if (!progress_) return;
        auto& bar = progress_->progressbar();
        Attempt([&] { bar.SetValue(bar.Value() + 1); });
        Attempt([&] {
            progress_->lblDescription().SetCaption(u"Adding session " + Decimal(bar.Value()) + u" of " + Decimal(bar.Max()));
        });
    }

    // The session just written stands, for the sessions after it, as a stored row would on the next
    // run: the same conversation read from another log adds only what it lacks, so one run gives
    // what separate runs give.
    // What it holds is kept only when a later session is a copy (most sessions have none).
    void ClaimLaterCopies(ombrisk::Session& session, std::optional<std::int32_t> number) {
        if (!number || session.Events().Count() == 0) return;
        const auto first = modRecognise::KeyOfEntry(*session.Events().Item(1));
        const auto copies =
            byDate_->Claim(modGlobal::FirstEntryDate(session), modRecognise::KeysOf(session.Participants()), &first);
        if (copies.empty()) return;
        auto& have = entries_[*number];
        for (const auto& entry : session.Events()) have.Add(modRecognise::KeyOfEntry(*entry));
        auto& listed = listed_[*number];
        for (const auto& u : session.Participants())
            if (auto id = modRecognise::IdOf(u->Tag())) listed.push_back(*id);
        for (const std::int32_t at : copies) stored_.emplace(at, *number);
    }

    // A stored session gets exactly the entries of the loaded one that it does not hold yet; what it
    // gets counts as held for the next copy of the same conversation.
    void WriteGrownEntries(const MessageColumns& m, ombrisk::Session& session, std::int32_t position, std::int64_t storedId) {
        AddNewParticipants(session, position, storedId);
        auto& held = entries_[storedId];
        modRecognise::EntryCounts have = held;
        const std::optional<std::int32_t> number = static_cast<std::int32_t>(storedId);
        for (const auto& entry : session.Events()) {
            const auto key = modRecognise::KeyOfEntry(*entry);
            if (have.Take(key)) continue;
            WriteEntry(m, *entry, number, position);
            held.Add(key);
        }
    }

    // Someone who joined the conversation after it was stored is added to its Participants.
    void AddNewParticipants(ombrisk::Session& session, std::int32_t position, std::int64_t storedId) {
        auto& listed = listed_[storedId];
        std::unordered_set<modRecognise::PersonKey> there;
        for (std::int64_t id : listed) there.insert(PersonOf(id));
        bool grew = false;
        for (const auto& u : session.Participants()) {
            const auto id = modRecognise::IdOf(u->Tag());
            if (!id || !there.insert(modRecognise::KeyOf(u.get())).second) continue;
            listed.push_back(*id);
            grew = true;
        }
        if (!grew) return;
        // Only decimal IDs go into the statement.
        std::string list;
        for (std::int64_t id : listed) list += (list.empty() ? "'" : " || char(13) || '") + std::to_string(id) + "'";
        const std::string sql = "UPDATE Sessions SET Participants = " + list + " WHERE ID = " + std::to_string(storedId);
        if (auto failed = modGlobal::Failure([&] { db_.database->Execute(ombrisk::text::U(sql)); }))
            Lost(position, u"its new participants could not be added to its Sessions row (" + *failed + u")");
    }

    void WriteEntry(const MessageColumns& m, ombrisk::LogEvent& entry, std::optional<std::int32_t> sessionNumber,
                    std::int32_t position) {
        Text missed;
        auto what = [&] { return Text(entry.IsMessage() ? u"a message" : u"an event"); };
        if (auto failed = cellaby::WriteEntry(*db_.messages, m, entry, sessionNumber, missed, list_))
            Lost(position, what() + u" could not be saved (" + *failed + u")");
        else if (!missed.empty())
            Lost(position, what() + u" was saved without a value it holds (" + missed + u")");
    }

    // A row the file did not take: the run must not look whole without it. A full disk fails every
    // row after the first: the first few are named, the rest counted at the end.
    void Lost(std::int32_t position, const Text& what) {
        if (++lost_ > kNamedLosses) return;
        ombrisk::diag::Report({ombrisk::text::ToUtf8(path_), 0, u"session " + Decimal(position), what, std::nullopt,
                               ombrisk::diag::Severity::Error});
    }

public:
    void ReportUnnamedLosses() const {
        if (lost_ <= kNamedLosses) return;
        ombrisk::diag::Report({ombrisk::text::ToUtf8(path_), 0, {},
                               Decimal(lost_ - kNamedLosses) + u" more rows could not be saved", std::nullopt,
                               ombrisk::diag::Severity::Error});
    }

private:
    static constexpr std::int64_t kNamedLosses = 10;
    std::int64_t lost_ = 0;

    clsOutput& exporter_;
    ombrisk::LogContainer& logs_;
    ombrisk::MainObject& main_;
    Text path_;
    std::shared_ptr<ombrisk::ProgressForm> progress_;
    bool existed_ = false;
    modGlobal::LogTables db_;
    std::unordered_map<std::int64_t, const ombrisk::LogUser*> userOf_;  // stored user ID -> host user
    std::vector<StoredSession> rows_;
    std::optional<modRecognise::SessionsByFirstEntry> byDate_;
    std::unordered_map<std::int64_t, modRecognise::EntryCounts> entries_;  // stored session ID -> its entries
    std::unordered_map<std::int32_t, std::int64_t> stored_;  // host session position -> stored session ID
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> listed_;  // stored session ID -> its Participants
    std::int64_t maxUserId_ = 0, maxSessionId_ = 0, maxMessageId_ = 0;
    Text list_;  // an entry's receivers as stored, kept from entry to entry
};

}  // namespace

Text clsOutput::ExportLog(const std::shared_ptr<ombrisk::Object>& item, const Text& sExistingFile,
                          const std::shared_ptr<ombrisk::FileOperation>&) {
    auto logs = std::dynamic_pointer_cast<ombrisk::LogContainer>(item);
    if (!logs)
        throw Error(ombrisk::err::TypeMismatch, modGlobal::kSource,
                    u"Type mismatch: the database takes the container of all loaded logs");
    ExportRun run(*this, *logs, modGlobal::Required(mainObject_), sExistingFile);
    run.FindProgressForm();
    run.OpenOrCreate();
    run.ReadWhatTheFileHolds();
    run.WriteSessions();
    run.ReportUnnamedLosses();
    run.Release();
    ClearTags(*logs);  // the marks mean nothing outside this call
    return Text();
}

}  // namespace cellaby
