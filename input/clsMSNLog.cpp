#include "clsMSNLog.hpp"
#include "modGlobal.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "clsTrillian.hpp"
#include "modGlobal.hpp"
#include "eEventType.hpp"
#include "frmMSNLog.hpp"
#include "platform/datetext.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/number.hpp"
#include "platform/settings.hpp"
#include "platform/text.hpp"
#include "platform/ui.hpp"

namespace quennix {

using ombrisk::Date;
using ombrisk::Error;
using ombrisk::Text;
using ombrisk::Variant;
namespace xml = ombrisk::xml;
namespace ui = ombrisk::ui;

namespace {

const Text kLibrary(modGlobal::kSource);

using ombrisk::number::Decimal;

eEventType EventTypeFromName(std::string_view name) {
    if (name == "Invitation") return Event_Invitation;
    if (name == "InvitationResponse") return Event_InvitationResponse;
    if (name == "Join") return Event_Join;
    if (name == "Leave") return Event_Leave;
    return Event_Unknown;
}

std::optional<std::int32_t> SessionIdOf(std::string_view utf8) {
    double d = 0;
    if (!ombrisk::number::TryParse(ombrisk::text::FromUtf8(utf8), d)) return std::nullopt;
    try {
        return ombrisk::number::RoundToLong(d);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The "SessionID" of an entry; runs of entries share one, so the last text's answer is kept.
class SessionIds {
public:
    std::optional<std::int32_t> Of(const xml::Node& entry) {
        std::optional<std::string_view> v = entry.AttributeUtf8("SessionID");
        if (!v) return std::nullopt;
        if (!has_ || *v != last_) {
            last_.assign(*v);
            id_ = SessionIdOf(*v);
            has_ = true;
        }
        return id_;
    }

private:
    bool has_ = false;
    std::string last_;
    std::optional<std::int32_t> id_;
};

// Date and time texts of one log repeat: the date from entry to entry, the time of day over the
// days. The locale does not change during a parse, so each distinct text is converted once. Times
// are short: they sit in a flat table, one probe per entry in the usual case.
class DateTexts {
public:
    DateTexts() : slots_(1 << 12) {}

    std::optional<Date> Day(std::string_view utf8) {
        if (!hasDay_ || utf8 != lastDay_) {
            lastDay_.assign(utf8);
            day_ = ombrisk::datetext::Parse(ombrisk::text::FromUtf8(utf8));
            hasDay_ = true;
        }
        return day_;
    }

    std::optional<Date> Time(std::string_view utf8) {
        if (utf8.size() > kKey) return ombrisk::datetext::Parse(ombrisk::text::FromUtf8(utf8));
        std::uint64_t h = 1469598103934665603ULL;
        for (char c : utf8) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.state == Slot::Empty) break;
            if (s.len == utf8.size() && std::memcmp(s.key, utf8.data(), utf8.size()) == 0)
                return s.state == Slot::Known ? std::optional<Date>(s.value) : std::nullopt;
        }
        const std::optional<Date> t = ombrisk::datetext::Parse(ombrisk::text::FromUtf8(utf8));
        if (2 * (used_ + 1) > slots_.size()) Grow();
        Insert(utf8, h, t);
        return t;
    }

private:
    static constexpr std::size_t kKey = 22;
    struct Slot {
        enum State : std::uint8_t { Empty, Known, NotADate };
        char key[kKey];
        std::uint8_t len = 0;
        State state = Empty;
        double value = 0;
        std::uint64_t hash = 0;
    };

    void Insert(std::string_view key, std::uint64_t h, std::optional<Date> t) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = h & mask;
        while (slots_[i].state != Slot::Empty) i = (i + 1) & mask;
        Slot& s = slots_[i];
        std::memcpy(s.key, key.data(), key.size());
        s.len = static_cast<std::uint8_t>(key.size());
        s.state = t ? Slot::Known : Slot::NotADate;
        s.value = t.value_or(0);
        s.hash = h;
        ++used_;
    }
    void Grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        used_ = 0;
        for (const Slot& s : old)
            if (s.state != Slot::Empty)
                Insert(std::string_view(s.key, s.len), s.hash,
                       s.state == Slot::Known ? std::optional<Date>(s.value) : std::nullopt);
    }

