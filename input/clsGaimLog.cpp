#include "clsGaimLog.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "clsMSNLog.hpp"
#include "modGlobal.hpp"
#include "platform/datetext.hpp"
#include "platform/text.hpp"
#include "platform/ui.hpp"

namespace quennix {

using ombrisk::Date;
using ombrisk::Error;
using ombrisk::Text;
namespace xml = ombrisk::xml;
namespace ui = ombrisk::ui;

namespace {

const Text kSource(modGlobal::kSource);
constexpr std::string_view kHtmlStart = "<html>";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsAscii(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != lower[i]) return false;
    return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.';
}

// ---- making the page well-formed --------------------------------------------------------------------

// HTML elements that never have content; pages write them without "/>", which XML needs.
bool IsVoidElement(std::string_view name) {
    static constexpr std::string_view kVoid[] = {"area", "base", "br",   "col",   "embed",  "hr",    "img",
                                                 "input", "link", "meta", "param", "source", "track", "wbr"};
    for (std::string_view v : kVoid)
        if (EqualsAscii(name, v)) return true;
    return false;
}

// Copies `s` to `out`, closing every start tag of a void element that is left open ("<br>" becomes
// "<br/>", "<meta ...>" "<meta .../>"). Quoted attribute values may hold '>'.
void AppendClosingVoidTags(std::string& out, std::string_view s) {
    std::size_t copied = 0;
    for (std::size_t lt = s.find('<'); lt != std::string_view::npos; lt = s.find('<', lt + 1)) {
        std::size_t end = lt + 1;
        while (end < s.size() && IsNameChar(s[end])) ++end;
        if (end == lt + 1 || end >= s.size() || !(s[end] == '>' || s[end] == '/' || IsSpace(s[end])) ||
            !IsVoidElement(s.substr(lt + 1, end - lt - 1)))
            continue;
        char quote = 0;
        for (; end < s.size(); ++end) {
            const char c = s[end];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>' || c == '<') {
                break;
            }
        }
        if (end >= s.size() || s[end] != '>') continue;  // not a tag the parser could read anyway
        if (s[end - 1] == '/') continue;
        out.append(s.substr(copied, end - copied));
        out += '/';
        copied = end;
        lt = end;
    }
    out.append(s.substr(copied));
}

// The name of the first element start tag (past declarations, comments and DOCTYPE), lower-cased.
std::string FirstElementName(std::string_view s) {
    for (std::size_t lt = s.find('<'); lt != std::string_view::npos; lt = s.find('<', lt + 1)) {
        if (lt + 1 < s.size() && (s[lt + 1] == '!' || s[lt + 1] == '?')) continue;
        std::size_t end = lt + 1;
        while (end < s.size() && IsNameChar(s[end])) ++end;
        std::string name(s.substr(lt + 1, end - lt - 1));
        std::transform(name.begin(), name.end(), name.begin(), LowerAscii);
        return name;
    }
    return {};
}

bool HasStartTag(std::string_view s, std::string_view tag) {
    for (std::size_t at = s.find(tag); at != std::string_view::npos; at = s.find(tag, at + 1)) {
        const std::size_t after = at + tag.size();
        if (after < s.size() && (s[after] == '>' || IsSpace(s[after]))) return true;
    }
    return false;
}

bool EndsWithTag(std::string_view s, std::string_view tag) {
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s.size() >= tag.size() && EqualsAscii(s.substr(s.size() - tag.size()), tag);
}

// The document as the XML parser gets it. Gaim leaves the page open (no closing body and html
// tags) and Pidgin writes some logs without html and body around the head and the lines: the
// missing tags are added; a page closed already is taken as it is.
struct Prepared {
    std::string doc;
    bool wrapped = false;  // "<html>" was put in front of line 1
};

