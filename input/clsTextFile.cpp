#include "clsTextFile.hpp"
#include "modGlobal.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/datetext.hpp"
#include "platform/diagnostics.hpp"
#include "platform/text.hpp"

namespace quennix {

using ombrisk::Date;
using ombrisk::Text;

namespace {

using View = std::u16string_view;
constexpr std::size_t npos = View::npos;

// Width of the format's lines. The writer breaks a line at the first space at which the line so far
// is longer than kWrapAt characters, so a line break after a line that is not longer was the
// author's own.
constexpr std::size_t kWrapAt = 66;

// The document's lines as views into the one text, found as they are needed. Each session block
// keeps the line end its session-start line has: CR LF (a lone LF or CR inside a line is text, as
// Windows wrote it), LF (a log that went through a Unix tool; CR LF ends lines there too) or CR.
// A file that gathered blocks of several origins is so read block by block.
class Lines {
public:
    enum class Ends { CrLf, Lf, Cr };
    struct Line {
        std::size_t start = npos;  // npos: past the end of the document
        std::size_t length = 0;
        std::size_t next = npos;  // start of the following line, npos after the last one
        bool AtEnd() const { return start == npos; }
    };

    explicit Lines(View doc) : doc_(doc) { ends_ = EndsAt(0); }

    Line At(std::size_t start) const {
        Line line;
        if (start == npos || start > doc_.size()) return line;
        line.start = start;
        std::size_t end = npos, next = npos;
        switch (ends_) {
            case Ends::CrLf:
                end = doc_.find(u"\r\n", start);
                if (end != npos) next = end + 2;
                break;
            case Ends::Lf:
                end = doc_.find(u'\n', start);
                if (end != npos) {
                    next = end + 1;
                    if (end > start && doc_[end - 1] == u'\r') --end;
                }
                break;
            case Ends::Cr:
                end = doc_.find(u'\r', start);
                if (end != npos) next = end + 1 < doc_.size() && doc_[end + 1] == u'\n' ? end + 2 : end + 1;
                break;
        }
        line.length = (end == npos ? doc_.size() : end) - start;
        line.next = next;
        return line;
    }
    Line After(const Line& line) const { return At(line.next); }
    // 1-based number of the line as an editor counts it (every LF, and every CR without one, ends
    // one). Asked in document order, so counting goes on from the last answer.
    std::int64_t NumberOf(const Line& line) const {
        const std::size_t to = line.AtEnd() ? doc_.size() : line.start;
        if (to < counted_) counted_ = 0, number_ = 1;
        for (; counted_ < to; ++counted_)
            if (doc_[counted_] == u'\n' || (doc_[counted_] == u'\r' && (counted_ + 1 >= doc_.size() || doc_[counted_ + 1] != u'\n')))
                ++number_;
        return number_;
    }
    View Of(const Line& line) const { return line.AtEnd() ? View() : doc_.substr(line.start, line.length); }
    // The text from `from` up to, not including, `to` (npos: the end).
    View Span(std::size_t from, std::size_t to) const {
        if (from == npos || from >= doc_.size()) return View();
        return doc_.substr(from, to == npos ? npos : to - from);
    }

    // The first line at or after the one starting at `start` that contains `ch`; the lines from
    // there on end as that line does.
    Line FindBlock(std::size_t start, char16_t ch) {
        if (start == npos) return Line();
        const std::size_t hit = doc_.find(ch, start);
        if (hit == npos) return Line();
        const std::size_t before = doc_.find_last_of(u"\r\n", hit);
        const std::size_t lineStart = before == npos || before < start ? start : before + 1;
        ends_ = EndsAt(hit);
        return At(lineStart);
    }

    // The first empty line that starts after `from`, by the current line ends (one search).
    Line EmptyAfter(std::size_t from) const {
        if (from == npos) return Line();
        if (ends_ == Ends::CrLf) {
            const std::size_t hit = doc_.find(u"\r\n\r\n", from);
            return hit == npos ? Line() : At(hit + 2);
        }
        const char16_t end = ends_ == Ends::Lf ? u'\n' : u'\r';
        for (std::size_t hit = doc_.find(end, from); hit != npos; hit = doc_.find(end, hit + 1)) {
            std::size_t next = hit + 1;
            if (ends_ == Ends::Cr && next < doc_.size() && doc_[next] == u'\n') ++next;
            if (next >= doc_.size()) return Line();
            if (doc_[next] == end || (doc_[next] == u'\r' && next + 1 < doc_.size() && doc_[next + 1] == u'\n'))
                return At(next);
        }
        return Line();
    }

private:
    // The kind of the first line break at or after `from` (the current kind when there is none).
    Ends EndsAt(std::size_t from) const {
        const std::size_t at = doc_.find_first_of(u"\r\n", from);
        if (at == npos) return ends_;
        if (doc_[at] == u'\n') return Ends::Lf;
        return at + 1 < doc_.size() && doc_[at + 1] == u'\n' ? Ends::CrLf : Ends::Cr;
    }

