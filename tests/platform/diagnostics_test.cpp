/*
 * These tests cover how a diagnostic becomes text, how long quotes are shortened and how reports
 * travel to a sink. Reports made inside a file scope take that scope's file when they name none,
 * and they also add to the scope's counts before the collected list is checked.
 */
#include <gtest/gtest.h>

#include "platform/diagnostics.hpp"

namespace ombrisk::diag {
namespace {

// Swaps in a sink that records every diagnostic and puts the previous one back at the end. The
// sink holds this object's address, so the object must stay in place while installed.
struct Collect {
    std::vector<Diagnostic> seen;
    Sink old;
    Collect() : old(SetSink([this](const Diagnostic& d) { seen.push_back(d); })) {}
    ~Collect() { SetSink(std::move(old)); }
};

TEST(Diagnostics, FormatNamesFileLineOrEntryAndTheError) {
    struct Row {
        const char* name;
        Diagnostic d;
        const char* expected;
    } rows[] = {
        {"line", {"a.txt", 12, u"", u"no time in the stamp", std::nullopt, Severity::Error}, "a.txt:12: no time in the stamp"},
        {"entry when no line", {"h.xml", 0, u"entry 3", u"no sender", std::nullopt, Severity::Warning},
         "h.xml: entry 3: warning: no sender"},
        {"error appended", {"b.xml", 4, u"", u"parse error", Error(13, u"Quennix", u"Type mismatch"), Severity::Error},
         "b.xml:4: parse error (error 13 (Quennix): Type mismatch)"},
    };
    for (const Row& r : rows) EXPECT_EQ(Format(r.d), r.expected) << r.name;
}

TEST(Diagnostics, QuotesCutRunawayTexts) {
    EXPECT_EQ(Quote(u"12:0x:00"), u"\"12:0x:00\"");
    EXPECT_EQ(Quote(std::u16string(100, u'|'), 5), u"\"|||||\u2026\"");
    // The emoji takes two UTF-16 units, so a limit of 3 would split it and only "ab" is kept.
    EXPECT_EQ(Quote(u"ab\U0001F600", 3), u"\"ab\u2026\"");  // never half a character
}

TEST(Diagnostics, ScopesFillInTheFileCountAndNest) {
    Collect c;
    {
        FileScope outer("outer.xml");
        Warn(u"odd");
        {
            FileScope inner("inner.xml");
            Fail(u"broken", 7);
            EXPECT_EQ(inner.Errors(), 1);
        }
        Report({"named.txt", 0, u"", u"kept", Error(5, u"Quennix", u"thrown"), Severity::Error});
        // The inner scope's "broken" counts here too, together with "kept".
        EXPECT_EQ(outer.Errors(), 2);
        EXPECT_TRUE(outer.Told(Error(5, u"Quennix", u"thrown")));
        EXPECT_FALSE(outer.Told(Error(5, u"Quennix", u"another")));
        EXPECT_EQ(outer.Warnings(), 1);
    }
    Fail(u"outside");
    ASSERT_EQ(c.seen.size(), 4u);
    EXPECT_EQ(c.seen[0].file, "outer.xml");
    EXPECT_EQ(c.seen[1].file, "inner.xml");
    EXPECT_EQ(c.seen[2].file, "named.txt");
    EXPECT_EQ(c.seen[3].file, "");
}

}  // namespace
}  // namespace ombrisk::diag
