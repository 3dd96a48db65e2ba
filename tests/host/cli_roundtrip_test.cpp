// Every readable sample through every writer and back: what the writer's format can hold comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Samples.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ombrisk::testing::Ombrisk;
using ombrisk::testing::Sample;
using ombrisk::testing::TempDir;

// Reads a sample as JSON, converts it with each writer, reads the result back and compares the two
// models. Kept reduces a model to the text that is compared, leaving out what formats may change.
// The writer's keepsKinds flag decides whether messages and events are told apart, and it is
// applied to both sides alike. A new writer needs a row in kWriters, a new sample an entry in the
// instantiation.
struct Writer {
    const char* key;
    bool keepsKinds;  // the text log writes an event of a person as that person's line
};
const Writer kWriters[] = {
    {"MessengerPlus", false}, {"MSN Messenger", true}, {"Gaim Chat-log", true}, {"Access Database", true}};

// What every format keeps: the sessions, and each entry's text (white space as one space, which a
// wrapped line or a page's layout may change), with its kind where the format holds kinds.
std::string Kept(const json& model, bool kinds) {
    // Gathered over all sessions into one list, so the comparison does not tell which session an
    // entry was in.
    std::vector<std::string> entries;
    for (const auto& s : model["sessions"])
        for (const auto& e : s["entries"]) {
            // Extraction by >> splits at any run of white space and drops it at both ends: "a\r\n
            // b " becomes "a b". A text of white space alone becomes empty but still counts as an
            // entry.
            std::istringstream words(e["text"].get<std::string>());
            std::string w, t;
            while (words >> w) t += (t.empty() ? "" : " ") + w;
            // With kinds "hello" becomes "M hello" for a message and "E hello" for an event;
            // without them both are just "hello".
            entries.push_back((kinds ? (e["message"].get<bool>() ? "M " : "E ") : "") + t);
        }
    // Sorting takes the order of entries out of the comparison, while duplicates stay and so must
    // match in number.
    std::sort(entries.begin(), entries.end());
    std::string out = std::to_string(model["sessions"].size()) + " sessions\n";
    for (const auto& e : entries) out += e + "\n";
    return out;
}

class RoundTripMatrix : public ::testing::TestWithParam<fs::path> {};

TEST_P(RoundTripMatrix, EveryWriterKeepsWhatItsFormatHolds) {
    const fs::path input = GetParam();
    OMBRISK_REQUIRE_SAMPLE(fs::exists(input), input);
    TempDir dir;
    const auto config = dir / "config";
    const auto before = Ombrisk(config, {"show", "--json", input.string()});
    ASSERT_EQ(before.exitCode, 0) << before.err;
    const json original = json::parse(before.out);
    // A sample without sessions would come back equal from any writer and prove nothing.
    ASSERT_FALSE(original["sessions"].empty());
    for (const Writer& w : kWriters) {
        // Names the writer in a failure, since one test goes through them all.
        SCOPED_TRACE(w.key);
        // The database is a single file and gets an extension; the others get a path named after
        // their key.
        const bool oneFile = std::string(w.key) == "Access Database";
        const fs::path out = dir / (std::string(w.key) + (oneFile ? ".mdb" : ""));
        const auto converted = Ombrisk(config, {"convert", "--to", w.key, "--output", out.string(), input.string()});
        ASSERT_EQ(converted.exitCode, 0) << converted.err;
        // No --from is given, so what was written must also be recognised by its content.
        const auto back = Ombrisk(config, {"show", "--json", out.string()});
        ASSERT_EQ(back.exitCode, 0) << back.err;
        EXPECT_EQ(Kept(json::parse(back.out), w.keepsKinds), Kept(original, w.keepsKinds));
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, RoundTripMatrix,
                         ::testing::Values(Sample("messengerplus-en_US.txt"), Sample("messengerplus-de_DE.txt"),
                                           Sample("bob1.xml"), fs::path(OMBRISK_SAMPLES) / "msn_xml/simple.xml",
                                           fs::path(OMBRISK_SAMPLES) / "msn_xml/test-log.xml",
                                           fs::path(OMBRISK_SAMPLES) / "msn_xml/structure.xml",
                                           fs::path(OMBRISK_SAMPLES) / "gaim_html/chat.html",
                                           fs::path(OMBRISK_SAMPLES) / "gaim_html/2008-01-15.071445-0500PST.html",
                                           fs::path(OMBRISK_SAMPLES) / "gaim_html/chatlogsync/aim/aimsource/aimdest/2011-12-09.011343-0800PST.html",
                                           fs::path(OMBRISK_SAMPLES) / "msnplus_txt/basic.txt",
                                           fs::path(OMBRISK_SAMPLES) / "msnplus_txt/long-nick.txt"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ from each other. The folder's name helps with the latter:
                             // gaim_html/2008-01-15.071445-0500PST.html becomes
                             // gaim_html_2008_01_15_071445_0500PST.
                             std::string n = info.param.parent_path().filename().string() + "_" + info.param.stem().string();
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
