#include "clsMSNLog.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "MessageLogStylesheet.hpp"
#include "platform/files.hpp"
#include "platform/number.hpp"
#include "platform/datetext.hpp"
#include "platform/text.hpp"
#include "platform/xml.hpp"

namespace morvath {

using ombrisk::Error;
using ombrisk::Text;
using ombrisk::xml::Node;

namespace {

using ombrisk::number::Decimal;

Text Hex(std::int32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
    return Text(buf, buf + std::char_traits<char>::length(buf));
}

Error Refused(std::int32_t number, const Text& file, const Text& reason) {
    return Error(number, Text(kSource), u"Cannot add the session to \"" + file + u"\": " + reason);
}

// A session number read as a whole number; nothing when it is missing, no number or out of range.
std::optional<std::int32_t> SessionNumber(const std::optional<Text>& text) {
    double value = 0;
    if (!text || !ombrisk::number::TryParse(*text, value)) return std::nullopt;
    std::int32_t n = 0;
    if (!Attempt([&] { n = ombrisk::number::RoundToLong(value); })) return std::nullopt;
    return n;
}

// The largest SessionID of the entries below `log`, looked for on several threads in a large
// history; runs of entries share one text, read once.
std::optional<std::int32_t> LargestEntrySession(const Node& log) {
    std::optional<std::int32_t> largest;
    std::string last;
    std::optional<std::int32_t> lastNumber;
    bool any = false;
    log.NoteChildren(
        // The texts, each ended by a NUL (which no attribute holds).
        [](const Node& entry, std::string& notes) {
            if (entry.Type() != ombrisk::xml::NodeType::Element) return;
            if (const auto id = entry.AttributeUtf8("SessionID")) notes.append(*id).append(1, '\0');
        },
        [&](std::string_view notes) {
            for (std::size_t end; (end = notes.find('\0')) != std::string_view::npos; notes.remove_prefix(end + 1)) {
                const std::string_view id = notes.substr(0, end);
                if (!any || id != last) {
                    last.assign(id);
                    lastNumber = SessionNumber(ombrisk::text::FromUtf8(id));
                    any = true;
                }
                if (lastNumber && (!largest || *lastNumber > *largest)) largest = lastNumber;
            }
        });
    return largest;
}

// The element an entry is written as; the reader gives each name its kind back. Kinds without a
// name of their own are written as Event, which reads back as an unknown event.
const char* ElementName(const ombrisk::LogEvent& e) {
    if (e.IsMessage()) return "Message";
    switch (e.EventType()) {
        case 1: return "Invitation";
        case 2: return "InvitationResponse";
        case 3: return "Join";
        case 4: return "Leave";
        default: return "Event";
    }
}

// ` name="value"` as the document prints an attribute.
void AddAttribute(std::string& element, const char* name, std::string_view utf8) {
    element += ' ';
    element += name;
    element += "=\"";
    ombrisk::xml::AppendEscaped(element, utf8, true);
    element += '"';
}

// The attributes of a User element for `user`: its address, when it has one, and its display name.
// The reader takes LogonName over the stand-in it would make up otherwise, so people keep who they are.
void DescribeUser(std::string& element, const ombrisk::UserPtr& user) {
    auto& u = Required(user, kSource);
    Attempt([&] {
        if (const Text email = u.Email(); !email.empty()) AddAttribute(element, "LogonName", ombrisk::text::ToUtf8(email));
    });
    AddAttribute(element, "FriendlyName", ombrisk::text::ToUtf8(u.NickName()));
}

// The User attributes of the people of one export, each made once: the same few speak in every entry.
class UserAttributes {
public:
    const std::string& Of(const ombrisk::UserPtr& user) {
        for (const auto& [who, text] : made_)
            if (who == user.get()) return text;
        std::string text;
        Attempt([&] { DescribeUser(text, user); });  // what a failing step had made stays, as in an element
        made_.emplace_back(user.get(), std::move(text));
        return made_.back().second;
    }

private:
    std::vector<std::pair<const ombrisk::LogUser*, std::string>> made_;
};

// Date texts of the entries: the day repeats from entry to entry, the time of day over the days; the
// locale does not change during a run, so each distinct value is formatted once (and kept in UTF-8,
// as the document stores it).
class DateTexts {
public:
    const std::string& Day(ombrisk::Date day) {
        if (!hasDay_ || day != day_) {
            dayText_ = ombrisk::text::ToUtf8(DateText(day));
            day_ = day;
            hasDay_ = true;
        }
        return dayText_;
    }
    // `many`: the texts serve many exports, worth a table of a slot per second of the day.
    explicit DateTexts(bool many) : many_(many) {}
    const std::string& Time(ombrisk::Date time) {
        if (!many_) return timeText_ = ombrisk::text::ToUtf8(DateText(time));
        if (slots_.empty()) slots_.resize(kSlots);
        const double second = time * 86400.0;
        const std::size_t i = second >= 0 && second < kSlots ? static_cast<std::size_t>(second) : 0;
        Slot& s = slots_[i];
        if (!s.known || s.value != time) {
            s.text = ombrisk::text::ToUtf8(DateText(time));
            s.value = time;
            s.known = true;
        }
        return s.text;
    }

private:
    static constexpr std::size_t kSlots = 86400;
    struct Slot {
        bool known = false;
        ombrisk::Date value = 0;
        std::string text;  // UTF-8
    };
    bool many_;
    bool hasDay_ = false;
    ombrisk::Date day_ = 0;
    std::string dayText_, timeText_;  // UTF-8
    std::vector<Slot> slots_;
};

// Text kept in pieces of about a megabyte: growing one string of a hundred would copy it each time
// its room doubles, and hold old and new room at once.
class Pieces {
public:
    void Append(std::string_view text) {
        if (pieces_.empty() || pieces_.back().size() + text.size() > kPiece) {
            pieces_.emplace_back();
            pieces_.back().reserve(std::max(kPiece, text.size()));
        }
        pieces_.back().append(text);
    }
    bool Empty() const { return pieces_.empty(); }
    void Write(const std::function<void(std::string_view)>& out) const {
        for (const auto& p : pieces_) out(p);
    }

private:
    static constexpr std::size_t kPiece = std::size_t(1) << 20;
    std::vector<std::string> pieces_;
};

// Read back from its text, a document's texts hold LF where a CR LF or a lone CR was written. In
// printed entries a CR stands as itself only in texts (attributes hold it as "&#13;").
void AsReadBack(std::string& entries) {
    std::size_t to = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] != '\r') {
            entries[to++] = entries[i];
            continue;
        }
        entries[to++] = '\n';
        if (i + 1 < entries.size() && entries[i + 1] == '\n') ++i;
    }
    entries.resize(to);
}

