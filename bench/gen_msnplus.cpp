// Writes a large Messenger Plus! text log exactly as the exporter lays it out: one boxed header per
// session, time-stamped entries word-wrapped at 70 columns with continuation lines indented under
// the name, sessions appended one after another with an empty line between them. Deterministic.
//
//   bench_gen_msnplus --megabytes N --out FILE [--locale NAME] [--seed S]
//
// Times are written in the locale's long time form; pick a locale with a 24-hour time (the
// default en_GB) so that stamps have the eight characters the reader's indentation assumes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/datetext.hpp"
#include "platform/text.hpp"

namespace {

using ombrisk::Text;
using namespace ombrisk;

constexpr std::size_t kWidth = 70;
constexpr std::size_t kParticipantWidth = 63;
constexpr int kMaxLength = 16;  // the exporter's nickname cut ("MaxLenght")

class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t Next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return s_;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
    bool Chance(int percent) { return Below(100) < percent; }

private:
    std::uint64_t s_;
};

const std::vector<Text> kWords{u"hello", u"yes", u"no", u"maybe", u"tomorrow", u"the", u"a", u"message",
                               u"conversation", u"café", u"déjà", u"vu", u"really", u"funny", u"lol",
                               u"what", u"do", u"you", u"think", u"about", u"it", u"I", u"will",
                               u"call", u"later", u"tonight", u"weekend", u"über", u"naïve", u"ok",
                               u"https://example.com/some/long/path?query=1", u"extraordinarily",
                               u"and", u"then", u"we", u"went", u"to", u"see", u"movie", u"great"};
const std::vector<Text> kNicks{u"Alice", u"Bob the builder of things", u"Carol ~ away for lunch ~",
                               u"Dave", u"Eve (listening to music)", u"Frank", u"Grace Hopper fan club",
                               u"Heidi", u"Ivan the not so terrible", u"Judy"};

// What the exporter's settings default to, with names cut as a user of Messenger Plus! would.
class Exporter {
public:
    // One session's text as ExportLog returns it; `exists` = the target already has content.
    void Session(Text& out, Date start, const std::vector<std::pair<Text, Text>>& participants,
                 const std::vector<std::tuple<Date, Text, Text>>& entries, bool exists) {
        if (exists) out += u"\r\n";
        Separator(out);
        BoxLine(out, u"| Session start: " + datetext::Format(start));
        BoxLine(out, u"| Participants:");
        for (const auto& [nick, mail] : participants) {
            Text t = nick;
            if (!mail.empty()) t += u" (" + mail + u")";
            if (t.size() > kParticipantWidth) t = u"..." + t.substr(t.size() - (kParticipantWidth - 3));
            BoxLine(out, u"|    " + t);
        }
        Separator(out);
        for (const auto& [date, name, text] : entries) {
            const Text prefix = u"[" + TimeText(date) + u"] ";
            Text cut = name;
            if (static_cast<int>(cut.size()) > kMaxLength) cut.resize(kMaxLength);
            out += prefix;
            Wrap(out, cut + u": " + text, u"\r\n" + Text(prefix.size(), u' '));
            out += u"\r\n";
        }
    }

private:
    static void Separator(Text& out) { out += u"." + Text(68, u'-') + u".\r\n"; }
    static void BoxLine(Text& out, const Text& content) {
        if (content.size() > kWidth - 1) return;
        out += content;
        out.append(kWidth - 1 - content.size(), u' ');
        out += u"|\r\n";
    }
    // Word wrap as the exporter does it: a piece ends at the first space past the width, less the
    // continuation's length and two; a CR starts a new piece, its LF is skipped.
    static void Wrap(Text& out, const Text& t, const Text& cont) {
        const std::size_t L = t.size();
        std::size_t s = 1;
        bool first = true;
        auto piece = [&](std::size_t from, std::size_t to) {  // 1-based, inclusive
            if (!first) out += cont;
            first = false;
            if (to >= from) out.append(t, from - 1, to - from + 1);
        };
        for (std::size_t p = 1; p <= L; ++p) {
            const char16_t c = t[p - 1];
            if (c == u' ' && (p - s) + cont.size() + 2 > kWidth) {
                piece(s, p - 1);
                s = p + 1;
            }
            if (p == L || c == u'\r') {
                piece(s, c == u'\r' ? p - 1 : p);
                s = p + 2;
            }
        }
    }
    const Text& TimeText(Date d) {
        const auto parts = datetext::Split(d);
        const int second = parts.hour * 3600 + parts.minute * 60 + parts.second;
        if (times_.empty()) times_.resize(86400);
        Text& cached = times_[static_cast<std::size_t>(second)];
        if (cached.empty()) cached = datetext::Format(datetext::TimeSerial(parts.hour, parts.minute, parts.second));
        return cached;
    }
    std::vector<Text> times_;
};

