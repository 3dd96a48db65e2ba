// Writes a large, deterministic MSN Messenger XML history or Trillian XML log.
//   bench_gen_xml --megabytes N --out FILE [--format msn|trillian]
// MSN: one-line body as the messenger writes it, US dates and 12-hour times, sessions of 10-40
// entries, messages with style, a few join/leave/invitation events, texts with escapes and UTF-8.
// Trillian: session start/stop pairs around messages, every value percent-encoded UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/datetext.hpp"

namespace {

// Generates made-up chat logs in one of two XML layouts until a requested size is reached. main
// picks the writer, which advances a running clock in seconds, draws people, directions and texts
// from one Random, and sends finished strings to the stream. The generator starts from a constant,
// so the same arguments give the same output; adding or dropping a draw shifts the random values
// after it. Names and texts pass through Escaped in the MSN layout and Percent in the Trillian
// one.
class Random {
public:
    std::uint32_t Next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The upper 31 bits are kept, since the low bits of such a generator repeat in short
        // cycles.
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }

private:
    std::uint64_t state_ = 0x5EEDF00DULL;
};

// Markup characters, quotes, percent signs and multi-byte UTF-8 give both encoders work to do. The
// euro literal is split before the 5 because the hex escape would otherwise take that digit in.
const char* const kWords[] = {"hello", "yes", "no", "maybe", "tonight", "the", "a", "meeting", "caf\xC3\xA9",
                              "r\xC3\xA9sum\xC3\xA9", "lol", ":)", "ok", "see", "you", "later", "at", "work",
                              "and", "but", "file", "sent", "call", "me", "\xE2\x82\xAC" "5", "fish & chips",
                              "<b>", "what's", "\"quoted\"", "100%", "why?", "#1"};
const char* const kNames[] = {"Kim", "Kim (busy)", "Tom", "Ann \xE2\x98\xBA", "Bob"};
// Runs parallel to kNames: entries 0 and 1 are two names for the same address.
const char* const kEmails[] = {"kim@example.com", "kim@example.com", "tom@example.com", "ann@example.com",
                               "bob@example.com"};

std::string Sentence(Random& r) {
    std::string s;
    const int n = 3 + r.Below(28);
    for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += kWords[r.Below(static_cast<int>(std::size(kWords)))];
    }
    return s;
}

// Goes through the input once, so the ampersand of an entity just written is not escaped again.
// Apostrophes stay as they are, which is valid in text and in double-quoted attributes.
std::string Escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Percent(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps the shifted index within 0 to 15 for bytes above 127: é, the bytes
    // C3 A9, becomes %C3%A9, and 100% becomes 100%25.
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

struct Stamp {
    std::string date, time, iso;
};

// Local wall time `t` (seconds since 1970) as US date text, 12-hour time and a UTC stamp one hour earlier.
Stamp StampOf(std::int64_t t) {
    char buf[64];
    // 25569 is the day number of 1970-01-01 on the date scale Split takes, with the time of day as
    // the fraction.
    const auto at = [](std::int64_t secs) { return ombrisk::datetext::Split(25569.0 + static_cast<double>(secs) / 86400.0); };
    const ombrisk::datetext::Parts p = at(t);
    Stamp st;
    std::snprintf(buf, sizeof buf, "%d/%d/%d", p.month, p.day, p.year);
    st.date = buf;
    // Hour 0 prints as 12 AM, 12 as 12 PM and 13 as 1 PM.
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", p.hour % 12 == 0 ? 12 : p.hour % 12, p.minute, p.second,
                  p.hour < 12 ? "AM" : "PM");
    st.time = buf;
    // Split anew rather than lowering the hour, since the date may change too: 00:30 on 2 January
    // gives 23:30 on 1 January.
    const ombrisk::datetext::Parts u = at(t - 3600);
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", u.year, u.month, u.day, u.hour, u.minute,
                  u.second);
    st.iso = buf;
    return st;
}

std::string User(const char* name) { return std::string("<User FriendlyName=\"") + Escaped(name) + "\"/>"; }

