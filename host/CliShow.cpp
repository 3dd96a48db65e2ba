#include <cmath>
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
void AppendIndented(std::string& out, std::u16string_view t, std::size_t indent) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != u'\r' && t[i] != u'\n') continue;
        text::AppendUtf8(out, t.substr(run, i - run));
        if (t[i] == u'\r' && i + 1 < t.size() && t[i + 1] == u'\n') ++i;
        out += '\n';
        out.append(indent, ' ');
        run = i + 1;
    }
    text::AppendUtf8(out, t.substr(run));
}

// Date text of entry stamps: the day's text once per day, each time of day once.
class StampTexts {
public:
    const std::string& Of(Date d) {
        if (d < 1) return stamp_ = text::S(datetext::Format(d));  // a time alone, or before 1899
        const auto seconds = std::llround(d * 86400.0);
        const Date day = static_cast<Date>(seconds / 86400), time = static_cast<Date>(seconds % 86400) / 86400.0;
        if (day != day_ || dayText_.empty()) {
            day_ = day;
            dayText_ = text::S(datetext::Format(day));
        }
        auto [it, added] = times_.try_emplace(time);
        if (added) it->second = text::S(datetext::Format(time));
        stamp_.assign(dayText_);
        if (time != 0) {
            stamp_ += ' ';
            stamp_ += it->second;
        }
        return stamp_;
    }

private:
    Date day_ = -1;
    std::string dayText_, stamp_;
    std::unordered_map<Date, std::string> times_;
};

void PrintText(CliContext& ctx, Container& c) {
    std::ostream& out = ctx.out;
    std::string buf;  // written in large pieces: a log can have millions of entries
    auto flush = [&](bool force) {
        if (force || buf.size() > (1u << 20)) {
            out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
            buf.clear();
        }
    };
    StampTexts stamps;
    std::int32_t n = 0;
    std::unordered_map<const LogUser*, bool> inSession;
    for (const auto& s : c.Sessions()) {
        if (n) buf += "\n";
        buf += fmt::format("Session {}: {}\n", ++n, text::S(datetext::Format(s->SessionDate())));
        std::string names;
        for (const auto& p : s->Participants()) {
            inSession[p.get()] = true;
            names += (names.empty() ? "" : ", ") + Who(p);
        }
        buf += "  Participants: " + (names.empty() ? std::string("(none)") : names) + "\n";
        for (const auto& e : s->Events()) {
            const std::size_t lineStart = buf.size();
            buf += "  [";
            buf += stamps.Of(e->IsMessage() ? e->MessageDate() : e->EventDate());
            buf += "] ";
            if (e->IsMessage()) {
                const auto sender = e->Sender();
                if (sender)
                    text::AppendUtf8(buf, sender->NickName());
                else
                    buf += "(nobody)";
                buf += ": ";
            } else if (e->EventType()) {
                buf += fmt::format("(event {}) ", e->EventType());
            }
            AppendIndented(buf, e->Text(), buf.size() - lineStart);
            buf += '\n';
            flush(false);
        }
    }
    std::string contacts;
    for (const auto& u : c.Users())
        if (!inSession.count(u.get())) contacts += "  " + Who(u) + "\n";
    if (!contacts.empty()) buf += (n ? "\n" : "") + std::string("Contacts:\n") + contacts;
    flush(true);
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
    KeepUntilExit(std::move(container));
    return ctx.ExitCode();
}

}  // namespace ombrisk::host
