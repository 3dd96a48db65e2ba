#include "clsTrillian.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "clsMSNLog.hpp"
#include "modGlobal.hpp"
#include "platform/datetext.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/number.hpp"
#include "platform/text.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quennix {

using ombrisk::Date;
using ombrisk::Error;
using ombrisk::Text;
namespace xml = ombrisk::xml;

namespace {

constexpr std::uint32_t URL_DONT_SIMPLIFY = 0x08000000;
const Text kSource(modGlobal::kSource);

using ombrisk::number::HexDigit;

// HexDigit of every byte, for the decoder's two lookups per escape (a text has one every word).
constexpr std::array<signed char, 256> kHexDigits = [] {
    std::array<signed char, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<signed char>(HexDigit(static_cast<char32_t>(c)));
    return t;
}();

// The usual text, straight into `out`: bytes written as ASCII, escapes of ASCII and of whole
// letters of two or three UTF-8 bytes. False for anything else (a byte as written beyond ASCII, an
// escaped byte beyond ASCII that does not begin such a letter), which takes the long way below.
bool DecodeUsual(std::string_view v, Text& out) {
    out.resize(v.size());  // never more units than bytes
    char16_t* const o = out.data();
    const char* const s = v.data();
    const std::size_t size = v.size();
    std::size_t n = 0, i = 0;
    // The byte spelled by an escape at `at`, or -1 where there is none.
    const auto spelled = [&](std::size_t at) __attribute__((always_inline)) {
        if (at + 3 > size || s[at] != '%') return -1;
        const int hi = kHexDigits[static_cast<unsigned char>(s[at + 1])];
        const int lo = kHexDigits[static_cast<unsigned char>(s[at + 2])];
        return (hi | lo) < 0 ? -1 : hi * 16 + lo;
    };
    // At a '%': 1 when taken, 0 when it stays as written, -1 when only the long way will do.
    const auto escape = [&]() __attribute__((always_inline)) {
        const int c = spelled(i);
        if (c < 0) return 0;
        if (c < 0x80) {
            o[n++] = static_cast<char16_t>(c);
            i += 3;
            return 1;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            const int c1 = spelled(i + 3);
            if (c1 < 0x80 || c1 > 0xBF) return -1;
            o[n++] = static_cast<char16_t>((c & 0x1F) << 6 | (c1 & 0x3F));
            i += 6;
            return 1;
        }
        if (c >= 0xE0 && c <= 0xEF) {
            // As UTF-8 is read: no overlong form, no surrogate.
            const int c1 = spelled(i + 3), c2 = spelled(i + 6);
            if (c1 < (c == 0xE0 ? 0xA0 : 0x80) || c1 > (c == 0xED ? 0x9F : 0xBF) || c2 < 0x80 || c2 > 0xBF) return -1;
            o[n++] = static_cast<char16_t>((c & 0x0F) << 12 | (c1 & 0x3F) << 6 | (c2 & 0x3F));
            i += 9;
            return 1;
        }
        return -1;
    };
#ifdef __SSE2__
    // Sixteen bytes at a time up to the next '%' (a text has one every word or so).
    const __m128i zero = _mm_setzero_si128();
    while (size - i >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + n), _mm_unpacklo_epi8(x, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + n + 8), _mm_unpackhi_epi8(x, zero));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('%'))));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x));
        const unsigned upTo = mask ? mask & -mask : 0;  // the first '%', or none
        if (high & (upTo ? upTo - 1 : ~0u)) return false;
        if (mask == 0) {
            i += 16;
            n += 16;
            continue;
        }
        const int k = __builtin_ctz(mask);
        i += static_cast<std::size_t>(k);
        n += static_cast<std::size_t>(k);
        const int e = escape();
        if (e < 0) return false;
        if (e == 0) o[n++] = u'%', ++i;
    }
#endif
    while (i < size) {
        if (s[i] == '%') {
            const int e = escape();
            if (e < 0) return false;
            if (e > 0) continue;
        } else if (static_cast<unsigned char>(s[i]) >= 0x80) {
            return false;
        }
        o[n++] = static_cast<unsigned char>(s[i++]);
    }
    out.resize(n);
    return true;
}