void WriteMsn(std::ofstream& out, std::uint64_t target, Random& r) {
    out << "<?xml version=\"1.0\"?>\r\n<?xml-stylesheet type='text/xsl' href='MessageLog.xsl'?>\r\n<Log FirstSessionID=\"1\">";
    std::uint64_t written = 0;
    std::int64_t t = 1072954800;  // 2004-01-01 11:00
    for (int session = 1; written < target; ++session) {
        t += 3600 * (1 + r.Below(40));
        const int a = r.Below(2), b = 2 + r.Below(3);  // one of the owner's names, one contact
        const int entries = 10 + r.Below(31);
        // The size is tested for each entry too, so the last session may be cut short, and the
        // counted bytes pass the target by less than one entry.
        for (int i = 0; i < entries && written < target; ++i) {
            t += 1 + r.Below(90);
            const Stamp st = StampOf(t);
            const bool fromA = r.Below(2) == 0;
            const char* from = kNames[fromA ? a : b];
            const char* to = kNames[fromA ? b : a];
            const int kind = r.Below(100);
            // Bands of kind: 0 to 91 Message, 92 to 94 Join, 95 to 97 Leave, 98 Invitation, 99
            // InvitationResponse. The text chosen below repeats these limits and has to change
            // with them.
            const char* element = kind < 92 ? "Message" : kind < 95 ? "Join" : kind < 98 ? "Leave" : kind < 99 ? "Invitation" : "InvitationResponse";
            std::string e = std::string("<") + element + " Date=\"" + st.date + "\" Time=\"" + st.time + "\" DateTime=\"" +
                            st.iso + "\" SessionID=\"" + std::to_string(session) + "\"><From>" + User(from) + "</From>";
            if (kind < 92) {
                e += "<To>" + User(to) + "</To><Text Style=\"font-family:Segoe UI; color:#000000; \">" +
                     Escaped(Sentence(r)) + "</Text>";
            } else {
                e += std::string("<Text Style=\"color:#545454; \">") + Escaped(from) + " " +
                     (kind < 95 ? "has joined the conversation." : kind < 98 ? "has left the conversation." : "sent a file.") +
                     "</Text>";
            }
            e += std::string("</") + element + ">";
            out << e;
            written += e.size();
        }
    }
    out << "</Log>\r\n";
}

void WriteTrillian(std::ofstream& out, std::uint64_t target, Random& r) {
    std::uint64_t written = 0;
    std::int64_t t = 1072954800;
    // Tested between sessions only, so each start gets its stop and the output can pass the target
    // by up to a session.
    while (written < target) {
        t += 3600 * (1 + r.Below(40));
        const int a = 0, b = 2 + r.Below(3);
        const std::string me = Percent(kEmails[a]), other = Percent(kEmails[b]);
        std::string s = "<session type=\"start\" time=\"" + std::to_string(t) + "\" medium=\"MSN\" to=\"" + other +
                        "\" from=\"" + me + "\"/>\r\n";
        const int messages = 10 + r.Below(31);
        for (int i = 0; i < messages; ++i) {
            t += 1 + r.Below(90);
            const bool mine = r.Below(2) == 0;
            s += std::string("<message type=\"") + (mine ? "outgoing" : "incoming") + "_privateMessage\" time=\"" +
                 std::to_string(t) + "\" medium=\"MSN\" to=\"" + (mine ? other : me) + "\" from=\"" + (mine ? me : other) +
                 "\" from_display=\"" + Percent(kNames[mine ? a : b]) + "\" text=\"" + Percent(Sentence(r)) + "\"/>\r\n";
        }
        // The stop lies 5 seconds after the last message without moving t; the next session starts
        // at least 3600 seconds after t, so the times stay in order.
        s += "<session type=\"stop\" time=\"" + std::to_string(t + 5) + "\" medium=\"MSN\" to=\"" + other +
             "\" from=\"" + me + "\"/>\r\n";
        out << s;
        written += s.size();
    }
}

}  // namespace

int main(int argc, char** argv) {
    double megabytes = 100;
    std::string path, format = "msn";
    // Options come in pairs; a last option without a value is passed over, as are unknown names
    // with their values.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--megabytes")) megabytes = std::stod(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--out")) path = argv[i + 1];
        else if (!std::strcmp(argv[i], "--format")) format = argv[i + 1];
    }
    if (path.empty() || (format != "msn" && format != "trillian")) {
        std::cerr << "usage: " << argv[0] << " --megabytes N --out FILE [--format msn|trillian]\n";
        return 2;
    }
    std::ofstream out(path, std::ios::binary);
    if (!out) {
        std::cerr << "cannot write " << path << "\n";
        return 1;
    }
    Random r;
    const auto target = static_cast<std::uint64_t>(megabytes * 1048576.0);
    if (format == "msn") WriteMsn(out, target, r);
    else WriteTrillian(out, target, r);
    return out.good() ? 0 : 1;
}