Prepared Prepare(std::string_view bytes, std::size_t firstLt) {
    // Everything before the first '<' (a byte-order mark, say) is blanked, byte for byte.
    const std::size_t blank = std::min(firstLt, bytes.size());
    std::string_view rest = bytes.substr(blank);
    std::string decoded;
    if (!ombrisk::text::IsValidUtf8(rest)) {
        // Malformed sequences become U+FFFD as the UTF-8 decoding makes them.
        const ombrisk::Bytes b(rest.begin(), rest.end());
        decoded = ombrisk::text::ToUtf8(modGlobal::BytesToString(b, ombrisk::text::CP_UTF8));
        rest = decoded;
    }
    Prepared p;
    const std::string first = FirstElementName(rest);
    const bool html = first == "html";
    p.wrapped = first == "head" || first == "body" || first == "h3" || first == "font" || first == "b";
    std::string closing;
    if (html || p.wrapped) {
        if (!EndsWithTag(rest, "</html>"))
            closing = HasStartTag(rest, "<body") && !EndsWithTag(rest, "</body>") ? "</body></html>" : "</html>";
    }
    p.doc.reserve((p.wrapped ? kHtmlStart.size() : 0) + blank + rest.size() + rest.size() / 64 + closing.size());
    if (p.wrapped) p.doc += kHtmlStart;
    p.doc.append(blank, ' ');
    AppendClosingVoidTags(p.doc, rest);
    p.doc += closing;
    return p;
}

// ---- reading texts ------------------------------------------------------------------------------

// The XML parser turns every line break into LF; the log's texts carry CR LF.
void AppendWithCrLf(Text& out, std::u16string_view t) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != u'\n') continue;
        out.append(t.substr(run, i - run));
        out += u"\r\n";
        run = i + 1;
    }
    out.append(t.substr(run));
}

bool IsElement(const xml::Node& n, std::string_view lowerName) {
    return n.Type() == xml::NodeType::Element && EqualsAscii(n.NameUtf8(), lowerName);
}

// The text of a node as a reader sees it: text content, a <br/> as a line break. Walked without
// recursion: a page may nest elements as deep as it likes.
void AppendText(Text& out, const xml::Node& top) {
    xml::Node n = top;
    while (n) {
        xml::Node down;
        switch (n.Type()) {
            case xml::NodeType::Text:
            case xml::NodeType::CData: AppendWithCrLf(out, n.Value()); break;
            case xml::NodeType::Element:
                if (EqualsAscii(n.NameUtf8(), "br"))
                    out += u"\r\n";
                else
                    down = n.FirstChild();
                break;
            default: break;
        }
        if (down) {
            n = down;
            continue;
        }
        while (n != top && !n.NextSibling()) n = n.Parent();
        if (n == top) break;
        n = n.NextSibling();
    }
}

Text TextOf(const xml::Node& n) {
    Text t;
    AppendText(t, n);
    return t;
}

// White space alone between two elements: the page's layout where the structure is read, text
// where a message is read ("<b>a</b> <i>b</i>" is "a b").
bool IsBlank(std::u16string_view t) {
    return std::all_of(t.begin(), t.end(), [](char16_t c) { return c < 0x80 && IsSpace(static_cast<char>(c)); });
}
bool IsLayoutSpace(const xml::Node& n) { return n.Type() == xml::NodeType::Text && IsBlank(n.Value()); }

xml::Node SkipLayoutSpace(xml::Node n) {
    while (n && IsLayoutSpace(n)) n = n.NextSibling();
    return n;
}
xml::Node FirstContent(const xml::Node& n) { return SkipLayoutSpace(n.FirstChild()); }
xml::Node NextContent(const xml::Node& n) { return SkipLayoutSpace(n.NextSibling()); }

// The text of the n-th child (from 0) that is not layout space; "" when there is no such child.
Text ChildText(const xml::Node& node, int n) {
    xml::Node c = FirstContent(node);
    for (int i = 0; c && i < n; ++i) c = NextContent(c);
    return c ? TextOf(c) : Text();
}

int ChildCount(const xml::Node& node, int atMost) {
    int count = 0;
    for (xml::Node c = FirstContent(node); c && count < atMost; c = NextContent(c)) ++count;
    return count;
}

Text WithoutLeadingSpace(Text t) {
    if (!t.empty() && t.front() == u' ') t.erase(0, 1);
    return t;
}

// Quoted in a message, a text is cut after this many characters: a stamp or heading of megabytes
// would flood the error output.
constexpr std::size_t kQuotedLength = 200;

Text Quoted(std::u16string_view t) {
    std::size_t at = 0;
    for (std::size_t chars = 0; at < t.size() && chars < kQuotedLength; ++chars) {
        const bool pair = t[at] >= 0xD800 && t[at] <= 0xDBFF && at + 1 < t.size() && t[at + 1] >= 0xDC00 &&
                          t[at + 1] <= 0xDFFF;
        at += pair ? 2 : 1;
    }
    return at < t.size() ? Text(t.substr(0, at)) + u"\u2026" : Text(t);
}

