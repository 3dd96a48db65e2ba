#include "LogModel.hpp"

#include <algorithm>
#include <iterator>

#include "platform/datetext.hpp"
#include "platform/text.hpp"

namespace ombrisk::host {

User::User(Text nickname, Text email) : nickname_(std::move(nickname)), email_(std::move(email)) {
    if (!nickname_.empty()) nicknames_.Add(nickname_);
}

bool User::HasNickName(std::u16string_view nickname) const {
    if (nickname == nickname_) return true;
    for (const auto& n : nicknames_)
        if (n == nickname) return true;
    return false;
}

void User::AppendNickName(const Text& nickname, bool* added) {
    bool isNew = !nickname.empty() && !HasNickName(nickname);
    if (!nickname.empty()) {
        bool listed = std::find(nicknames_.begin(), nicknames_.end(), nickname) != nicknames_.end();
        if (!listed) nicknames_.Add(nickname);
        if (nickname_.empty()) nickname_ = nickname;
    }
    if (added) *added = isNew;
}

Event::Event(bool isMessage, Date date, UserPtr sender, Users receivers, ombrisk::Text text,
             std::shared_ptr<ombrisk::Text> style, std::int32_t type)
    : date_(date), sender_(std::move(sender)), receivers_(std::move(receivers)), text_(std::move(text)),
      style_(std::move(style)), type_(type), isMessage_(isMessage) {}

Event::Event(Date date, UserPtr sender, std::shared_ptr<const Users> receivers, ombrisk::Text text,
             std::shared_ptr<ombrisk::Text> style)
    : date_(date), sender_(std::move(sender)), shared_(std::move(receivers)), text_(std::move(text)),
      style_(std::move(style)), type_(0), isMessage_(true) {}

Users& Event::Receiver() {
    if (shared_) {
        receivers_ = *shared_;
        shared_.reset();
    }
    return receivers_;
}

const ombrisk::Text& Event::NoText() {
    static const ombrisk::Text none;
    return none;
}

void Event::SetStyle(const ombrisk::Text& style) {
    // A style of the event's own stays where it is (a reference to it stays good), even when emptied;
    // one shared with other events (or held by the session for the next message) is left to them.
    if (style_ && style_.use_count() == 1)
        *style_ = style;
    else if (style_ || !style.empty())
        style_ = std::make_shared<ombrisk::Text>(style);
}

SessionImpl::SessionImpl(std::weak_ptr<Container> container, Date date)
    : container_(std::move(container)), date_(date) {}

namespace {
bool IsAddress(const Text& email) { return email.find(u'@') != Text::npos; }

bool Matches(LogUser& u, std::u16string_view key) {
    auto* user = dynamic_cast<User*>(&u);
    auto hasNick = [&](std::u16string_view n) { return user ? user->HasNickName(n) : u.NickName() == n; };
    if (hasNick(key)) return true;
    const Text email = u.Email();
    if (email == key && IsAddress(email)) return true;  // a stand-in e-mail names nobody in particular
    // a nickname immediately followed by the e-mail
    return key.size() > email.size() && key.substr(key.size() - email.size()) == email &&
           hasNick(key.substr(0, key.size() - email.size()));
}

bool NickStartsWith(LogUser& u, const Text& key) {
    auto starts = [&](const Text& n) { return n.size() >= key.size() && n.compare(0, key.size(), key) == 0; };
    if (starts(u.NickName())) return true;
    for (const auto& n : u.NickNames())
        if (starts(n)) return true;
    return false;
}
}  // namespace

UserPtr SessionImpl::FindUser(const Text& key) {
    if (key.empty()) return nullptr;  // a line without a name is nobody's
    for (const auto& p : participants_)
        if (p && Matches(*p, key)) return p;
    UserPtr found;
    for (const auto& p : participants_) {
        if (!p || !NickStartsWith(*p, key)) continue;
        if (found && found != p) return nullptr;
        found = p;
    }
    return found;
}

void SessionImpl::AddExistingParticipant(const UserPtr& user, const Text& nickname) {
    if (std::find(participants_.begin(), participants_.end(), user) == participants_.end())
        participants_.Add(user);
    if (!nickname.empty() && std::find(nicknames_.begin(), nicknames_.end(), nickname) == nicknames_.end())
        nicknames_.Add(nickname);
}

UserPtr SessionImpl::AddParticipant(const Text& nickname, const Text& email) {
    auto owner = container_.lock();
    if (!owner) throw Error(err::ObjectRequired, u"Session", u"The session's log container is gone");
    UserPtr user = owner->ResolveUser(nickname, email);
    AddExistingParticipant(user, nickname);
    return user;
}

void SessionImpl::Insert(EventPtr event) {
    // Events stay in time order; parsers add them in order, so appending is the usual case. An event
    // earlier than the last waits in late_ until Events() is read, and all that waited are merged in
    // at once: reading a database into sessions that hold its entries already adds every entry out
    // of order, and copying the whole list for each one made that quadratic.
    if (late_.empty() && (events_.Count() == 0 || events_.items().back()->MessageDate() <= event->MessageDate())) {
        events_.Add(std::move(event));
        return;
    }
    late_.push_back(std::move(event));
}

// The order inserting each event after every event of the same or an earlier time gives: a stable
// sort of what waited, merged after the equal ones already in place.
void SessionImpl::Settle() {
    if (late_.empty()) return;
    auto earlier = [](const EventPtr& a, const EventPtr& b) { return a->MessageDate() < b->MessageDate(); };
    std::stable_sort(late_.begin(), late_.end(), earlier);
    std::vector<EventPtr> items;
    items.reserve(static_cast<std::size_t>(events_.Count()) + late_.size());
    // Copies, not moves: a date that fails to read leaves the list as it was.
    std::merge(events_.begin(), events_.end(), late_.begin(), late_.end(), std::back_inserter(items), earlier);
    late_.clear();
    events_.Clear();
    events_.Reserve(items.size());
    for (auto& e : items) events_.Add(std::move(e));
}

EventPtr SessionImpl::AddMessage(Date date, const UserPtr& sender, const Users& receivers, const Text& text,
                                 const Text& style) {
    // Receivers under keys are copied as they are; others are shared with the messages before.
    if (receivers.Keyed()) {
        auto e = std::make_shared<Event>(true, date, sender, receivers, text, SharedStyle(style), 0);
        Insert(e);
        return e;
    }
    auto known = std::find_if(lastReceivers_.rbegin(), lastReceivers_.rend(),
                              [&](const auto& r) { return r->items() == receivers.items(); });
    std::shared_ptr<const Users> shared;
    if (known != lastReceivers_.rend()) {
        shared = *known;
    } else {
        constexpr std::size_t kKept = 4;
        if (lastReceivers_.size() == kKept) lastReceivers_.erase(lastReceivers_.begin());
        shared = lastReceivers_.emplace_back(std::make_shared<const Users>(receivers));
    }
    auto e = std::make_shared<Event>(date, sender, std::move(shared), text, SharedStyle(style));
    Insert(e);
    return e;
}

EventPtr SessionImpl::AddEvent(Date date, const Text& text, std::int32_t eventType, const UserPtr& user) {
    auto e = std::make_shared<Event>(false, date, user, Users(), text, nullptr, eventType);
    Insert(e);
    return e;
}

std::shared_ptr<Text> SessionImpl::SharedStyle(const Text& style) {
    if (style.empty()) return nullptr;
    // The session keeps its reference: the event's count shows the style is not its own alone.
    if (!lastStyle_ || *lastStyle_ != style) lastStyle_ = std::make_shared<Text>(style);
    return lastStyle_;
}

Log::Log(std::weak_ptr<Container> container, Text name) : container_(std::move(container)), name_(std::move(name)) {}

std::shared_ptr<Container> Log::Owner() const {
    auto owner = container_.lock();
    if (!owner) throw Error(err::ObjectRequired, u"LogClass", u"The log container is gone");
    return owner;
}

std::shared_ptr<LogContainer> Log::Parent() const { return container_.lock(); }

Date ToSessionDate(const Variant& date) {
    switch (date.kind()) {
        case Variant::Kind::Date: return date.AsDate();
        case Variant::Kind::Double: return date.AsDouble();
        case Variant::Kind::Long: return date.AsLong();
        case Variant::Kind::Text: return datetext::ParseOrThrow(date.AsText());
        default: throw Error(err::TypeMismatch, u"LogClass", u"Type mismatch: the session date is not a date");
    }
}

SessionPtr Log::AddSession(const Variant& date, const std::vector<ParticipantPair>& participants) {
    auto owner = Owner();
    Date d = ToSessionDate(date);
    auto session = std::static_pointer_cast<SessionImpl>(owner->NewSession(d));
    session->SetSource(name_);
    for (const auto& [nick, email] : participants) session->AddExistingParticipant(owner->ResolveUser(nick, email), nick);
    return session;
}

SessionPtr Log::AddSession(const Variant& date, const ombrisk::Users& participants) {
    auto owner = Owner();
    Date d = ToSessionDate(date);
    auto session = std::static_pointer_cast<SessionImpl>(owner->NewSession(d));
    session->SetSource(name_);
    // The users given are the participants: resolving them again by nickname and e-mail took a
    // person for another who shares an e-mail without regard to case, or a nickname.
    for (const auto& u : participants)
        if (u) session->AddExistingParticipant(u, u->NickName());
    return session;
}

UserPtr Log::AddUser(const NickNameList& nicknames, const Text& email) {
    auto owner = Owner();
    UserPtr user = owner->NewUser(nicknames.Count() > 0 ? nicknames.Item(1) : Text(), email);
    for (const auto& n : nicknames) user->AppendNickName(n);
    return user;
}

std::shared_ptr<LogClass> Container::NewLog(const Text& name) {
    auto log = std::make_shared<Log>(weak_from_this(), name);
    logs_.push_back(log);
    return log;
}

UserPtr Container::NewUser(const Text& nickname, const Text& email) {
    auto user = std::make_shared<User>(nickname, email);
    users_.Add(user);
    if (email.empty())
        byNickname_.try_emplace(nickname, user);
    else if (IsAddress(email))
        byAddress_.try_emplace(text::Fold(email), user);
    else
        byStandIn_[text::Fold(email)].push_back(user);
    return user;
}

UserPtr Container::ResolveUser(const Text& nickname, const Text& email) {
    if (email.empty()) {
        auto it = byNickname_.find(nickname);
        if (it != byNickname_.end()) return it->second;
    } else if (IsAddress(email)) {
        auto it = byAddress_.find(text::Fold(email));
        if (it != byAddress_.end()) {
            it->second->AppendNickName(nickname);
            return it->second;
        }
    } else {
        auto it = byStandIn_.find(text::Fold(email));
        if (it != byStandIn_.end())
            for (const auto& user : it->second)
                if (nickname.empty() || static_cast<User&>(*user).HasNickName(nickname)) return user;
    }
    return NewUser(nickname, email);
}

SessionPtr Container::NewSession(Date date) {
    auto session = std::make_shared<SessionImpl>(weak_from_this(), date);
    sessions_.Add(session);
    return session;
}

std::shared_ptr<Container> NewContainer() { return std::make_shared<Container>(); }

}  // namespace ombrisk::host
