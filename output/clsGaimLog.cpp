#include "clsGaimLog.hpp"

#include "clsStringClass.hpp"
#include "platform/datetext.hpp"
#include "platform/files.hpp"

namespace morvath {

using ombrisk::Error;
using ombrisk::Text;

namespace {
constexpr std::u16string_view kSource = u"clsGaimLog";
constexpr std::u16string_view kOwnerColour = u"#16569E";
constexpr std::u16string_view kOtherColour = u"#A82F2F";
constexpr std::uint32_t kUtf8 = 65001;

Text Decimal(std::int64_t n) {
    const std::string s = std::to_string(n);
    return Text(s.begin(), s.end());
}

Text WithoutCrLf(Text style) {
    for (std::size_t at = style.find(u"\r\n"); at != Text::npos; at = style.find(u"\r\n", at)) style.erase(at, 2);
    return style;
}

// Every text from the log goes through EscapeText: a nickname such as <script> must stay text, and a
// '<' or '&' in an address must not break the page. A NUL character, which no XML or HTML reader
// takes (written as is, the page cannot be read back; as a reference it cuts the text short), is
// written as the replacement character.
void AppendEscaped(std::u16string_view text, clsStringClass& b) {
    for (std::size_t nul = text.find(u'\0'); nul != std::u16string_view::npos; nul = text.find(u'\0')) {
        EscapeText(text.substr(0, nul), b);
        b.AppendString(u"&#65533;");
        text.remove_prefix(nul + 1);
    }
    EscapeText(text, b);
}

// The fixed words of the title are plain ASCII, so escaping the whole title is the same as escaping
// its parts.
Text Escaped(std::u16string_view text) {
    clsStringClass b;
    AppendEscaped(text, b);
    return b.ToString();
}
}  // namespace

ombrisk::Date clsGaimLog::GetSessionDate(const ombrisk::SessionPtr& session) {
    for (const auto& event : Required(session, kSource).Events()) {
        auto& e = Required(event, kSource);
        if (e.IsMessage()) return e.MessageDate();
    }
    return 0;
}

Text clsGaimLog::RetriveName(const ombrisk::SessionPtr& session, std::int32_t userIndex) {
    const ombrisk::Date d = GetSessionDate(session);
    const ombrisk::Date day = DateOnly(d);
    const auto p = ombrisk::datetext::Split(d);
    const std::int64_t seconds = p.hour * 3600 + p.minute * 60 + p.second;
    return ParticipantEmail(session, userIndex, kSource) + u"\\" + DateText(day) + u"." + Decimal(seconds);
}

Text clsGaimLog::ExportLog(const std::shared_ptr<ombrisk::Object>& item, const Text& sExistingFile,
                           const std::shared_ptr<ombrisk::FileOperation>& fileOperation) {
    (void)fileOperation;
    const auto session = std::dynamic_pointer_cast<ombrisk::Session>(item);

    // A session of one participant (a note to self) names it as both buddy and account: with an
    // empty title no reader takes the page back. None (or no session) gives an empty title.
    Text title;
    Attempt([&] {
        auto& participants = Required(session, kSource).Participants();
        const Text other = Required(participants.Item(participants.Count() == 1 ? 1 : 2), kSource).Email();
        const Text owner = Required(participants.Item(1), kSource).Email();
        title = Escaped(u"Conversation with " + other + u" at " + DateText(GetSessionDate(session)) + u" on " +
                        owner + u" (msn)");
    });

    clsStringClass oBuilder;
    oBuilder.AppendString(u"<html><head><title>");
    oBuilder.AppendString(title);
    oBuilder.AppendString(u"</title></head><body><h3>");
    oBuilder.AppendString(title);
    oBuilder.AppendString(u"</h3>\r\n");

    Attempt([&] {
        auto& s = Required(session, kSource);
        ombrisk::UserPtr owner;
        Attempt([&] { owner = s.Participants().Item(1); });
        // What a failing read would set keeps the value of the event before.
        Text nickname, time;
        for (const auto& event : s.Events()) {
            Attempt([&] {
                auto& e = Required(event, kSource);
                ombrisk::UserPtr sender;
                Attempt([&] {
                    sender = e.Sender();
                    nickname = Escaped(Required(sender, kSource).NickName());
                });
                if (e.IsMessage()) {
                    Attempt([&] { time = DateText(TimeOnly(e.MessageDate())); });
                    Text style;
                    Attempt([&] { style = Escaped(WithoutCrLf(e.Style())); });
                    oBuilder.AppendString(u"<font color=\"");
                    oBuilder.AppendString(sender && sender == owner ? kOwnerColour : kOtherColour);
                    oBuilder.AppendString(u"\"><font size=\"2\">(");
                    oBuilder.AppendString(time);
                    oBuilder.AppendString(u")</font> <b>");
                    oBuilder.AppendString(nickname);
                    oBuilder.AppendString(u":</b></font> <font sml=\"MSN\">");
                    if (!style.empty()) {
                        oBuilder.AppendString(u"<span style='");
                        oBuilder.AppendString(style);
                        oBuilder.AppendString(u"'>");
                    }
                    Attempt([&] { AppendEscaped(e.Text(), oBuilder); });
                    oBuilder.AppendString(style.empty() ? u"</font><br/>\r\n" : u"</span></font><br/>\r\n");
                } else {
                    Attempt([&] { time = DateText(TimeOnly(e.EventDate())); });
                    oBuilder.AppendString(u"<font size=\"2\">(");
                    oBuilder.AppendString(time);
                    oBuilder.AppendString(u")</font><b> ");
                    Attempt([&] { AppendEscaped(e.Text(), oBuilder); });
                    oBuilder.AppendString(u"</b><br/>\r\n");
                }
            });
        }
    });

    // Unlike the steps above, a failed write is reported: skipping it would lose the log silently.
    try {
        const ombrisk::Bytes bytes = StringToBytes(oBuilder.ToString(), kUtf8);
        ombrisk::files::ReplaceAtomically(
            ombrisk::files::PathOf(sExistingFile),
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const Error& e) {
        throw Error(kCannotWrite, Text(kSource), u"Cannot write the log to \"" + sExistingFile + u"\": " + e.description);
    }
    return u"";
}

}  // namespace morvath