// "The file" as a message names it: the part after the last folder separator of either system.
Text BareFileName(const Text& path) {
    const std::size_t slash = path.find_last_of(u"\\/");
    return slash == Text::npos ? path : path.substr(slash + 1);
}

// The date and time of a heading. Pidgin writes them in the system's long form, which may start
// with a weekday and end with a time-zone abbreviation ("Fri 09 Dec 2011 01:13:43 PST"); the
// time is taken as written.
std::optional<Date> HeadingDate(std::u16string_view t) {
    if (std::optional<Date> d = ombrisk::datetext::Parse(t)) return d;
    auto isLetter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    std::u16string_view withoutDay = t, withoutZone = t;
    const std::size_t firstSpace = t.find(u' ');
    if (firstSpace != std::u16string_view::npos && firstSpace > 0 &&
        std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(firstSpace),
                    [&](char16_t c) { return isLetter(c) || c == u','; }))
        withoutDay = t.substr(firstSpace + 1);
    const std::size_t lastSpace = t.rfind(u' ');
    if (lastSpace != std::u16string_view::npos && lastSpace + 1 < t.size()) {
        const std::u16string_view zone = t.substr(lastSpace + 1);
        const bool letters = zone.size() <= 5 && std::all_of(zone.begin(), zone.end(), [](char16_t c) {
                                 return c >= u'A' && c <= u'Z';
                             });
        const bool offset = zone.size() == 5 && (zone[0] == u'+' || zone[0] == u'-') &&
                            std::all_of(zone.begin() + 1, zone.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
        if (letters || offset) withoutZone = t.substr(0, lastSpace);
    }
    for (std::u16string_view candidate : {withoutDay, withoutZone}) {
        if (candidate.size() == t.size()) continue;
        if (std::optional<Date> d = ombrisk::datetext::Parse(candidate)) return d;
    }
    if (withoutDay.size() < t.size() && withoutZone.size() < t.size() && firstSpace < lastSpace)
        return ombrisk::datetext::Parse(t.substr(firstSpace + 1, lastSpace - firstSpace - 1));
    return std::nullopt;
}

struct Heading {
    Text buddy, when, account;
};

std::optional<Heading> SplitHeading(const Text& t);

// The part of a heading's date and time every locale's form may hold: without a leading weekday
// name and a trailing zone abbreviation, as HeadingDate reads it when the whole does not.
std::u16string_view CoreOfWhen(std::u16string_view t) {
    auto isLetter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    const std::size_t firstSpace = t.find(u' ');
    if (firstSpace != std::u16string_view::npos && firstSpace > 0 &&
        std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(firstSpace),
                    [&](char16_t c) { return isLetter(c) || c == u','; }))
        t = t.substr(firstSpace + 1);
    const std::size_t lastSpace = t.rfind(u' ');
    if (lastSpace != std::u16string_view::npos && lastSpace + 1 < t.size()) {
        const std::u16string_view zone = t.substr(lastSpace + 1);
        if (zone.size() >= 3 && zone.size() <= 5 && std::all_of(zone.begin(), zone.end(), [](char16_t c) { return c >= u'A' && c <= u'Z'; }) &&
            zone != u"AM" && zone != u"PM")
            t = t.substr(0, lastSpace);
    }
    return t;
}

// Every conversation heading's date, for choosing the locale before any is converted.
void CollectDateTexts(const xml::Node& body, ombrisk::datetext::Texts& texts) {
    for (xml::Node n = body.FirstChild(); n; n = n.NextSibling()) {
        if (n.Type() != xml::NodeType::Element || !EqualsAscii(n.NameUtf8(), "h3")) continue;
        if (std::optional<Heading> parts = SplitHeading(TextOf(n))) texts.Add(CoreOfWhen(parts->when));
    }
}

// "Conversation with BUDDY at DATE TIME on ACCOUNT (PROTOCOL)", taken apart at its fixed words: a
// time such as "11:59:50 PM" holds a space of its own.
std::optional<Heading> SplitHeading(const Text& t) {
    static constexpr std::u16string_view kWith = u"Conversation with ", kAt = u" at ", kOn = u" on ", kParen = u" (";
    const std::size_t with = t.find(kWith);
    if (with == Text::npos) return std::nullopt;
    const std::size_t buddy = with + kWith.size();
    const std::size_t at = t.find(kAt, buddy);
    if (at == Text::npos) return std::nullopt;
    const std::size_t when = at + kAt.size();
    const std::size_t on = t.rfind(kOn);
    if (on == Text::npos || on < when) return std::nullopt;
    const std::size_t account = on + kOn.size();
    std::size_t paren = t.rfind(kParen);
    if (paren == Text::npos || paren < account) paren = t.size();
    return Heading{t.substr(buddy, at - buddy), t.substr(when, on - when), t.substr(account, paren - account)};
}

