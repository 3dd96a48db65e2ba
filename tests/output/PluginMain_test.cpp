/*
 * Checks the plug-in's entry object and its settings form. The first tests hand Initialize a host
 * made of plain collections, then read back what was registered, under which keys and in which
 * order. The later ones run Configure with a headless toolkit and a scoped settings store, so the
 * form can be filled, clicked and read from code. The form comes from frmSettings::Default() and
 * outlives a single test, which is why the fixture closes it after each one. Errors are compared
 * by number, source and description together.
 */
#include <gtest/gtest.h>

#include <set>

#include "PluginMain.hpp"
#include "frmSettings.hpp"
#include "platform/ui.hpp"
#include "support.hpp"

namespace morvath {
namespace {

using ombrisk::Text;
using ombrisk::ui::ControlKind;

// Keeps its collections as plain members, so a test can inspect them, or fill them beforehand,
// without going through the accessors. Only ExportModules() counts its calls; touching the
// exporters member directly leaves the count alone.
struct CountingMainObject : ombrisk::MainObject {
    ombrisk::Collection<std::shared_ptr<ombrisk::LogParser>> parsers;
    ombrisk::Collection<std::shared_ptr<ombrisk::LogExporter>> exporters;
    ombrisk::Collection<std::shared_ptr<ombrisk::HostForm>> forms;
    int exportModulesCalls = 0;
    ombrisk::Collection<std::shared_ptr<ombrisk::LogParser>>& Parsers() override { return parsers; }
    ombrisk::Collection<std::shared_ptr<ombrisk::LogExporter>>& ExportModules() override {
        ++exportModulesCalls;
        return exporters;
    }
    ombrisk::Collection<std::shared_ptr<ombrisk::HostForm>>& ActiveForms() override { return forms; }
    void AllowEvents() override {}
};

TEST(PluginMain, DescribesTheLibrary) {
    PluginMain p;
    EXPECT_EQ(p.Name(), u"Morvex");
    EXPECT_EQ(p.Author(), u"The Ombrisk developers");
    EXPECT_EQ(p.Description(), u"Exports parsed logs and contacts to a large number of formats");
    EXPECT_TRUE(p.Configurable());
}

TEST(PluginMain, InitializeRegistersTheExportersInOrderUnderTheirNames) {
    auto host = std::make_shared<CountingMainObject>();
    PluginMain p;
    p.Initialize(host);
    // Each name is checked twice: as the key in the host's collection and as the exporter's own
    // ExportName(), so the two cannot drift apart.
    const std::vector<Text> keys = {u"MessengerPlus", u"MSN Messenger", u"Contacts", u"Gaim Chat-log"};
    ASSERT_EQ(host->exporters.Count(), 4);
    // The collection counts from 1 and the vector from 0, hence keys[i - 1]: item 1 goes with
    // "MessengerPlus", item 4 with "Gaim Chat-log".
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(host->exporters.KeyOf(i), keys[i - 1]);
        EXPECT_EQ(host->exporters.Item(i)->ExportName(), keys[i - 1]);
        const Text filter = host->exporters.Item(i)->FileFilter();
        // One NUL splits the filter into two parts. It is counted over the iterators because a C
        // string function would stop at it.
        EXPECT_EQ(std::count(filter.begin(), filter.end(), u'\0'), 1);
    }
    // Four calls for four exporters: an Initialize that fetched the collection once and kept the
    // reference would give 1 here.
    EXPECT_EQ(host->exportModulesCalls, 4);
    EXPECT_EQ(host->parsers.Count(), 0);
}

TEST(PluginMain, EveryInitializeAddsNewObjects) {
    auto first = std::make_shared<CountingMainObject>();
    auto second = std::make_shared<CountingMainObject>();
    PluginMain p;
    p.Initialize(first);
    p.Initialize(second);
    // Compares the pointers, not what they point to. Both hosts are still alive and hold their
    // exporters, so a reused address cannot make the two equal by chance.
    EXPECT_NE(first->exporters.Item(1), second->exporters.Item(1));
}

TEST(PluginMain, InitializeWithoutHostObjectFails) {
    PluginMain p;
    test::ExpectError([&] { p.Initialize(nullptr); }, 424, u"Morvath", u"Object required");
}

TEST(PluginMain, ExportersAddedBeforeAFailureStayRegistered) {
    auto host = std::make_shared<CountingMainObject>();
    // Takes the key of the third exporter in advance. Initialize then adds MessengerPlus and MSN
    // Messenger, fails on Contacts and does not get to Gaim Chat-log. That leaves 1 + 2 = 3 items,
    // with this null entry in place 1: nothing is rolled back.
    host->exporters.Add(nullptr, u"Contacts");
    PluginMain p;
    test::ExpectError([&] { p.Initialize(host); }, 457, u"Collection", u"This key is already associated with an element of this collection");
    ASSERT_EQ(host->exporters.Count(), 3);
    EXPECT_EQ(host->exporters.KeyOf(2), u"MessengerPlus");
    EXPECT_EQ(host->exporters.KeyOf(3), u"MSN Messenger");
}

// The layout of the options form, in control order.
TEST(frmSettings, Layout) {
    const auto d = frmSettings::Describe();
    EXPECT_EQ(d.name, u"frmSettings");
    EXPECT_EQ(d.caption, u"Output Settings");
    EXPECT_EQ(d.clientWidth, 5325);
    EXPECT_EQ(d.clientHeight, 3420);
    struct Row {
        Text name;
        ControlKind kind;
        Text caption, tag;
        ombrisk::ui::Rect rect;
        Text container;
    };
    // The tags read as a property and its default: "Value;1" and "Text;-1" match what the form
    // shows when the store is empty. The last column names the parent control and is empty for
    // controls placed directly on the form.
    const std::vector<Row> rows = {
        {u"frameMessengerPlus", ControlKind::Frame, u"Messenger Plus:", u"", {120, 120, 5055, 2415}, u""},
        {u"picMessengerPlus", ControlKind::Container, u"", u"", {240, 480, 4575, 1695}, u"frameMessengerPlus"},
        {u"chkMessageTime", ControlKind::CheckBox, u"Add the time to each message and event", u"Value;1",
         {0, 0, 4455, 255}, u"picMessengerPlus"},
        {u"chkWordWrap", ControlKind::CheckBox, u"&Use word wrap", u"Value;1", {0, 360, 4455, 255}, u"picMessengerPlus"},
        {u"chkSaveEvents", ControlKind::CheckBox, u"&Save events", u"Value;1", {0, 720, 4455, 255}, u"picMessengerPlus"},
        {u"lblMaxLenght", ControlKind::Label, u"&Maximum lenght of nickname:", u"", {0, 1320, 3015, 255},
         u"picMessengerPlus"},
        {u"txtMaxLenght", ControlKind::TextBox, u"", u"Text;-1", {3120, 1320, 1335, 285}, u"picMessengerPlus"},
        {u"cmdOK", ControlKind::Button, u"&Ok", u"", {3960, 2880, 1215, 375}, u""},
        {u"cmdCancel", ControlKind::Button, u"&Cancel", u"", {2640, 2880, 1215, 375}, u""},
    };
    // Has to stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(d.controls.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& c = d.controls[i];
        const auto& r = rows[i];
        // Puts the control's name into each failure message of this round; the comparisons alone
        // would not tell which row failed.
        SCOPED_TRACE(ombrisk::text::S(r.name));
        EXPECT_EQ(c.name, r.name);
        EXPECT_EQ(c.kind, r.kind);
        EXPECT_EQ(c.caption, r.caption);
        EXPECT_EQ(c.tag, r.tag);
        EXPECT_EQ(c.rect.left, r.rect.left);
        EXPECT_EQ(c.rect.top, r.rect.top);
        EXPECT_EQ(c.rect.width, r.rect.width);
        EXPECT_EQ(c.rect.height, r.rect.height);
        EXPECT_EQ(c.container, r.container);
    }
    // The indexes follow the rows above: 0 is frameMessengerPlus, 6 is txtMaxLenght.
    EXPECT_EQ(d.controls[0].fontName, u"MS Sans Serif");
    EXPECT_DOUBLE_EQ(d.controls[0].fontSize, 8.25);
    EXPECT_TRUE(d.controls[0].bold);
    EXPECT_EQ(d.controls[6].text, u"-1");
}

