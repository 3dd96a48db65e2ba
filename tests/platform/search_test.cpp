/*
 * Checks text search in three modes and the cutting of a snippet around a hit. A Matcher is built
 * from a pattern and a mode, and Find returns the start and end of the hit as positions in the
 * text that was passed in, not in its folded form. Around takes such a pair of positions and
 * returns one line for display.
 */
#include <gtest/gtest.h>

#include "platform/search.hpp"
#include "platform/text.hpp"

namespace ombrisk::search {
namespace {

using text::S;
using text::U;

TEST(Search, FindsWithoutRegardToCaseOrAccentsAndReportsTheOriginalSpan) {
    // Folding can change lengths, so the span must be mapped back. "cafe" matches five units when
    // a combining accent follows the e, and the five letters of "GRUSS" match the four of "Grüß".
    const struct {
        const char* name;
        const char16_t* text;
        const char16_t* pattern;
        Matcher::Mode mode;
        const char* hit;  // nullptr: no hit
    } rows[] = {
        {"accent and case", u"Un Café noir", u"cafe", Matcher::Mode::Folded, "Café"},
        {"pattern with accents", u"un cafe noir", u"CAFÉ", Matcher::Mode::Folded, "cafe"},
        {"combining mark stays with its letter", u"cafe\u0301 noir", u"cafe", Matcher::Mode::Folded, "cafe\xCC\x81"},
        {"sharp s folds to ss", u"Grüß dich", u"GRUSS", Matcher::Mode::Folded, "Grüß"},
        {"astral text passes through", u"ok \U0001F600 fine", u"\U0001F600 F", Matcher::Mode::Folded, "\xF0\x9F\x98\x80 f"},
        {"Cyrillic case", u"Привет, МИР", u"мир", Matcher::Mode::Folded, "МИР"},
        {"exact keeps case", u"Un Café", u"café", Matcher::Mode::Exact, nullptr},
        {"exact keeps accents", u"Un Café", u"Cafe", Matcher::Mode::Exact, nullptr},
        {"exact", u"Un Café", u"Café", Matcher::Mode::Exact, "Café"},
        {"regex", u"call me at 555-1234", u"[0-9]{3}-[0-9]{4}", Matcher::Mode::Regex, "555-1234"},
        {"no hit", u"hello", u"bye", Matcher::Mode::Folded, nullptr},
    };
    for (const auto& r : rows) {
        const std::u16string_view t(r.text);
        const auto hit = Matcher(r.pattern, r.mode).Find(t);
        if (!r.hit) {
            EXPECT_FALSE(hit) << r.name;
            // Without a hit there is no span to read, so the checks below must be skipped.
            continue;
        }
        ASSERT_TRUE(hit) << r.name;
        EXPECT_EQ(S(t.substr(hit->first, hit->second - hit->first)), r.hit) << r.name;
    }
}

TEST(Search, ARegexThatDoesNotCompileIsAnErrorNamingWhy) {
    try {
        // The pattern is compiled in the constructor, so the error comes before any call of Find.
        Matcher(u"(unclosed", Matcher::Mode::Regex);
        FAIL() << "compiled";
    } catch (const Error& e) {
        EXPECT_EQ(e.number, err::InvalidProcedureCall);
        // Only the reason is looked for inside the description; the rest of the wording may
        // change.
        EXPECT_NE(S(e.description).find("MISMATCHED_PAREN"), std::string::npos) << S(e.description);
    }
}

TEST(Search, AroundKeepsTheHitCutsTheRestAndFlattensLineBreaks) {
    // The 100 letters take positions 0 to 99 and the line break 100 and 101, so TARGET covers 102
    // up to, not including, 108.
    const Text t = U(std::string(100, 'a') + "\r\nTARGET\n" + std::string(100, 'b'));
    const Text around = Around(t, 102, 108, 30);
    EXPECT_NE(around.find(u"TARGET"), Text::npos);
    // Text was cut on both sides, so an ellipsis marks each end.
    EXPECT_EQ(around.front(), u'…');
    EXPECT_EQ(around.back(), u'…');
    EXPECT_EQ(around.find(u'\n'), Text::npos);
    // A text that is short enough is kept whole, without ellipses, and its line break becomes a
    // space.
    EXPECT_EQ(Around(u"short\ntext", 0, 5), u"short text");
}

}  // namespace
}  // namespace ombrisk::search
