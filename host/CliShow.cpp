#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Cli.hpp"
#include "platform/datetext.hpp"
#include "platform/text.hpp"

namespace ombrisk::host {

namespace {
using json = nlohmann::ordered_json;

// Users by their 1-based position in the container's Users; 0 for one that is not there.
class UserIds {
public:
    explicit UserIds(LogContainer& c) {
        std::int32_t i = 0;
        for (const auto& u : c.Users()) ids_.try_emplace(u.get(), ++i);
    }
    std::int32_t Of(const UserPtr& u) const {
        if (!u) return 0;
        auto it = ids_.find(u.get());
        return it == ids_.end() ? 0 : it->second;
    }
    json Json(const UserPtr& u) const {
        const auto id = Of(u);
        return id ? json(id) : json(nullptr);
    }

private:
    std::unordered_map<const LogUser*, std::int32_t> ids_;
};

json Texts(const Collection<Text>& list) {
    json a = json::array();
    for (const auto& t : list) a.push_back(text::S(t));
    return a;
}

json ModelJson(Container& c) {
    UserIds ids(c);
    json logs = json::array();
    for (const auto& log : c.Logs()) logs.push_back({{"name", text::S(log->LogName())}, {"ignored", log->LogIgnore()}});
    json users = json::array();
    std::int32_t i = 0;
    for (const auto& u : c.Users()) {
        users.push_back({{"id", ++i},
                         {"nickname", text::S(u->NickName())},
                         {"nicknames", Texts(u->NickNames())},
                         {"email", text::S(u->Email())}});
    }
    json sessions = json::array();
    for (const auto& s : c.Sessions()) {
        json participants = json::array();
        for (const auto& p : s->Participants()) participants.push_back(ids.Json(p));
        json entries = json::array();
        for (const auto& e : s->Events()) {
            json receivers = json::array();
            for (const auto& r : e->Receiver()) receivers.push_back(ids.Json(r));
            entries.push_back({{"message", e->IsMessage()},
                               {"date", datetext::FormatIso(e->IsMessage() ? e->MessageDate() : e->EventDate())},
                               {"sender", ids.Json(e->Sender())},
                               {"receivers", receivers},
                               {"text", text::S(e->Text())},
                               {"style", text::S(e->Style())},
                               {"type", e->EventType()}});
        }
        sessions.push_back({{"date", datetext::FormatIso(s->SessionDate())},
                            {"participants", participants},
                            {"nicknames", Texts(s->NickNames())},
                            {"entries", entries}});
    }
    return {{"logs", logs}, {"users", users}, {"sessions", sessions}};
}

std::string Who(const UserPtr& u) {
    if (!u) return "(nobody)";
    const std::string nick = text::S(u->NickName()), email = text::S(u->Email());
    if (email.empty()) return nick.empty() ? "(no name)" : nick;
    return nick.empty() ? fmt::format("<{}>", email) : fmt::format("{} <{}>", nick, email);
}

// Line breaks inside an entry continue under its text.
std::string Indented(const Text& t, std::size_t indent) {
    std::string s = text::S(t), out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' || s[i] == '\n') {
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out += '\n';
            out.append(indent, ' ');
        } else {
            out += s[i];
        }
    }
    return out;
}

void PrintText(CliContext& ctx, Container& c) {
    std::ostream& out = ctx.out;
    std::int32_t n = 0;
    std::unordered_map<const LogUser*, bool> inSession;
    for (const auto& s : c.Sessions()) {
        if (n) out << "\n";
        out << fmt::format("Session {}: {}\n", ++n, text::S(datetext::Format(s->SessionDate())));
        std::string names;
        for (const auto& p : s->Participants()) {
            inSession[p.get()] = true;
            names += (names.empty() ? "" : ", ") + Who(p);
        }
        out << "  Participants: " << (names.empty() ? "(none)" : names) << "\n";
        for (const auto& e : s->Events()) {
            const std::string stamp = text::S(datetext::Format(e->IsMessage() ? e->MessageDate() : e->EventDate()));
            std::string head;
            if (e->IsMessage()) {
                head = fmt::format("  [{}] {}: ", stamp, e->Sender() ? text::S(e->Sender()->NickName()) : "(nobody)");
            } else {
                head = fmt::format("  [{}] {}", stamp, e->EventType() ? fmt::format("(event {}) ", e->EventType()) : "");
            }
            out << head << Indented(e->Text(), head.size()) << "\n";
        }
    }
    std::string contacts;
    for (const auto& u : c.Users())
        if (!inSession.count(u.get())) contacts += "  " + Who(u) + "\n";
    if (!contacts.empty()) out << (n ? "\n" : "") << "Contacts:\n" << contacts;
}
}  // namespace

int RunShow(CliContext& ctx, const std::optional<std::string>& from, bool json, const std::vector<std::string>& files) {
    auto container = NewContainer();
    ReadInputs(ctx, container, from, files);
    ctx.Progress().Clear();
    if (json)
        ctx.out << ModelJson(*container).dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    else
        PrintText(ctx, *container);
    return ctx.ExitCode();
}

}  // namespace ombrisk::host