// An attribute's value as written, percent-decoded and read as UTF-8, into `out` (its storage
// reused, as that of `bytes`, which holds the decoded bytes); "" when absent or when anything fails.
void Decode(std::optional<std::string_view> raw, Text& out, std::string& bytes) {
    out.clear();
    try {
        if (!raw || raw->empty()) return;
        const std::string_view v = *raw;
        if (DecodeUsual(v, out)) return;
        out.clear();
        bytes.resize(v.size() + 16);  // a step below stores 16 bytes wherever it stands
        char* const b = bytes.data();
        std::size_t n = 0;
        const char* p = v.data();
        const char* const end = p + v.size();
        // A '%' and two hexadecimal digits is the byte they spell; any other '%' stays.
        const auto escape = [&] {
            if (end - p < 3) return false;
            const int hi = kHexDigits[static_cast<unsigned char>(p[1])], lo = kHexDigits[static_cast<unsigned char>(p[2])];
            if ((hi | lo) < 0) return false;
            b[n++] = static_cast<char>(hi * 16 + lo);
            p += 3;
            return true;
        };
        // Trillian writes plain ASCII; through the ANSI code page every byte comes back as it was, so
        // the decoded bytes can be read as UTF-8 at once. Anything else takes the long way. Every byte
        // written passes through `high` (an escape's digits, when taken, are ASCII).
        unsigned high = 0;
#ifdef __SSE2__
        // Sixteen bytes at a time up to the next '%' (a text has one every word or so).
        __m128i highs = _mm_setzero_si128();
        while (end - p >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            highs = _mm_or_si128(highs, x);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + n), x);
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('%'))));
            if (mask == 0) {
                p += 16;
                n += 16;
                continue;
            }
            const int k = __builtin_ctz(mask);
            p += k;
            n += static_cast<std::size_t>(k);
            if (!escape()) b[n++] = *p++;
        }
        high = static_cast<unsigned>(_mm_movemask_epi8(highs));
#endif
        while (p < end) {
            if (*p == '%' && escape()) continue;
            high |= static_cast<unsigned char>(*p) & 0x80u;
            b[n++] = *p++;
        }
        if (high) {
            const Text unescaped = modGlobal::UrlUnescapeText(ombrisk::text::FromUtf8(v), URL_DONT_SIMPLIFY);
            const std::string ansi = ombrisk::text::ToAnsi(unescaped);
            out = modGlobal::BytesToString(ombrisk::Bytes(ansi.begin(), ansi.end()), ombrisk::text::CP_UTF8);
            return;
        }
        ombrisk::text::AssignUtf8(out, std::string_view(b, n));
    } catch (const Error&) {
        out.clear();
    }
}

void Decode(std::optional<std::string_view> raw, Text& out) {
    std::string bytes;
    Decode(raw, out, bytes);
}

Text DecodedText(std::optional<std::string_view> raw) {
    Text out;
    Decode(raw, out);
    return out;
}

Text GetAttributeText(const xml::Node& element, std::string_view name) {
    return DecodedText(element.AttributeUtf8(name));
}

// `time` is the element's "time" attribute as written.
std::int32_t SecondsOf(const xml::Node& element, std::optional<std::string_view> time, const Text& logName) {
    // Plain digits, as Trillian writes them, are the number they spell (when it fits).
    if (time && !time->empty() && time->size() <= 10 && (*time)[0] != '0') {
        std::int64_t v = 0;
        bool digits = true;
        for (char c : *time) {
            digits = digits && c >= '0' && c <= '9';
            v = v * 10 + (c - '0');
        }
        if (digits && v <= INT32_MAX) return static_cast<std::int32_t>(v);
    }
    const Text value = DecodedText(time);
    double seconds = 0;
    if (!ombrisk::number::TryParse(value, seconds))
        throw Error(ombrisk::err::TypeMismatch, kSource,
                    u"Type mismatch: the \"time\" of a " + element.Name() + u" element in " + logName + u" is \"" +
                        value + u"\", not a number of seconds");
    return ombrisk::number::RoundToLong(seconds);
}

ombrisk::UserPtr FindParticipantByEmail(ombrisk::Session& session, const Text& email) {
    for (const auto& user : session.Participants())
        if (user && user->Email() == email) return user;
    return nullptr;
}

