#include "clsTextFile.hpp"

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

// Width of the format's lines: a continuation whose first word would still have fit on the line
// before it was the author's own line break, not a wrap.
constexpr std::size_t kLineWidth = 70;
// Continuation lines are indented by the width of "[hh:mm:ss] ".
constexpr std::size_t kIndent = 11;

// The document's lines as views into the one text, found as they are needed. Lines end at CR LF;
// a document without any CR LF ends its lines at LF (logs that went through a Unix tool).
class Lines {
public:
    struct Line {
        std::size_t start = npos;  // npos: past the end of the document
        std::size_t length = 0;
        std::size_t next = npos;  // start of the following line, npos after the last one
        bool AtEnd() const { return start == npos; }
    };

    explicit Lines(View doc) : doc_(doc), lfOnly_(doc.find(u"\r\n") == npos) {}

    Line At(std::size_t start) const {
        Line line;
        if (start == npos || start > doc_.size()) return line;
        line.start = start;
        std::size_t from = start;
        for (;;) {
            const std::size_t lf = doc_.find(u'\n', from);
            if (lf == npos) {
                line.length = doc_.size() - start;
                return line;
            }
            if (lfOnly_) {
                line.length = lf - start;
                line.next = lf + 1;
                return line;
            }
            if (lf > start && doc_[lf - 1] == u'\r') {
                line.length = lf - 1 - start;
                line.next = lf + 1;
                return line;
            }
            from = lf + 1;  // a lone LF is part of the line
        }
    }
    Line After(const Line& line) const { return At(line.next); }
    // 1-based number of the line as an editor counts it (every LF ends one). Asked in document order,
    // so counting goes on from the last answer.
    std::int64_t NumberOf(const Line& line) const {
        const std::size_t to = line.AtEnd() ? doc_.size() : line.start;
        if (to < counted_) counted_ = 0, number_ = 1;
        for (; counted_ < to; ++counted_)
            if (doc_[counted_] == u'\n') ++number_;
        return number_;
    }
    View Of(const Line& line) const { return line.AtEnd() ? View() : doc_.substr(line.start, line.length); }

    // The first line at or after the one starting at `start` that contains `ch`.
    Line FindLine(std::size_t start, char16_t ch) const {
        if (start == npos) return Line();
        const std::size_t hit = doc_.find(ch, start);
        if (hit == npos) return Line();
        std::size_t lineStart = start;
        for (std::size_t j = hit; j > start; --j) {
            if (doc_[j - 1] == u'\n' && (lfOnly_ || (j >= start + 2 && doc_[j - 2] == u'\r'))) {
                lineStart = j;
                break;
            }
        }
        return At(lineStart);
    }