    bool hasDay_ = false;
    std::string lastDay_;
    std::optional<Date> day_;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// Every entry's "Date" text with the "DateTime" instant it carries, for choosing the locale before
// any is converted. Runs of entries share a date: only a changed one is looked at again.
void CollectDateTexts(const xml::Node& root, ombrisk::datetext::Texts& texts) {
    std::string last;
    bool any = false;
    for (xml::Node entry = root.FirstChild(); entry; entry = entry.NextSibling()) {
        if (entry.Type() != xml::NodeType::Element) continue;
        const std::optional<std::string_view> date = entry.AttributeUtf8("Date");
        if (!date || (any && *date == last)) continue;
        last.assign(*date);
        any = true;
        std::optional<double> utc;
        if (std::optional<Text> iso = entry.Attribute("DateTime")) utc = ombrisk::datetext::ParseIsoUtcMs(*iso);
        texts.Add(ombrisk::text::FromUtf8(*date), utc);
    }
}

// The local date-time written beside a UTC instant lies within the zone offsets there are.
bool Agrees(Date local, double utcMs) {
    const double diff = local - (25569.0 + utcMs / 86400000.0);  // days from 1899-12-30 to 1970-01-01
    return diff >= -12.0 / 24 - 1e-9 && diff <= 14.0 / 24 + 1e-9;
}

struct EntryDate {
    std::optional<Date> when;
    bool fromInstant = false;  // "Date"/"Time" did not read, or disagree with "DateTime"
};

// "Date" plus "Time" in the file's locale, when they agree with the UTC "DateTime"; else that instant
// in the zone in use, and the file's reading is told.
EntryDate EntryDateOf(const xml::Node& entry, DateTexts& texts, ombrisk::datetext::Reading& reading) {
    std::optional<std::string_view> date = entry.AttributeUtf8("Date");
    std::optional<std::string_view> time = entry.AttributeUtf8("Time");
    std::optional<Date> local;
    if (date && time) {
        std::optional<Date> d = texts.Day(*date);
        std::optional<Date> t = texts.Time(*time);
        if (d && t) local = *d + *t;
    }
    std::optional<double> utc;
    if (std::optional<std::string_view> iso = entry.AttributeUtf8("DateTime"))
        utc = ombrisk::datetext::ParseIsoUtcMs(ombrisk::text::FromUtf8(*iso));
    if (local && (!utc || Agrees(*local, *utc))) return {local, false};
    const Text written = ombrisk::text::FromUtf8(date.value_or(std::string_view())) + u" " +
                         ombrisk::text::FromUtf8(time.value_or(std::string_view()));
    if (!utc) {
        reading.NotRead(written);
        return {};
    }
    reading.Overruled(written, *utc);
    return {ombrisk::datetext::LocalFromUnixMs(*utc), true};
}

// The session date as AddSession takes it: the "Date" text when the entry's date came from it, else
// the day of the "DateTime" instant, else the text as it is (which the host refuses).
std::optional<Variant> SessionDateOf(const xml::Node& entry, const EntryDate& when) {
    std::optional<std::string_view> date = entry.AttributeUtf8("Date");
    if (when.when && !when.fromInstant && date) return Variant(ombrisk::text::FromUtf8(*date));
    if (when.when) return Variant::FromDate(ombrisk::datetext::DateOnly(*when.when));
    if (date) return Variant(ombrisk::text::FromUtf8(*date));
    return std::nullopt;
}

// The first descendants named From, To and Text, in one walk of the entry (document order).
struct EntryParts {
    xml::Node from, to, text;
};

EntryParts FindParts(const xml::Node& entry) {
    EntryParts p;
    xml::Node n = entry.FirstChild();
    while (n) {
        if (n.Type() == xml::NodeType::Element) {
            const std::string_view name = n.NameUtf8();
            if (!p.from && name == "From") p.from = n;
            else if (!p.to && name == "To") p.to = n;
            else if (!p.text && name == "Text") p.text = n;
            if (p.from && p.to && p.text) break;
            if (xml::Node c = n.FirstChild()) {
                n = c;
                continue;
            }
        }
        while (n && n != entry && !n.NextSibling()) n = n.Parent();
        if (!n || n == entry) break;
        n = n.NextSibling();
    }
    return p;
}

bool HasElementChild(const xml::Node& n) {
    for (xml::Node c = n.FirstChild(); c; c = c.NextSibling())
        if (c.Type() == xml::NodeType::Element) return true;
    return false;
}

// The text of the "Text" element: the value of its first child, which must be text. An empty element
// is an empty text (a message of only a picture, as the writer writes it), not a missing one.
std::optional<Text> MessageTextOf(const xml::Node& textElement) {
    if (!textElement) return std::nullopt;
    xml::Node first = textElement.FirstChild();
    if (!first) return Text();
    if (first.Type() != xml::NodeType::Text && first.Type() != xml::NodeType::CData) return std::nullopt;
    return first.Value();
}

class Reader {
public:
    Reader(const Text& email, const Text& nick, const Text& owner)
        : email_(email), nick_(nick), owner_(owner) {}

