#include "clsGaimLog.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "clsStringClass.hpp"
#include "platform/diagnostics.hpp"
#include "platform/text.hpp"
#include "platform/datetext.hpp"
#include "platform/files.hpp"
#include "platform/number.hpp"

namespace morvath {

using ombrisk::Error;
using ombrisk::Text;

namespace {
constexpr std::u16string_view kOwnerColour = u"#16569E";
constexpr std::u16string_view kOtherColour = u"#A82F2F";

using ombrisk::number::Decimal;

Text WithoutCrLf(Text style) {
    for (std::size_t at = style.find(u"\r\n"); at != Text::npos; at = style.find(u"\r\n", at)) style.erase(at, 2);
    return style;
}

// Every text from the log goes through EscapeText: a nickname such as <script> must stay text, and a
// '<' or '&' in an address must not break the page. A NUL character, which no XML or HTML reader
// takes (written as is, the page cannot be read back; as a reference it cuts the text short), is
// written as the replacement character.
void AppendEscaped(std::u16string_view text, clsStringClass& b) {
    for (std::size_t nul = text.find(u'\0'); nul != std::u16string_view::npos; nul = text.find(u'\0')) {
        EscapeText(text.substr(0, nul), b);
        b.AppendString(u"&#65533;");
        text.remove_prefix(nul + 1);
    }
    EscapeText(text, b);
}

// A text's line breaks (CR LF, LF or CR) as <br/>: a browser shows a raw one as a space, and each
// entry stays one line of the file.
void AppendLines(std::u16string_view text, clsStringClass& b) {
    for (std::size_t brk = text.find_first_of(u"\r\n"); brk != std::u16string_view::npos;
         brk = text.find_first_of(u"\r\n")) {
        AppendEscaped(text.substr(0, brk), b);
        b.AppendString(u"<br/>");
        text.remove_prefix(brk + (text[brk] == u'\r' && brk + 1 < text.size() && text[brk + 1] == u'\n' ? 2 : 1));
    }
    AppendEscaped(text, b);
}

// The fixed words of the title are plain ASCII, so escaping the whole title is the same as escaping
// its parts.
Text Escaped(std::u16string_view text) {
    clsStringClass b;
    AppendEscaped(text, b);
    return b.ToString();
}
const Text kPageStart = u"<html><head><title>";

Text HeadingLine(const Text& title, bool first) {
    return (first ? kPageStart + title + u"</title></head><body><h3>" : Text(u"<h3>")) + title + u"</h3>\r\n";
}

// A page as this exporter writes it: conversations, each a heading and entry lines. An entry line
// begins with "<font "; a line that does not continues the entry before it (older pages carried
// a message's line breaks into the file).
struct Conversation {
    Text title;
    std::vector<Text> entries;
};

std::optional<std::vector<Conversation>> SplitPage(std::u16string_view page) {
    std::vector<Conversation> out;
    auto heading = [](std::u16string_view line, std::u16string_view start, std::u16string_view mid) -> std::optional<Text> {
        static constexpr std::u16string_view kEnd = u"</h3>";
        if (line.substr(0, start.size()) != start || line.size() < start.size() + kEnd.size() ||
            line.substr(line.size() - kEnd.size()) != kEnd)
            return std::nullopt;
        const std::size_t h3 = line.find(mid);
        if (h3 == std::u16string_view::npos) return std::nullopt;
        return Text(line.substr(h3 + mid.size(), line.size() - kEnd.size() - h3 - mid.size()));
    };
    while (!page.empty()) {
        std::size_t end = page.find(u"\r\n");
        const std::u16string_view line = page.substr(0, end);
        page.remove_prefix(end == std::u16string_view::npos ? page.size() : end + 2);
        if (out.empty()) {
            std::optional<Text> t = heading(line, kPageStart, u"</title></head><body><h3>");
            if (!t) return std::nullopt;
            out.push_back({std::move(*t), {}});
        } else if (std::optional<Text> t = heading(line, u"<h3>", u"<h3>")) {
            out.push_back({std::move(*t), {}});
        } else if (line.substr(0, 6) == u"<font ") {
            out.back().entries.emplace_back(line);
        } else if (!out.back().entries.empty()) {
            out.back().entries.back() += u"\r\n" + Text(line);
        } else if (!line.empty()) {
            return std::nullopt;
        }
    }
    return out;
}

Text JoinPage(const std::vector<Conversation>& page) {
    Text out;
    for (const Conversation& c : page) {
        out += HeadingLine(c.title, out.empty());
        for (const Text& e : c.entries) out += e + u"\r\n";
    }
    return out;
}

void Tell(const Text& file, const Text& what) {
    ombrisk::diag::Report({ombrisk::text::S(file), 0, {}, what, std::nullopt, ombrisk::diag::Severity::Warning});
}

// The time of day an entry line shows, when it reads as one.
std::optional<ombrisk::Date> StampOf(std::u16string_view entry) {
    static constexpr std::u16string_view kOpen = u"<font size=\"2\">(", kClose = u")</font>";
    const std::size_t open = entry.find(kOpen);
    if (open == std::u16string_view::npos) return std::nullopt;
    const std::size_t from = open + kOpen.size(), close = entry.find(kClose, from);
    if (close == std::u16string_view::npos) return std::nullopt;
    return ombrisk::datetext::Parse(entry.substr(from, close - from));
}

// "1 entry", "3 entries"
Text Entries(std::size_t n) { return ombrisk::text::U(std::to_string(n)) + (n == 1 ? u" entry" : u" entries"); }

// An entry line without the tags that close it: what a line cut short still begins with.
std::u16string_view Opening(std::u16string_view entry) {
    for (std::u16string_view tail : {u"</span></font><br/>", u"</font><br/>", u"</b><br/>"})
        if (entry.size() >= tail.size() && entry.substr(entry.size() - tail.size()) == tail)
            return entry.substr(0, entry.size() - tail.size());
    return entry;
}

// Drops the last of `entries` when `whole` lacks it but holds an entry that begins with it; 1 if so.
std::size_t DropCutLast(std::vector<Text>& entries, const std::vector<Text>& whole) {
    if (entries.empty()) return 0;
    const std::u16string_view last = Opening(entries.back());
    bool longer = false;
    for (const Text& w : whole) {
        if (w == entries.back()) return 0;
        const std::u16string_view o = Opening(w);
        longer = longer || (o.size() > last.size() && o.substr(0, last.size()) == last);
    }
    if (!longer) return 0;
    entries.pop_back();
    return 1;
}

// The page to write when `file` holds a page already: a page is never replaced by one holding less.
// The same conversation (the same heading) takes the new page's entries and keeps, in their places,
// those of the old page that the session lacks; other conversations of the page stay beside it.
struct Merged {
    Text page;
    Text note;  // what the host is told once the page is written; "" for nothing
};

Merged WithExistingPage(const Text& file, const Text& fresh) {
    const std::filesystem::path path = ombrisk::files::PathOf(file);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || std::filesystem::is_directory(path, ec)) return {fresh, {}};
    std::string bytes;
    try {
        bytes = ombrisk::files::ReadAll(path);
    } catch (const Error& e) {
        throw Error(clsGaimLog::kCannotWrite, Text(kSource),
                    u"Cannot read the page already at \"" + file + u"\", so it is left as it was: " + e.description);
    }
    if (bytes.empty()) return {fresh, {}};
    const std::optional<std::vector<Conversation>> old = SplitPage(ombrisk::text::FromUtf8(bytes));
    if (!old)
        throw Error(clsGaimLog::kCannotWrite, Text(kSource),
                    u"\"" + file + u"\" holds something other than a conversation log written here; it is left as it was");
    std::optional<std::vector<Conversation>> split = SplitPage(fresh);
    if (!split || split->size() != 1)  // a title with a line break in it
        throw Error(clsGaimLog::kCannotWrite, Text(kSource),
                    u"The page for \"" + file + u"\" cannot be merged with the one there; it is left as it was");
    std::vector<Conversation> page = *old;
    Conversation added = std::move(split->front());
    auto same = std::find_if(page.begin(), page.end(), [&](const Conversation& c) { return c.title == added.title; });
    if (same == page.end()) {
        page.push_back(std::move(added));
        return {JoinPage(page), u"the page holds another conversation under this name; the session is added after it"};
    }
    // A copy cut short ends in an entry cut short: the last entry of either page, found nowhere else,
    // that the other page holds whole is that entry.
    std::size_t cut = 0;
    cut += DropCutLast(same->entries, added.entries);
    cut += DropCutLast(added.entries, same->entries);
    // Each old entry is matched with an equal new one not matched yet, in order; the others are kept
    // after the new entry matched last before them.
    std::map<Text, std::vector<std::size_t>> positions;
    for (std::size_t i = added.entries.size(); i-- > 0;) positions[added.entries[i]].push_back(i);
    std::vector<std::vector<const Text*>> keptBefore(added.entries.size() + 1);
    std::vector<bool> matched(added.entries.size());
    std::size_t anchor = 0, kept = 0;
    for (const Text& e : same->entries) {
        auto at = positions.find(e);
        if (at != positions.end() && !at->second.empty()) {
            matched[at->second.back()] = true;
            anchor = at->second.back() + 1;
            at->second.pop_back();
        } else {
            keptBefore[anchor].push_back(&e);
            ++kept;
        }
    }
    if (kept == 0) {
        *same = std::move(added);
        return {JoinPage(page), cut ? u"an entry cut short on the page is replaced by the whole one" : Text()};
    }
    if (same->entries.size() - kept == added.entries.size()) {  // every new entry is there already
        return {JoinPage(*old), u"the page already holds this conversation with " + Entries(kept) +
                                    u" more than the session; it is left as it was"};
    }
    // Between two entries both pages hold, the others go by their times of day where all read as one.
    Conversation merged{added.title, {}};
    std::vector<Text> run;  // entries since the last one both pages hold
    auto flush = [&] {
        std::vector<std::optional<ombrisk::Date>> times;
        for (const Text& r : run) times.push_back(StampOf(r));
        if (std::all_of(times.begin(), times.end(), [](const auto& t) { return t.has_value(); })) {
            std::vector<std::size_t> order(run.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return *times[a] < *times[b]; });
            for (std::size_t i : order) merged.entries.push_back(std::move(run[i]));
        } else {
            for (Text& r : run) merged.entries.push_back(std::move(r));
        }
        run.clear();
    };
    for (std::size_t i = 0; i <= added.entries.size(); ++i) {
        for (const Text* e : keptBefore[i]) run.push_back(*e);
        if (i == added.entries.size()) break;
        if (matched[i]) {
            flush();
            merged.entries.push_back(added.entries[i]);
        } else {
            run.push_back(added.entries[i]);
        }
    }
    flush();
    *same = std::move(merged);
    return {JoinPage(page), u"the page holds " + Entries(kept) +
                                u" of this conversation that the session lacks; they are kept in their places"};
}
}  // namespace

