#include "clsTextFile.hpp"

#include <algorithm>
#include <limits>

#include "clsStringClass.hpp"
#include "platform/files.hpp"
#include "platform/number.hpp"
#include "platform/settings.hpp"

namespace morvath {

using ombrisk::Error;
using ombrisk::Text;

namespace {
constexpr std::int32_t kLineWidth = 70;
constexpr std::int32_t kParticipantWidth = 63;
constexpr std::u16string_view kMarker = u"...";
constexpr std::u16string_view kCrLf = u"\r\n";

Error InvalidCall() { return Error(ombrisk::err::InvalidProcedureCall, Text(kSource), u"Invalid procedure call or argument"); }

Text Setting(const Text& key, const Text& defaultValue) {
    return ombrisk::settings::GetSetting(u"Ombrisk", u"Settings", key, defaultValue);
}

struct Options {
    bool messageTime = false;
    bool wordWrap = false;
    bool saveEvents = false;
    std::int32_t maxLenght = 0;
};

// Read afresh at every export, so a change stored in the options form applies at once.
Options ReadOptions() {
    Options o;
    Attempt([&] { o.messageTime = ombrisk::number::Val(Setting(u"MessageTime", u"1")) == 1; });
    Attempt([&] { o.wordWrap = ombrisk::number::Val(Setting(u"WordWrap", u"1")) == 1; });
    Attempt([&] { o.saveEvents = ombrisk::number::Val(Setting(u"SaveEvents", u"1")) == 1; });
    Attempt([&] { o.maxLenght = ombrisk::number::RoundToLong(ombrisk::number::Val(Setting(u"MaxLenght", u"-1"))); });
    return o;
}
}  // namespace

Text clsTextFile::RetriveName(const ombrisk::SessionPtr& session, std::int32_t userIndex) {
    return ParticipantEmail(session, userIndex, kSource);
}

void clsTextFile::AddSeparator(clsStringClass& oBuilder) {
    oBuilder.AppendString(u".--------------------------------------------------------------------.\r\n");
}

void clsTextFile::AddBoxLine(clsStringClass& oBuilder, std::u16string_view sContent, std::u16string_view sBorder) {
    const auto pad = static_cast<std::int64_t>(kLineWidth) - static_cast<std::int64_t>(sBorder.size()) -
                     static_cast<std::int64_t>(sContent.size());
    if (pad < 0) throw InvalidCall();
    Text line;
    line.reserve(kLineWidth + kCrLf.size());
    line.append(sContent).append(static_cast<std::size_t>(pad), u' ').append(sBorder).append(kCrLf);
    oBuilder.AppendString(line);
}

Text clsTextFile::TruncateText(const Text& sText, std::u16string_view sMarker, std::int32_t lngMax,
                               std::int32_t lngMode) {
    if (lngMax < 0 || lngMode == 0 || static_cast<std::int64_t>(sText.size()) <= lngMax) return sText;
    const std::int64_t keep = static_cast<std::int64_t>(lngMax) - static_cast<std::int64_t>(sMarker.size());
    if (keep < 0) throw InvalidCall();
    auto k = static_cast<std::size_t>(keep);
    // Never half a character: a cut inside a surrogate pair (an emoji) keeps one unit less.
    auto high = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
    auto low = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
    if (lngMode > 0) {
        if (k > 0 && high(sText[k - 1])) --k;
        return sText.substr(0, k) + Text(sMarker);
    }
    if (k > 0 && low(sText[sText.size() - k])) --k;
    return Text(sMarker) + sText.substr(sText.size() - k);
}

void clsTextFile::WrapText(std::u16string_view sText, std::int32_t lngWidth, std::u16string_view sContinue,
                           clsStringClass& oBuilder, std::size_t lngKeep) {
    // Positions are 0-based here; s is where the current piece starts. Every line break of the text
    // (CR LF, a lone CR, a lone LF) starts a new piece: a text can never end a line of the log by
    // itself, so no text can pass for an entry or a header of its own.
    const std::size_t length = sText.size();
    const auto continueLength = static_cast<std::int64_t>(sContinue.size());
    bool first = true;
    std::size_t s = 0;
    auto piece = [&](std::size_t end) {  // appends [s, end)
        if (!first) oBuilder.AppendString(sContinue);
        first = false;
        if (end > s) oBuilder.AppendString(sText.substr(s, end - s));
    };
    for (std::size_t p = 0; p < length; ++p) {
        const char16_t c = sText[p];
        if (c == u' ' && p >= lngKeep &&
            static_cast<std::int64_t>(p) - static_cast<std::int64_t>(s) + continueLength + 2 > lngWidth) {
            piece(p);  // the space itself is not written
            s = p + 1;
        }
        const bool lineBreak = c == u'\r' || c == u'\n';
        if (p + 1 == length || lineBreak) {
            piece(lineBreak ? p : p + 1);
            s = p + 1;
            if (c == u'\r' && p + 1 < length && sText[p + 1] == u'\n') s = ++p + 1;  // one break, CR LF
            if (lineBreak && s == length) piece(s);  // a text ending in a line break ends with an empty line
        }
    }
}

namespace {
// A name on one line: a line break in a nickname or an address would break the box or the entry.
Text OneLine(Text name) {
    for (char16_t& c : name)
        if (c == u'\r' || c == u'\n') c = u' ';
    return name;
}
}  // namespace

Text clsTextFile::ExportLog(const std::shared_ptr<ombrisk::Object>& item, const Text& sExistingFile,
                            const std::shared_ptr<ombrisk::FileOperation>& fileOperation) {
    const Options options = ReadOptions();
    const auto session = std::dynamic_pointer_cast<ombrisk::Session>(item);
    clsStringClass oBuilder;

    Attempt([&] {
        if (ombrisk::files::Exists(ombrisk::files::PathOf(sExistingFile))) oBuilder.AppendString(kCrLf);
    });
    AddSeparator(oBuilder);
    Attempt([&] {
        // The log keeps only times of day, and reads an entry before its session's start as the next
        // day's: a session whose entries begin before its own date starts at its first entry.
        ombrisk::Date start = Required(session, kSource).SessionDate();
        Attempt([&] {
            for (const auto& event : Required(session, kSource).Events()) {
                if (!event || (!options.saveEvents && !event->IsMessage())) continue;
                start = std::min(start, event->IsMessage() ? event->MessageDate() : event->EventDate());
                break;
            }
        });
        AddBoxLine(oBuilder, u"| Session start: " + DateText(start), u"|");
    });
    AddBoxLine(oBuilder, u"| Participants:", u"|");
    Attempt([&] {
        for (const auto& user : Required(session, kSource).Participants()) {
            Attempt([&] {
                const auto& u = Required(user, kSource);
                Text t = OneLine(u.NickName());
                const Text email = OneLine(u.Email());
                if (!email.empty()) t += u" (" + email + u")";
                AddBoxLine(oBuilder, u"|    " + TruncateText(t, kMarker, kParticipantWidth, -1), u"|");
            });
        }
    });
    AddSeparator(oBuilder);

    Attempt([&] {
        Text prefix;  // an entry whose date cannot be read repeats the prefix before it
        Text sContinue;
        for (const auto& event : Required(session, kSource).Events()) {
            Attempt([&] {
                auto& e = Required(event, kSource);
                const bool isMessage = e.IsMessage();
                if (!options.saveEvents && !isMessage) return;
                if (options.messageTime)
                    Attempt([&] {
                        prefix = u"[" + DateText(TimeOnly(isMessage ? e.MessageDate() : e.EventDate())) + u"] ";
                    });
                Text name;
                Attempt([&] {
                    if (const auto sender = e.Sender()) name = TruncateText(OneLine(sender->NickName()), u"", options.maxLenght, 1);
                });
                oBuilder.AppendString(prefix);
                Attempt([&] {
                    // Continuation lines are indented under the name (by one space at least, so that
                    // an empty line of a text does not end the session); without WordWrap only the
                    // text's own line breaks start them.
                    const Text body = name + u": " + e.Text();
                    sContinue.assign(kCrLf).append(std::max<std::size_t>(prefix.size(), 1), u' ');
                    WrapText(body, options.wordWrap ? kLineWidth : std::numeric_limits<std::int32_t>::max(), sContinue,
                             oBuilder, name.size() + 2);
                });
                oBuilder.AppendString(kCrLf);
            });
        }
    });
    (void)fileOperation;
    return oBuilder.ToString();
}

}  // namespace morvath
