// The host's log model: one container of all loaded logs, a LogClass per parsed file.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "contract/contract.hpp"

namespace ombrisk::host {

class Container;

class User final : public LogUser {
public:
    User(Text nickname, Text email);
    const Text& Email() const override { return email_; }
    void SetEmail(const Text& email) override { email_ = email; }
    const Text& NickName() const override { return nickname_; }
    void SetNickName(const Text& nick) override { nickname_ = nick; }
    NickNameList& NickNames() override { return nicknames_; }
    // Empty nicknames are not recorded; the first one recorded also becomes NickName when it is empty.
    void AppendNickName(const Text& nickname, bool* added = nullptr) override;
    const Text& Tag() const override { return tag_; }
    void SetTag(const Text& tag) override { tag_ = tag; }

    bool HasNickName(std::u16string_view nickname) const;

private:
    Text nickname_, email_, tag_;
    NickNameList nicknames_;
};

class Event final : public LogEvent {
public:
    // `style` may be shared with other events (null: none); SetStyle gives the event its own.
    Event(bool isMessage, Date date, UserPtr sender, Users receivers, ombrisk::Text text,
          std::shared_ptr<ombrisk::Text> style, std::int32_t type);
    // Receivers shared with other events until one of them is asked for them as changeable.
    Event(Date date, UserPtr sender, std::shared_ptr<const Users> receivers, ombrisk::Text text,
          std::shared_ptr<ombrisk::Text> style);
    bool IsMessage() const override { return isMessage_; }
    Date MessageDate() const override { return date_; }
    Date EventDate() const override { return date_; }
    const UserPtr& Sender() const override { return sender_; }
    Users& Receiver() override;
    // The receivers as they are, for a reader that changes nothing (they stay shared).
    const Users& Receivers() const override { return shared_ ? *shared_ : receivers_; }
    const ombrisk::Text& Text() const override { return text_; }
    void SetText(const ombrisk::Text& text) override { text_ = text; }
    const ombrisk::Text& Style() const override { return style_ ? *style_ : NoText(); }
    void SetStyle(const ombrisk::Text& style) override;
    std::int32_t EventType() const override { return type_; }

private:
    static const ombrisk::Text& NoText();

    // A log holds millions of events: the few with a style keep it apart, and the small fields share
    // a word.
    Date date_;
    UserPtr sender_;
    Users receivers_;  // the event's own (empty while it shares them)
    // A log's entries name the same receivers over and over: those of a run of entries are one
    // collection, copied into an entry's own when it is asked for them as changeable.
    std::shared_ptr<const Users> shared_;
    ombrisk::Text text_;
    // None: no style. A run of messages in one style shares it; a style held by this event alone
    // is set where it is.
    std::shared_ptr<ombrisk::Text> style_;
    std::int32_t type_;
    bool isMessage_;
};

class SessionImpl final : public Session {
public:
    SessionImpl(std::weak_ptr<Container> container, Date date);
    Users& Participants() override { return participants_; }
    // An exact nickname (any of the participant's nicknames), e-mail address (with "@"), or nickname
    // followed by e-mail; else the one participant whose nickname starts with `key` (senders'
    // nicknames are written cut short); nothing when that is ambiguous or the key is empty.
    UserPtr FindUser(const Text& key) override;
    UserPtr AddParticipant(const Text& nickname, const Text& email) override;
    EventPtr AddMessage(Date date, const UserPtr& sender, const Users& receivers, const Text& text,
                        const Text& style = Text()) override;
    EventPtr AddEvent(Date date, const Text& text, std::int32_t eventType = 0,
                      const UserPtr& user = nullptr) override;
    Collection<EventPtr>& Events() override {
        Settle();
        return events_;
    }
    Date SessionDate() const override { return date_; }
    NickNameList& NickNames() override { return nicknames_; }
    const Text& Tag() const override { return tag_; }
    void SetTag(const Text& tag) override { tag_ = tag; }

    void AddExistingParticipant(const UserPtr& user, const Text& nickname);
    // The name of the log (its file) the session was read from; "" for one made otherwise.
    const Text& Source() const { return source_; }
    void SetSource(const Text& source) { source_ = source; }

private:
    void Insert(EventPtr event);
    void Settle();
    // The style a new message takes: that of the message before when equal (null for none).
    std::shared_ptr<ombrisk::Text> SharedStyle(const Text& style);

    std::weak_ptr<Container> container_;
    Date date_;
    Users participants_;
    Collection<EventPtr> events_;
    std::vector<EventPtr> late_;  // added before the last event in time, not yet merged into events_
    // The receivers of the last messages added, the latest last (a conversation alternates).
    std::vector<std::shared_ptr<const Users>> lastReceivers_;
    std::shared_ptr<ombrisk::Text> lastStyle_;  // the style of the last message added with one
    NickNameList nicknames_;
    Text tag_, source_;
};

class Log final : public LogClass {
public:
    Log(std::weak_ptr<Container> container, Text name);
    SessionPtr AddSession(const Variant& date, const std::vector<ParticipantPair>& participants) override;
    SessionPtr AddSession(const Variant& date, const ombrisk::Users& participants) override;
    UserPtr AddUser(const NickNameList& nicknames, const Text& email) override;
    Text LogName() const override { return name_; }
    void SetLogName(const Text& name) override { name_ = name; }
    bool LogIgnore() const override { return ignore_; }
    void SetLogIgnore(bool ignore) override { ignore_ = ignore; }
    std::shared_ptr<LogContainer> Parent() const override;

private:
    std::shared_ptr<Container> Owner() const;
    std::weak_ptr<Container> container_;
    Text name_;
    bool ignore_ = false;
};

class Container final : public LogContainer, public std::enable_shared_from_this<Container> {
public:
    ombrisk::Users& Users() override { return users_; }
    Collection<SessionPtr>& Sessions() override { return sessions_; }

    // A new log for the file at `name`; it becomes the last of Logs().
    std::shared_ptr<LogClass> NewLog(const Text& name);
    const std::vector<std::shared_ptr<LogClass>>& Logs() const { return logs_; }

    // The container user a participant (nickname, e-mail) stands for, or a new last user:
    // - an address with "@" identifies a person: the user with that e-mail (without case);
    // - any other e-mail is a stand-in shared by several people (the MSN reader gives everybody but
    //   the primary user the log's owner name): the user with that e-mail and that nickname, or any
    //   user with that e-mail when the nickname is empty (Trillian names users later);
    // - no e-mail: the user without e-mail with that nickname.
    UserPtr ResolveUser(const Text& nickname, const Text& email);
    UserPtr NewUser(const Text& nickname, const Text& email);
    SessionPtr NewSession(Date date);

private:
    ombrisk::Users users_;
    Collection<SessionPtr> sessions_;
    std::vector<std::shared_ptr<LogClass>> logs_;
    std::unordered_map<Text, UserPtr> byAddress_;                // folded e-mail with "@"
    std::unordered_map<Text, std::vector<UserPtr>> byStandIn_;  // folded e-mail without "@"
    std::unordered_map<Text, UserPtr> byNickname_;  // users without e-mail
};

std::shared_ptr<Container> NewContainer();

// A Variant as a session date: a date or number as it is, a text in the current locale.
Date ToSessionDate(const Variant& date);

}  // namespace ombrisk::host