ombrisk::Date clsGaimLog::GetSessionDate(const ombrisk::SessionPtr& session) {
    for (const auto& event : Required(session, kSource).Events()) {
        auto& e = Required(event, kSource);
        if (e.IsMessage()) return e.MessageDate();
    }
    return 0;
}

Text clsGaimLog::RetriveName(const ombrisk::SessionPtr& session, std::int32_t userIndex) {
    const ombrisk::Date d = GetSessionDate(session);
    const ombrisk::Date day = DateOnly(d);
    const auto p = ombrisk::datetext::Split(d);
    const std::int64_t seconds = p.hour * 3600 + p.minute * 60 + p.second;
    return ParticipantEmail(session, userIndex, kSource) + u"\\" + DateText(day) + u"." + Decimal(seconds);
}

Text clsGaimLog::ExportLog(const std::shared_ptr<ombrisk::Object>& item, const Text& sExistingFile,
                           const std::shared_ptr<ombrisk::FileOperation>& fileOperation) {
    (void)fileOperation;
    const auto session = std::dynamic_pointer_cast<ombrisk::Session>(item);

    // A session of one participant (a note to self) names it as both buddy and account: with an
    // empty title no reader takes the page back. None (or no session) gives an empty title.
    Text title;
    Attempt([&] {
        auto& participants = Required(session, kSource).Participants();
        const Text other = Required(participants.Item(participants.Count() == 1 ? 1 : 2), kSource).Email();
        const Text owner = Required(participants.Item(1), kSource).Email();
        title = Escaped(u"Conversation with " + other + u" at " + DateText(GetSessionDate(session)) + u" on " +
                        owner + u" (msn)");
    });

    clsStringClass oBuilder;
    oBuilder.AppendString(u"<html><head><title>");
    oBuilder.AppendString(title);
    oBuilder.AppendString(u"</title></head><body><h3>");
    oBuilder.AppendString(title);
    oBuilder.AppendString(u"</h3>\r\n");

    Attempt([&] {
        auto& s = Required(session, kSource);
        ombrisk::UserPtr owner;
        Attempt([&] { owner = s.Participants().Item(1); });
        // Beyond two people the colours tell only the owner apart: each line names its sender's
        // address too, which browsers show on the sender and the reader takes for the person.
        bool namesAddresses = false;
        Attempt([&] { namesAddresses = s.Participants().Count() > 2; });
        for (const auto& event : s.Events()) {
            Attempt([&] {
                auto& e = Required(event, kSource);
                // A failing read leaves its part of this line empty: a value of the entry before
                // would put this entry under another person or time.
                ombrisk::UserPtr sender;
                Text nickname, address, time;
                Attempt([&] {
                    sender = e.Sender();
                    nickname = Escaped(Required(sender, kSource).NickName());
                });
                if (e.IsMessage()) {
                    Attempt([&] { address = Escaped(Required(sender, kSource).Email()); });
                    Attempt([&] { time = DateText(TimeOnly(e.MessageDate())); });
                    // The form follows the style as stored: one of line breaks alone is still a style.
                    bool styled = false;
                    Text style;
                    Attempt([&] {
                        const Text& stored = e.Style();
                        style = Escaped(WithoutCrLf(stored));
                        styled = !stored.empty();
                    });
                    oBuilder.AppendString(u"<font color=\"");
                    oBuilder.AppendString(sender && sender == owner ? kOwnerColour : kOtherColour);
                    if (namesAddresses) {
                        oBuilder.AppendString(u"\" title=\"");
                        oBuilder.AppendString(address);
                    }
                    oBuilder.AppendString(u"\"><font size=\"2\">(");
                    oBuilder.AppendString(time);
                    oBuilder.AppendString(u")</font> <b>");
                    oBuilder.AppendString(nickname);
                    oBuilder.AppendString(u":</b></font> <font sml=\"MSN\">");
                    if (styled) {
                        oBuilder.AppendString(u"<span style='");
                        oBuilder.AppendString(style);
                        oBuilder.AppendString(u"'>");
                    }
                    Attempt([&] { AppendLines(e.Text(), oBuilder); });
                    oBuilder.AppendString(styled ? u"</span></font><br/>\r\n" : u"</font><br/>\r\n");
                } else {
                    Attempt([&] { time = DateText(TimeOnly(e.EventDate())); });
                    oBuilder.AppendString(u"<font size=\"2\">(");
                    oBuilder.AppendString(time);
                    oBuilder.AppendString(u")</font><b> ");
                    Attempt([&] { AppendLines(e.Text(), oBuilder); });
                    oBuilder.AppendString(u"</b><br/>\r\n");
                }
            });
        }
    });

    // Unlike the steps above, a failed write is reported: skipping it would lose the log silently.
    const Merged merged = WithExistingPage(sExistingFile, oBuilder.ToString());
    try {
        const ombrisk::Bytes bytes = StringToBytes(merged.page, ombrisk::text::CP_UTF8);
        ombrisk::files::ReplaceAtomically(
            ombrisk::files::PathOf(sExistingFile),
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const Error& e) {
        throw Error(kCannotWrite, Text(kSource), u"Cannot write the log to \"" + sExistingFile + u"\": " + e.description);
    }
    if (!merged.note.empty()) Tell(sExistingFile, merged.note);
    return u"";
}

}  // namespace morvath
