// What the exporters write reads back through the readers of the input plug-in, loaded as the host
// loads it. Skipped when the plug-in modules have not been built.
#include <gtest/gtest.h>

#include <set>

#include "clsContacts.hpp"
#include "clsMSNLog.hpp"
#include "clsTextFile.hpp"
#include "platform/plugin.hpp"
#include "support.hpp"

namespace morvath {
namespace {

using ombrisk::Text;
using test::At;
using test::SessionFixture;

// Found relative to the directory of the built programs, so the tests load the modules from the
// build's own plug-in folder.
const std::filesystem::path kPlugins = std::filesystem::path(OMBRISK_BIN) / ".." / "lib" / "ombrisk" / "plugins";

// Gives the tests objects created by name from plug-in modules. Create loads a module when it is
// first needed and returns null when its file does not exist, which the tests turn into a skip.
class PluginTest : public ::testing::Test {
protected:
    // One loader for the whole program: modules stay loaded for the life of the process.
    static ombrisk::plugin::Loader& Loader() {
        static ombrisk::plugin::Loader loader;
        return loader;
    }
    template <class T>
    std::shared_ptr<T> Create(const std::string& library, const std::string& progId) {
        // This set exists once for each T, not once for the fixture. A module asked for under two
        // interfaces, as Morvath is with PluginMain and LogExporter, goes through Load once for
        // each, and both calls have to report Ok.
        static std::set<std::string> loaded;
        const auto file = kPlugins / (library + ".so");
        if (!std::filesystem::exists(file)) return nullptr;
        if (loaded.insert(library).second) {
            // A failed load is reported with EXPECT because ASSERT cannot be used in a function
            // that returns a value.
            const auto r = Loader().Load(file);
            EXPECT_EQ(r.status, ombrisk::plugin::Loader::Status::Ok) << r.detail;
        }
        // Also gives null when the object created does not implement T.
        return std::dynamic_pointer_cast<T>(Loader().Create(progId));
    }
    std::shared_ptr<ombrisk::LogParser> Reader(const std::string& cls) {
        return Create<ombrisk::LogParser>("Quennix", "Quennix." + cls);
    }
};

TEST_F(PluginTest, MorvathModulePublishesItsClasses) {
    auto plugin = Create<ombrisk::PluginMain>("Morvath", "Morvath.PluginMain");
    if (!plugin) GTEST_SKIP() << "Morvath.so not built";
    EXPECT_EQ(plugin->Name(), u"Morvex");
    const ombrisk::plugin::ModuleInfo* module = nullptr;
    for (const auto* m : Loader().Modules())
        if (std::string(m->libraryName) == "Morvath") module = m;
    ASSERT_NE(module, nullptr);
    EXPECT_STREQ(module->typeLibDescription, "Ombrisk Output Modules");
    std::vector<std::string> classes;
    for (std::size_t i = 0; i < module->classCount; ++i) classes.emplace_back(module->classes[i].className);
    // The order is part of the check, since the vectors are compared element by element.
    EXPECT_EQ(classes, (std::vector<std::string>{"PluginMain", "clsTextFile", "clsMSNLog", "clsContacts", "clsGaimLog"}));
    // PluginMain is left out of this list because it was already created above, under its own
    // interface.
    for (const char* cls : {"clsTextFile", "clsMSNLog", "clsContacts", "clsGaimLog"})
        EXPECT_NE(Create<ombrisk::LogExporter>("Morvath", std::string("Morvath.") + cls), nullptr) << cls;
}

TEST_F(PluginTest, TextLogReadsBackThroughTheMessengerPlusReader) {
    auto reader = Reader("clsTextFile");
    if (!reader) GTEST_SKIP() << "Quennix.so not built";
    test::ScopedSettings store;
    test::ScopedLocale locale("de_DE");
    SessionFixture f({{u"Alice", u"alice@example.com"}, {u"Bob", u"bob@example.com"}});
    Text longText;
    // 30 numbered words, 200 characters in all, so the export has to wrap them. The numbers make a
    // word lost or swapped at a line end visible.
    for (int i = 1; i <= 30; ++i) longText += (i > 1 ? u" word" : u"word") + ombrisk::text::U(std::to_string(i));
    f.Say(At(22, 15, 30), 1, u"Hello & <welcome>");
    f.Say(At(22, 15, 42), 2, longText);
    f.Say(At(22, 16, 0), 1, u"one\r\ntwo");
    const Text exported = clsTextFile().ExportLog(f.session, u"/nonexistent/log.txt", nullptr);

    auto back = ombrisk::host::NewContainer();
    // The wrapped text has to come back as one line with its spaces, while the line break typed in
    // "one\r\ntwo" has to come back as a line break. The entries carry times alone, so the day in
    // the expected dates must come from the header. The German locale is still set here, as it was
    // for writing.
    reader->ParseDocument(exported, back->NewLog(u"log.txt"));
    // ASSERT stops the test here, before Item(1) is asked of an empty list. The counts further
    // down do the same for their loops.
    ASSERT_EQ(back->Sessions().Count(), 1);
    const auto session = back->Sessions().Item(1);
    EXPECT_EQ(session->SessionDate(), At(22, 15, 30));
    ASSERT_EQ(session->Participants().Count(), 2);
    EXPECT_EQ(session->Participants().Item(1)->Email(), u"alice@example.com");
    EXPECT_EQ(session->Participants().Item(2)->NickName(), u"Bob");
    const std::vector<std::tuple<ombrisk::Date, Text, Text>> expected = {
        {At(22, 15, 30), u"Alice", u"Hello & <welcome>"}, {At(22, 15, 42), u"Bob", longText},
        {At(22, 16, 0), u"Alice", u"one\r\ntwo"}};
    ASSERT_EQ(session->Events().Count(), 3);
    for (int i = 1; i <= 3; ++i) {
        const auto& e = session->Events().Item(i);
        // Items count from 1 and the vector from 0, hence i - 1.
        EXPECT_EQ(e->MessageDate(), std::get<0>(expected[i - 1]));
        ASSERT_NE(e->Sender(), nullptr);
        EXPECT_EQ(e->Sender()->NickName(), std::get<1>(expected[i - 1]));
        EXPECT_EQ(e->Text(), std::get<2>(expected[i - 1]));
    }
}

TEST_F(PluginTest, MsnLogReadsBackThroughTheMsnReader) {
    auto reader = Reader("clsMSNLog");
    if (!reader) GTEST_SKIP() << "Quennix.so not built";
    // The log's owner is the primary user; the other party is named after the file.
    test::ScopedSettings store({{u"PrimaryUserEmail", u"tom@example.com"}, {u"PrimaryUserNick", u"Tom"}});
    test::ScopedLocale locale("de_DE");
    test::TempDir dir;
    // The digit matters: the other party, who has no address, is expected back as "anna", without
    // the 1.
    const auto target = dir / "anna1.xml";
    SessionFixture f({{u"Tom & Jerry", u""}, {u"<Bob>", u""}});
    // Names, texts and the style contain markup characters or separators, so each one has to be
    // escaped on writing and restored on reading.
    f.Say(At(22, 15, 30), 1, u"a < b & c", u"FN=Arial; EF=; CO=0; CS=0; PF=22");
    f.Say(At(22, 15, 42), 2, u"\"quoted\" 'too'", u"");
    test::WriteFile(target, ombrisk::text::ToUtf8(clsMSNLog().ExportLog(f.session, test::PathText(target), nullptr)));

    auto back = ombrisk::host::NewContainer();
    // This reader is given the path instead of the text, so the export must already be on disk,
    // and the same path names the new log.
    reader->ParseDocument(ombrisk::LogPath{test::PathText(target)}, back->NewLog(test::PathText(target)));
    ASSERT_EQ(back->Sessions().Count(), 1);
    const auto& events = back->Sessions().Item(1)->Events();
    ASSERT_EQ(events.Count(), 2);
    EXPECT_EQ(events.Item(1)->MessageDate(), At(22, 15, 30));
    EXPECT_EQ(events.Item(1)->Sender()->NickName(), u"Tom & Jerry");
    // The fixture gave this user no address. It comes from the stored primary user, while the
    // nickname is the one from the log, not the stored "Tom".
    EXPECT_EQ(events.Item(1)->Sender()->Email(), u"tom@example.com");
    EXPECT_EQ(events.Item(1)->Receiver().Item(1)->NickName(), u"<Bob>");
    EXPECT_EQ(events.Item(1)->Text(), u"a < b & c");
    EXPECT_EQ(events.Item(1)->Style(), u"FN=Arial; EF=; CO=0; CS=0; PF=22");
    EXPECT_EQ(events.Item(2)->Sender()->NickName(), u"<Bob>");
    EXPECT_EQ(events.Item(2)->Sender()->Email(), u"anna");
    EXPECT_EQ(events.Item(2)->Text(), u"\"quoted\" 'too'");
}

// Who said what to whom, of every kind, as the MSN history holds it: three people (whose stored
// primary user matches nobody), events of every kind and of nobody, texts beyond the BMP, line
// breaks (XML keeps them as LF), midnight, an empty text.
TEST_F(PluginTest, MsnLogKeepsEveryPersonEveryEventAndEveryText) {
    auto reader = Reader("clsMSNLog");
    if (!reader) GTEST_SKIP() << "Quennix.so not built";
    test::ScopedSettings store({{u"PrimaryUserEmail", u"zed@example.com"}, {u"PrimaryUserNick", u""}});
    test::ScopedLocale locale("en_US");
    test::TempDir dir;
    const auto target = dir / "group.xml";
    SessionFixture f({{u"Дмитрий", u"dima@example.ru"}, {u"李小龙", u"li"}, {u"Ann", u""}});
    f.Say(At(22, 15, 30), 1, u"hi \U0001F600 all\r\nsecond line", u"FN=Arial");
    f.Say(At(22, 15, 31), 2, u"你好", u"");
    f.Say(At(22, 15, 32), 3, u"", u"");
    // Kinds 0 to 4, one second apart, with the sender going round the three people: 1, 2, 3, 1, 2.
    for (int kind = 0; kind <= 4; ++kind)
        f.session->AddEvent(At(22, 16, kind), u"event " + ombrisk::text::U(std::to_string(kind)), kind, f.User(1 + kind % 3));
    f.session->AddEvent(At(22, 17, 0), u"status of nobody", 0, nullptr);
    // A date without a time part, which must still read back as midnight of that day.
    f.Say(ombrisk::datetext::DateSerial(2005, 1, 1), 1, u"midnight", u"");
    // Turns a session into one line of text for each event, with kind, time, sender, receivers and
    // text, so that two sessions can be compared in one step and a difference shows as readable
    // lines. A missing user becomes "-", which keeps it apart from a user with empty fields.
    auto dump = [](ombrisk::Session& s) {
        std::string out;
        auto who = [](const ombrisk::UserPtr& u) {
            return u ? ombrisk::text::S(u->NickName()) + "<" + ombrisk::text::S(u->Email()) + ">" : std::string("-");
        };
        for (const auto& e : s.Events()) {
            std::string text = ombrisk::text::S(e->Text());
            // Removes the CR from each CRLF, on both sides of the comparison, as the file keeps
            // line breaks as LF. Each pass deletes one character, so the loop ends.
            for (std::size_t i; (i = text.find("\r\n")) != std::string::npos;) text.erase(i, 1);
            out += (e->IsMessage() ? "M " : "E" + std::to_string(e->EventType()) + " ") +
                   ombrisk::datetext::FormatIso(e->IsMessage() ? e->MessageDate() : e->EventDate()) + " " +
                   who(e->Sender());
            // Receivers are listed for messages alone; the other events have a sender at most.
            if (e->IsMessage()) {
                out += " ->";
                for (const auto& r : e->Receiver()) out += " " + who(r);
            }
            out += " : " + text + "\n";
        }
        return out;
    };
    test::WriteFile(target, ombrisk::text::ToUtf8(clsMSNLog().ExportLog(f.session, test::PathText(target), nullptr)));
    auto back = ombrisk::host::NewContainer();
    reader->ParseDocument(ombrisk::LogPath{test::PathText(target)}, back->NewLog(test::PathText(target)));
    ASSERT_EQ(back->Sessions().Count(), 1);
    // Ann has no address: she gets the stand-in made of the file's name, and stays herself.
    std::string expected = dump(*f.session);
    // Replaces all mentions of Ann, as sender and as receiver. The new text no longer contains
    // "Ann<>", so the search moves on; 5 is the length of the part replaced.
    for (std::size_t i; (i = expected.find("Ann<>")) != std::string::npos;) expected.replace(i, 5, "Ann<group>");
    EXPECT_EQ(dump(*back->Sessions().Item(1)), expected);
}

TEST_F(PluginTest, ContactListReadsBackThroughTheContactListReader) {
    auto reader = Reader("clsContacts");
    if (!reader) GTEST_SKIP() << "Quennix.so not built";
    test::TempDir dir;
    auto container = ombrisk::host::NewContainer();
    auto log = container->NewLog(u"x");
    // Unsorted, with one address twice and one containing "&": the list must keep order and
    // duplicates, and the ampersand must survive the file.
    const std::vector<Text> emails = {u"c@example.com", u"a@example.com", u"c@example.com", u"b&b@example.com"};
    for (const auto& e : emails) log->AddUser(ombrisk::NickNameList{}, e);
    auto dialog = std::make_shared<test::RecordingSaveDialog>();
    // The exporter asks the dialog where to save, so the prepared answer decides the file that is
    // read back below.
    dialog->answer = test::PathText(dir / "list.ctt");
    clsContacts().ExportProc(container, dialog);

    auto back = ombrisk::host::NewContainer();
    auto backLog = back->NewLog(dialog->answer);
    reader->ParseDocument(ombrisk::text::DecodeAuto(test::ReadFile(dir / "list.ctt")), backLog);
    std::vector<Text> read;
    for (const auto& u : back->Users()) read.push_back(u->Email());
    EXPECT_EQ(read, emails);
    // The reader marks the log to be ignored, since a contact list brings users but no
    // conversation.
    EXPECT_TRUE(backLog->LogIgnore());
}

}  // namespace
}  // namespace morvath
