#include "clsInput.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "modGlobal.hpp"
#include "modRecognise.hpp"
#include "modSearch.hpp"
#include "platform/datetext.hpp"
#include "platform/diagnostics.hpp"
#include "platform/text.hpp"
#include "platform/files.hpp"
#include "platform/number.hpp"

namespace cellaby {

using ombrisk::Error;
using ombrisk::Text;
using ombrisk::Variant;
using ombrisk::db::Field;
using modGlobal::Attempt;

namespace {

using ombrisk::number::Decimal;

Text Quoted(const Text& s) { return u"\"" + s + u"\""; }

// A stored list column as text; Null is the empty list.
Text ListOf(const Variant& stored) { return stored.IsNull() ? Text() : ombrisk::number::ToText(stored); }

// Stored ID -> 1-based position in the model's Users or Sessions; 0 for none. Rows are numbered from
// 1 upwards, so the IDs mostly index a table directly (a hash probe for every entry's session and
// sender was a few per cent of a show); others a hand-edited file holds go to a map.
class Positions {
public:
    void Expect(std::int64_t rows) { limit_ = 2 * rows + 1024; }
    void Set(std::int64_t id, std::int32_t at) {
        if (!Dense(id)) {
            sparse_[id] = at;
            return;
        }
        if (static_cast<std::size_t>(id) >= dense_.size()) dense_.resize(static_cast<std::size_t>(id) + 1, 0);
        dense_[static_cast<std::size_t>(id)] = at;
    }
    std::int32_t Find(std::int64_t id) const {
        if (Dense(id)) return static_cast<std::size_t>(id) < dense_.size() ? dense_[static_cast<std::size_t>(id)] : 0;
        auto it = sparse_.find(id);
        return it == sparse_.end() ? 0 : it->second;
    }

private:
    bool Dense(std::int64_t id) const { return id >= 0 && id < limit_; }
    std::vector<std::int32_t> dense_;
    clsInput::IdMap sparse_;
    std::int64_t limit_ = 1024;
};

Error NoRow(const char16_t* table, std::int64_t id) {
    return Error(ombrisk::err::SubscriptOutOfRange, modGlobal::kSource,
                 u"Subscript out of range: no " + Text(table) + u" row with ID " + Decimal(id));
}

std::int32_t Mapped(const clsInput::IdMap& map, std::int64_t id, const char16_t* table) {
    auto it = map.find(id);
    if (it == map.end() || it->second == 0) throw NoRow(table, id);
    return it->second;
}

std::int32_t Mapped(const Positions& map, std::int64_t id, const char16_t* table) {
    const std::int32_t at = map.Find(id);
    if (at == 0) throw NoRow(table, id);
    return at;
}

// One read: the passes of ParseDocument, in the order they run, over the state they share.
class ImportRun {
public:
    ImportRun(ombrisk::LogClass& log, ombrisk::LogContainer& model, const Text& path)
        : log_(log), model_(model), path_(path) {}

    void Open() {
        db_ = modGlobal::OpenLogTables(path_);
        userMap_.Expect(modGlobal::CountRows(*db_.database, u"Users"));
        sessionMap_.Expect(modGlobal::CountRows(*db_.database, u"Sessions"));
    }

    void RecogniseLoadedUsers() {
        stored_ = modRecognise::ReadStoredUsers(*db_.users, path_);
        const auto found = modRecognise::FirstMatchingUsers(model_.Users(), stored_.rows);
        for (std::size_t r = 0; r < stored_.rows.size(); ++r)
            if (found[r] > 0) userMap_.Set(stored_.ids[r], found[r]);
    }

    void AddOtherUsers() {
        for (std::size_t r = 0; r < stored_.rows.size(); ++r) {
            if (userMap_.Find(stored_.ids[r])) continue;
            ombrisk::NickNameList nicknames;
            for (auto& n : stored_.rows[r].nicknames) nicknames.Add(std::move(n));
            log_.AddUser(nicknames, stored_.rows[r].email);
            userMap_.Set(stored_.ids[r], model_.Users().Count());
        }
    }