    void Entry(const xml::Node& entry, ombrisk::LogClass& log, ombrisk::datetext::Reading& reading);

private:
    // The e-mail a display name gets: the primary one for the primary user, else the owner name.
    const Text& IsPrimaryUser(const Text& name) {
        // An empty nickname would make everybody the primary user, one person of all who speak.
        if (email_.empty() || nick_.empty()) return owner_;
        auto it = primary_.find(name);
        if (it == primary_.end()) it = primary_.emplace(name, ombrisk::text::ContainsNoCase(name, nick_)).first;
        return it->second ? email_ : owner_;
    }
    bool GetUsers(const xml::Node& holder, ombrisk::Users& users);
    // Skip-on-error: what is passed over or kept from before is told to the host, by the entry's number.
    void Tell(const Text& what, ombrisk::diag::Severity severity = ombrisk::diag::Severity::Warning,
              std::optional<Error> error = std::nullopt) const {
        ombrisk::diag::Report({{}, 0, u"entry " + Decimal(entries_), what, std::move(error), severity});
    }

    const Text& email_;
    const Text& nick_;
    const Text& owner_;
    bool started_ = false;  // a session was begun: the first entry begins one whatever its number
    std::int32_t lastSession_ = 0;
    std::int32_t sessionId_ = 0;
    ombrisk::SessionPtr session_;
    ombrisk::UserPtr sender_;
    ombrisk::Users receivers_;
    ombrisk::Users found_;  // what GetUsers fills, kept so that its storage is reused
    Text key_;              // the user key being looked up, likewise
    DateTexts dates_;
    SessionIds sessionIds_;
    std::unordered_map<Text, bool> primary_;  // display name -> is the primary user
    std::int32_t entries_ = 0;                 // number of the entry being read, 1-based
};

// Whether the host's answer is the participant made from this display name and e-mail: the host may
// answer a looser match (a nickname the key merely starts with), which must not take another's lines.
bool Carries(ombrisk::LogUser& user, const Text& name, const Text& email) {
    if (user.Email() != email) return false;
    if (user.NickName() == name) return true;
    for (const auto& n : user.NickNames())
        if (n == name) return true;
    return false;
}

// The users of a From or To element, found in the session or added to it, into `users`; false
// (with `users` of no meaning) when there are none to look for or a lookup fails.
bool Reader::GetUsers(const xml::Node& holder, ombrisk::Users& users) {
    if (!holder || !session_) return false;
    users.Clear();
    try {
        for (xml::Node u = holder.FirstChild(); u; u = u.NextSibling()) {
            if (u.Type() != xml::NodeType::Element) continue;
            std::optional<Text> name = u.Attribute("FriendlyName");
            if (!name) continue;
            // A logon name is the user's own address: it beats any stand-in, and keeps apart people
            // the primary user rule would give one address.
            std::optional<Text> logon = u.Attribute("LogonName");
            if (logon && logon->empty()) logon.reset();
            const Text& email = logon ? *logon : IsPrimaryUser(*name);
            key_.assign(*name);
            key_ += email;
            ombrisk::UserPtr user = session_->FindUser(key_);
            if (!user || !Carries(*user, *name, email)) user = session_->AddParticipant(*name, email);
            users.Add(std::move(user));
        }
        return true;
    } catch (const Error&) {
        return false;
    }
}

void Reader::Entry(const xml::Node& entry, ombrisk::LogClass& log, ombrisk::datetext::Reading& reading) {
    ++entries_;
    const EntryDate entryDate = EntryDateOf(entry, dates_, reading);
    if (std::optional<std::int32_t> id = sessionIds_.Of(entry)) sessionId_ = *id;
    if (!started_ || sessionId_ != lastSession_) {
        started_ = true;
        try {
            if (std::optional<Variant> date = SessionDateOf(entry, entryDate)) session_ = log.AddSession(*date, std::vector<ombrisk::ParticipantPair>());
            else Tell(u"the entry starts a session but has no date; its entries go where the entry before went");
        } catch (const Error& e) {
            Tell(u"the session could not be started; its entries go where the entry before went",
                 ombrisk::diag::Severity::Warning, e);
        }
        lastSession_ = sessionId_;
    }

    const std::string_view kind = entry.NameUtf8();
    const bool isMessage = kind == "Message";
    const EntryParts parts = FindParts(entry);
    // An event whose From holds nobody (a status line) has no sender; entries after it still take
    // the last sender named when they name none.
    ombrisk::UserPtr sender;
    bool nobody = false;
    if (GetUsers(parts.from, found_) && found_.Count() > 0) sender_ = found_.Item(1);
    else if (!isMessage && parts.from && !HasElementChild(parts.from)) nobody = true;
    else if (parts.from && session_) Tell(u"the sender could not be read; the entry keeps the sender before");
    if (!nobody) sender = sender_;
    if (isMessage && GetUsers(parts.to, found_)) std::swap(receivers_, found_);
    else if (isMessage && parts.to && session_) Tell(u"the receivers could not be read; the message keeps those before");

    std::optional<Text> text = MessageTextOf(parts.text);
    const std::optional<Date>& when = entryDate.when;
    if (!session_) return Tell(u"the entry belongs to no session and is passed over");
    if (!text) return Tell(u"the entry has no text and is passed over");
    if (!when) return Tell(u"the entry's date and time do not convert; it is passed over");
    try {
        if (isMessage) {
            session_->AddMessage(*when, sender_, receivers_, *text, parts.text.Attribute("Style").value_or(Text()));
        } else {
            session_->AddEvent(*when, *text, EventTypeFromName(kind), sender);
        }
    } catch (const Error& e) {
        Tell(u"the entry could not be added", ombrisk::diag::Severity::Error, e);
    }
}

}  // namespace