// Gives each test its own toolkit, which records the names of the forms shown, so formsShown
// starts out empty even though the form itself is shared.
class ConfigureTest : public ::testing::Test {
protected:
    void SetUp() override {
        toolkit = std::make_shared<ombrisk::ui::HeadlessToolkit>();
        ombrisk::ui::SetCurrent(toolkit);
    }
    void TearDown() override {
        // Closed first, while the toolkit it was opened under is still the current one; an open
        // form would otherwise carry over into the next test.
        frmSettings::Default().Form()->Close();
        ombrisk::ui::SetCurrent(std::make_shared<ombrisk::ui::HeadlessToolkit>());
    }
    ombrisk::ui::Form& TheForm() { return *frmSettings::Default().Form(); }

    std::shared_ptr<ombrisk::ui::HeadlessToolkit> toolkit;
    PluginMain plugin;
};

TEST_F(ConfigureTest, EmptyStoreOpensWithEverythingTickedAndNoLimit) {
    // Must exist before Configure() runs, since that is when the stored values are read.
    test::ScopedSettings store;
    plugin.Configure();
    EXPECT_EQ(toolkit->formsShown, std::vector<Text>{u"frmSettings"});
    EXPECT_TRUE(TheForm().IsOpen());
    EXPECT_EQ(TheForm().GetValue(u"chkMessageTime"), 1);
    EXPECT_EQ(TheForm().GetValue(u"chkWordWrap"), 1);
    EXPECT_EQ(TheForm().GetValue(u"chkSaveEvents"), 1);
    EXPECT_EQ(TheForm().GetText(u"txtMaxLenght"), u"-1");
}