// What the exports of one run keep of a target: its document, the largest session number in it,
// and the entries this run added as the text they are written as (as nodes they would take several
// times that): those of the exports before the last as reading the file back between exports would
// give them, those of the last as written.
struct KeptHistory final : ombrisk::KeptTarget {
    std::shared_ptr<ombrisk::xml::Document> document;
    Node log;
    std::optional<std::int32_t> largest;
    Pieces written;
    std::string last;
    bool lastHasBreaks = false;  // a text of the last export holds a CR
    DateTexts dates{true};
    void Write(const std::function<void(std::string_view)>& out) const override {
        if (written.Empty() && last.empty()) return document->SerializeUtf8(out);
        document->SerializeUtf8(out, log, Node(), [&] {
            written.Write(out);
            out(last);
        });
    }
    void SetDownLast() {
        if (lastHasBreaks) AsReadBack(last);
        written.Append(last);
        last.clear();
        lastHasBreaks = false;
    }
};

// The stylesheet a new history names, written beside it so that the history opens in a browser; one
// already there (the messenger's own, or the user's) is kept. Not having it costs only the view.
void WriteStylesheetBeside(const Text& history) {
    Attempt([&] {
        const auto sheet = ombrisk::files::PathOf(history).parent_path() / std::u16string(kMessageLogStylesheetName);
        if (!ombrisk::files::Exists(sheet)) ombrisk::files::ReplaceAtomically(sheet, kMessageLogStylesheet);
    });
}
}  // namespace

clsMSNLog::clsMSNLog() = default;
clsMSNLog::~clsMSNLog() = default;

Text clsMSNLog::RetriveName(const ombrisk::SessionPtr& session, std::int32_t userIndex) {
    return ParticipantEmail(session, userIndex, kSource);
}