// The participants of a session do not change while its messages are read: the answers for the
// identifiers seen so far are kept, per session. They are looked up by the attribute's text as
// written, which decodes the same every time, and only a new text is decoded.
class Participants {
public:
    void Reset() {
        byEmail_.clear();
        byRaw_.clear();
    }
    ombrisk::UserPtr Find(ombrisk::Session& session, std::optional<std::string_view> written) {
        const std::string_view raw = written.value_or(std::string_view());
        for (const auto& [r, user] : byRaw_)
            if (r == raw) return user;
        ombrisk::UserPtr user = Find(session, DecodedText(written));
        byRaw_.emplace_back(std::string(raw), user);
        return user;
    }

private:
    ombrisk::UserPtr Find(ombrisk::Session& session, const Text& email) {
        for (const auto& [e, user] : byEmail_)
            if (e == email) return user;
        ombrisk::UserPtr user = FindParticipantByEmail(session, email);
        byEmail_.emplace_back(email, user);
        return user;
    }

    std::vector<std::pair<Text, ombrisk::UserPtr>> byEmail_;
    std::vector<std::pair<std::string, ombrisk::UserPtr>> byRaw_;
};

// A line the log cannot take is left out, and the host told which; the rest of the file is read.
void PassedOver(std::int64_t element, const Text& what) {
    ombrisk::diag::Warn(what + u" is passed over", 0, u"element " + ombrisk::text::U(std::to_string(element)));
}

Text Stripped(const Text& t) {
    const std::size_t first = t.find_first_not_of(u" \t\r\n");
    if (first == Text::npos) return Text();
    return t.substr(first, t.find_last_not_of(u" \t\r\n") - first + 1);
}

// A leading byte-order mark (also as read through the ANSI code page) and XML declaration would end
// up inside the wrapper; blank them out so that positions in error reports stay those of the file.
// `doc` is UTF-8 and starts at `at`.
void BlankProlog(std::string& doc, std::size_t at) {
    for (std::string_view bom : {std::string_view("\xEF\xBB\xBF"), std::string_view("\xC3\xAF\xC2\xBB\xC2\xBF")}) {
        if (doc.compare(at, bom.size(), bom) == 0) {
            doc.replace(at, bom.size(), bom.size() == 3 ? 1 : 3, ' ');
            at += bom.size() == 3 ? 1 : 3;
            break;
        }
    }
    if (doc.compare(at, 5, "<?xml") != 0 || doc.size() <= at + 5) return;
    const char next = doc[at + 5];
    if (next != ' ' && next != '\t' && next != '\r' && next != '\n') return;
    const std::size_t end = doc.find("?>", at);
    if (end == std::string::npos) return;
    for (std::size_t i = at; i < end + 2; ++i)
        if (doc[i] != '\r' && doc[i] != '\n') doc[i] = ' ';
}

}  // namespace

// The stamps are UTC instants: shown as they were, they would be hours off the user's own clock.
Date clsTrillian::UnixTimeToDate(std::int32_t lngSeconds) {
    return ombrisk::datetext::LocalFromUnixMs(static_cast<double>(lngSeconds) * 1000.0);
}

