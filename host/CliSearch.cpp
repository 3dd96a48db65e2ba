// `ombrisk search` and `ombrisk sessions`: finding a conversation or a sentence without reading
// everything `show` prints.
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Cli.hpp"
#include "SessionFilter.hpp"
#include "platform/datetext.hpp"
#include "platform/search.hpp"

namespace ombrisk::host {

namespace {
using json = nlohmann::ordered_json;

// No person gives JSON null rather than an object of empty strings, so a consumer can tell a
// missing sender from one without a name.
json PersonJson(const UserPtr& u) {
    if (!u) return nullptr;
    return {{"nickname", text::S(u->NickName())}, {"email", text::S(u->Email())}};
}

// Only SessionImpl carries the source file, hence the cast; a session of another kind yields an
// empty name.
std::string SourceOf(const SessionPtr& s) {
    const auto* impl = dynamic_cast<const SessionImpl*>(s.get());
    return impl ? text::S(impl->Source()) : std::string();
}

// The filter is checked before any file is read, and applied once to the whole container after the
// last one. `state` is used only while ReadInputs runs, so whatever its hooks refer to must live
// until this returns.
std::shared_ptr<Container> ReadFiltered(CliContext& ctx, const std::optional<std::string>& from,
                                        const SessionFilter& filter, const std::vector<std::string>& files,
                                        ReadState* state = nullptr) {
    CheckFilter(filter);
    auto container = NewContainer();
    ReadInputs(ctx, container, from, files, state);
    ctx.Progress().Clear();
    ApplyFilter(*container, filter);
    return container;
}

// Marks a hit as ripgrep does on a terminal, unless NO_COLOR asks for none.
bool Colour() { return ::isatty(1) == 1 && !std::getenv("NO_COLOR"); }

}  // namespace

// Both forms are built up in full before anything goes to ctx.out, so an exception in the loop
// leaves no partial list behind.
int RunSessions(CliContext& ctx, const std::optional<std::string>& from, bool asJson, const SessionFilter& filter,
                const std::vector<std::string>& files) {
    auto container = ReadFiltered(ctx, from, filter, files);
    json list = json::array();
    std::string out;
    for (const auto& s : container->Sessions()) {
        std::int64_t messages = 0, events = 0;
        // Both counters have one type, so the conditional names the variable itself and the
        // increment lands in the chosen one.
        for (const auto& e : s->Events()) ++(e->IsMessage() ? messages : events);
        std::string names;
        json people = json::array();
        for (const auto& p : s->Participants()) {
            // Who never returns an empty text, so empty `names` means that this is the first
            // participant.
            names += (names.empty() ? "" : ", ") + Who(p);
            people.push_back(PersonJson(p));
        }
        if (asJson) {
            list.push_back({{"date", datetext::FormatIso(s->SessionDate())},
                            {"participants", people},
                            {"messages", messages},
                            {"events", events},
                            {"file", SourceOf(s)}});
        } else {
            // The space in place of the plural "s" keeps the columns in line: "    1 message " is
            // as wide as "   12 messages".
            out += fmt::format("{}  {:>5} message{}  {}  {}\n", ReadableDate(s->SessionDate()), messages,
                               messages == 1 ? " " : "s", names.empty() ? "(nobody)" : names, SourceOf(s));
        }
    }
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default one would throw and
    // lose the whole output.
    if (asJson)
        ctx.out << json{{"sessions", list}}.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    else
        ctx.out << out;
    KeepUntilExit(std::move(container));
    return ctx.ExitCode();
}

// Hits come in by two routes that share the `hit` lambda: from a file's index while the inputs are
// being read, and from the loaded sessions afterwards. Index hits therefore come first in the
// output, whatever the order of the files.
int RunSearch(CliContext& ctx, const SearchOptions& o) {
    const auto mode = o.regex ? search::Matcher::Mode::Regex
                      : o.caseSensitive ? search::Matcher::Mode::Exact : search::Matcher::Mode::Folded;
    // Optional so that it can be built inside the try and used after it. A pattern the matcher
    // refuses ends the run as a usage error before any file is opened.
    std::optional<search::Matcher> matcher;
    try {
        matcher.emplace(text::U(o.pattern), mode);
    } catch (const Error& e) {
        throw UsageError(fmt::format("{}: {}", o.pattern, text::S(e.description)));
    }
    CheckFilter(o.filter);
    const bool colour = !o.json && Colour();
    json hits = json::array();
    std::string out;
    std::int64_t found = 0;
    // One hit: the entry's whole text and where the pattern is in it.
    auto hit = [&](const std::string& file, Date sessionDate, Date when, bool message, json sender,
                   const std::string& senderText, const Text& t) {
        // Only the one span Find returns is used, so an entry counts as a single hit however often
        // the pattern occurs in it. The span is half open, in UTF-16 units: 4 to 9 is substr(4,
        // 5).
        const auto span = matcher->Find(t);
        if (!span) return;
        ++found;
        const auto [b, end] = *span;
        if (o.json) {
            hits.push_back({{"file", file},
                            {"session", datetext::FormatIso(sessionDate)},
                            {"date", datetext::FormatIso(when)},
                            {"message", message},
                            {"sender", std::move(sender)},
                            {"text", text::S(t)},
                            {"match", text::S(std::u16string_view(t).substr(b, end - b))},
                            {"context", text::S(search::Around(t, b, end))}});
            return;
        }
        // The text around the hit, with the hit itself marked on a terminal.
        std::string context = text::S(search::Around(t, b, end));
        if (colour) {
            // The match goes through Around as the context did, so that both texts are treated
            // alike and one can be found in the other. A regex may match nothing at all; the test
            // for an empty match keeps the colour codes from being put around no text.
            const std::string match = text::S(search::Around(std::u16string_view(t).substr(b, end - b), 0, end - b,
                                                             end - b + 1));
            if (const auto at = context.find(match); at != std::string::npos && !match.empty())
                context.replace(at, match.size(), "\x1b[1;31m" + match + "\x1b[0m");
        }
        // The session's date is shown in full, the entry's without its first eleven characters;
        // ReadableDate must return at least that many, or substr throws. An event is printed
        // without a sender.
        out += fmt::format("{}: {}  [{}] {}{}\n", file, ReadableDate(sessionDate), ReadableDate(when).substr(11),
                           message ? senderText + ": " : std::string(), context);
    };

    // A file with a text index (the chat database) answers from it without being loaded, when the
    // index can answer the question: words folded as the index folds them, no filter by person.
    ReadState state;
    // Outlive the reading: the hook below asks them for every file.
    const std::optional<Date> since = o.filter.since ? std::optional<Date>(FilterDate("--since", *o.filter.since, false))
                                                     : std::nullopt;
    const std::optional<Date> until = o.filter.until ? std::optional<Date>(FilterDate("--until", *o.filter.until, true))
                                                     : std::nullopt;
    // In the other modes, or with a person to filter by, the hook stays unset and ReadInputs
    // parses such a file like the rest.
    if (mode == search::Matcher::Mode::Folded && !o.filter.with) {
        // Returning true makes ReadInputs pass over the file, false lets it parse the file as
        // usual. The hook runs before ParserInitialize, so an answer from the index does not start
        // the parser.
        state.instead = [&](LogParser& parser, const std::string& file) {
            auto* index = dynamic_cast<LogSearcher*>(&parser);
            if (!index) return false;
            try {
                for (const SearchHit& h : index->SearchFile(text::U(file), text::U(o.pattern))) {
                    // ApplyFilter sees only loaded sessions, so the dates of index hits are tested
                    // here. Both bounds are inclusive.
                    if ((since && h.sessionDate < *since) || (until && h.sessionDate > *until)) continue;
                    json sender = nullptr;
                    std::string who = "(nobody)";
                    // The index gives plain texts instead of a user, so both being empty stands
                    // for no sender, shown as PersonJson and Who show a null one.
                    if (!h.sender.empty() || !h.senderEmail.empty()) {
                        sender = {{"nickname", text::S(h.sender)}, {"email", text::S(h.senderEmail)}};
                        who = Who(h.sender, h.senderEmail);
                    }
                    // The matcher runs again on the index's answer: it supplies the span, and an
                    // entry in which it finds nothing is dropped.
                    hit(file, h.sessionDate, h.date, !h.isEvent, std::move(sender), who, h.text);
                }
            } catch (const Error& e) {
                // Hits passed on before the failure stay in the output, and the file still counts
                // as answered, so it is not parsed as well.
                ctx.Fail(fmt::format("{}: cannot search the file: {}", file, DescribeError(e)));
            }
            return true;
        };
    }
    // Files answered by the hook add no sessions to this container, so the loop below cannot
    // report their entries a second time.
    auto container = ReadFiltered(ctx, o.from, o.filter, o.files, &state);
    for (const auto& s : container->Sessions()) {
        const std::string file = SourceOf(s);
        for (const auto& e : s->Events())
            hit(file, s->SessionDate(), e->IsMessage() ? e->MessageDate() : e->EventDate(), e->IsMessage(),
                PersonJson(e->Sender()), Who(e->Sender()), e->Text());
    }
    if (o.json)
        ctx.out << json{{"hits", hits}}.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    else
        ctx.out << out;
    KeepUntilExit(std::move(container));
    // As grep: 0 with hits, 1 without, 2 when a file could not be read.
    if (ctx.Failed()) return kExitUsage;
    return found ? kExitOk : kExitFailed;
}

}  // namespace ombrisk::host