    void ReadStoredSessions() { rows_ = modRecognise::ReadStoredSessions(*db_.sessions, path_); }

    // The first entry of every stored session that may be a loaded one: the model's sessions are
    // compared before this read adds any.
    void RecogniseLoadedSessions() {
        modRecognise::SessionsByFirstEntry byDate(model_.Sessions(), [](ombrisk::Session& s) {
            return modRecognise::KeysOf(s.Participants());
        });
        std::unordered_map<std::int64_t, std::optional<modRecognise::EntryKey>> firsts;
        for (const auto& row : rows_)
            if (row.date && byDate.Knows(*row.date)) firsts.emplace(row.id, std::nullopt);
        if (!firsts.empty()) ReadFirstEntries(firsts);
        modRecognise::SessionsWithoutEntries empty(model_.Sessions());
        for (const auto& row : rows_) {
            if (!row.date) {  // stored without entries: no date, its people tell it
                std::vector<modRecognise::PersonKey> people;
                for (std::int64_t p : modRecognise::StoredIds(Variant(row.participants))) people.push_back(PersonOf(p));
                if (const std::int32_t at = empty.Claim(people); at > 0) sessionMap_.Set(row.id, at);
                continue;
            }
            auto first = firsts.find(row.id);
            if (first == firsts.end()) continue;
            std::vector<modRecognise::PersonKey> people;
            for (std::int64_t p : modRecognise::StoredIds(Variant(row.participants))) people.push_back(PersonOf(p));
            const auto* key = first->second ? &*first->second : nullptr;
            // Copies of one conversation the model holds already: the first stands for them.
            if (const auto at = byDate.Claim(*row.date, people, key); !at.empty()) {
                sessionMap_.Set(row.id, at.front());
                recognised_.emplace(at.front(), std::nullopt);
                AddStoredParticipants(*model_.Sessions().Item(at.front()), row.participants);
            }
        }
    }

    void AddOtherSessions() {
        for (const auto& row : rows_) {
            if (sessionMap_.Find(row.id)) continue;
            const ombrisk::Date day = row.date ? clsInput::DateOnly(*row.date) : 0.0;
            const auto where = [&] { return u"Sessions row with ID " + Decimal(row.id); };
            log_.AddSession(Variant::FromDate(day), UsersNamed(row.participants, where, u"Participants"));
            sessionMap_.Set(row.id, model_.Sessions().Count());
        }
    }

