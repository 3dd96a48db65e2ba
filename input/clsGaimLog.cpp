#include "clsGaimLog.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "modGlobal.hpp"
#include "platform/datetext.hpp"
#include "platform/diagnostics.hpp"
#include "platform/text.hpp"

namespace quennix {

using ombrisk::Date;
using ombrisk::Error;
using ombrisk::Text;

namespace {

const Text kSource(modGlobal::kSource);

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f'; }
bool IsBlank(std::u16string_view t) { return std::all_of(t.begin(), t.end(), IsSpace); }

// ---- the tree as the HTML parser builds it ---------------------------------------------------------

// What the lines of the tree being walked are off by: a slice of the page is parsed after the
// page's head, so its lines are counted from there. One page is read at a time (calls reach a
// plug-in one by one); a thread_local in a loaded module also makes LeakSanitizer's scan crash.
std::int64_t tLineOffset = 0;

// A handle to a node of the parser's tree; a null handle answers empty values.
class Node {
public:
    Node() = default;
    explicit Node(const GumboNode* n) : n_(n) {}
    explicit operator bool() const { return n_ != nullptr; }
    bool operator==(const Node& o) const { return n_ == o.n_; }

    bool IsElement() const { return n_ && (n_->type == GUMBO_NODE_ELEMENT || n_->type == GUMBO_NODE_TEMPLATE); }
    bool Is(GumboTag tag) const { return IsElement() && n_->v.element.tag == tag; }
    bool IsText() const {
        return n_ && (n_->type == GUMBO_NODE_TEXT || n_->type == GUMBO_NODE_WHITESPACE || n_->type == GUMBO_NODE_CDATA);
    }
    // Text of white space alone: the page's layout where its structure is read.
    bool IsLayoutSpace() const { return n_ && n_->type == GUMBO_NODE_WHITESPACE; }
    bool IsFontOrBold() const { return Is(GUMBO_TAG_FONT) || Is(GUMBO_TAG_B); }
    std::string_view TextUtf8() const { return IsText() ? std::string_view(n_->v.text.text) : std::string_view(); }
    Text Name() const {
        if (!IsElement()) return Text();
        const char* name = gumbo_normalized_tagname(n_->v.element.tag);
        return ombrisk::text::U(name && *name ? name : "element");
    }
    // 1-based line of the node in the file; 0 when the parser made the node up.
    std::int64_t Line() const {
        std::int64_t line = 0;
        if (IsElement()) line = n_->v.element.start_pos.line;
        if (IsText()) line = n_->v.text.start_pos.line;
        return line ? line + tLineOffset : 0;
    }
    std::optional<std::string_view> Attribute(const char* name) const {
        if (!IsElement()) return std::nullopt;
        const GumboAttribute* a = gumbo_get_attribute(&n_->v.element.attributes, name);
        if (!a) return std::nullopt;
        return std::string_view(a->value);
    }

    Node Parent() const { return n_ ? Node(n_->parent) : Node(); }
    Node FirstChild() const {
        const GumboVector* c = Children();
        return c && c->length ? Node(static_cast<const GumboNode*>(c->data[0])) : Node();
    }
    Node NextSibling() const {
        if (!n_ || !n_->parent) return Node();
        const GumboVector* c = Node(n_->parent).Children();
        const std::size_t next = n_->index_within_parent + 1;
        return c && next < c->length ? Node(static_cast<const GumboNode*>(c->data[next])) : Node();
    }
    // The node after this one and all it holds, in document order; null at the end of `top`.
    Node NextOutside(const Node& top) const {
        for (Node n = *this; n && !(n == top); n = n.Parent())
            if (Node next = n.NextSibling()) return next;
        return Node();
    }

private:
    const GumboVector* Children() const {
        if (!n_) return nullptr;
        if (n_->type == GUMBO_NODE_DOCUMENT) return &n_->v.document.children;
        if (IsElement()) return &n_->v.element.children;
        return nullptr;
    }
    const GumboNode* n_ = nullptr;
};

Node SkipLayoutSpace(Node n) {
    while (n && n.IsLayoutSpace()) n = n.NextSibling();
    return n;
}
Node FirstContent(const Node& n) { return SkipLayoutSpace(n.FirstChild()); }
Node NextContent(const Node& n) { return SkipLayoutSpace(n.NextSibling()); }

// The parser turns every line break into LF; the log's texts carry CR LF.
// Decoded in place; only a text that holds a line break is copied to make room for the CRs.
void AppendWithCrLf(Text& out, std::string_view utf8) {
    const std::size_t from = out.size();
    ombrisk::text::AppendUtf16(out, utf8);
    if (out.find(u'\n', from) == Text::npos) return;
    const Text t = out.substr(from);
    out.resize(from);
    std::size_t run = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != u'\n') continue;
        out.append(t, run, i - run);
        out += u"\r\n";
        run = i + 1;
    }
    out.append(t, run);
}

// The text of a node as a reader sees it: text content, a <br/> as a line break. Walked without
// recursion: a page may nest elements as deep as it likes.
void AppendText(Text& out, const Node& top) {
    if (!top.IsElement()) {
        AppendWithCrLf(out, top.TextUtf8());
        return;
    }
    for (Node n = top.FirstChild(); n;) {
        if (n.IsText()) AppendWithCrLf(out, n.TextUtf8());
        if (n.Is(GUMBO_TAG_BR)) out += u"\r\n";
        if (n.IsElement() && n.FirstChild()) {
            n = n.FirstChild();
            continue;
        }
        n = n.NextOutside(top);
    }
}