void clsMSNLog::ParserInitialize() {
    frmMSNLog& form = frmMSNLog::Default();
    form.LoadAll();
    ui::Current().Show(form.Form());
    // Closing the window without Proceed also ends the wait; the stored values then apply.
    while (form.Form()->Tag().empty() && form.Form()->IsOpen()) {
        ui::Current().DoEvents();
        ui::Current().Sleep(10);
    }
}

Text clsMSNLog::GetFileName(const Text& sFile) const {
    const std::size_t slash = sFile.rfind(u'\\');
    return slash == Text::npos ? sFile : sFile.substr(slash + 1);
}

Text clsMSNLog::GetFilePath(const Text& sFile) const {
    const std::size_t slash = sFile.rfind(u'\\');
    return slash == Text::npos ? Text() : sFile.substr(0, slash + 1);
}

Text clsMSNLog::GetNoExtension(const Text& sFile) const {
    const std::size_t dot = sFile.rfind(u'.');
    if (dot == Text::npos)
        throw Error(ombrisk::err::InvalidProcedureCall, kLibrary, u"Invalid procedure call or argument");
    return sFile.substr(0, dot);
}

// GetFileName that also takes "/" as a folder separator, so that paths of this system give the
// same name as those of the messenger's.
Text clsMSNLog::BareFileName(const Text& sFile) const {
    Text name = GetFileName(sFile);
    const std::size_t slash = name.rfind(u'/');
    if (slash != Text::npos) name.erase(0, slash + 1);
    return name;
}

// The file name without folder, extension and trailing digits.
Text clsMSNLog::LogOwnerName(const Text& sLogName) const {
    Text name = GetNoExtension(BareFileName(sLogName));
    while (!name.empty() && name.back() >= u'0' && name.back() <= u'9') name.pop_back();
    return name;
}