Text Sentence(Rng& rng, int words) {
    Text t;
    for (int i = 0; i < words; ++i) {
        if (i) t += rng.Chance(3) ? u"\r\n" : u" ";
        t += kWords[static_cast<std::size_t>(rng.Below(static_cast<int>(kWords.size())))];
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    double megabytes = 0;
    std::string outPath, locale = "en_GB";
    std::uint64_t seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--megabytes") megabytes = std::atof(argv[i + 1]);
        else if (a == "--out") outPath = argv[i + 1];
        else if (a == "--locale") locale = argv[i + 1];
        else if (a == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    if (megabytes <= 0 || outPath.empty()) {
        std::cerr << "usage: " << argv[0] << " --megabytes N --out FILE [--locale NAME] [--seed S]\n";
        return 2;
    }
    datetext::SetLocale(locale);
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << outPath << ": cannot open for writing\n";
        return 1;
    }

    const auto target = static_cast<std::uint64_t>(megabytes * 1024 * 1024);
    std::uint64_t written = 0;
    Rng rng(seed);
    Exporter exporter;
    Date day = datetext::DateSerial(2003, 1, 1);
    Text session;
    std::size_t sessions = 0, entries = 0;
    while (written < target) {
        // Two to four participants, the owner first.
        std::vector<std::pair<Text, Text>> participants;
        const int n = 2 + rng.Below(3);
        const int firstNick = rng.Below(static_cast<int>(kNicks.size()));
        for (int i = 0; i < n; ++i) {
            const auto idx = static_cast<std::size_t>((firstNick + i) % static_cast<int>(kNicks.size()));
            Text mail = rng.Chance(10) ? Text() : ombrisk::text::U("user" + std::to_string(idx) + "@example.com");
            participants.emplace_back(kNicks[idx], mail);
        }
        day += 1 + rng.Below(3);
        // Late starts, so that many sessions run past midnight.
        Date t = day + (18 * 3600 + rng.Below(6 * 3600)) / 86400.0;
        const Date start = t;
        std::vector<std::tuple<Date, Text, Text>> list;
        const int count = 20 + rng.Below(400);
        for (int i = 0; i < count; ++i) {
            t += (1 + rng.Below(rng.Chance(5) ? 3600 : 90)) / 86400.0;
            const auto& who = participants[static_cast<std::size_t>(rng.Below(n))].first;
            if (rng.Chance(4)) {
                // Status events: the exporter writes them like messages, with or without a sender.
                list.emplace_back(t, rng.Chance(50) ? who : Text(), u"* " + who + u" is now Away");
            } else {
                const int words = rng.Chance(15) ? 30 + rng.Below(120) : 1 + rng.Below(15);
                list.emplace_back(t, who, Sentence(rng, words));
            }
        }
        day = std::floor(t);
        session.clear();
        exporter.Session(session, start, participants, list, sessions > 0);
        const std::string bytes = ombrisk::text::ToUtf8(session);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        written += bytes.size();
        ++sessions;
        entries += list.size();
    }
    out.close();
    if (!out) {
        std::cerr << outPath << ": write failed\n";
        return 1;
    }
    std::cout << "sessions " << sessions << " entries " << entries << " bytes " << written << "\n";
    return 0;
}