Text clsMSNLog::ExportLog(const std::shared_ptr<ombrisk::Object>& item, const Text& sExistingFile,
                          const std::shared_ptr<ombrisk::FileOperation>& fileOperation) {
    auto* keeper = dynamic_cast<ombrisk::TargetKeeper*>(fileOperation.get());
    std::shared_ptr<ombrisk::KeptTarget>* slot = keeper ? &keeper->Kept(sExistingFile) : nullptr;
    std::shared_ptr<KeptHistory> kept = slot ? std::dynamic_pointer_cast<KeptHistory>(*slot) : nullptr;

    Node log;
    std::optional<std::int32_t> largest;
    if (kept) {
        oDocument = kept->document;
        log = kept->log;
        largest = kept->largest;
        kept->SetDownLast();
    } else {
        const bool exists = ombrisk::files::Exists(ombrisk::files::PathOf(sExistingFile));
        // The host may have parsed the target already, as the load below would.
        std::shared_ptr<ombrisk::xml::Document> parsed = exists && keeper ? keeper->TakeParsedXml(sExistingFile) : nullptr;
        oDocument = parsed ? parsed : std::make_shared<ombrisk::xml::Document>();
        auto& doc = *oDocument;
        // An existing file is read and checked before anything else: one that cannot be merged must
        // never be replaced by a document holding less than it did. An empty file counts as new.
        Text existing;
        std::optional<std::string> existingUtf8;
        if (exists && !parsed) {
            if (!fileOperation)
                throw Refused(kCannotRead, sExistingFile, u"the host gave no file operation to read it");
            try {
                if (keeper) existingUtf8 = keeper->LoadUtf8(sExistingFile);
                if (!existingUtf8) existing = fileOperation->LoadFile(sExistingFile);
            } catch (const Error& e) {
                throw Refused(kCannotRead, sExistingFile, u"it cannot be read (" + e.description + u")");
            } catch (const std::exception& e) {
                throw Refused(kCannotRead, sExistingFile,
                              u"it cannot be read (" + ombrisk::text::FromUtf8(e.what()) + u")");
            }
        }
        if (parsed || (existingUtf8 ? !existingUtf8->empty() : !existing.empty())) {
            // The host's bytes become the document's: a large history is not held twice.
            auto again = [&] { return keeper->LoadUtf8(sExistingFile).value_or(std::string()); };
            if (!parsed &&
                !doc.Load(existingUtf8 ? ombrisk::xml::Source::Utf8TextInPlace(std::move(*existingUtf8), again)
                                       : ombrisk::xml::Source::FromText(existing))) {
                const auto& pe = doc.Error();
                throw Refused(kNotAnMsnLog, sExistingFile,
                              u"it is not an MSN Messenger log (parse error " + Hex(pe.errorCode) + u" at line " +
                                  Decimal(pe.line) + u", position " + Decimal(pe.linepos) + u": " + pe.reason +
                                  u")");
            }
            existing = Text();
            existingUtf8.reset();
            // The first Log in document order: the root when it is one, which spares a walk of the tree.
            if (Node root = doc.Root(); root && root.NameUtf8() == "Log") {
                log = root;
            } else {
                const auto logs = doc.ElementsByName(u"Log");
                if (logs.empty()) throw Refused(kNoLogElement, sExistingFile, u"it holds no Log element");
                log = logs.front();
            }
            // The header may lag behind the entries (a file edited or written by another tool): the
            // new session must not reuse a number the file already holds.
            largest = SessionNumber(log.Attribute(u"LastSessionID"));
            if (const auto entries = LargestEntrySession(log); entries && (!largest || *entries > *largest))
                largest = entries;
        } else {
            WriteStylesheetBeside(sExistingFile);
            auto top = doc.DocumentNode();
            const Node pi = top.InsertBefore(
                doc.CreateProcessingInstruction(u"xml-stylesheet", u"type='text/xsl' href='MessageLog.xsl'"),
                top.FirstChild());
            top.InsertBefore(doc.CreateDeclaration(u"1.0"), pi);
            log = doc.CreateElement(u"Log");
            log.SetAttribute(u"FirstSessionID", u"1");
            log.SetAttribute(u"LastSessionID", u"1");
            log = top.AppendChild(log);
            largest = 0;
        }
        if (slot) {
            kept = std::make_shared<KeptHistory>();
            kept->document = oDocument;
            kept->log = log;
            *slot = kept;
        }
    }
    auto& doc = *oDocument;

    // A missing or non-numeric LastSessionID in a file without numbered entries gives the number 0.
    std::int32_t sessionNumber = 0;
    if (largest && *largest < INT32_MAX) sessionNumber = *largest + 1;
    log.SetAttribute(u"LastSessionID", Decimal(sessionNumber));
    if (kept) kept->largest = largest && *largest > sessionNumber ? largest : std::optional<std::int32_t>(sessionNumber);

    const std::string sessionId = ombrisk::text::ToUtf8(Decimal(sessionNumber));
    DateTexts ownDates(false);
    DateTexts& dates = kept ? kept->dates : ownDates;
    const auto session = std::dynamic_pointer_cast<ombrisk::Session>(item);
    // The entries are printed as the document prints its nodes, each made whole before it is added.
    std::string entries;
    bool breaks = false;
    UserAttributes users;
    Attempt([&] {
        for (const auto& event : Required(session, kSource).Events()) {
            Attempt([&] {
                auto& e = Required(event, kSource);
                const bool isMessage = e.IsMessage();
                const char* name = ElementName(e);
                std::string entry = "<";
                entry += name;
                auto when = [&] { return isMessage ? e.MessageDate() : e.EventDate(); };
                Attempt([&] { AddAttribute(entry, "Date", dates.Day(DateOnly(when()))); });
                Attempt([&] { AddAttribute(entry, "Time", dates.Time(TimeOnly(when()))); });
                // The instant as well, so that the history reads back right in any locale and zone.
                Attempt([&] { AddAttribute(entry, "DateTime", ombrisk::datetext::FormatIsoUtc(when())); });
                AddAttribute(entry, "SessionID", sessionId);
                entry += '>';

                // An event of nobody (a status line) has an empty From, which reads back as no sender.
                bool hasSender = isMessage;
                Attempt([&] { hasSender = hasSender || e.Sender() != nullptr; });
                if (hasSender) {
                    entry += "<From><User";
                    Attempt([&] { entry += users.Of(e.Sender()); });
                    entry += "/></From>";
                } else {
                    entry += "<From/>";
                }

                if (isMessage) {
                    // Every receiver, so that a conversation of three or more reads back whole.
                    entry += "<To>";
                    bool named = false;
                    Attempt([&] {
                        for (const auto& r : e.Receivers()) {
                            entry += "<User";
                            named = true;
                            Attempt([&] { entry += users.Of(r); });
                            entry += "/>";
                        }
                    });
                    if (!named) entry += "<User/>";
                    entry += "</To>";
                }

                entry += "<Text";
                if (isMessage) {
                    Attempt([&] { AddAttribute(entry, "Style", ombrisk::text::ToUtf8(e.Style())); });
                } else {
                    Attempt([&] {
                        if (const Text& style = e.Style(); !style.empty())
                            AddAttribute(entry, "Style", ombrisk::text::ToUtf8(style));
                    });
                }
                // An empty text is an element without content; any other has it, cut at a NUL.
                std::string body;
                bool hasBody = false;
                Attempt([&] {
                    const Text& t = e.Text();
                    if (t.empty()) return;
                    ombrisk::xml::AppendEscaped(body, ombrisk::text::ToUtf8(t), false);
                    hasBody = true;
                    breaks = breaks || body.find('\r') != std::string::npos;
                });
                if (hasBody) {
                    entry += '>';
                    entry += body;
                    entry += "</Text>";
                } else {
                    entry += "/>";
                }
                entry += "</";
                entry += name;
                entry += '>';
                entries += entry;
            });
        }
    });
    if (kept) {
        kept->last = std::move(entries);
        kept->lastHasBreaks = breaks;
        return Text();
    }
    if (entries.empty()) return doc.Serialize();
    std::string whole;
    auto add = [&](std::string_view piece) { whole.append(piece); };
    doc.SerializeUtf8(add, log, Node(), [&] { add(entries); });
    return ombrisk::text::FromUtf8(whole);
}

}  // namespace morvath