void clsTrillian::ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) {
    if (const ombrisk::LogPath* path = std::get_if<ombrisk::LogPath>(&logData))
        return ParseFile(ombrisk::files::PathOf(path->path), logClass);
    // The wrapper goes around the text as it is encoded, without a second copy of the body.
    Parse(
        [&] {
            std::string doc;
            if (const Text* t = std::get_if<Text>(&logData)) {
                doc.reserve(t->size() + t->size() / 8 + 11);
                doc += "<log>";
                ombrisk::text::AppendUtf8(doc, *t);
            } else {
                const ombrisk::Bytes& b = std::get<ombrisk::Bytes>(logData);
                const Text decoded =
                    ombrisk::text::DecodeAuto(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
                doc.reserve(decoded.size() + 11);
                doc += "<log>";
                ombrisk::text::AppendUtf8(doc, decoded);
            }
            return doc;
        },
        logClass);
}

void clsTrillian::ParseAnsi(std::string_view bytes, const std::shared_ptr<ombrisk::LogClass>& logClass) {
    // As ParseDocument of the bytes read through the ANSI code page, without the detour through
    // UTF-16: ASCII runs are copied as they are, only other bytes are converted.
    Parse(
        [&] {
            std::string doc;
            doc.reserve(bytes.size() + 11);
            doc += "<log>";
            std::size_t i = 0;
            while (i < bytes.size()) {
                std::size_t run = i;
                while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
                doc.append(bytes.data() + i, run - i);
                if (run == bytes.size()) break;
                ombrisk::text::AppendUtf8(doc, ombrisk::text::FromAnsi(bytes.substr(run, 1)));
                i = run + 1;
            }
            return doc;
        },
        logClass);
}

namespace {
// A message's text decoded ahead, on the thread that parsed its slice: a record per node, in order;
// the usual text (DecodeUsual) as its length and units, anything else left to the reader.
void PrepareText(const xml::Node& node, std::string& prepared) {
    thread_local Text text;
    const std::uint32_t none = UINT32_MAX;
    std::uint32_t length = none;
    if (node.Type() == xml::NodeType::Element && node.NameUtf8() == "message") {
        const std::optional<std::string_view> raw = node.AttributeUtf8("text");
        if (raw && !raw->empty() && raw->size() < none && DecodeUsual(*raw, text))
            length = static_cast<std::uint32_t>(text.size());
    }
    prepared.append(reinterpret_cast<const char*>(&length), sizeof length);
    if (length != none) prepared.append(reinterpret_cast<const char*>(text.data()), length * sizeof(char16_t));
}

// Reads a log's top-level nodes one after the other.
class Reader {
public:
    Reader(ombrisk::LogClass& log, const Text& logName) : log_(log), logName_(logName) {}

    // The records of PrepareText for the nodes to come, one taken before each node.
    void SeePrepared(std::string_view prepared) { prepared_ = prepared; }
    void TakePrepared() {
        hasText_ = false;
        if (prepared_.size() < sizeof(std::uint32_t)) return;
        std::uint32_t length;
        std::memcpy(&length, prepared_.data(), sizeof length);
        prepared_.remove_prefix(sizeof length);
        hasText_ = length != UINT32_MAX;
        if (!hasText_) return;
        text_ = std::u16string_view(reinterpret_cast<const char16_t*>(prepared_.data()), length);
        prepared_.remove_prefix(length * sizeof(char16_t));
    }

    void Node(const xml::Node& node) {
        const xml::NodeType type = node.Type();
        if (type == xml::NodeType::Comment || type == xml::NodeType::ProcessingInstruction) return;
        if (type != xml::NodeType::Element) {
            ombrisk::diag::Warn(u"text between the elements, \"" + Stripped(node.Value()) + u"\", is passed over", 0,
                                u"after element " + ombrisk::text::U(std::to_string(element_)));
            return;
        }
        ++element_;
        const std::string_view name = node.NameUtf8();
        if (name == "session") {
            if (node.Attribute("type").value_or(Text()) != u"start") return;
            const Date start = clsTrillian::UnixTimeToDate(SecondsOf(node, node.AttributeUtf8("time"), logName_));
            session_ = log_.AddSession(ombrisk::Variant::FromDate(ombrisk::datetext::DateOnly(start)),
                                       {{Text(), GetAttributeText(node, "from")}, {Text(), GetAttributeText(node, "to")}});
            participants_.Reset();
            shown_.clear();
        } else if (name == "message") {
            if (!session_) return PassedOver(element_, u"a message before any session start");
            // The attributes in one pass over them; each is decoded where it is used, as before.
            enum { From, To, Display, Time, Body };
            static constexpr std::string_view kNames[] = {"from", "to", "from_display", "time", "text"};
            std::optional<std::string_view> raw[std::size(kNames)];
            // A text decoded ahead is not looked for (Trillian writes it last: the walk stops before it).
            node.AttributesUtf8(std::span(kNames).first(hasText_ ? Body : Body + 1), raw);
            ombrisk::UserPtr sender = raw[From] ? participants_.Find(*session_, raw[From]) : nullptr;
            if (!sender) {
                // Trillian's own lines ("information_standard": a status, a file transfer) name no sender.
                const Text type = node.Attribute("type").value_or(Text());
                return PassedOver(element_, raw[From] ? u"a message whose sender \"" + DecodedText(raw[From]) +
                                                            u"\" is not a participant of its session"
                                                      : u"a message without a sender" +
                                                            (type.empty() ? Text() : u" (type \"" + type + u"\")"));
            }
            receivers_.Clear();
            receivers_.Add(participants_.Find(*session_, raw[To]));
            const std::string_view display = raw[Display].value_or(std::string_view());
            auto last = std::find_if(shown_.begin(), shown_.end(), [&](const auto& s) { return s.first == sender.get(); });
            if (last == shown_.end() || last->second != display) {
                Decode(raw[Display], body_, decoded_);
                sender->AppendNickName(body_);
                if (last == shown_.end()) shown_.emplace_back(sender.get(), display);
                else last->second.assign(display);
            }
            const Date when = clock_.FromUnixMs(static_cast<double>(SecondsOf(node, raw[Time], logName_)) * 1000.0);
            if (std::exchange(hasText_, false)) body_.assign(text_);
            else Decode(raw[Body], body_, decoded_);
            session_->AddMessage(when, sender, receivers_, body_);
        }
    }

private:
    ombrisk::LogClass& log_;
    const Text& logName_;
    ombrisk::SessionPtr session_;
    Participants participants_;
    ombrisk::Users receivers_;  // one message's, its storage reused
    Text body_;                 // likewise
    std::string decoded_;       // likewise
    ombrisk::datetext::LocalClock clock_;  // UnixTimeToDate, for a file's messages
    // The display name each sender was last given, as written: a repeated one is recorded already.
    std::vector<std::pair<const ombrisk::LogUser*, std::string>> shown_;
    std::int64_t element_ = 0;  // elements counted from 1, to name the one passed over
    std::string_view prepared_;  // SeePrepared's records not yet taken
    bool hasText_ = false;       // the node's text was decoded ahead: text_
    std::u16string_view text_;
};
}  // namespace

// `start` gives "<log>" and the log's text in UTF-8; it is called again to locate a parse error.
void clsTrillian::Parse(const std::function<std::string()>& start, const std::shared_ptr<ombrisk::LogClass>& logClass) {
    const Text logName = logClass->LogName();
    auto wrapped = [&] {
        std::string doc = start();
        BlankProlog(doc, 5);
        doc += "</log>";
        return doc;
    };
    xml::Document document;
    if (!document.Load(xml::Source::BytesInPlace(wrapped(), wrapped))) {
        xml::ParseError e = document.Error();
        if (e.line == 1) e.linepos = std::max(1, e.linepos - 5);  // the wrapper's start tag
        throw clsMSNLog::ReportParseError(e, logName);
    }
    Read(document, document.Root(), *logClass, logName);
}

void clsTrillian::ParseFile(const std::filesystem::path& file, const std::shared_ptr<ombrisk::LogClass>& logClass) {
    // A large file whose nodes read as those of its wrapped text is read a slice at a time: its tree
    // alone would be as large as the file again, and out of cache when read.
    {
        const Text logName = logClass->LogName();
        Reader reader(*logClass, logName);
        bool first = true;
        xml::SlicedReading sliced;
        sliced.topLevel = true;
        sliced.sawSlice = [](std::string_view bytes) { return ReadsAsParsed(bytes); };
        sliced.prepareEntry = [](const xml::Node& node, std::string& prepared) { PrepareText(node, prepared); };
        sliced.seePrepared = [&](std::string_view prepared) { reader.SeePrepared(prepared); };
        sliced.readEntry = [&](const xml::Node& node) {
            reader.TakePrepared();
            // A leading declaration is blanked when the text is wrapped (ParseParsed gives it back unread).
            if (std::exchange(first, false) && node.Type() == xml::NodeType::Declaration) return;
            reader.Node(node);
        };
        xml::ParseError error;
        switch (xml::ReadInSlices(file, sliced, &error)) {
            case xml::SlicedResult::Read: return;
            case xml::SlicedResult::Failed: throw clsMSNLog::ReportParseError(error, logName);
            case xml::SlicedResult::NotSliced: break;
        }
    }
    // Parsed where its bytes lie when its nodes read as those of its text wrapped in one element;
    // else (not parsed twice) read as the host would hand it, decoded.
    bool parsedWillDo = false;
    xml::LoadOptions options;
    options.keepSeveralRoots = true;
    options.sawBytes = [&](std::string_view bytes) { return parsedWillDo = ReadsAsParsed(bytes); };
    auto document = std::make_unique<xml::Document>();
    const bool loaded = document->Load(xml::Source::File(file), options);
    if (parsedWillDo && (loaded || document->Error().errorCode == xml::kMultipleRoots) &&
        document->DocumentNode().FirstChild())
        return ParseParsed(std::move(document), logClass);
    document.reset();
    ParseDocument(ombrisk::text::DecodeAuto(ombrisk::files::ReadAll(file)), logClass);
}

bool clsTrillian::ReadsAsParsed(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // Bytes 1 to 127 come through the ANSI code page as they are, so the wrapped text holds the same
    // markup; a NUL would end pugixml's parse of the file early but not that of the wrapped text.
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes.data() + i, 8);
        // A high bit, or a borrow that only a zero byte starts.
        if (((w - 0x0101010101010101ULL) | w) & 0x8080808080808080ULL) return false;
    }
    for (; i < bytes.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) - 1u >= 0x7Fu) return false;
    // Inside the wrapper a DOCTYPE or an XML declaration is an error; only a leading declaration
    // followed by white space is blanked out (BlankProlog), and only one written "<?xml": the parser
    // takes "xml" in any case as a declaration.
    // Only "<!" and "<?" matter, and '!' and '?' are rarer than '<' (every tag has one): each is
    // found with memchr and looked at only when a '<' comes before it.
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    for (const char* q = begin; (q = static_cast<const char*>(std::memchr(q, '!', end - q))); ++q)
        if (q > begin && q[-1] == '<' && std::string_view(q - 1, end - q + 1).substr(0, 9) == "<!DOCTYPE") return false;
    for (const char* q = begin; (q = static_cast<const char*>(std::memchr(q, '?', end - q))); ++q) {
        if (q == begin || q[-1] != '<') continue;
        const char* p = q - 1;
        const std::string_view rest(p, end - p);
        if (rest.size() < 5 || (rest[2] | ' ') != 'x' || (rest[3] | ' ') != 'm' || (rest[4] | ' ') != 'l') continue;
        const char next = rest.size() > 5 ? rest[5] : '\0';
        const bool space = next == ' ' || next == '\t' || next == '\r' || next == '\n';
        if (p == begin ? !space || rest.substr(0, 5) != "<?xml" : space || next == '?') return false;
    }
    return true;
}