    View doc_;
    Ends ends_ = Ends::CrLf;
    mutable std::size_t counted_ = 0;
    mutable std::int64_t number_ = 1;
};

// 1-based positions, as the format is described. Positions outside the text give what is there.
View MidBetween(View s, std::size_t start1, std::size_t end1) {
    if (end1 <= start1 || start1 > s.size()) return View();
    return s.substr(start1 - 1, end1 - start1);
}
View MidFrom(View s, std::size_t start1) { return start1 > s.size() ? View() : s.substr(start1 - 1); }
// 1-based position of `what` at or after `start1`, 0 when absent.
std::size_t InStr(std::size_t start1, View s, View what) {
    if (start1 > s.size()) return 0;
    const std::size_t at = s.find(what, start1 - 1);
    return at == npos ? 0 : at + 1;
}

View TrimSpaces(View s) {
    const std::size_t first = s.find_first_not_of(u' ');
    if (first == npos) return View();
    return s.substr(first, s.find_last_not_of(u' ') - first + 1);
}

int Digit(char16_t c) { return c >= u'0' && c <= u'9' ? c - u'0' : -1; }

// The writer's own stamps (H:MM:SS, HH:MM:SS, optionally " AM"/" PM") without the general
// conversion; anything else goes to the locale's conversion.
std::optional<Date> FastTime(View s) {
    std::size_t i = 0;
    int h = 0;
    if (s.size() < 7) return std::nullopt;
    const int h0 = Digit(s[0]);
    if (h0 < 0) return std::nullopt;
    h = h0;
    i = 1;
    if (Digit(s[1]) >= 0) {
        h = h * 10 + Digit(s[1]);
        i = 2;
    }
    if (s.size() < i + 6 || s[i] != u':' || s[i + 3] != u':') return std::nullopt;
    const int m1 = Digit(s[i + 1]), m2 = Digit(s[i + 2]), s1 = Digit(s[i + 4]), s2 = Digit(s[i + 5]);
    if (m1 < 0 || m2 < 0 || s1 < 0 || s2 < 0) return std::nullopt;
    const int m = m1 * 10 + m2, sec = s1 * 10 + s2;
    i += 6;
    if (i != s.size()) {
        if (s.size() != i + 3 || s[i] != u' ' || s[i + 2] != u'M') return std::nullopt;
        if (h < 1 || h > 12) return std::nullopt;
        if (s[i + 1] == u'A') h = h == 12 ? 0 : h;
        else if (s[i + 1] == u'P') h = h == 12 ? 12 : h + 12;
        else return std::nullopt;
    }
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    return ombrisk::datetext::TimeSerial(h, m, sec);
}

std::optional<Date> TimeOfStamp(View stamp) {
    if (auto t = FastTime(stamp)) return t;
    try {
        if (auto d = ombrisk::datetext::Parse(stamp)) return ombrisk::datetext::TimeOnly(*d);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The session date: the whole date text, else what follows its first comma (a weekday name).
std::optional<Date> SessionDateOf(View dateText) {
    try {
        if (auto d = ombrisk::datetext::Parse(dateText)) return d;
        const std::size_t comma = dateText.find(u',');
        if (comma != npos) return ombrisk::datetext::Parse(TrimSpaces(dateText.substr(comma + 1)));
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The session date text as it is converted: a leading weekday name and its comma are no part of it.
View DateTextToRead(View dateText) {
    const std::size_t comma = dateText.find(u',');
    if (comma == npos || comma == 0) return dateText;
    for (std::size_t i = 0; i < comma; ++i)
        if (Digit(dateText[i]) >= 0) return dateText;
    return TrimSpaces(dateText.substr(comma + 1));
}

View SessionDateText(View start) {
    const std::size_t colon = InStr(1, start, u": ");
    return TrimSpaces(MidBetween(start, colon + 2, start.size() - 1));
}

// Every session's date text, for choosing the locale before any is converted: the headers alone,
// each block's entries skipped to its empty line in one search.
void CollectDateTexts(Lines& lines, ombrisk::datetext::Texts& texts) {
    Lines::Line line = lines.At(0);
    for (;;) {
        line = lines.FindBlock(line.start, u'|');
        if (line.AtEnd()) return;
        texts.Add(DateTextToRead(SessionDateText(lines.Of(line))));
        line = lines.After(lines.After(line));
        while (!line.AtEnd() && !(line.length > 0 && lines.Of(line)[0] == u'.')) line = lines.After(line);
        line = lines.EmptyAfter(line.start);
        if (line.AtEnd()) return;
    }
}

// (nickname, e-mail) from a participant text "Nick (mail)". Without "(" the whole text is the
// nickname: such a line still names a participant.
ombrisk::ParticipantPair ParticipantOf(View participant) {
    const std::size_t open = participant.rfind(u'(');
    if (open == npos) return {Text(participant), Text()};
    // The writer puts one space before "(" and ")" at the end; "Ann(ann@x.org)" has no space to drop.
    const View nick = participant.substr(0, open > 0 && participant[open - 1] == u' ' ? open - 1 : open);
    View mail = participant.substr(open + 1);
    if (!mail.empty() && mail.back() == u')') mail.remove_suffix(1);
    return {Text(nick), Text(mail)};
}

// The participant text of a header line: what follows the bar and the four spaces the writer puts
// before it (a nickname may begin with spaces of its own), up to the padding before the border.
View ParticipantText(View line) {
    View p = MidFrom(line, 2);
    if (!p.empty() && p.back() == u'|') p.remove_suffix(1);
    std::size_t lead = 0;
    while (lead < 4 && lead < p.size() && p[lead] == u' ') ++lead;
    p.remove_prefix(lead);
    const std::size_t last = p.find_last_not_of(u' ');
    return last == npos ? View() : p.substr(0, last + 1);
}

// Appends an entry's continuation lines to `text` and returns the first line after the entry.
// `indent` is the width of the entry's time prefix, by which the writer indents its continuation
// lines: exactly those spaces are taken off, whatever the locale's stamps are like.
Lines::Line ReadMessageText(const Lines& lines, Lines::Line line, std::size_t indent, Text& text,
                            std::size_t textStart) {
    View before = lines.Of(line);
    // The entry line's sender is never broken, so spaces in it tell nothing of a wrap.
    std::size_t from = textStart;
    for (;;) {
        const Lines::Line next = lines.After(line);
        const View cont = lines.Of(next);
        if (next.AtEnd() || cont.empty() || cont[0] == u'[') return next;
        // A wrap: the line before was long enough to be broken, and broken at its first space
        // past the limit (a space later than that would have been the break).
        std::size_t lastSpace = before.find_last_of(u' ');
        if (lastSpace != npos && lastSpace < from) lastSpace = npos;
        from = 0;
        const bool spaceLate = lastSpace != npos && lastSpace >= indent && lastSpace > kWrapAt;
        const bool wrapped = before.size() > kWrapAt && !spaceLate;
        const std::size_t lead = cont.find_first_not_of(u' ');
        const std::size_t strip = std::min(indent, lead == npos ? cont.size() : lead);
        text.append(wrapped ? u" " : u"\r\n");
        text.append(cont.substr(strip));
        before = cont;
        line = next;
    }
}

// Where the sender of an entry ends: the first ": " after the stamp, unless a later one ends a
// name that a participant goes by (a nickname holding ": " of its own). 0 when there is none.
std::size_t SenderEnd(View entry, std::size_t b, const std::vector<Text>& names) {
    const std::size_t first = InStr(b + 1, entry, u": ");
    for (std::size_t k = first; k != 0; k = InStr(k + 1, entry, u": ")) {
        const View sender = MidBetween(entry, b + 2, k);
        for (const Text& name : names)
            if (sender == name) return k;
    }
    return first;
}

// Skip-on-error: what a failed step would have set keeps its previous value, and the host hears of it at
// the line `lineOf` gives (counted only then: counting costs a pass over the text).
template <class F, class L>
void Guarded(F&& step, L&& lineOf, const char16_t* what, bool lost = true) {
    using ombrisk::diag::Severity;
    try {
        step();
    } catch (const ombrisk::Error& e) {
        ombrisk::diag::Report({{}, lineOf(), {}, what, e, lost ? Severity::Error : Severity::Warning});
    } catch (const std::exception& e) {
        ombrisk::diag::Report({{}, lineOf(), {}, Text(what) + u": " + ombrisk::text::FromUtf8(e.what()), std::nullopt,
                               lost ? Severity::Error : Severity::Warning});
    }
}

// The sender of an entry whose name no participant answers to: the one participant whose header
// text was cut at the front ("...", a nickname too long for the box; the entry has its start).
ombrisk::UserPtr CutParticipant(ombrisk::Users& all) {
    ombrisk::UserPtr cut;
    for (const auto& user : all) {
        if (!user || user->NickName().rfind(u"...", 0) != 0) continue;
        if (cut) return nullptr;
        cut = user;
    }
    return cut;
}

void ReadDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) {
    const Text* doc = std::get_if<Text>(&logData);
    if (!doc || !logClass) return;
    Lines lines(*doc);
    ombrisk::datetext::Texts dateTexts;
    CollectDateTexts(lines, dateTexts);
    ombrisk::datetext::Reading reading(dateTexts);

    Date sessionDate = 0;
    Text text, sender;  // reused buffers: an entry costs no allocation of its own
    Lines::Line line = lines.At(0);
    for (;;) {
        // Header box: the session start, the participants title, participants up to the rule.
        line = lines.FindBlock(line.start, u'|');
        if (line.AtEnd()) return;
        Date startTime = 0;
        {
            const View dateText = SessionDateText(lines.Of(line));
            if (auto d = SessionDateOf(dateText)) {
                sessionDate = *d;
                startTime = ombrisk::datetext::TimeOnly(*d);
            } else {
                reading.NotRead(dateText);
                ombrisk::diag::Warn(u"the session date " + ombrisk::diag::Quote(dateText) +
                                        u" does not convert; the session keeps the date of the one before",
                                    lines.NumberOf(line));
            }
        }
        line = lines.After(lines.After(line));
        std::vector<ombrisk::ParticipantPair> participants;
        // What an entry may name its sender by: a nickname, or the whole text of a header line.
        std::vector<Text> names;
        for (; !line.AtEnd(); line = lines.After(line)) {
            const View p = lines.Of(line);
            if (!p.empty() && p[0] == u'.') break;
            const View whole = ParticipantText(p);
            participants.push_back(ParticipantOf(whole));
            names.push_back(participants.back().first);
            if (!participants.back().second.empty()) names.emplace_back(whole);
        }
        line = lines.After(line);
        // "Bob (work)" is a nickname with parentheses, not "Bob" with the address "work", when an
        // entry of the block is sent by "Bob (work)" (the writer puts a sender's nickname there).
        // Looked for only where the address part is no address, so a usual block costs nothing.
        for (std::size_t i = 0; i < participants.size(); ++i) {
            auto& [nick, mail] = participants[i];
            if (mail.empty() || mail.find(u'@') != Text::npos) continue;
            const Text whole = nick + u" (" + mail + u")";
            const Lines::Line end = lines.EmptyAfter(line.start);
            const View block = lines.Span(line.start, end.AtEnd() ? npos : end.start);
            if (block.find(u"] " + whole + u": ") == npos) continue;
            nick = whole;  // already among the names an entry may give
            mail.clear();
        }

        ombrisk::SessionPtr session;
        ombrisk::Users firstOnly, others;
        ombrisk::UserPtr first, cut;
        const Lines::Line header = line;
        const auto headerLine = [&] { return lines.NumberOf(header); };
        Guarded([&] { session = logClass->AddSession(ombrisk::Variant::FromDate(sessionDate), participants); },
                headerLine, u"the session could not be added; its entries are passed over");
        if (session) {
            Guarded([&] {
                ombrisk::Users& all = session->Participants();
                if (all.Count() >= 1) {
                    first = all.Item(1);
                    firstOnly.Add(first);
                }
                for (std::int32_t i = 2; i <= all.Count(); ++i) others.Add(all.Item(i));
                cut = CutParticipant(all);
            }, headerLine, u"the session's participants could not be read; its messages have no receivers", false);
        }

        // Entries up to the first empty line. A block without a session of its own adds nothing.
        // An entry earlier than the session's own start time is past midnight already.
        Date day = ombrisk::datetext::DateOnly(sessionDate);
        Date lastTime = startTime;
        while (!line.AtEnd() && line.length != 0) {
            const View entry = lines.Of(line);
            const std::size_t b = InStr(1, entry, u"]");
            const std::size_t k = SenderEnd(entry, b, names);

            // A stamp that does not convert keeps the entry at the last time seen.
            const View stamp = MidBetween(entry, 2, b);
            const std::optional<Date> converted = TimeOfStamp(stamp);
            if (!converted) {
                reading.NotRead(stamp);
                ombrisk::diag::Warn(u"the time " + ombrisk::diag::Quote(stamp) + u" does not convert; the entry is given the last time seen",
                                    lines.NumberOf(line));
            }
            const Date t = converted.value_or(lastTime);
            if (t < lastTime) day = ombrisk::datetext::NextDay(day);
            lastTime = t;
            const Date date = day + t;

            // A sender no participant goes by that starts with "*", no sender at all, or an empty
            // one (the writer's form of an event nobody caused): an event.
            sender.assign(MidBetween(entry, b + 2, k));
            const bool named = k != 0 && std::find(names.begin(), names.end(), sender) != names.end();
            const bool empty = k != 0 && k == b + 2;
            const bool isEvent = !named && (k == 0 || empty || MidBetween(entry, b + 2, b + 3) == u"*");
            text.assign(MidFrom(entry, !isEvent || empty ? k + 2 : b + 2));
            const Lines::Line entryLine = line;
            const auto entryLineOf = [&] { return lines.NumberOf(entryLine); };
            line = ReadMessageText(lines, line, b + 1, text, !isEvent || empty ? k + 1 : b + 1);
            if (!session) continue;
            if (isEvent) {
                Guarded([&] { session->AddEvent(date, text); }, entryLineOf, u"the event could not be added");
                continue;
            }
            ombrisk::UserPtr found;
            Guarded([&] { found = session->FindUser(sender); }, entryLineOf,
                    u"the sender could not be looked up; the message has none", false);
            if (!found) {
                Guarded([&] {
                    for (std::size_t i = 0; i < participants.size() && !found; ++i) {
                        const auto& [nick, mail] = participants[i];
                        if (!mail.empty() && sender == nick + u" (" + mail + u")") found = session->FindUser(nick);
                    }
                }, entryLineOf, u"the sender could not be looked up; the message has none", false);
            }
            if (!found && cut) {
                // The entry has the start of the nickname the header had to cut: the participant
                // keeps both ends, so the nickname reads, and writes back, the same from now on.
                found = cut;
                Guarded([&] {
                    const Text tail = cut->NickName().substr(3);
                    const bool whole = sender.size() > tail.size() &&
                                       sender.compare(sender.size() - tail.size(), tail.size(), tail) == 0;
                    cut->SetNickName(whole ? sender : sender + u"..." + tail);
                }, entryLineOf, u"the cut nickname could not be completed", false);
                cut = nullptr;
            }
            const ombrisk::Users& receivers = found && found == first ? others : firstOnly;
            Guarded([&] { session->AddMessage(date, found, receivers, text); }, entryLineOf,
                    u"the message could not be added");
        }
        if (line.AtEnd()) return;
    }
}

}  // namespace

void clsTextFile::ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) {
    // Every step is guarded below; this only keeps a lack of memory from ending the call abnormally.
    Guarded([&] { ReadDocument(logData, logClass); }, [] { return std::int64_t{0}; }, u"the file could not be read to its end");
}

// A text log begins with a header box: a rule of hyphens, then the session-start line with its bar.
bool clsTextFile::RecognisesHead(std::string_view head) {
    const Text text = modGlobal::HeadText(head);
    const View t(text);
    for (std::size_t start = 0; start < t.size();) {
        std::size_t end = t.find_first_of(u"\r\n", start);
        if (end == npos) end = t.size();
        const View line = t.substr(start, end - start);
        std::size_t next = end;
        while (next < t.size() && (t[next] == u'\r' || t[next] == u'\n')) ++next;
        if (line.starts_with(u".----------") && next < t.size() && t[next] == u'|') return true;
        start = next == end ? end + 1 : next;
    }
    return false;
}

}  // namespace quennix