    // The first empty line that starts after `from`.
    Line EmptyAfter(std::size_t from) const {
        const View twice = lfOnly_ ? View(u"\n\n") : View(u"\r\n\r\n");
        const std::size_t hit = from == npos ? npos : doc_.find(twice, from);
        return hit == npos ? Line() : At(hit + twice.size() / 2);
    }

private:
    View doc_;
    bool lfOnly_;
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
void CollectDateTexts(const Lines& lines, ombrisk::datetext::Texts& texts) {
    Lines::Line line = lines.At(0);
    for (;;) {
        line = lines.FindLine(line.start, u'|');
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
    // The writer puts one space before "(" and ")" at the end.
    const View nick = participant.substr(0, open == 0 ? 0 : open - 1);
    View mail = participant.substr(open + 1);
    if (!mail.empty()) mail.remove_suffix(1);
    return {Text(nick), Text(mail)};
}

// Appends an entry's continuation lines to `text` and returns the first line after the entry.
Lines::Line ReadMessageText(const Lines& lines, Lines::Line line, Text& text) {
    for (;;) {
        const Lines::Line next = lines.After(line);
        const View cont = lines.Of(next);
        if (next.AtEnd() || cont.empty() || cont[0] == u'[') return next;
        const std::size_t space = InStr(kIndent + 1, cont, u" ");
        const std::size_t p = space == 0 ? cont.size() : space;
        const bool wrapped = line.length + p > kLineWidth + kIndent + 1;
        text.append(wrapped ? u" " : u"\r\n");
        text.append(MidFrom(cont, kIndent + 1));
        line = next;
    }
}

// Skip-on-error: what a failed step would have set keeps its previous value, and the host hears of it.
template <class F>
void Guarded(F&& step, std::int64_t line, const char16_t* what, bool lost = true) {
    using ombrisk::diag::Severity;
    try {
        step();
    } catch (const ombrisk::Error& e) {
        ombrisk::diag::Report({{}, line, {}, what, e, lost ? Severity::Error : Severity::Warning});
    } catch (const std::exception& e) {
        ombrisk::diag::Report({{}, line, {}, Text(what) + u": " + ombrisk::text::FromUtf8(e.what()), std::nullopt,
                               lost ? Severity::Error : Severity::Warning});
    }
}

void ReadDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) {
    const Text* doc = std::get_if<Text>(&logData);
    if (!doc || !logClass) return;
    const Lines lines(*doc);
    ombrisk::datetext::Texts dateTexts;
    CollectDateTexts(lines, dateTexts);
    ombrisk::datetext::Reading reading(dateTexts);

    Date sessionDate = 0;
    Text text, sender;  // reused buffers: an entry costs no allocation of its own
    Lines::Line line = lines.At(0);
    for (;;) {
        // Header box: the session start, the participants title, participants up to the rule.
        line = lines.FindLine(line.start, u'|');
        if (line.AtEnd()) return;
        {
            const View dateText = SessionDateText(lines.Of(line));
            if (auto d = SessionDateOf(dateText)) {
                sessionDate = *d;
            } else {
                reading.NotRead(dateText);
                ombrisk::diag::Warn(u"the session date " + ombrisk::diag::Quote(dateText) +
                                        u" does not convert; the session keeps the date of the one before",
                                    lines.NumberOf(line));
            }
        }
        line = lines.After(lines.After(line));
        std::vector<ombrisk::ParticipantPair> participants;
        for (; !line.AtEnd(); line = lines.After(line)) {
            const View p = lines.Of(line);
            if (!p.empty() && p[0] == u'.') break;
            participants.push_back(ParticipantOf(TrimSpaces(MidBetween(p, 5, p.size() - 1))));
        }
        line = lines.After(line);

        ombrisk::SessionPtr session;
        ombrisk::Users firstOnly, others;
        ombrisk::UserPtr first;
        const std::int64_t headerLine = lines.NumberOf(line);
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
            }, headerLine, u"the session's participants could not be read; its messages have no receivers", false);
        }

        // Entries up to the first empty line. A block without a session of its own adds nothing.
        Date day = ombrisk::datetext::DateOnly(sessionDate);
        Date lastTime = 0;
        while (!line.AtEnd() && line.length != 0) {
            const View entry = lines.Of(line);
            const std::size_t b = InStr(1, entry, u"]");
            const std::size_t k = InStr(b + 1, entry, u": ");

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

            const bool isEvent = k == 0 || MidBetween(entry, b + 2, b + 3) == u"*";
            text.assign(MidFrom(entry, isEvent ? b + 2 : k + 2));
            const Lines::Line entryLine = line;
            line = ReadMessageText(lines, line, text);
            if (!session) continue;
            if (isEvent) {
                Guarded([&] { session->AddEvent(date, text); }, lines.NumberOf(entryLine), u"the event could not be added");
                continue;
            }
            sender.assign(MidBetween(entry, b + 2, k));
            ombrisk::UserPtr found;
            Guarded([&] { found = session->FindUser(sender); }, lines.NumberOf(entryLine),
                    u"the sender could not be looked up; the message has none", false);
            const ombrisk::Users& receivers = found && found == first ? others : firstOnly;
            Guarded([&] { session->AddMessage(date, found, receivers, text); }, lines.NumberOf(entryLine),
                    u"the message could not be added");
        }
        if (line.AtEnd()) return;
    }
}

}  // namespace

void clsTextFile::ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) {
    // Every step is guarded below; this only keeps a lack of memory from ending the call abnormally.
    Guarded([&] { ReadDocument(logData, logClass); }, 0, u"the file could not be read to its end");
}

}  // namespace quennix
