#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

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

// A reader of no file format, which makes its sessions in ParseDocument.
class FakeReader : public LogParser {
public:
    Text FileFilter() const override { return u"fake"; }
    Text FileExtension() const override { return u"log"; }
    bool ParserHandleIO() const override { return true; }
    Text ParserName() const override { return u"Fake"; }
    bool ParserDeliverString() const override { return false; }
    Text ParserDescription() const override { return u"fake"; }
};

// A target (its reader ignores what it holds) in a format that keeps messages and empty sessions.
struct Target {
    ombrisk::testing::TempDir dir;
    const std::filesystem::path file = dir / "target.log";
    host::FormatKeeps keeps;
    Target() {
        std::ofstream(file) << "x";
        keeps.messages = true;
        keeps.emptySessions = true;
    }
};

// A reader that makes ten sessions, one message each (the first two also empty
// ones), and then changes what it made earlier in the ways a reader may.
struct Tricks {
    bool lateEntry = false;    // holds session 1 and adds a message to it after the others
    bool editedEntry = false;  // holds the message of session 2 and changes its text afterwards
    bool renamedUser = false;  // renames the partner of the empty session after the others
};

class TrickyReader final : public FakeReader {
public:
    explicit TrickyReader(Tricks tricks) : tricks_(tricks) {}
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
    const Target target;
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
        const auto held = host::TargetSessions::Read(reader, target.file, target.keeps, u"owner@x.invalid", Text());
        auto container = host::NewContainer();
        auto log = container->NewLog(u"other");
        auto session = Like(*log, c.start, c.partner, c.texts);
        EXPECT_EQ(held.Compare(*session).kind, c.kind);
    }
}

}  // namespace

namespace {

// A reader of many sessions, enough that their keys are made on a thread while it reads: session i
// holds i % 5 messages from Anna (none: an empty one), session 3 also a loner. Among them, sessions
// that share their first entry, their start or their first second. After the rest the reader may
// rename the loner (then the target is read again, without the thread) or fail.
constexpr int kMany = 6000;
enum class Late { Nothing, Rename, Fail };
Text ManySaid(int i, int j) { return Said(i) + u" " + text::U(std::to_string(j)); }

class ManyReader final : public FakeReader {
public:
    explicit ManyReader(Late late) : late_(late) {}
    void ParseDocument(const LogData&, const std::shared_ptr<LogClass>& log) override {
        UserPtr loner;
        for (int i = 1; i <= kMany; ++i) {
            std::vector<ParticipantPair> people = {{u"Owner", u"owner@x.invalid"}, {u"Anna", u""}};
            if (i == 3) people.push_back({u"Loner", u""});
            auto s = log->AddSession(Variant::FromDate(SessionStart(i)), people);
            if (i == 3) loner = s->Participants().Item(3);
            for (int j = 0; j < i % 5; ++j)
                s->AddMessage(SessionStart(i) + 0.001 * (j + 1), s->Participants().Item(2),
                              Users{s->Participants().Item(1)}, ManySaid(i, j));
            if (i == 2500)
                for (const auto& [at, partner, texts] : kAlike) Like(*log, SessionStart(at), partner, texts);
        }
        if (late_ == Late::Rename) loner->SetNickName(u"Renamed");
        if (late_ == Late::Fail) throw std::runtime_error("failed late");
    }

private:
    struct Alike {
        int at;
        Text partner;
        std::vector<Text> texts;
    };
    inline static const Alike kAlike[] = {
        {kMany + 20, u"Anna", {u"twin 1", u"twin 2"}}, {kMany + 20, u"Anna", {u"twin 1"}},
        {kMany + 21, u"Anna", {}},                     {kMany + 21, u"Bert", {}},
        {kMany + 22, u"Anna", {u"x 1", u"x 2"}},       {kMany + 22, u"Bert", {u"y 1"}},
    };
    Late late_;
};

// The sessions settled early, those whose keys the thread made (in every batch it was given, the
// last one at the end) and the two the reader still held at the end compare alike, and as they do
// when the target is read again whole; when the reader fails, the target holds nothing.
TEST(TargetSessions, ManySessionsCompareAsTheyWereRead) {
    const Target target;
    using V = host::TargetSessions::Verdict;
    auto texts = [](int i, int from, int to) {
        std::vector<Text> out;
        for (int j = from; j < to; ++j) out.push_back(ManySaid(i, j));
        return out;
    };
    const struct {
        const char* name;
        int session;
        Text partner;
        std::vector<Text> texts;
        V::Kind kind;
    } cases[] = {
        {"the first", 1, u"Anna", texts(1, 0, 1), V::Present},
        {"an early one grown", 7, u"Anna", texts(7, 0, 3), V::Grown},
        {"an early one in part", 4, u"Anna", texts(4, 0, 2), V::Present},
        {"where the thread begins", 2049, u"Anna", texts(2049, 0, 4), V::Present},
        {"in a later batch", 4502, u"Anna", texts(4502, 0, 2), V::Present},
        {"in a later batch, grown", 5003, u"Anna", texts(5003, 0, 4), V::Grown},
        {"in the batch given at the end", 5994, u"Anna", texts(5994, 0, 4), V::Present},
        {"held by the reader to the end", 5999, u"Anna", texts(5999, 0, 4), V::Present},
        {"empty", 3000, u"Anna", {}, V::Present},
        {"empty, the last", kMany, u"Anna", {}, V::Present},
        {"empty, with someone else", 3000, u"Bert", {}, V::New},
        {"not there", kMany + 10, u"Anna", texts(kMany + 10, 0, 2), V::New},
        // Found through the one added before the last with the same first entry, start or second.
        {"a first entry two sessions have", kMany + 20, u"Anna", {u"twin 1", u"twin 2"}, V::Present},
        {"empty, where another one starts", kMany + 21, u"Anna", {}, V::Present},
        {"a first second another one has", kMany + 22, u"Anna", {u"z", u"x 2"}, V::Grown},
    };
    for (Late late : {Late::Nothing, Late::Rename, Late::Fail}) {
        SCOPED_TRACE(late == Late::Nothing ? "read once" : late == Late::Rename ? "read again whole" : "failed");
        ManyReader reader(late);
        const auto held = host::TargetSessions::Read(reader, target.file, target.keeps, u"owner@x.invalid", Text());
        auto container = host::NewContainer();
        auto log = container->NewLog(u"other");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto session = Like(*log, SessionStart(c.session), c.partner, c.texts);
            EXPECT_EQ(held.Compare(*session).kind, late == Late::Fail ? V::New : c.kind);
        }
    }
}

}  // namespace