    // Every stored entry to its session; an entry a recognised session holds already is not added
    // again. A row that cannot be read is passed over with a warning.
    void AddEntries() {
        auto& messages = *db_.messages;
        Field* id = modGlobal::FieldOrNull(messages, u"ID");
        Field* sessionId = modGlobal::FieldOrNull(messages, u"SessionID");
        Field* senderId = modGlobal::FieldOrNull(messages, u"SenderID");
        Field* receiverId = modGlobal::FieldOrNull(messages, u"ReceiverID");
        Field* date = modGlobal::FieldOrNull(messages, u"Date");
        Field* text = modGlobal::FieldOrNull(messages, u"Text");
        Field* style = modGlobal::FieldOrNull(messages, u"Style");
        Field* eventType = modGlobal::FieldOrNull(messages, u"EventType");
        Field* isEvent = modGlobal::FieldOrNull(messages, u"IsEvent");
        auto& sessions = model_.Sessions();
        auto& users = model_.Users();
        // Kept from row to row: a million rows make no text of their own on the way into the model.
        Text body, styleText, list;
        // The receivers of the last lists read (a conversation alternates between a few), when they
        // named no one the Users table lacks: a list met again gives them without a look-up.
        struct KnownList {
            Text list;
            ombrisk::Users users;
        };
        std::vector<KnownList> known;  // the latest last
        modGlobal::EachRow(messages, [&] {
            // The row's name, made only for a warning.
            auto where = [&] {
                Text named = u"Messages row";
                Attempt([&] { named += u" with ID " + ombrisk::number::ToText(modGlobal::Required(id).Value()); });
                return named;
            };
            std::int32_t position = 0;
            bool event = false;
            ombrisk::Date when = 0;
            if (auto failed = modGlobal::Failure([&] {
                    position = Mapped(sessionMap_, modGlobal::IdIn(modGlobal::Required(sessionId)), u"Sessions");
                    event = modGlobal::TruthIn(modGlobal::Required(isEvent));
                    when = modGlobal::NumberIn(modGlobal::Required(date));
                    ombrisk::datetext::DateOnly(when);  // a date that no date can be is an overflow here
                    modGlobal::TextInto(modGlobal::Required(text), body);
                })) {
                ombrisk::diag::Warn(u"passed over: " + *failed, 0, where());
                return;
            }
            ombrisk::Session& session = modGlobal::Required(sessions.Item(position));
            ombrisk::UserPtr sender;
            Attempt([&] {
                const auto stored = modGlobal::IdOrNone(modGlobal::Required(senderId));
                if (!stored) return;
                const std::int64_t n = *stored;
                if (const std::int32_t at = userMap_.Find(n)) {
                    sender = users.Item(at);
                } else {
                    ombrisk::diag::Warn(u"the sender, the user ID " + Decimal(n) + u", is not in the Users table: passed over", 0,
                                        where());
                }
            });
            if (IsThereAlready(session, position, event, when, sender, body)) return;
            std::optional<Text> failed;
            if (event) {
                std::int32_t kind = 0;
                Attempt([&] { kind = ombrisk::number::ToLong(modGlobal::Required(eventType).Value()); });
                failed = modGlobal::Failure([&] { session.AddEvent(when, body, kind, sender); });
            } else {
                ombrisk::Users receivers;
                const ombrisk::Users* named = &receivers;
                Attempt([&] {
                    Field& column = modGlobal::Required(receiverId);
                    if (!column.TextValue(list)) list = ListOf(column.Value());
                    auto hit = std::find_if(known.rbegin(), known.rend(), [&](const KnownList& k) { return k.list == list; });
                    if (hit != known.rend()) {
                        named = &hit->users;
                        return;
                    }
                    bool whole = true;
                    receivers = UsersNamed(list, where, u"ReceiverID", &whole);
                    if (!whole) return;
                    constexpr std::size_t kKept = 4;
                    if (known.size() == kKept) known.erase(known.begin());
                    known.push_back({list, receivers});
                });
                failed = modGlobal::Failure([&] {
                    Field& column = modGlobal::Required(style);
                    if (!column.TextValue(styleText)) {
                        const Variant s = column.Value();
                        styleText = s.IsNull() ? Text() : ombrisk::number::ToText(s);
                    }
                    session.AddMessage(when, sender, *named, body, styleText);
                });
            }
            if (failed) ombrisk::diag::Warn(u"passed over: " + *failed, 0, where());
        });
    }

private:
    modRecognise::PersonKey PersonOf(std::int64_t storedId) const {
        const std::int32_t at = userMap_.Find(storedId);
        return modRecognise::StoredPerson(storedId, at ? model_.Users().Item(at).get() : nullptr);
    }

    // The model's users for a stored list of user IDs; an ID the Users table does not hold is passed
    // over with a warning (at `where()`; `whole`, when given, then comes back false), and the rest of
    // the list stands.
    template <class Where>
    ombrisk::Users UsersNamed(std::u16string_view list, const Where& where, const char16_t* column, bool* whole = nullptr) {
        ombrisk::Users out;
        modGlobal::EachListElement(list, [&](std::u16string_view element) {
            const auto n = modRecognise::IdOf(element);
            const std::int32_t at = n ? userMap_.Find(*n) : 0;
            if (!at) {
                if (whole) *whole = false;
                ombrisk::diag::Warn(Text(column) + u" names " + (n ? u"the user ID " + Text(element) : Quoted(Text(element))) +
                                        u", which is not in the Users table: passed over",
                                    0, where());
                return;
            }
            out.Add(model_.Users().Item(at));
        });
        return out;
    }