Text clsMSNLog::ParseErrorText(const xml::ParseError& error, const Text& sFileName, const Text& separator) {
    return u"A parse error (" + Decimal(error.errorCode) + u") occured in " + sFileName + u" at line " +
           Decimal(error.line) + u", position " + Decimal(error.linepos) + u":" + separator + error.reason;
}

Error clsMSNLog::ReportParseError(const xml::ParseError& error, const Text& sFileName) {
    Error e(error.errorCode, kLibrary, ParseErrorText(error, sFileName, u" "));
    ombrisk::diag::Fail(u"the file could not be read as XML", error.line, {}, e);
    return e;
}

void clsMSNLog::ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) {
    const Text app = u"Ombrisk", section = u"Settings";
    try {
        primaryEmail_ = ombrisk::settings::GetSetting(app, section, u"PrimaryUserEmail", Text());
    } catch (const Error&) {
    }
    try {
        primaryNick_ = ombrisk::settings::GetSetting(app, section, u"PrimaryUserNick", Text());
    } catch (const Error&) {
    }
    Text logName;
    try {
        logName = logClass->LogName();
        ownerName_ = LogOwnerName(logName);
    } catch (const Error&) {
    }

    // The host hands the path; a caller may hand the document's text or bytes instead.
    const ombrisk::LogPath* path = std::get_if<ombrisk::LogPath>(&logData);
    const Text* text = std::get_if<Text>(&logData);
    const ombrisk::Bytes* bytes = std::get_if<ombrisk::Bytes>(&logData);
    const std::string_view raw =
        bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) : std::string_view();
    xml_ = std::make_unique<xml::Document>();
    // A Trillian log (several top-level elements) whose nodes read the same as those of the text the
    // Trillian reader would wrap is handed on parsed, not read and parsed again.
    bool parsedWillDo = false;
    xml::LoadOptions options;
    options.keepSeveralRoots = true;
    options.sawBytes = [&](std::string_view fileBytes) { parsedWillDo = clsTrillian::ReadsAsParsed(fileBytes); };
    const bool loaded = xml_->Load(path   ? xml::Source::File(ombrisk::files::PathOf(path->path))
                                   : text ? xml::Source::FromText(*text)
                                          : xml::Source::Bytes(raw),
                                   path ? options : xml::LoadOptions{});
    if (!loaded) {
        if (xml_->Error().errorCode == xml::kMultipleRoots) {
            // A Trillian log; its failure is the caller's to know, not a silent success.
            clsTrillian trillian;
            if (parsedWillDo && xml_->DocumentNode().FirstChild()) {
                trillian.ParseParsed(std::move(xml_), logClass);
                return;
            }
            xml_ = std::make_unique<xml::Document>();  // its nodes, if kept, are not needed any more
            // Its bytes are read as ANSI text, which the Trillian reader takes without a UTF-16 copy.
            if (path) trillian.ParseAnsi(ombrisk::files::ReadAll(ombrisk::files::PathOf(path->path)), logClass);
            else if (text) trillian.ParseDocument(logData, logClass);
            else trillian.ParseAnsi(raw, logClass);
            return;
        }
        const xml::ParseError& e = xml_->Error();
        ReportParseError(e, BareFileName(logName));
        try {
            ui::Current().MsgBox(ParseErrorText(e, BareFileName(logName), u"\r\n"), ui::vbCritical | ui::vbOKOnly,
                                 kLibrary);
        } catch (const Error&) {
        }
        return;
    }

    ombrisk::datetext::Texts dateTexts;
    CollectDateTexts(xml_->Root(), dateTexts);
    ombrisk::datetext::Reading reading(dateTexts);
    Reader reader(primaryEmail_, primaryNick_, ownerName_);
    for (xml::Node entry = xml_->Root().FirstChild(); entry; entry = entry.NextSibling()) {
        if (entry.Type() != xml::NodeType::Element) continue;
        reader.Entry(entry, *logClass, reading);
    }
}

// An MSN Messenger history is an XML document whose element is <Log>.
bool clsMSNLog::RecognisesHead(std::string_view head) {
    const ombrisk::Text text = modGlobal::HeadText(head);
    return modGlobal::FirstElementName(text) == u"Log";
}

}  // namespace quennix
