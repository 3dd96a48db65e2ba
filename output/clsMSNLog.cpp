#include "clsMSNLog.hpp"

#include <climits>
#include <cstdio>
#include <optional>

#include "platform/files.hpp"
#include "platform/number.hpp"
#include "platform/text.hpp"
#include "platform/xml.hpp"

namespace morvath {

using ombrisk::Error;
using ombrisk::Text;
using ombrisk::xml::Node;

namespace {
constexpr std::u16string_view kSource = u"clsMSNLog";

Text Decimal(std::int64_t n) {
    const std::string s = std::to_string(n);
    return Text(s.begin(), s.end());
}

Text Hex(std::int32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
    return Text(buf, buf + std::char_traits<char>::length(buf));
}

Error Refused(std::int32_t number, const Text& file, const Text& reason) {
    return Error(number, Text(kSource), u"Cannot add the session to \"" + file + u"\": " + reason);
}

// LastSessionID read as a whole number; nothing when it is missing, no number or out of range.
std::optional<std::int32_t> SessionNumber(const Node& log) {
    const auto text = log.Attribute(u"LastSessionID");
    double value = 0;
    if (!text || !ombrisk::number::TryParse(*text, value)) return std::nullopt;
    std::int32_t n = 0;
    if (!Attempt([&] { n = ombrisk::number::RoundToLong(value); })) return std::nullopt;
    return n;
}
}  // namespace

clsMSNLog::clsMSNLog() = default;
clsMSNLog::~clsMSNLog() = default;

Text clsMSNLog::RetriveName(const ombrisk::SessionPtr& session, std::int32_t userIndex) {
    return ParticipantEmail(session, userIndex, kSource);
}

Text clsMSNLog::ExportLog(const std::shared_ptr<ombrisk::Object>& item, const Text& sExistingFile,
                          const std::shared_ptr<ombrisk::FileOperation>& fileOperation) {
    oDocument = std::make_unique<ombrisk::xml::Document>();
    auto& doc = *oDocument;

    // An existing file is read and checked before anything else: one that cannot be merged must
    // never be replaced by a document holding less than it did. An empty file counts as new.
    Text existing;
    if (ombrisk::files::Exists(ombrisk::files::PathOf(sExistingFile))) {
        if (!fileOperation) throw Refused(kCannotRead, sExistingFile, u"the host gave no file operation to read it");
        try {
            existing = fileOperation->LoadFile(sExistingFile);
        } catch (const Error& e) {
            throw Refused(kCannotRead, sExistingFile, u"it cannot be read (" + e.description + u")");
        } catch (const std::exception& e) {
            throw Refused(kCannotRead, sExistingFile, u"it cannot be read (" + ombrisk::text::FromUtf8(e.what()) + u")");
        }
    }

    Node log;
    std::int32_t sessionNumber = 0;
    if (!existing.empty()) {
        if (!doc.LoadXml(existing)) {
            const auto& pe = doc.Error();
            throw Refused(kNotAnMsnLog, sExistingFile,
                          u"it is not an MSN Messenger log (parse error " + Hex(pe.errorCode) + u" at line " +
                              Decimal(pe.line) + u", position " + Decimal(pe.linepos) + u": " + pe.reason + u")");
        }
        const auto logs = doc.ElementsByName(u"Log");
        if (logs.empty()) throw Refused(kNoLogElement, sExistingFile, u"it holds no Log element");
        log = logs.front();
        // A missing or non-numeric LastSessionID leaves the session number 0.
        if (const auto last = SessionNumber(log); last && *last < INT32_MAX) sessionNumber = *last + 1;
        log.SetAttribute(u"LastSessionID", Decimal(sessionNumber));
    } else {
        auto top = doc.DocumentNode();
        const Node pi = top.InsertBefore(
            doc.CreateProcessingInstruction(u"xml-stylesheet", u"type='text/xsl' href='MessageLog.xsl'"),
            top.FirstChild());
        top.InsertBefore(doc.CreateDeclaration(u"1.0"), pi);
        log = doc.CreateElement(u"Log");
        log.SetAttribute(u"FirstSessionID", u"1");
        log.SetAttribute(u"LastSessionID", u"1");
        log = top.AppendChild(log);
        sessionNumber = 1;
    }

    const Text sessionId = Decimal(sessionNumber);
    const auto session = std::dynamic_pointer_cast<ombrisk::Session>(item);
    Attempt([&] {
        for (const auto& event : Required(session, kSource).Events()) {
            Attempt([&] {
                auto& e = Required(event, kSource);
                if (!e.IsMessage()) return;
                Node message = doc.CreateElement(u"Message");
                Attempt([&] { message.SetAttribute(u"Date", DateText(DateOnly(e.MessageDate()))); });
                Attempt([&] { message.SetAttribute(u"Time", DateText(TimeOnly(e.MessageDate()))); });
                message.SetAttribute(u"SessionID", sessionId);
                message = log.AppendChild(message);

                Node from = message.AppendChild(doc.CreateElement(u"From"));
                Node sender = from.AppendChild(doc.CreateElement(u"User"));
                Attempt([&] { sender.SetAttribute(u"FriendlyName", Required(e.Sender(), kSource).NickName()); });

                Node to = message.AppendChild(doc.CreateElement(u"To"));
                Node receiver = to.AppendChild(doc.CreateElement(u"User"));
                Attempt([&] {
                    receiver.SetAttribute(u"FriendlyName", Required(e.Receiver().Item(1), kSource).NickName());
                });

                Node text = message.AppendChild(doc.CreateElement(u"Text"));
                Attempt([&] { text.SetAttribute(u"Style", e.Style()); });
                Attempt([&] { text.SetText(e.Text()); });
            });
        }
    });
    return doc.Serialize();
}

}  // namespace morvath
