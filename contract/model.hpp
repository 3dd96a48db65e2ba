// The host's log model as the plug-ins see it. The host implements these interfaces.
#pragma once

#include <memory>

#include "collection.hpp"
#include "types.hpp"

namespace ombrisk {

struct LogUser;
struct LogEvent;
struct Session;
struct LogContainer;

using UserPtr = std::shared_ptr<LogUser>;
using EventPtr = std::shared_ptr<LogEvent>;
using SessionPtr = std::shared_ptr<Session>;
using Users = Collection<UserPtr>;
using NickNameList = Collection<Text>;

// (nickname, e-mail) as parsers hand participants to AddSession.
using ParticipantPair = std::pair<Text, Text>;

struct LogUser : Object {
    virtual const ombrisk::Text& Email() const = 0;
    virtual void SetEmail(const ombrisk::Text& email) = 0;
    virtual const ombrisk::Text& NickName() const = 0;
    virtual void SetNickName(const ombrisk::Text& nick) = 0;
    virtual NickNameList& NickNames() = 0;
    // Records a nickname; `added` (when given) comes back true when it was new.
    virtual void AppendNickName(const ombrisk::Text& nickname, bool* added = nullptr) = 0;
    virtual const ombrisk::Text& Tag() const = 0;
    virtual void SetTag(const ombrisk::Text& tag) = 0;
};

struct LogEvent : Object {
    virtual bool IsMessage() const = 0;
    virtual Date MessageDate() const = 0;
    virtual Date EventDate() const = 0;
    virtual const UserPtr& Sender() const = 0;  // nullptr when none
    virtual Users& Receiver() = 0;
    // The same for a reader that changes nothing: receivers the model shares between entries are not
    // copied into the entry's own, as Receiver() does.
    virtual const Users& Receivers() const = 0;
    virtual const ombrisk::Text& Text() const = 0;
    virtual void SetText(const ombrisk::Text& text) = 0;
    virtual const ombrisk::Text& Style() const = 0;
    virtual void SetStyle(const ombrisk::Text& style) = 0;
    virtual std::int32_t EventType() const = 0;
};

struct Session : Object {
    // Item 1 is the log's owner, item 2 the other party.
    virtual Users& Participants() = 0;
    virtual UserPtr FindUser(const ombrisk::Text& key) = 0;  // nullptr when nothing matches
    virtual UserPtr AddParticipant(const ombrisk::Text& nickname, const ombrisk::Text& email) = 0;
    virtual EventPtr AddMessage(Date date, const UserPtr& sender, const Users& receivers,
                                const ombrisk::Text& text, const ombrisk::Text& style = ombrisk::Text()) = 0;
    virtual EventPtr AddEvent(Date date, const ombrisk::Text& text, std::int32_t eventType = 0,
                              const UserPtr& user = nullptr) = 0;
    virtual Collection<EventPtr>& Events() = 0;
    virtual Date SessionDate() const = 0;
    virtual NickNameList& NickNames() = 0;
    virtual const ombrisk::Text& Tag() const = 0;
    virtual void SetTag(const ombrisk::Text& tag) = 0;
};

// The container of all loaded logs.
struct LogContainer : Object {
    virtual ombrisk::Users& Users() = 0;
    virtual Collection<SessionPtr>& Sessions() = 0;
};

// One parse: the log of one file.
struct LogClass : Object {
    // `date` is a date value, or a date text the host converts in the current locale
    // (a text that does not convert fails with a type mismatch).
    virtual SessionPtr AddSession(const Variant& date, const std::vector<ParticipantPair>& participants) = 0;
    virtual SessionPtr AddSession(const Variant& date, const ombrisk::Users& participants) = 0;
    // The new user becomes the last of Parent()->Users().
    virtual UserPtr AddUser(const NickNameList& nicknames, const ombrisk::Text& email) = 0;
    virtual ombrisk::Text LogName() const = 0;
    virtual void SetLogName(const ombrisk::Text& name) = 0;
    virtual bool LogIgnore() const = 0;
    virtual void SetLogIgnore(bool ignore) = 0;
    virtual std::shared_ptr<LogContainer> Parent() const = 0;
};

}  // namespace ombrisk