Text TextOf(const Node& n) {
    Text t;
    AppendText(t, n);
    return t;
}

Text ChildText(const Node& node, int index) {
    Node c = FirstContent(node);
    for (int i = 0; c && i < index; ++i) c = NextContent(c);
    return c ? TextOf(c) : Text();
}

int ChildCount(const Node& node, int atMost) {
    int count = 0;
    for (Node c = FirstContent(node); c && count < atMost; c = NextContent(c)) ++count;
    return count;
}

Text WithoutLeadingSpace(Text t) {
    if (!t.empty() && t.front() == u' ') t.erase(0, 1);
    return t;
}

// "(…)": the stamp that opens every entry line.
bool IsStamp(const Text& t) { return t.size() >= 2 && t.front() == u'(' && t.back() == u')'; }

// An entry header opens a line: a font or bold whose first part is a stamp, alone (an event) or
// followed by the sender's nickname or the text of a system line.
bool IsHeader(const Node& n) {
    if (!n.IsFontOrBold()) return false;
    const Node first = FirstContent(n);
    if (!first) return false;
    if (first.IsText()) return IsStamp(TextOf(first));
    // A stamp is short: the look stops early, so a font left open around the rest of the page
    // is not read whole for every element in it.
    constexpr int kNodes = 64;
    constexpr std::size_t kLength = 256;
    Text t;
    int nodes = 0;
    for (Node c = first.FirstChild(); c; ++nodes) {
        if (nodes > kNodes || t.size() > kLength) return false;
        if (c.IsText()) AppendWithCrLf(t, c.TextUtf8());
        if (c.IsElement() && c.FirstChild()) {
            c = c.FirstChild();
            continue;
        }
        c = c.NextOutside(first);
    }
    return IsStamp(t);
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
void CollectDateTexts(const Node& body, ombrisk::datetext::Texts& texts) {
    for (Node n = body.FirstChild(); n;) {
        if (n.Is(GUMBO_TAG_H3)) {
            if (std::optional<Heading> parts = SplitHeading(TextOf(n))) texts.Add(CoreOfWhen(parts->when));
            n = n.NextOutside(body);
        } else if (n.IsElement() && n.FirstChild()) {
            n = n.FirstChild();
        } else {
            n = n.NextOutside(body);
        }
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


// An XMPP address names the account's client after a slash ("erik@jabber.example/Home"): the
// person is the address without it.
Text WithoutResource(Text address) {
    const std::size_t slash = address.find(u'/');
    if (slash != Text::npos && slash > 0) address.resize(slash);
    return address;
}

// Pidgin keeps a group chat's logs in a folder named after the room with ".chat" at its end.
bool IsChatFolder(const Text& logName) {
    const std::size_t end = logName.find_last_of(u"\\/");
    if (end == Text::npos) {
        // A bare file name lies in the current folder.
        std::error_code ec;
        const std::string folder = std::filesystem::current_path(ec).filename().string();
        return !ec && folder.size() > 5 && folder.compare(folder.size() - 5, 5, ".chat") == 0;
    }
    const std::size_t start = logName.find_last_of(u"\\/", end == 0 ? 0 : end - 1);
    const std::u16string_view folder =
        std::u16string_view(logName).substr(start == Text::npos ? 0 : start + 1, end - (start == Text::npos ? 0 : start + 1));
    return folder.size() > 5 && folder.substr(folder.size() - 5) == u".chat";
}

// ---- the walk -----------------------------------------------------------------------------------

// The body is read in document order, line by line: a heading starts a session, an entry header
// starts an entry, and everything up to the line's end is the entry's text. A line ends at a
// <br/> that the file's own line break follows (or the next line's header or heading, or the end):
// so a tag left open or closed twice in a message moves no line, and a <br/> inside a message is
// a line break of its text.
class Reader {
public:
    Reader(const clsGaimLog& parser, ombrisk::LogClass& log, Text logName, ombrisk::datetext::Reading& reading)
        : parser_(parser), log_(log), logName_(std::move(logName)), reading_(reading), chat_(IsChatFolder(logName_)) {}

    // Reads the entries under `body`, a page's or one slice's of it (the lines of a page are read
    // slice after slice, each cut after a line whose end leaves the parser as it was at its start).
    void Body(const Node& body);
    // After the last slice.
    void Finish() {
        EndLine();
        EndSession();
    }

private:
    void StartSession(const Node& h3);
    void EndSession();
    void Header(const Node& header);
    void EndLine();
    void Append(const Node& text);
    // `next` is the node after the <br/> in document order.
    bool EndsLine(const Node& next) const;
    Date EntryDate(const Text& stamp, const Node& at);
    ombrisk::UserPtr Participant(std::int32_t index1);
    ombrisk::UserPtr Sender(const Node& header, const Text& nickname, bool& isNew);
    ombrisk::Users Receivers(const ombrisk::UserPtr& sender);

    const clsGaimLog& parser_;
    ombrisk::LogClass& log_;
    const Text logName_;
    ombrisk::datetext::Reading& reading_;
    const bool chat_;
    ombrisk::SessionPtr session_;
    bool skipping_ = false;  // the heading did not read: its entries are passed over
    Date day_ = 0;           // the day the entries without a date of their own are on
    Date lastTime_ = 0;      // latest time of day of such entries on day_
    Date lastDate_ = 0;      // the date of the entry before, for a stamp that does not read
    // Who spoke in this session under which nickname, the owner aside.
    std::map<Text, ombrisk::UserPtr> speakers_;

    // The entry whose line is being read, and the last one of the session (a line without a
    // header continues it).
    ombrisk::EventPtr entry_, last_;
    bool open_ = false;          // entry_'s line has not ended
    Text text_;                  // entry_'s text so far
    std::size_t content_ = 0;    // text_'s length up to the end of what is not layout space
    bool hasContent_ = false;    // something but layout space was read for entry_
    bool styleRead_ = false;     // the entry's first span was looked at
    bool sawText_ = false;       // text but white space was read for entry_
    bool ownBody_ = false;       // the text is in a body element after the header, as we write it
    bool newline_ = false;       // the file's line break came after the header
    std::vector<ombrisk::EventPtr> messages_;  // of this session
    bool eventText_ = false;     // entry_ is an event: its text follows one space
    Node headerParent_;          // text beside the header (not inside a body element) loses one space
    int entriesBeforeHeading_ = 0;
    bool strayReported_ = false;  // in this session

public:
    bool sawHeading = false;
};

ombrisk::UserPtr Reader::Participant(std::int32_t index1) {
    // An account talking to itself (or two empty addresses) is one participant: it is both.
    ombrisk::Users& all = session_->Participants();
    return all.Item(std::min(index1, std::max<std::int32_t>(all.Count(), 1)));
}

// In a conversation of more than two people everyone else receives a message, members who spoke
// only later too.
void Reader::EndSession() {
    if (session_ && session_->Participants().Count() > 2)
        for (const auto& m : messages_) {
            ombrisk::Users& receivers = m->Receiver();
            receivers.Clear();
            for (const auto& p : session_->Participants())
                if (p && p != m->Sender()) receivers.Add(p);
        }
    messages_.clear();
    session_ = nullptr;
}

void Reader::StartSession(const Node& h3) {
    static constexpr std::u16string_view kForm =
        u"\"Conversation with <buddy> at <date and time> on <account> (<protocol>)\"";
    EndLine();
    EndSession();
    // A header whose text has not come yet takes the body after the heading.
    if (last_ && !last_->Text().empty()) last_ = nullptr;
    skipping_ = true;
    sawHeading = true;
    strayReported_ = false;
    const Text heading = TextOf(h3);
    const std::optional<Heading> parts = SplitHeading(heading);
    const std::int64_t line = h3.Line();
    if (!parts) {
        ombrisk::diag::Fail(IsBlank(heading) ? u"the conversation heading is empty; it must read " + Text(kForm) +
                                                   u"; its entries are passed over"
                                             : u"the heading \"" + Quoted(heading) + u"\" does not read " + Text(kForm) +
                                                   u"; its entries are passed over",
                            line);
        return;
    }
    const std::optional<Date> start = HeadingDate(parts->when);
    if (!start) reading_.NotRead(parts->when);
    if (!start) {
        ombrisk::diag::Fail(u"the date and time \"" + Quoted(parts->when) + u"\" of the heading \"" + Quoted(heading) +
                                u"\" do not convert; its entries are passed over",
                            line);
        return;
    }
    session_ = log_.AddSession(ombrisk::Variant::FromDate(*start),
                               {{Text(), WithoutResource(parts->account)}, {Text(), WithoutResource(parts->buddy)}});
    skipping_ = false;
    day_ = ombrisk::datetext::DateOnly(*start);
    lastTime_ = 0;
    lastDate_ = *start;
    speakers_.clear();
}

// A stamp with a date dates its entry by it (Pidgin writes one for a message sent long before it
// arrived); a time alone goes on the heading's day, and a time well before the latest one has
// passed midnight. A step back of up to an hour is an entry logged out of order (a message the
// server stamped before the one logged ahead of it, which Pidgin writes without a date when it is
// less than 20 minutes old): it stays on the day, and so do the entries after it.
Date Reader::EntryDate(const Text& stamp, const Node& at) {
    static constexpr Date kOutOfOrder = 1.0 / 24;
    const std::optional<Date> d = ombrisk::datetext::Parse(stamp);
    if (!d) reading_.NotRead(stamp);
    if (!d) {
        ombrisk::diag::Warn(u"the time \"" + Quoted(stamp) + u"\" of an entry does not convert; it is dated as the entry before",
                            at.Line());
        return lastDate_;
    }
    if (ombrisk::datetext::DateOnly(*d) != 0) return lastDate_ = *d;
    if (*d < lastTime_ - kOutOfOrder) {
        day_ = ombrisk::datetext::NextDay(day_);
        lastTime_ = *d;
    } else {
        lastTime_ = std::max(lastTime_, *d);
    }
    return lastDate_ = day_ + *d;
}

// The owner is told by the colour only the owner's lines carry; the others by what the line
// shows: a page of ours names each sender's address where more than two people speak, and in a
// group chat's folder each nickname is a member (the buddy being the room).
ombrisk::UserPtr Reader::Sender(const Node& header, const Text& nickname, bool& isNew) {
    isNew = false;
    const std::optional<std::string_view> colour = header.Attribute("color");
    bool owner = false;
    if (colour) {
        std::string c(*colour);
        std::transform(c.begin(), c.end(), c.begin(), [](char ch) { return ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch; });
        owner = c == "#16569E";
    }
    if (owner) return Participant(1);
    ombrisk::Users& all = session_->Participants();
    const std::optional<std::string_view> named = header.Attribute("title");
    if (named && !named->empty()) {
        const Text email = ombrisk::text::FromUtf8(*named);
        for (std::int32_t i = 2; i <= all.Count(); ++i)
            if (all.Item(i) && all.Item(i)->Email() == email) return all.Item(i);
        isNew = true;
        return session_->AddParticipant(nickname, email);
    }
    if (auto known = speakers_.find(nickname); known != speakers_.end()) return known->second;
    for (std::int32_t i = 2; i <= all.Count(); ++i)
        if (all.Item(i) && !all.Item(i)->Email().empty() && all.Item(i)->Email() == nickname) return all.Item(i);
    // Where nothing tells of more people, the other is the buddy under a new nickname (an MSN
    // name changes often within a conversation).
    if (!chat_ && !named) return Participant(2);
    const ombrisk::UserPtr who = session_->AddParticipant(nickname, Text());
    isNew = true;
    speakers_.emplace(nickname, who);
    return who;
}

ombrisk::Users Reader::Receivers(const ombrisk::UserPtr& sender) {
    ombrisk::Users receivers;
    ombrisk::Users& all = session_->Participants();
    if (all.Count() > 2) {
        for (const auto& p : all)
            if (p && p != sender) receivers.Add(p);
        return receivers;
    }
    // Two people: the other is the one of another address (nobody when both have the same).
    const Text email = sender ? sender->Email() : Text();
    ombrisk::UserPtr other;
    for (const auto& p : all)
        if (p && p->Email() != email) {
            other = p;
            break;
        }
    receivers.Add(other);
    return receivers;
}

void Reader::Header(const Node& header) {
    EndLine();
    if (skipping_) return;
    if (!session_) {
        if (entriesBeforeHeading_++ == 0)
            ombrisk::diag::Warn(u"an entry before any conversation heading is passed over", header.Line());
        return;
    }
    ombrisk::EventPtr entry;
    eventText_ = false;
    const Text stamp = ChildText(header, 0);
    if (ChildCount(header, 2) < 2) {
        entry = session_->AddEvent(EntryDate(parser_.GetSection(stamp, 2, 1), header), u"");
        eventText_ = true;
        text_.clear();
    } else {
        const Text second = ChildText(header, 1);
        if (second.empty() || second.back() != u':') {
            // Pidgin's system lines: stamp and bold text in one coloured font, no nickname.
            entry = session_->AddEvent(EntryDate(parser_.GetSection(stamp, 2, 1), header), u"");
            text_ = WithoutLeadingSpace(second);
        } else {
            const Text nickname = parser_.GetSection(second, 1, 1);
            bool isNew = false;
            const ombrisk::UserPtr sender = Sender(header, nickname, isNew);
            bool added = false;
            sender->AppendNickName(nickname, &added);
            if (added || isNew) session_->NickNames().Add(nickname);
            const Date when = EntryDate(parser_.GetSection(stamp, 2, 1), header);
            entry = session_->AddMessage(when, sender, Receivers(sender), u"");
            messages_.push_back(entry);
            text_.clear();
        }
    }
    entry_ = last_ = entry;
    open_ = true;
    content_ = text_.size();
    hasContent_ = !text_.empty();
    styleRead_ = false;
    sawText_ = hasContent_;
    newline_ = false;
    const Node next = NextContent(header);
    ownBody_ = eventText_ || (next.IsFontOrBold() && !IsHeader(next));
    headerParent_ = header.Parent();
}

void Reader::EndLine() {
    if (!open_) return;
    open_ = false;
    text_.resize(content_);  // white space before the line's end belongs to the layout
    if (eventText_) text_ = WithoutLeadingSpace(std::move(text_));
    // Pidgin's text ends with the <br/> of the HTML it received, which a browser does not show; in
    // our layout the body element holds the text exactly.
    if (!ownBody_)
        while (text_.size() >= 2 && text_.compare(text_.size() - 2, 2, u"\r\n") == 0) text_.resize(text_.size() - 2);
    entry_->SetText(text_);
    entry_ = nullptr;
}

void Reader::Append(const Node& text) {
    const bool beside = text.Parent() == headerParent_;
    if (text.IsLayoutSpace() && beside) {
        // The layout's white space: between the header and its text, before the line's end.
        if (hasContent_) AppendWithCrLf(text_, text.TextUtf8());
        if (text.TextUtf8().find('\n') != std::string_view::npos) newline_ = true;
        return;
    }
    if (!hasContent_ && !eventText_ && beside) {
        // Pidgin writes the text beside the header, after one space.
        Text t;
        AppendWithCrLf(t, text.TextUtf8());
        text_ += WithoutLeadingSpace(std::move(t));
    } else {
        AppendWithCrLf(text_, text.TextUtf8());
    }
    if (!text.IsLayoutSpace()) sawText_ = true;
    hasContent_ = true;
    content_ = text_.size();
}

// A <br/> ends the line when the file's line break, the next line or the end comes after it.
bool Reader::EndsLine(const Node& next) const {
    if (!next) return true;
    if (next.IsText()) {
        const std::string_view t = next.TextUtf8();
        return !t.empty() && t.front() == '\n';
    }
    return next.Is(GUMBO_TAG_H3) || IsHeader(next);
}

void Reader::Body(const Node& body) {
    for (Node n = body.FirstChild(); n;) {
        if (n.Is(GUMBO_TAG_H3)) {
            StartSession(n);
            n = n.NextOutside(body);
            continue;
        }
        // An entry's own text may look like a stamp: a header comes first on its line.
        if (n.IsElement() && (!open_ || (n.Parent() == headerParent_ && (sawText_ || newline_))) && IsHeader(n)) {
            Header(n);
            n = n.NextOutside(body);
            continue;
        }
        const bool lineContent = !open_ && !n.IsLayoutSpace() && (n.IsText() || (n.IsElement() && !n.Is(GUMBO_TAG_BR)));
        if (lineContent && !last_ && !skipping_ && session_ && n.IsText() && !strayReported_) {
            strayReported_ = true;
            const Text t = TextOf(n);
            const std::size_t from = t.find_first_not_of(u" \t\r\n\f"), to = t.find_last_not_of(u" \t\r\n\f");
            const auto breaks = std::count(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(from), u'\n');
            ombrisk::diag::Warn(u"text that belongs to no entry (\"" + Quoted(t.substr(from, to - from + 1)) +
                                    u"\") is passed over",
                                n.Line() + breaks);
        }
        if (lineContent && last_ && !skipping_) {
            // A line without a header: the rest of the entry before (its body after a line break).
            entry_ = last_;
            text_ = entry_->Text();
            const bool empty = text_.empty();
            if (!empty) text_ += u"\r\n";
            open_ = true;
            content_ = text_.size();
            hasContent_ = !empty;
            eventText_ = false;
            styleRead_ = !empty;
            sawText_ = !empty;
            newline_ = false;
            ownBody_ = true;
            headerParent_ = n.Parent();
        }
        if (open_) {
            if (n.IsText()) {
                Append(n);
            } else if (n.Is(GUMBO_TAG_BR)) {
                if (EndsLine(n.NextOutside(body))) {
                    EndLine();
                } else if (hasContent_) {
                    text_ += u"\r\n";
                    content_ = text_.size();
                }
            } else if (n.Is(GUMBO_TAG_SPAN) && !styleRead_ && !sawText_) {
                // The span's own style, followed by that of a styled element inside it.
                styleRead_ = true;
                Text style = ombrisk::text::FromUtf8(n.Attribute("style").value_or(""));
                const Node inner = FirstContent(n);
                if (inner.IsElement())
                    if (std::optional<std::string_view> innerStyle = inner.Attribute("style"))
                        style += ombrisk::text::FromUtf8(*innerStyle);
                entry_->SetStyle(style);
            } else if (n.Is(GUMBO_TAG_IMG)) {
                // A picture (a smiley) shows as its alternative text.
                if (std::optional<std::string_view> alt = n.Attribute("alt"); alt && !alt->empty()) {
                    text_ += ombrisk::text::FromUtf8(*alt);
                    hasContent_ = true;
                    content_ = text_.size();
                }
            }
        }
        if (n.IsElement() && n.FirstChild()) {
            n = n.FirstChild();
            continue;
        }
        n = n.NextOutside(body);
    }
    // A slice ends after a line's <br/>, so no line is open here but on the page's last; the
    // nodes held are released with the slice.
    headerParent_ = Node();
}

// ---- the page in slices ---------------------------------------------------------------------------

// Memory for one slice's tree, handed out in order and given back all at once with the slice: the
// parser makes and frees small blocks by the million, and the general allocator's share of that
// was a fifth of the parse (freeing a tree node by node as much again). What the parser frees
// stays until the slice goes; its outgrown buffers add a few percent.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    void* Allocate(std::size_t size) {
        size = (size + kAlign - 1) & ~(kAlign - 1);
        if (size > kBlock / 4) return blocks_.emplace_back(new Unit[size / kAlign]).get();
        if (left_ < size) {
            next_ = reinterpret_cast<unsigned char*>(blocks_.emplace_back(new Unit[kBlock / kAlign]).get());
            left_ = kBlock;
        }
        void* at = next_;
        next_ += size;
        left_ -= size;
        return at;
    }

private:
    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    static constexpr std::size_t kBlock = std::size_t{4} << 20;
    struct alignas(kAlign) Unit {
        unsigned char bytes[kAlign];
    };
    std::vector<std::unique_ptr<Unit[]>> blocks_;
    unsigned char* next_ = nullptr;
    std::size_t left_ = 0;
};

// The parser keeps no list of the page's errors: it copies the stack of open elements into each,
// which costs a deeply nested page its depth times its errors in memory. With an arena its tree
// lives there and nothing is freed one by one.
GumboOptions ParserOptions(Arena* arena = nullptr) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    if (arena) {
        options.userdata = arena;
        options.allocator = [](void* a, std::size_t size) { return static_cast<Arena*>(a)->Allocate(size); };
        options.deallocator = [](void*, void*) {};
    }
    return options;
}

