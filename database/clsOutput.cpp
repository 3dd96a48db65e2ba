#include "clsOutput.hpp"

#include <climits>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "modRecognise.hpp"
#include "platform/files.hpp"
#include "platform/number.hpp"

namespace cellaby {

using ombrisk::Error;
using ombrisk::Text;
using ombrisk::Variant;
using ombrisk::db::Field;
using modGlobal::Attempt;
namespace type = ombrisk::db::type;

namespace {

constexpr char16_t kLocale[] = u";LANGID=0x0409;CP=1252;COUNTRY=0";

Text Decimal(std::int64_t n) {
    const std::string s = std::to_string(n);
    return Text(s.begin(), s.end());
}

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

// Saves the row begun with AddNew; a row that cannot be saved is given up, so the next one starts clean.
void SaveOrDrop(ombrisk::db::Recordset& rs) {
    if (!Attempt([&] { rs.Update(); })) Attempt([&] { rs.CancelUpdate(); });
}

// The rows of one session's entries, in the order of its Events; a failing step is skipped.
void WriteEntries(ombrisk::db::Recordset& messages, const MessageColumns& m, ombrisk::Session& session,
                  std::optional<std::int32_t> sessionNumber) {
    for (const auto& entry : session.Events()) {
        Attempt([&] { messages.AddNew(); });
        if (sessionNumber) Put(m.sessionId, [&] { return Variant(*sessionNumber); });
        Put(m.senderId, [&] { return TagValue(modGlobal::Required(entry->Sender()).Tag()); });
        Put(m.receiverId, [&] {
            return Variant(modGlobal::ListText(modGlobal::JoinTags(entry->Receiver(), modGlobal::kListSeparator)));
        });
        Put(m.text, [&] { return Variant(entry->Text()); });
        if (entry->IsMessage()) {
            Text style = entry->Style();
            if (!style.empty()) Put(m.style, [&] { return Variant(std::move(style)); });
            Put(m.date, [&] { return Variant::FromDate(entry->MessageDate()); });
            Put(m.eventType, [&] { return Variant(std::int32_t{0}); });
            Put(m.isEvent, [&] { return Variant(false); });
        } else {
            Put(m.date, [&] { return Variant::FromDate(entry->EventDate()); });
            Put(m.eventType, [&] { return Variant(entry->EventType()); });
            Put(m.isEvent, [&] { return Variant(true); });
        }
        SaveOrDrop(messages);
    }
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

Text clsOutput::ExportLog(const std::shared_ptr<ombrisk::Object>& item, const Text& sExistingFile,
                          const std::shared_ptr<ombrisk::FileOperation>&) {
    auto logs = std::dynamic_pointer_cast<ombrisk::LogContainer>(item);
    if (!logs)
        throw Error(ombrisk::err::TypeMismatch, modGlobal::kSource,
                    u"Type mismatch: the database takes the container of all loaded logs");
    auto& main = modGlobal::Required(mainObject_);

    // 1. The progress form, when the host has one open.
    auto progress = std::dynamic_pointer_cast<ombrisk::ProgressForm>(FindByName(main.ActiveForms(), u"frmProgress"));

    // 2. Open or create.
    modGlobal::LogTables db = ombrisk::files::Exists(ombrisk::files::PathOf(sExistingFile))
                                  ? modGlobal::OpenLogTables(sExistingFile)
                                  : CreateLogDatabase(sExistingFile);
    auto& users = *db.users;
    auto& sessions = *db.sessions;
    auto& messages = *db.messages;

    // Phases 3 to 6 end the export on the first failure; what was saved until then is kept.
    try {
        // 3. No host object has a row yet.
        ClearTags(*logs);

        // The host user each stored user ID stands for (several rows may stand for one user).
        std::unordered_map<std::int64_t, const ombrisk::LogUser*> userOf;

        // 4. Recognise stored users: each row marks the first host user it describes.
        {
            Field& id = users.Fields(u"ID");
            Field& nicknames = users.Fields(u"NickNames");
            Field& email = users.Fields(u"Email");
            std::vector<Variant> ids;
            std::vector<modRecognise::StoredUser> rows;
            modGlobal::EachRow(users, [&] {
                Variant rowId = id.Value();
                modRecognise::StoredUser row;
                row.nicknames = modGlobal::SplitList(nicknames.Value());
                row.email = modGlobal::StoredText(email, u"Users", rowId, sExistingFile);
                ids.push_back(std::move(rowId));
                rows.push_back(std::move(row));
            });
            const auto found = modRecognise::FirstMatchingUsers(logs->Users(), rows);
            for (std::size_t r = 0; r < rows.size(); ++r) {
                if (found[r] == 0) continue;
                const auto& user = logs->Users().Item(found[r]);
                user->SetTag(ombrisk::number::ToText(ids[r]));
                if (auto key = modRecognise::IdOf(user->Tag())) userOf[*key] = user.get();
            }
        }

        // 5. Add the users the file does not hold yet.
        {
            Field& id = users.Fields(u"ID");
            Field& nicknames = users.Fields(u"NickNames");
            Field& email = users.Fields(u"Email");
            for (const auto& user : logs->Users()) {
                if (!user->Tag().empty()) continue;
                users.AddNew();
                nicknames.SetValue(modGlobal::ListText(modGlobal::JoinItems(user->NickNames(), modGlobal::kListSeparator)));
                email.SetValue(user->Email());
                const std::int32_t newId = ombrisk::number::ToLong(id.Value());
                user->SetTag(Decimal(newId));
                users.Update();
                userOf[newId] = user.get();
            }
        }

        // 6. Recognise stored sessions by the date-time of their first entry and a shared participant.
        {
            Field& id = sessions.Fields(u"ID");
            Field& date = sessions.Fields(u"Date");
            Field& participants = sessions.Fields(u"Participants");
            modRecognise::SessionsByFirstEntry byDate(logs->Sessions(), [](ombrisk::Session& s) {
                return modRecognise::KeysOf(s.Participants());
            });
            modGlobal::EachRow(sessions, [&] {
                const Variant stored = date.Value();
                if (stored.IsNull()) return;  // a session stored without entries has no date to recognise
                const std::int32_t at = byDate.Claim(
                    ombrisk::number::ToDouble(stored), modRecognise::KeysOf(modRecognise::StoredIds(participants.Value()),
                                                                           [&](std::int64_t stored) -> const ombrisk::LogUser* {
                                                                               auto it = userOf.find(stored);
                                                                               return it == userOf.end() ? nullptr : it->second;
                                                                           }));
                if (at > 0) logs->Sessions().Item(at)->SetTag(ombrisk::number::ToText(id.Value()));
            });
        }
    } catch (...) {
        Attempt([&] { db.database->Commit(); });
        throw;
    }

    // 7. Write the new sessions with their entries; from here a failing step is skipped.
    Field* sessionId = modGlobal::FieldOrNull(sessions, u"ID");
    Field* sessionDate = modGlobal::FieldOrNull(sessions, u"Date");
    Field* participants = modGlobal::FieldOrNull(sessions, u"Participants");
    MessageColumns m(messages);
    for (const auto& session : logs->Sessions()) {
        if (progress) {
            auto& bar = progress->progressbar();
            Attempt([&] { bar.SetValue(bar.Value() + 1); });
            Attempt([&] {
                progress->lblDescription().SetCaption(u"Adding session " + Decimal(bar.Value()) + u" of " +
                                                      Decimal(bar.Max()));
            });
        }
        Attempt([&] { main.AllowEvents(); });
        if (!session->Tag().empty()) continue;

        // This session's number only: when its row cannot be begun, its entries get no SessionID
        // rather than the number of the session before.
        std::optional<std::int32_t> sessionNumber;
        const bool begun = Attempt([&] { sessions.AddNew(); });
        Put(sessionDate, [&] { return Variant::FromDate(modGlobal::FirstEntryDate(*session)); });
        Put(participants, [&] {
            return Variant(modGlobal::ListText(modGlobal::JoinTags(session->Participants(), modGlobal::kListSeparator)));
        });
        if (begun) Attempt([&] { sessionNumber = ombrisk::number::ToLong(modGlobal::Required(sessionId).Value()); });
        SaveOrDrop(sessions);
        WriteEntries(messages, m, *session, sessionNumber);
    }

    // 8. Release. A commit that fails loses rows: that is the export's failure, not a skipped step.
    db.messages.reset();
    db.users.reset();
    db.sessions.reset();
    try {
        db.database->Close();
    } catch (...) {
        Attempt([&] { ClearTags(*logs); });
        throw;
    }
    db.database.reset();

    // 9. The marks mean nothing outside this call.
    ClearTags(*logs);
    return Text();
}

}  // namespace cellaby