// ---- the walk -----------------------------------------------------------------------------------

class Reader {
public:
    Reader(const clsGaimLog& parser, ombrisk::LogClass& log, Text logName, ombrisk::datetext::Reading& reading)
        : parser_(parser), log_(log), logName_(std::move(logName)), reading_(reading) {}

    void Body(const xml::Node& body);

private:
    void StartSession(const xml::Node& h3);
    // An entry header; gives the node to go on with.
    xml::Node Header(const xml::Node& header);
    // Appends to `entry` what stands after its body up to the line's <br/>, and gives the node there.
    xml::Node LineRest(const ombrisk::EventPtr& entry, xml::Node from, bool isBody);
    Date EntryDate(const Text& stamp);
    ombrisk::UserPtr Participant(std::int32_t index1);
    ombrisk::UserPtr OtherParticipant(const ombrisk::UserPtr& user);

    const clsGaimLog& parser_;
    ombrisk::LogClass& log_;
    const Text logName_;
    ombrisk::datetext::Reading& reading_;
    ombrisk::SessionPtr session_;
    Date day_ = 0;       // the day the entries without a date of their own are on
    Date lastTime_ = 0;  // latest time of day of such entries on day_
    ombrisk::EventPtr pending_;  // the entry whose body is the next font or b
};

ombrisk::UserPtr Reader::Participant(std::int32_t index1) {
    // An account talking to itself (or two empty addresses) is one participant: it is both.
    ombrisk::Users& all = session_->Participants();
    return all.Item(std::min(index1, std::max<std::int32_t>(all.Count(), 1)));
}

ombrisk::UserPtr Reader::OtherParticipant(const ombrisk::UserPtr& user) {
    const Text email = user ? user->Email() : Text();
    for (const auto& p : session_->Participants())
        if (p && p->Email() != email) return p;
    return nullptr;
}

void Reader::StartSession(const xml::Node& h3) {
    static constexpr std::u16string_view kForm =
        u"\"Conversation with <buddy> at <date and time> on <account> (<protocol>)\"";
    const Text heading = TextOf(h3);
    const std::optional<Heading> parts = SplitHeading(heading);
    if (!parts && IsBlank(heading))
        throw Error(ombrisk::err::TypeMismatch, kSource,
                    u"Type mismatch: the conversation heading in " + logName_ + u" is empty; it must read " +
                        Text(kForm));
    if (!parts)
        throw Error(ombrisk::err::TypeMismatch, kSource,
                    u"Type mismatch: the heading \"" + Quoted(heading) + u"\" in " + logName_ + u" does not read " +
                        Text(kForm));
    const std::optional<Date> start = HeadingDate(parts->when);
    if (!start) reading_.NotRead(parts->when);
    if (!start)
        throw Error(ombrisk::err::TypeMismatch, kSource,
                    u"Type mismatch: the date and time \"" + Quoted(parts->when) + u"\" of the heading \"" +
                        Quoted(heading) + u"\" in " + logName_ + u" do not convert");
    session_ = log_.AddSession(ombrisk::Variant::FromDate(*start), {{Text(), parts->account}, {Text(), parts->buddy}});
    day_ = ombrisk::datetext::DateOnly(*start);
    lastTime_ = 0;
}

// A stamp with a date dates its entry by it (Pidgin writes one for a message sent long before it
// arrived); a time alone goes on the heading's day, and a time well before the latest one has
// passed midnight. A step back of up to an hour is an entry logged out of order (a message the
// server stamped before the one logged ahead of it, which Pidgin writes without a date when it is
// less than 20 minutes old): it stays on the day, and so do the entries after it.
Date Reader::EntryDate(const Text& stamp) {
    static constexpr Date kOutOfOrder = 1.0 / 24;
    const std::optional<Date> d = ombrisk::datetext::Parse(stamp);
    if (!d) reading_.NotRead(stamp);
    if (!d)
        throw Error(ombrisk::err::TypeMismatch, kSource,
                    u"Type mismatch: the time \"" + Quoted(stamp) + u"\" of an entry in " + logName_ + u" does not convert");
    if (ombrisk::datetext::DateOnly(*d) != 0) return *d;
    if (*d < lastTime_ - kOutOfOrder) {
        day_ = ombrisk::datetext::NextDay(day_);
        lastTime_ = *d;
    } else {
        lastTime_ = std::max(lastTime_, *d);
    }
    return day_ + *d;
}

