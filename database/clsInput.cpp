#include "clsInput.hpp"

#include <climits>
#include <cstdint>
#include <vector>

#include "modGlobal.hpp"
#include "modRecognise.hpp"
#include "platform/datetext.hpp"
#include "platform/files.hpp"
#include "platform/number.hpp"

namespace cellaby {

using ombrisk::Error;
using ombrisk::Text;
using ombrisk::Variant;
using ombrisk::db::Field;
using modGlobal::Attempt;

namespace {

Text Decimal(std::int64_t n) {
    const std::string s = std::to_string(n);
    return Text(s.begin(), s.end());
}

// A stored list column as text; Null is the empty list.
Text ListOf(const Variant& stored) { return stored.IsNull() ? Text() : ombrisk::number::ToText(stored); }

std::int32_t Mapped(const clsInput::IdMap& map, std::int32_t id, const char16_t* table) {
    auto it = map.find(id);
    if (it == map.end() || it->second == 0)
        throw Error(ombrisk::err::SubscriptOutOfRange, modGlobal::kSource,
                    u"Subscript out of range: no " + Text(table) + u" row with ID " + Decimal(id));
    return it->second;
}

}  // namespace


ombrisk::Date clsInput::DateOnly(ombrisk::Date d) { return ombrisk::datetext::DateOnly(d); }

ombrisk::Users clsInput::UsersFromIds(const Text& sIds, const IdMap& userMap, ombrisk::LogContainer& model) {
    ombrisk::Users users;
    for (const Text& element : modGlobal::SplitList(Variant(sIds)))
        users.Add(model.Users().Item(Mapped(userMap, ombrisk::number::ToLong(Variant(element)), u"Users")));
    return users;
}

void clsInput::ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) {
    const ombrisk::LogPath* path = std::get_if<ombrisk::LogPath>(&logData);
    if (!path)
        throw Error(ombrisk::err::TypeMismatch, modGlobal::kSource, u"Type mismatch: the reader takes the file's path");
    const Text& fileName = path->path;

    // 1. Open.
    auto& log = modGlobal::Required(logClass);
    auto parent = log.Parent();
    auto& model = modGlobal::Required(parent);
    if (!ombrisk::files::Exists(ombrisk::files::PathOf(fileName))) return;
    modGlobal::LogTables db = modGlobal::OpenLogTables(fileName);

    // 2. The maps, keyed by the stored IDs: numbering may have gaps.
    IdMap userMap, sessionMap;
    userMap.reserve(static_cast<std::size_t>(modGlobal::CountRows(*db.database, u"Users")));
    sessionMap.reserve(static_cast<std::size_t>(modGlobal::CountRows(*db.database, u"Sessions")));

    // 3. Recognise the users the model holds already.
    std::vector<std::int32_t> userIds;
    std::vector<modRecognise::StoredUser> userRows;
    {
        auto& users = *db.users;
        Field& id = users.Fields(u"ID");
        Field& nicknames = users.Fields(u"NickNames");
        Field& email = users.Fields(u"Email");
        modGlobal::EachRow(users, [&] {
            const Variant rowId = id.Value();
            modRecognise::StoredUser row;
            row.nicknames = modGlobal::SplitList(nicknames.Value());
            row.email = modGlobal::StoredText(email, u"Users", rowId, fileName);
            userIds.push_back(modGlobal::StoredLong(id, u"Users", rowId, fileName));
            userRows.push_back(std::move(row));
        });
        const auto found = modRecognise::FirstMatchingUsers(model.Users(), userRows);
        for (std::size_t r = 0; r < userRows.size(); ++r)
            if (found[r] > 0) userMap[userIds[r]] = found[r];
    }

    // 4. Add the others.
    for (std::size_t r = 0; r < userRows.size(); ++r) {
        if (userMap.count(userIds[r])) continue;
        ombrisk::NickNameList nicknames;
        for (auto& n : userRows[r].nicknames) nicknames.Add(std::move(n));
        log.AddUser(nicknames, userRows[r].email);
        userMap[userIds[r]] = model.Users().Count();
    }

    // 5. Sessions: recognise, then add the others. A session stored without entries has no date.
    {
        auto& sessions = *db.sessions;
        Field& id = sessions.Fields(u"ID");
        Field& date = sessions.Fields(u"Date");
        Field& participants = sessions.Fields(u"Participants");
        struct Row {
            std::int32_t id;
            Variant date;
        };
        std::vector<Row> rows;
        {
            modRecognise::SessionsByFirstEntry byDate(model.Sessions(), [](ombrisk::Session& s) {
                return modRecognise::KeysOf(s.Participants());
            });
            auto userOf = [&](std::int64_t stored) -> const ombrisk::LogUser* {
                if (stored > INT32_MAX) return nullptr;
                auto it = userMap.find(static_cast<std::int32_t>(stored));
                return it == userMap.end() ? nullptr : model.Users().Item(it->second).get();
            };
            modGlobal::EachRow(sessions, [&] {
                const Variant rowId = id.Value();
                Row row{modGlobal::StoredLong(id, u"Sessions", rowId, fileName), date.Value()};
                if (!row.date.IsNull()) {
                    const auto who = modRecognise::KeysOf(modRecognise::StoredIds(participants.Value()), userOf);
                    if (const std::int32_t at = byDate.Claim(ombrisk::number::ToDouble(row.date), who); at > 0)
                        sessionMap[row.id] = at;
                }
                rows.push_back(std::move(row));
            });
        }
        std::size_t r = 0;
        modGlobal::EachRow(sessions, [&] {
            const Row& row = rows.at(r++);
            if (sessionMap.count(row.id)) return;
            const ombrisk::Date day = row.date.IsNull() ? 0.0 : DateOnly(ombrisk::number::ToDouble(row.date));
            ombrisk::Users who;
            try {
                who = UsersFromIds(ListOf(participants.Value()), userMap, model);
            } catch (Error& e) {
                e = Error(e.number, e.source,
                          e.description + u", named in Participants of the Sessions row with ID " + Decimal(row.id) +
                              u" in \"" + fileName + u"\"");
                throw;
            }
            log.AddSession(Variant::FromDate(day), who);
            sessionMap[row.id] = model.Sessions().Count();
        });
    }

    // 6. Messages and events, in table order; a row that cannot be read is dropped.
    auto& messages = *db.messages;
    Field* sessionId = modGlobal::FieldOrNull(messages, u"SessionID");
    Field* senderId = modGlobal::FieldOrNull(messages, u"SenderID");
    Field* receiverId = modGlobal::FieldOrNull(messages, u"ReceiverID");
    Field* date = modGlobal::FieldOrNull(messages, u"Date");
    Field* text = modGlobal::FieldOrNull(messages, u"Text");
    Field* style = modGlobal::FieldOrNull(messages, u"Style");
    Field* isEvent = modGlobal::FieldOrNull(messages, u"IsEvent");
    auto& sessions = model.Sessions();
    auto& users = model.Users();
    modGlobal::EachRow(messages, [&] {
        ombrisk::Session* session = nullptr;
        bool event = false;
        ombrisk::Date when = 0;
        Text body;
        if (!Attempt([&] {
                session = sessions.Item(Mapped(sessionMap, ombrisk::number::ToLong(modGlobal::Required(sessionId).Value()),
                                               u"Sessions"))
                              .get();
                event = ombrisk::number::ToBool(modGlobal::Required(isEvent).Value());
                when = ombrisk::number::ToDouble(modGlobal::Required(date).Value());
                body = ombrisk::number::ToText(modGlobal::Required(text).Value());
            }))
            return;
        if (event) {
            Attempt([&] { modGlobal::Required(session).AddEvent(when, body); });
            return;
        }
        ombrisk::UserPtr sender;
        Attempt([&] {
            sender = users.Item(Mapped(userMap, ombrisk::number::ToLong(modGlobal::Required(senderId).Value()), u"Users"));
        });
        ombrisk::Users receivers;
        Attempt([&] { receivers = UsersFromIds(ListOf(modGlobal::Required(receiverId).Value()), userMap, model); });
        Attempt([&] {
            const Variant s = modGlobal::Required(style).Value();
            modGlobal::Required(session).AddMessage(when, sender, receivers, body,
                                                    s.IsNull() ? Text() : ombrisk::number::ToText(s));
        });
    });
    // 7. The database and cursors are released here; nothing was written.
}

}  // namespace cellaby