    void ReadFirstEntries(std::unordered_map<std::int64_t, std::optional<modRecognise::EntryKey>>& firsts) {
        const modRecognise::EntryColumns columns(*db_.messages);
        modGlobal::EachRow(*db_.messages, [&] {
            Attempt([&] {
                const auto owner = columns.SessionOf();
                auto it = owner ? firsts.find(*owner) : firsts.end();
                if (it == firsts.end() || it->second) return;
                it->second = columns.KeyOfRow([&](std::int64_t id) { return PersonOf(id); });
            });
        });
    }

    // A stored participant the loaded session does not name (someone who joined later) joins it.
    void AddStoredParticipants(ombrisk::Session& session, const Text& list) {
        for (std::int64_t id : modRecognise::StoredIds(Variant(list))) {
            const std::int32_t at = userMap_.Find(id);
            if (!at) continue;
            const auto& user = model_.Users().Item(at);
            bool named = false;
            for (const auto& p : session.Participants()) named = named || p == user;
            if (!named) session.Participants().Add(user);
        }
    }

    // Whether a session the model held before this read has this entry already (each of its entries
    // stands for one stored entry).
    bool IsThereAlready(ombrisk::Session& session, std::int32_t position, bool event, ombrisk::Date when,
                        const ombrisk::UserPtr& sender, const Text& body) {
        if (recognised_.empty()) return false;  // nothing was loaded before (the common case)
        auto it = recognised_.find(position);
        if (it == recognised_.end()) return false;
        if (!it->second) {
            it->second.emplace();
            for (const auto& e : session.Events()) it->second->Add(modRecognise::KeyOfEntry(*e));
        }
        return it->second->Take(modRecognise::KeyOfStored(when, event, modRecognise::KeyOf(sender.get()), body));
    }

    ombrisk::LogClass& log_;
    ombrisk::LogContainer& model_;
    Text path_;
    modGlobal::LogTables db_;
    Positions userMap_, sessionMap_;
    modRecognise::StoredUsers stored_;
    std::vector<modRecognise::StoredSessionRow> rows_;
    // Loaded sessions a stored one was recognised as -> what they held before this read.
    std::unordered_map<std::int32_t, std::optional<modRecognise::EntryCounts>> recognised_;
};

}  // namespace


ombrisk::Date clsInput::DateOnly(ombrisk::Date d) { return ombrisk::datetext::DateOnly(d); }

ombrisk::Users clsInput::UsersFromIds(const Text& sIds, const IdMap& userMap, ombrisk::LogContainer& model) {
    ombrisk::Users users;
    for (const Text& element : modGlobal::SplitList(Variant(sIds)))
        users.Add(model.Users().Item(Mapped(userMap, ombrisk::number::ToLong(Variant(element)), u"Users")));
    return users;
}

void clsInput::ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) {
    const ombrisk::LogPath* logPath = std::get_if<ombrisk::LogPath>(&logData);
    if (!logPath)
        throw Error(ombrisk::err::TypeMismatch, modGlobal::kSource, u"Type mismatch: the reader takes the file's path");
    const Text* path = &logPath->path;
    auto& log = modGlobal::Required(logClass);
    auto parent = log.Parent();
    auto& model = modGlobal::Required(parent);
    if (!ombrisk::files::Exists(ombrisk::files::PathOf(*path))) return;

    ImportRun run(log, model, *path);
    run.Open();
    run.RecogniseLoadedUsers();
    run.AddOtherUsers();
    run.ReadStoredSessions();
    run.RecogniseLoadedSessions();
    run.AddOtherSessions();
    run.AddEntries();
    // The database and cursors are released here; nothing was written.
}

std::vector<ombrisk::SearchHit> clsInput::SearchFile(const ombrisk::Text& sPath, const ombrisk::Text& sPattern) {
    std::vector<ombrisk::SearchHit> out;
    for (auto& h : modSearch::Search(sPath, sPattern)) {
        ombrisk::SearchHit hit;
        hit.text = std::move(h.text);
        hit.sender = std::move(h.sender);
        hit.senderEmail = std::move(h.senderEmail);
        hit.date = h.date;
        hit.sessionDate = h.sessionDate;
        hit.isEvent = h.isEvent;
        out.push_back(std::move(hit));
    }
    return out;
}

}  // namespace cellaby