xml::Node Reader::Header(const xml::Node& header) {
    if (!session_)
        throw Error(ombrisk::err::ObjectNotSet, kSource,
                    u"The entry <" + header.Name() + u"> in " + logName_ + u" comes before any conversation heading");
    xml::Node next = NextContent(header);
    ombrisk::EventPtr entry;
    if (ChildCount(header, 2) < 2) {
        const Date when = EntryDate(parser_.GetSection(ChildText(header, 0), 2, 1));
        entry = session_->AddEvent(when, u"");
    } else {
        const std::optional<std::string_view> colour = header.AttributeUtf8("color");
        const Text stamp = ChildText(header, 0), second = ChildText(header, 1);
        if (!colour)
            throw Error(ombrisk::err::InvalidUseOfNull, kSource,
                        u"Invalid use of Null: the message header \"" + Quoted(stamp + u" " + second) + u"\" in " + logName_ +
                            u" has no \"color\"");
        if (second.empty() || second.back() != u':') {
            // Pidgin's system lines: stamp and bold text in one coloured font, no nickname.
            entry = session_->AddEvent(EntryDate(parser_.GetSection(stamp, 2, 1)), u"");
            entry->SetText(WithoutLeadingSpace(second));
            return LineRest(entry, next, false);
        }
        const ombrisk::UserPtr sender = Participant(EqualsAscii(*colour, "#16569e") ? 1 : 2);
        ombrisk::Users receivers;
        receivers.Add(OtherParticipant(sender));
        const Text nickname = parser_.GetSection(second, 1, 1);
        bool added = false;
        sender->AppendNickName(nickname, &added);
        if (added) session_->NickNames().Add(nickname);
        const Date when = EntryDate(parser_.GetSection(stamp, 2, 1));
        entry = session_->AddMessage(when, sender, receivers, u"");
    }
    if (next && !IsElement(next, "font") && !IsElement(next, "b")) {
        // Pidgin writes the text right after the header: it runs up to the line's <br/>.
        return LineRest(entry, next, true);
    }
    pending_ = entry;
    return next;
}

xml::Node Reader::LineRest(const ombrisk::EventPtr& entry, xml::Node from, bool isBody) {
    Text text;
    const xml::Node first = from;
    std::size_t content = 0;  // the length up to the end of the last node that is not layout space
    for (; from && !IsElement(from, "br") && !IsElement(from, "h3"); from = from.NextSibling()) {
        AppendText(text, from);
        if (!IsLayoutSpace(from)) content = text.size();
    }
    text.resize(content);  // white space before the line's end belongs to the layout
    if (!isBody) {
        if (!text.empty()) entry->SetText(entry->Text() + text);
        return from;
    }
    if (first && first.Type() == xml::NodeType::Text) text = WithoutLeadingSpace(std::move(text));
    while (text.size() >= 2 && text.compare(text.size() - 2, 2, u"\r\n") == 0) text.resize(text.size() - 2);
    if (first && IsElement(first, "span"))
        if (std::optional<Text> style = first.Attribute("style")) entry->SetStyle(*style);
    entry->SetText(text);
    return from;
}

void Reader::Body(const xml::Node& body) {
    for (xml::Node n = body.FirstChild(); n;) {
        if (n.Type() != xml::NodeType::Element) {
            n = n.NextSibling();
            continue;
        }
        const std::string_view name = n.NameUtf8();
        if (EqualsAscii(name, "h3")) {
            StartSession(n);
            n = n.NextSibling();
        } else if (EqualsAscii(name, "font") || EqualsAscii(name, "b")) {
            if (!pending_) {
                n = Header(n);
                continue;
            }
            const ombrisk::EventPtr entry = std::move(pending_);
            pending_ = nullptr;
            const xml::Node first = FirstContent(n);
            if (first && IsElement(first, "span")) {
                // The span's own style, followed by that of a styled element inside it.
                Text style = first.Attribute("style").value_or(Text());
                const xml::Node inner = FirstContent(first);
                if (inner && inner.Type() == xml::NodeType::Element)
                    if (std::optional<Text> innerStyle = inner.Attribute("style")) style += *innerStyle;
                entry->SetStyle(style);
            }
            // An event's text follows the one space after the bold's start.
            entry->SetText(entry->IsMessage() ? TextOf(n) : WithoutLeadingSpace(TextOf(n)));
            n = LineRest(entry, n.NextSibling(), false);
        } else {
            n = n.NextSibling();
        }
    }
}

}  // namespace