TEST_F(ConfigureTest, LoadsStoredValues) {
    // WordWrap is left out, so it alone falls back to its default of 1. "twelve" arrives in the
    // text box unchanged: loading does not ask for a number there.
    test::ScopedSettings store({{u"MessageTime", u"0"}, {u"SaveEvents", u"0"}, {u"MaxLenght", u"twelve"}});
    plugin.Configure();
    EXPECT_EQ(TheForm().GetValue(u"chkMessageTime"), 0);
    EXPECT_EQ(TheForm().GetValue(u"chkWordWrap"), 1);
    EXPECT_EQ(TheForm().GetValue(u"chkSaveEvents"), 0);
    EXPECT_EQ(TheForm().GetText(u"txtMaxLenght"), u"twelve");
}

TEST_F(ConfigureTest, OkStoresTheFourBoundValuesAndCloses) {
    test::ScopedSettings store;
    plugin.Configure();
    TheForm().SetValue(u"chkWordWrap", 0);
    TheForm().SetText(u"txtMaxLenght", u"8");
    TheForm().Click(u"cmdOK");
    EXPECT_FALSE(TheForm().IsOpen());
    const auto all = ombrisk::settings::GetAllSettings(u"Ombrisk", u"Settings");
    const std::vector<std::pair<Text, Text>> expected = {
        {u"MessageTime", u"1"}, {u"WordWrap", u"0"}, {u"SaveEvents", u"1"}, {u"MaxLenght", u"8"}};
    // Compared as sets, so the order in which the store lists its entries does not matter.
    // MessageTime and SaveEvents were never edited and the store began empty, so OK writes
    // untouched values too.
    EXPECT_EQ(std::set(all.begin(), all.end()), std::set(expected.begin(), expected.end()));
}

TEST_F(ConfigureTest, CancelLeavesTheStoreAsItWas) {
    test::ScopedSettings store({{u"WordWrap", u"1"}});
    plugin.Configure();
    TheForm().SetValue(u"chkWordWrap", 0);
    TheForm().Click(u"cmdCancel");
    EXPECT_FALSE(TheForm().IsOpen());
    EXPECT_EQ(test::ScopedSettings::Get(u"WordWrap"), u"1");
    // "<absent>" is what Get answers for a key that is not stored. Cancel must neither save the
    // edit nor write the defaults that were loaded into the form.
    EXPECT_EQ(test::ScopedSettings::Get(u"MaxLenght"), u"<absent>");
}

TEST_F(ConfigureTest, ConfigureAgainReloadsTheSameFormAndDropsEdits) {
    test::ScopedSettings store;
    plugin.Configure();
    const auto first = frmSettings::Default().Form();
    // This edit is never saved, so the second Configure() finds no stored value and puts the
    // default 1 back, in the same form object.
    TheForm().SetValue(u"chkSaveEvents", 0);
    plugin.Configure();
    EXPECT_EQ(frmSettings::Default().Form(), first);
    EXPECT_EQ(TheForm().GetValue(u"chkSaveEvents"), 1);
}

TEST_F(ConfigureTest, OkWithAStoreThatCannotBeWrittenKeepsTheFormOpen) {
    test::ScopedSettings store;
    plugin.Configure();
    test::TempDir dir;
    // A regular file stands where a parent folder is needed, so creating "sub" below it fails for
    // every user, including root, whom permission bits would not stop.
    test::WriteFile(dir / "file", "");
    const auto folder = dir / "file" / "sub";
    // Switched only after Configure(), so that loading succeeds and the click on OK is the step
    // that fails.
    ombrisk::settings::SetConfigDir(folder);
    test::ExpectError([&] { TheForm().Click(u"cmdOK"); }, 75, u"ombrisk",
                      u"Path/File access error: " + test::PathText(folder / "settings.ini") +
                          u" (cannot create folder " + test::PathText(folder) + u": Not a directory)");
    EXPECT_TRUE(TheForm().IsOpen());
}

// A stored WordWrap text that cannot be loaded, with the error expected for it. "yes" already
// fails as a number (13); "5" is a number but no state a check box can take (380).
struct RefusedValueCase {
    const char* name;
    Text stored;
    std::int32_t number;
    Text description;
};

// Uses WithParamInterface because ConfigureTest already derives from ::testing::Test;
// TestWithParam would bring in a second Test base.
class RefusedValueTest : public ConfigureTest, public ::testing::WithParamInterface<RefusedValueCase> {};

TEST_P(RefusedValueTest, FailsAndShowsNothing) {
    test::ScopedSettings store({{u"WordWrap", GetParam().stored}});
    test::ExpectError([&] { plugin.Configure(); }, GetParam().number, u"ombrisk", GetParam().description);
    // The values are loaded before the form is shown, so a refused one must not leave a
    // half-filled form on the screen.
    EXPECT_TRUE(toolkit->formsShown.empty());
    EXPECT_FALSE(TheForm().IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedValueTest,
                         ::testing::Values(RefusedValueCase{"NotANumber", u"yes", 13, u"Type mismatch"},
                                           RefusedValueCase{"NoCheckBoxState", u"5", 380, u"Invalid property value"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvath
