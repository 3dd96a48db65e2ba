#include "clsTextFile.hpp"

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
constexpr std::u16string_view kSource = u"clsTextFile";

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
    const auto k = static_cast<std::size_t>(keep);
    if (lngMode > 0) return sText.substr(0, k) + Text(sMarker);
    return Text(sMarker) + sText.substr(sText.size() - k);
}

void clsTextFile::WrapText(std::u16string_view sText, std::int32_t lngWidth, std::u16string_view sContinue,
                           clsStringClass& oBuilder) {
    // Positions are 0-based here; s is where the current piece starts.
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
        if (c == u' ' && static_cast<std::int64_t>(p) - static_cast<std::int64_t>(s) + continueLength + 2 > lngWidth) {
            piece(p);  // the space itself is not written
            s = p + 1;
        }
        if (p + 1 == length || c == u'\r') {
            piece(c == u'\r' ? p : p + 1);
            s = p + 2;  // skips the line feed of a CR LF pair
        }
    }
}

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
        AddBoxLine(oBuilder, u"| Session start: " + DateText(Required(session, kSource).SessionDate()), u"|");
    });
    AddBoxLine(oBuilder, u"| Participants:", u"|");
    Attempt([&] {
        for (const auto& user : Required(session, kSource).Participants()) {
            Attempt([&] {
                const auto& u = Required(user, kSource);
                Text t = u.NickName();
                const Text email = u.Email();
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
                    if (const auto sender = e.Sender()) name = TruncateText(sender->NickName(), u"", options.maxLenght, 1);
                });
                oBuilder.AppendString(prefix);
                Attempt([&] {
                    const Text body = name + u": " + e.Text();
                    if (options.wordWrap) {
                        sContinue.assign(kCrLf).append(prefix.size(), u' ');
                        WrapText(body, kLineWidth, sContinue, oBuilder);
                    } else {
                        oBuilder.AppendString(body);
                    }
                });
                oBuilder.AppendString(kCrLf);
            });
        }
    });
    (void)fileOperation;
    return oBuilder.ToString();
}

}  // namespace morvath