Text clsGaimLog::GetFileName(const Text& sFile) const {
    const std::size_t slash = sFile.rfind(u'\\');
    return slash == Text::npos ? sFile : sFile.substr(slash + 1);
}

void clsGaimLog::SetArray(ombrisk::Bytes& bArray, std::int32_t lngStart, std::int32_t lngEnd,
                          std::uint8_t bValue) const {
    if (lngEnd < lngStart) return;
    if (lngStart < 0 || static_cast<std::size_t>(lngEnd) >= bArray.size())
        throw Error(ombrisk::err::SubscriptOutOfRange, kSource, u"Subscript out of range");
    std::fill(bArray.begin() + lngStart, bArray.begin() + lngEnd + 1, bValue);
}

std::int32_t clsGaimLog::FindValue(const ombrisk::Bytes& bArray, std::uint8_t bValue) const {
    if (bArray.empty()) return -1;
    const void* at = std::memchr(bArray.data(), bValue, bArray.size());
    return at ? static_cast<std::int32_t>(static_cast<const std::uint8_t*>(at) - bArray.data()) : -1;
}

Text clsGaimLog::GetSection(const Text& sText, std::int32_t lngStart, std::int32_t lngEnd) const {
    if (lngStart < 1 || lngEnd < 0)
        throw Error(ombrisk::err::InvalidProcedureCall, kSource, u"Invalid procedure call or argument");
    const std::int64_t first = lngStart - 1;
    const std::int64_t last = static_cast<std::int64_t>(sText.size()) - lngEnd;  // exclusive, 0-based
    if (last <= first) return Text();
    return sText.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first));
}

void clsGaimLog::ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) {
    const Text logName = logClass->LogName();
    std::string fromText;
    std::string_view bytes;
    std::int32_t firstLt = -1;
    if (const ombrisk::Bytes* b = std::get_if<ombrisk::Bytes>(&logData)) {
        bytes = std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
        firstLt = FindValue(*b, '<');
    } else {
        fromText = ombrisk::text::ToUtf8(std::get<Text>(logData));
        bytes = fromText;
        const std::size_t lt = bytes.find('<');
        firstLt = lt == std::string_view::npos ? -1 : static_cast<std::int32_t>(lt);
    }
    const std::size_t blank = firstLt < 0 ? 0 : static_cast<std::size_t>(firstLt);

    xml_ = std::make_unique<xml::Document>();
    // The spaces between the formatted words of a message are nodes of white space alone.
    xml_->KeepWhiteSpaceText(true);
    Prepared prepared = Prepare(bytes, blank);
    const bool wrapped = prepared.wrapped;
    if (!xml_->LoadBytesInPlace(std::move(prepared.doc), [&] { return Prepare(bytes, blank).doc; })) {
        xml::ParseError e = xml_->Error();
        if (wrapped && e.line == 1) {
            // Positions as in the file, without the start tag put in front of it.
            e.linepos = std::max<std::int32_t>(1, e.linepos - static_cast<std::int32_t>(kHtmlStart.size()));
            if (e.srcText.compare(0, kHtmlStart.size(), u"<html>") == 0) e.srcText.erase(0, kHtmlStart.size());
        }
        e.reason = Quoted(e.reason);  // it may quote a name from the file
        clsMSNLog::ReportParseError(e, BareFileName(logName));
        try {
            ui::Current().MsgBox(clsMSNLog::ParseErrorText(e, BareFileName(logName), u"\r\n") + u":\r\n" +
                                     Quoted(e.srcText),
                                 ui::vbCritical | ui::vbOKOnly, kSource);
        } catch (const Error&) {
        }
        return;
    }

    // The conversation is in the page's body; a page without one holds it directly.
    xml::Node body = xml_->Root();
    for (xml::Node c = body.FirstChild(); c; c = c.NextSibling())
        if (IsElement(c, "body")) {
            body = c;
            break;
        }
    ombrisk::datetext::Texts dateTexts;
    CollectDateTexts(body, dateTexts);
    ombrisk::datetext::Reading reading(dateTexts);
    Reader(*this, *logClass, logName, reading).Body(body);
}

}  // namespace quennix
