#include <gtest/gtest.h>

#include <fstream>

#include "LogModel.hpp"
#include "platform/text.hpp"
#include "TargetSessions.hpp"
#include "support.hpp"

using namespace ombrisk;

namespace {

constexpr Date kStart = 38000.5;
Date SessionStart(int i) { return kStart + i; }
// What Anna says in session i; words long and short, so that every length of a word is compared.
Text Said(int i, const Text& blank = u" ") {
    return u"hello" + blank + text::U(std::to_string(i)) + blank + u"extraordinarily\u00e9long" + blank + u"a" + blank + u"wordsmiths";
}

// A reader of no file format: it makes ten sessions, one message each (the first two also empty
// ones), and then changes what it made earlier in the ways a reader may.
struct Tricks {
    bool lateEntry = false;    // holds session 1 and adds a message to it after the others
    bool editedEntry = false;  // holds the message of session 2 and changes its text afterwards
    bool renamedUser = false;  // renames the partner of the empty session after the others
};

class TrickyReader final : public LogParser {
public:
    explicit TrickyReader(Tricks tricks) : tricks_(tricks) {}
    Text FileFilter() const override { return u"tricks"; }
    Text FileExtension() const override { return u"log"; }
    bool ParserHandleIO() const override { return true; }
    Text ParserName() const override { return u"Tricks"; }
    bool ParserDeliverString() const override { return false; }
    Text ParserDescription() const override { return u"tricks"; }
    void ParseDocument(const LogData&, const std::shared_ptr<LogClass>& log) override {
        SessionPtr first;
        EventPtr second;
        UserPtr loner;
        for (int i = 1; i <= 10; ++i) {
            auto s = log->AddSession(Variant::FromDate(SessionStart(i)), {{u"Owner", u"owner@x.invalid"}, {u"Anna", u""}});
            auto e = s->AddMessage(SessionStart(i) + 0.001, s->Participants().Item(2), Users{s->Participants().Item(1)},
                                   Said(i));
            if (i == 1) first = s;
            if (i == 2) second = e;
            if (i <= 2) {
                auto empty = log->AddSession(Variant::FromDate(SessionStart(i) + 0.5), {{u"Owner", u"owner@x.invalid"}, {u"Loner", u""}});
                loner = empty->Participants().Item(2);
            }
        }
        if (tricks_.lateEntry)
            first->AddMessage(SessionStart(1) + 0.002, first->Participants().Item(1), Users{first->Participants().Item(2)},
                              u"late");
        if (tricks_.editedEntry) second->SetText(u"edited");
        if (tricks_.renamedUser) loner->SetNickName(u"Renamed");
    }

private:
    Tricks tricks_;
};

// A session as another log would give it: `texts` from Anna at the session's start.
SessionPtr Like(LogClass& log, Date start, const Text& partner, const std::vector<Text>& texts) {
    auto s = log.AddSession(Variant::FromDate(start), {{u"Owner", u"owner@x.invalid"}, {partner, u""}});
    double at = 0.001;
    for (const auto& t : texts) {
        s->AddMessage(start + at, s->Participants().Item(2), Users{s->Participants().Item(1)}, t);
        at += 0.001;
    }
    return s;
}

// What a target holds is what its reader gives at the end of the read, also where the reader changed
// sessions, entries or people it made long before.
TEST(TargetSessions, WhatTheReaderChangesLateIsWhatTheTargetHolds) {
    ombrisk::testing::TempDir dir;
    const auto target = dir / "target.log";
    std::ofstream(target) << "x";
    host::FormatKeeps keeps;
    keeps.messages = true;
    keeps.emptySessions = true;
    using V = host::TargetSessions::Verdict;
    const struct {
        const char* name;
        Tricks tricks;
        Date start;
        Text partner;
        std::vector<Text> texts;
        V::Kind kind;
    } cases[] = {
        {"untouched", {}, SessionStart(5), u"Anna", {Said(5)}, V::Present},
        {"other blanks", {}, SessionStart(5), u"Anna", {u" \t" + Said(5, u"\r\n ") + u"\n"}, V::Present},
        {"a tab", {}, SessionStart(5), u"Anna", {Said(5, u"\t")}, V::Present},
        {"a no-break space", {}, SessionStart(5), u"Anna", {Said(5, u"\u00a0")}, V::Present},
        {"words split otherwise", {}, SessionStart(5), u"Anna", {Said(5, u"") + u" "}, V::Grown},
        {"one letter else", {}, SessionStart(5), u"Anna", {Said(5).replace(12, 1, u"X")}, V::Grown},
        // At the ends of the steps a long word is taken in, and of a short word's one step.
        {"the eighth letter of a word else", {}, SessionStart(5), u"Anna", {Said(5).replace(15, 1, u"X")}, V::Grown},
        {"the last letter of a long word else", {}, SessionStart(5), u"Anna", {Said(5).replace(27, 1, u"X")}, V::Grown},
        {"the first letter of a long word's last step else", {}, SessionStart(5), u"Anna", {Said(5).replace(24, 1, u"X")}, V::Grown},
        {"the last letter else", {}, SessionStart(5), u"Anna", {Said(5).replace(40, 1, u"X")}, V::Grown},
        {"the last letter of a short word else", {}, SessionStart(5), u"Anna", {Said(5).replace(4, 1, u"X")}, V::Grown},
        {"one letter more", {}, SessionStart(5), u"Anna", {Said(5) + u"s"}, V::Grown},
        {"one more entry", {}, SessionStart(5), u"Anna", {Said(5), u"more"}, V::Grown},
        {"not there", {}, SessionStart(20), u"Anna", {Said(20)}, V::New},
        {"empty, untouched", {}, SessionStart(1) + 0.5, u"Loner", {}, V::Present},
        {"an entry added late", {.lateEntry = true}, SessionStart(1), u"Anna", {Said(1), u"late"}, V::Present},
        {"an entry changed late", {.editedEntry = true}, SessionStart(2), u"Anna", {u"edited"}, V::Present},
        {"an entry as before its change", {.editedEntry = true}, SessionStart(2), u"Anna", {Said(2)}, V::Grown},
        {"a person renamed late", {.renamedUser = true}, SessionStart(1) + 0.5, u"Renamed", {}, V::Present},
        {"a person by the name before", {.renamedUser = true}, SessionStart(1) + 0.5, u"Loner", {}, V::New},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrickyReader reader(c.tricks);
        const auto held = host::TargetSessions::Read(reader, target, keeps, u"owner@x.invalid", Text());
        auto container = host::NewContainer();
        auto log = container->NewLog(u"other");
        auto session = Like(*log, c.start, c.partner, c.texts);
        EXPECT_EQ(held.Compare(*session).kind, c.kind);
    }
}

}  // namespace