void clsTrillian::ParseParsed(std::unique_ptr<ombrisk::xml::Document> document,
                              const std::shared_ptr<ombrisk::LogClass>& logClass) {
    const Text logName = logClass->LogName();
    const xml::Node top = document->DocumentNode();
    if (xml::Node first = top.FirstChild(); first && first.Type() == xml::NodeType::Declaration)
        document->ReleaseChildrenBefore(top, first.NextSibling());  // blanked when wrapped
    Read(*document, top, *logClass, logName);
}

void clsTrillian::Read(xml::Document& document, const xml::Node& parent, ombrisk::LogClass& log,
                       const Text& logName) {
    Reader reader(log, logName);
    // Nothing reads the document after its elements, so what is read is given back as the reading
    // goes: the model's texts take the place of the document's, not a place beside them.
    constexpr std::int64_t kReleaseEvery = 1024;
    std::int64_t visited = 0;
    xml::Node next;
    for (xml::Node node = parent.FirstChild(); node; node = next) {
        next = node.NextSibling();
        if (++visited % kReleaseEvery == 0) document.ReleaseChildrenBefore(parent, node);
        reader.Node(node);
    }
}

// A Trillian log is a sequence of XML elements that begins with a <session> one.
bool clsTrillian::RecognisesHead(std::string_view head) {
    const ombrisk::Text text = modGlobal::HeadText(head);
    return modGlobal::FirstElementName(text) == u"session";
}

}  // namespace quennix