// One parse: the page's head and a run of its lines, and the tree made of them.
struct Slice {
    std::string bytes;            // the head and the lines (empty where the page's own bytes are parsed)
    std::unique_ptr<Arena> arena;  // holds the tree
    GumboOutput* tree = nullptr;
    std::size_t start = 0, end = 0;  // where the lines begin and end in the page
    std::int64_t lineOffset = 0;  // the page's line of a node is its line in the tree plus this
    Slice() = default;
    Slice(const Slice&) = delete;
    Slice& operator=(const Slice&) = delete;
    ~Slice() { Release(); }
    // Gives the tree back; where the lines are is kept.
    void Release() {
        tree = nullptr;
        arena.reset();
        std::string().swap(bytes);
    }
};

Node BodyOf(const Slice& slice) {
    Node body;
    for (Node c = Node(slice.tree->root).FirstChild(); c; c = c.NextSibling())
        if (c.Is(GUMBO_TAG_BODY)) body = c;
    return body;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` at `at` starts with `word` (lower case), in any case.
bool StartsWithFolded(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (Lower(text[at + i]) != word[i]) return false;
    return true;
}

// Where the last "<h3" is: no heading element begins past it.
std::size_t LastHeading(std::string_view page) {
    for (std::size_t at = page.rfind('<'); at != std::string_view::npos; at = at ? page.rfind('<', at - 1) : std::string_view::npos)
        if (StartsWithFolded(page, at, "<h3")) return at;
    return std::string_view::npos;
}

// Line breaks as the parser counts them: CR LF, LF and a CR alone each end a line.
std::int64_t LineBreaks(std::string_view t) { return static_cast<std::int64_t>(modGlobal::LineEnds(t, 0, t.size())); }

bool IsVoid(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND: case GUMBO_TAG_BR:
    case GUMBO_TAG_COL: case GUMBO_TAG_EMBED: case GUMBO_TAG_FRAME: case GUMBO_TAG_HR: case GUMBO_TAG_IMAGE:
    case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_KEYGEN: case GUMBO_TAG_LINK: case GUMBO_TAG_MENUITEM:
    case GUMBO_TAG_META: case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
        return true;
    default:
        return false;
    }
}

// Whether the parser, at the end of a tree's bytes, is where it was after the page's <body> tag:
// nothing but the html and body elements open (every other element closed by its own end tag, so
// no formatting element waits to be reopened), and the last bytes a <br/> tag and a line break.
// The next line then parses on its own as it does after the rest; anything else (tag soup left
// open, a comment or a tag running on) fails the test and the slice takes more lines.
bool EndsClean(const GumboOutput* tree, std::size_t size, std::size_t lineBreak) {
    const GumboNode* last = nullptr;
    const GumboNode* beforeLast = nullptr;
    std::vector<const GumboNode*> stack{tree->document};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        const GumboVector* children = nullptr;
        if (n->type == GUMBO_NODE_DOCUMENT) {
            children = &n->v.document.children;
        } else if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) {
            const GumboTag tag = n->v.element.tag;
            if (tag != GUMBO_TAG_HTML && tag != GUMBO_TAG_HEAD && tag != GUMBO_TAG_BODY && !IsVoid(tag) &&
                (n->parse_flags & GUMBO_INSERTION_IMPLICIT_END_TAG))
                return false;
            children = &n->v.element.children;
        }
        beforeLast = last;
        last = n;
        if (children)
            for (std::size_t i = children->length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(children->data[i]));
    }
    // The parser places a CR LF's text at its LF.
    if (!last || !beforeLast || last->type != GUMBO_NODE_WHITESPACE || std::strcmp(last->v.text.text, "\n") != 0 ||
        last->v.text.start_pos.offset < lineBreak || last->v.text.start_pos.offset + last->v.text.original_text.length != size)
        return false;
    if (beforeLast->type != GUMBO_NODE_ELEMENT || beforeLast->v.element.tag != GUMBO_TAG_BR ||
        beforeLast->parent != last->parent || !beforeLast->parent || beforeLast->parent->type != GUMBO_NODE_ELEMENT ||
        beforeLast->parent->v.element.tag != GUMBO_TAG_BODY)
        return false;
    const GumboElement& br = beforeLast->v.element;
    return br.start_pos.offset + br.original_tag.length == lineBreak;
}

// Cuts the page into slices of whole lines. The first slice is the page's start; each later one is
// parsed after the page's head, up to and including its <body> tag. A page whose head does not
// parse to an empty body, or whose lines never end clean, is parsed whole.
class Slicer {
public:
    explicit Slicer(std::string_view page) : page_(page) { head_ = HeadEnd(); }

    bool Done() const { return at_ >= page_.size() && started_; }

    // The next slice; null after the last. A slice whose tree is null could not be parsed.
    std::unique_ptr<Slice> Next() {
        if (Done()) return nullptr;
        started_ = true;
        std::size_t want = kSlice;
        for (int tries = 0;; ++tries) {
            std::size_t lineBreak = 0;
            // Tag soup that does not end within a few times the slice's size (an element left open
            // in one message holds every line after it) is read with the rest of the page at once.
            const bool whole = head_ == std::string_view::npos || tries > kRetries;
            const std::size_t end = whole ? page_.size() : CutAfter(at_ + want, lineBreak);
            std::unique_ptr<Slice> slice = Parse(at_, end, linesBefore_ - headLines_);
            const bool last = end >= page_.size();
            const std::size_t from = at_ == 0 ? head_ : at_;
            const std::size_t lineBreakAt = at_ == 0 ? lineBreak : head_ + lineBreak - at_;
            if (!slice->tree || last || (!Forbidden(page_.substr(from, end - from)) &&
                                         EndsClean(slice->tree, ParsedSize(*slice), lineBreakAt))) {
                linesBefore_ += LineBreaks(page_.substr(at_, end - at_));
                at_ = end;
                return slice;
            }
            want *= 2;
        }
    }

    // A slice given back, parsed again.
    std::unique_ptr<Slice> Again(const Slice& slice) { return Parse(slice.start, slice.end, slice.lineOffset); }

private:
    // A slice's size to aim at: its tree takes some 15 times as much.
    static constexpr std::size_t kSlice = std::size_t{1} << 20;
    static constexpr int kRetries = 2;  // with twice and four times the lines

    std::size_t ParsedSize(const Slice& slice) const { return slice.start == 0 ? slice.end : slice.bytes.size(); }

    // The lines from `start` to `end`: the page's start as it is, later lines after the head.
    std::unique_ptr<Slice> Parse(std::size_t start, std::size_t end, std::int64_t lineOffset) const {
        auto slice = std::make_unique<Slice>();
        slice->start = start;
        slice->end = end;
        std::string_view parsed = page_.substr(0, end);
        if (start > 0) {
            slice->bytes.reserve(head_ + end - start);
            slice->bytes.append(page_.substr(0, head_));
            slice->bytes.append(page_.substr(start, end - start));
            parsed = slice->bytes;
            slice->lineOffset = lineOffset;
        }
        slice->arena = std::make_unique<Arena>();
        const GumboOptions options = ParserOptions(slice->arena.get());
        slice->tree = gumbo_parse_with_options(&options, parsed.data(), parsed.size());
        return slice;
    }

    // The end of the page's <body> tag, when the head before it parses to an empty body and leaves
    // nothing open; npos otherwise.
    std::size_t HeadEnd() {
        std::size_t at = 0;
        for (;;) {
            at = page_.find('<', at);
            if (at == std::string_view::npos) return at;
            if (StartsWithFolded(page_, at, "<body") && at + 5 < page_.size() &&
                (page_[at + 5] == '>' || page_[at + 5] == ' ' || page_[at + 5] == '\t' || page_[at + 5] == '\n' ||
                 page_[at + 5] == '\r' || page_[at + 5] == '\f' || page_[at + 5] == '/'))
                break;
            ++at;
        }
        const std::size_t close = page_.find('>', at);
        if (close == std::string_view::npos) return std::string_view::npos;
        const std::size_t end = close + 1;
        const GumboOptions options = ParserOptions();
        GumboOutput* tree = gumbo_parse_with_options(&options, page_.data(), end);
        if (!tree) return std::string_view::npos;
        bool empty = false;
        for (std::size_t i = 0; i < tree->root->v.element.children.length; ++i) {
            const auto* c = static_cast<const GumboNode*>(tree->root->v.element.children.data[i]);
            if (c->type == GUMBO_NODE_ELEMENT && c->v.element.tag == GUMBO_TAG_BODY)
                empty = c->v.element.children.length == 0 && c->v.element.start_pos.offset == at;
        }
        bool closed = true;
        std::vector<const GumboNode*> stack{tree->root};
        while (!stack.empty()) {
            const GumboNode* n = stack.back();
            stack.pop_back();
            if (n->type != GUMBO_NODE_ELEMENT) continue;
            const GumboTag tag = n->v.element.tag;
            if (tag != GUMBO_TAG_HTML && tag != GUMBO_TAG_HEAD && tag != GUMBO_TAG_BODY && !IsVoid(tag) &&
                (n->parse_flags & GUMBO_INSERTION_IMPLICIT_END_TAG))
                closed = false;
            for (std::size_t i = 0; i < n->v.element.children.length; ++i)
                stack.push_back(static_cast<const GumboNode*>(n->v.element.children.data[i]));
        }
        gumbo_destroy_output(&options, tree);
        if (!empty || !closed) return std::string_view::npos;
        headLines_ = LineBreaks(page_.substr(0, end));
        return end;
    }

    // Tags that change the page's whole (its html or body element, or frames instead of a body):
    // a slice holding one is not cut after.
    static bool Forbidden(std::string_view t) {
        for (std::size_t at = t.find('<'); at != std::string_view::npos; at = t.find('<', at + 1)) {
            const std::size_t name = at + 1 < t.size() && t[at + 1] == '/' ? at + 2 : at + 1;
            if (StartsWithFolded(t, name, "body") || StartsWithFolded(t, name, "html") ||
                StartsWithFolded(t, name, "frameset"))
                return true;
        }
        return false;
    }

    // The end of the first line at or after `from` that ends in a <br/> and after which a line
    // opens with an element an entry or heading starts with (the page's end when none does);
    // `lineBreak` is where that line's break begins.
    std::size_t CutAfter(std::size_t from, std::size_t& lineBreak) const {
        for (std::size_t at = std::max(from, at_ + 1); at < page_.size(); ++at) {
            at = page_.find('\n', at - 1);
            if (at == std::string_view::npos || at + 1 >= page_.size()) return page_.size();
            const std::size_t next = at + 1;
            std::size_t brk = at;
            if (brk > 0 && page_[brk - 1] == '\r') --brk;
            const bool br = (brk >= 5 && page_.compare(brk - 5, 5, "<br/>") == 0) ||
                            (brk >= 4 && page_.compare(brk - 4, 4, "<br>") == 0);
            bool opens = false;
            for (std::string_view tag : {"<font", "<b", "<h3", "<span"})
                if (page_.compare(next, tag.size(), tag) == 0 && next + tag.size() < page_.size()) {
                    const char c = page_[next + tag.size()];
                    opens = opens || c == ' ' || c == '>';
                }
            if (br && opens) {
                lineBreak = brk;
                return next;
            }
            at = next;
        }
        return page_.size();
    }

    std::string_view page_;
    std::size_t head_ = std::string_view::npos;
    std::int64_t headLines_ = 0;
    std::size_t at_ = 0;
    bool started_ = false;
    std::int64_t linesBefore_ = 0;
};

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

    // Everything before the first '<' (a byte-order mark, say) is blanked, byte for byte, and
    // malformed sequences become U+FFFD as the UTF-8 decoding makes them; a page that needs
    // neither is parsed from the bytes as they are.
    std::string prepared;
    std::string_view page = bytes;
    const std::string_view rest = bytes.substr(std::min(blank, bytes.size()));
    const bool valid = ombrisk::text::IsValidUtf8(rest);
    if (blank > 0 || !valid) {
        prepared.reserve(bytes.size());
        prepared.append(std::min(blank, bytes.size()), ' ');
        if (valid) {
            prepared.append(rest);
        } else {
            const ombrisk::Bytes b(rest.begin(), rest.end());
            prepared += ombrisk::text::ToUtf8(modGlobal::BytesToString(b, ombrisk::text::CP_UTF8));
        }
        page = prepared;
    }
    if (!fromText.empty() && page.data() != fromText.data()) std::string().swap(fromText);  // the copy stands for it

    // Read as a browser reads it (the HTML parser's tree construction is the browsers' own): tags
    // left open or closed twice, unknown tags and entities all come out as a browser shows them.
    // The page is parsed in slices of whole lines, each tree walked and released before the next.
    Slicer slicer(page);
    // Every heading's date is known before the first is converted (the locale is chosen by them
    // all): the slices up to the one past the last heading are kept until then.
    const std::size_t lastHeading = LastHeading(page);
    // Past a few megabytes of them, the held slices give their trees back and are parsed again
    // when read.
    constexpr std::size_t kHeldBytes = std::size_t{8} << 20;
    std::vector<std::unique_ptr<Slice>> held;
    std::size_t heldBytes = 0;
    ombrisk::datetext::Texts dateTexts;
    std::optional<ombrisk::datetext::Reading> reading;
    std::optional<Reader> reader;
    bool failed = false;
    auto read = [&](const Slice& slice) {
        tLineOffset = slice.lineOffset;
        if (Node body = BodyOf(slice)) reader->Body(body);
        tLineOffset = 0;
    };
    while (std::unique_ptr<Slice> slice = slicer.Next()) {
        if (!slice->tree) {
            failed = true;
            break;
        }
        if (!reader) {
            const bool headingsAhead = lastHeading != std::string_view::npos && slice->end <= lastHeading;
            if (Node body = BodyOf(*slice)) CollectDateTexts(body, dateTexts);
            heldBytes += slice->end - slice->start;
            held.push_back(std::move(slice));
            if (headingsAhead && !slicer.Done()) {
                if (heldBytes > kHeldBytes)
                    for (std::unique_ptr<Slice>& h : held) h->Release();
                continue;
            }
            reading.emplace(dateTexts);
            reader.emplace(*this, *logClass, logName, *reading);
            for (std::unique_ptr<Slice>& h : held) {
                if (!h->tree) h = slicer.Again(*h);
                if (!h->tree) {
                    failed = true;
                    break;
                }
                read(*h);
                h.reset();
            }
            held.clear();
            if (failed) break;
            continue;
        }
        read(*slice);
    }
    if (failed) {
        ombrisk::diag::Fail(u"the page could not be read");
        return;
    }
    if (!reader) {
        reading.emplace(dateTexts);
        reader.emplace(*this, *logClass, logName, *reading);
    }
    reader->Finish();
    if (!reader->sawHeading)
        ombrisk::diag::Fail(u"no conversation heading (\"Conversation with …\") was found; nothing was read");
}

// A Gaim or Pidgin page is HTML: it begins with a tag, and an html, head, title or body one comes soon.
bool clsGaimLog::RecognisesHead(std::string_view head) {
    const ombrisk::Text text = ombrisk::text::Fold(modGlobal::HeadText(head));
    const std::size_t first = text.find_first_not_of(u" \t\r\n\uFEFF");
    if (first == ombrisk::Text::npos || text[first] != u'<') return false;
    // A stylesheet that writes a page (the one beside an MSN history) holds these tags too.
    if (text.find(u"<xsl:stylesheet") != ombrisk::Text::npos || text.find(u"<xsl:transform") != ombrisk::Text::npos)
        return false;
    for (const char16_t* tag : {u"<html", u"<!doctype html", u"<head", u"<title", u"<body"})
        if (text.find(tag) != ombrisk::Text::npos) return true;
    return false;
}

}  // namespace quennix
