// The primary user form and the wait for it in the MSN Messenger reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "clsMSNLog.hpp"
#include "frmMSNLog.hpp"
#include "platform/settings.hpp"
#include "platform/ui.hpp"

namespace {

using ombrisk::Text;
using ombrisk::ui::ControlKind;

Text Stored(const Text& key) { return ombrisk::settings::GetSetting(u"Ombrisk", u"Settings", key, u"<none>"); }

// A user who acts on the form at the Nth round of pending events; records the wait's calls.
class ScriptedUser : public ombrisk::ui::Toolkit {
public:
    // Counted from 1, because DoEvents raises the round before comparing. The action runs in that
    // one round and not again.
    int actAt = 1;
    // It should click Proceed or close the window, as these are what end the wait in the tests
    // below.
    std::function<void(ombrisk::ui::Form&)> act;
    std::string calls;
    // The e-mail box as it stood when the form was shown, before the scripted user typed anything.
    std::vector<Text> shownEmail;

    int MsgBox(const Text&, int, const Text&) override { return ombrisk::ui::vbOK; }
    // Returns at once with the form still open, so the caller has to wait by itself through
    // DoEvents and Sleep. The form is kept for the action to work on.
    void Show(const std::shared_ptr<ombrisk::ui::Form>& form) override {
        form->Open();
        form_ = form;
        shownEmail.push_back(form->GetText(u"txtEmail"));
        calls += "show ";
    }
    // The round is recorded before the action runs. With actAt 3, two rounds pass idle and the
    // third one acts.
    void DoEvents() override {
        calls += "events ";
        if (++rounds_ == actAt && act) act(*form_);
    }
    // Notes the pause without pausing, so the tests see the waiting time but do not spend it.
    void Sleep(int ms) override { calls += "sleep" + std::to_string(ms) + " "; }

private:
    // Set by Show, so Show must come before the round in which the action is due.
    std::shared_ptr<ombrisk::ui::Form> form_;
    int rounds_ = 0;
};

// Settings, the default form and the current toolkit are shared by the whole process, so every
// test here starts by resetting them.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove(ombrisk::settings::ConfigFile(u"Ombrisk"));
        // Keeps the boxes and the Tag of an earlier test's form out of this one.
        quennix::frmMSNLog::Unload();
        user_ = std::make_shared<ScriptedUser>();
        ombrisk::ui::SetCurrent(user_);
    }
    // Puts a plain headless toolkit back, so that later tests in this program do not run against
    // the scripted user.
    void TearDown() override {
        quennix::frmMSNLog::Unload();
        ombrisk::ui::SetCurrent(std::make_shared<ombrisk::ui::HeadlessToolkit>());
    }
    std::shared_ptr<ScriptedUser> user_;
};

// The click comes in the third round, yet a third sleep follows it: the wait looks at the form
// again after the pause, not between the events and the pause.
TEST_F(FormTest, WaitsUntilProceedAndStoresTheBoxes) {
    user_->actAt = 3;
    user_->act = [](ombrisk::ui::Form& f) {
        // The spaces around the address must reach the settings as typed; nothing trims them.
        f.SetText(u"txtEmail", u" kim@example.com ");
        f.SetText(u"txtNickName", u"Kim");
        f.Click(u"cmdProceed");
    };
    quennix::clsMSNLog parser;
    parser.ParserInitialize();
    EXPECT_EQ(user_->calls, "show events sleep10 events sleep10 events sleep10 ");
    EXPECT_EQ(user_->shownEmail, std::vector<Text>{u""});  // first use: empty boxes
    EXPECT_EQ(Stored(u"PrimaryUserEmail"), u" kim@example.com ");
    EXPECT_EQ(Stored(u"PrimaryUserNick"), u"Kim");
    // Proceed closes the form but leaves it loaded, so its Tag can still be read after the wait.
    const auto& form = quennix::frmMSNLog::Default().Form();
    EXPECT_EQ(form->Tag(), u"PROCEED");
    EXPECT_FALSE(form->IsOpen());
}

// The boxes are filled before the form is shown, and clicking Proceed without typing leaves them
// as they were.
TEST_F(FormTest, ShowsTheStoredValuesNextTime) {
    ombrisk::settings::SaveSetting(u"Ombrisk", u"Settings", u"PrimaryUserEmail", u"kim@example.com");
    ombrisk::settings::SaveSetting(u"Ombrisk", u"Settings", u"PrimaryUserNick", u"Kim");
    user_->act = [](ombrisk::ui::Form& f) { f.Click(u"cmdProceed"); };
    quennix::clsMSNLog parser;
    parser.ParserInitialize();
    EXPECT_EQ(user_->shownEmail, std::vector<Text>{u"kim@example.com"});
    EXPECT_EQ(quennix::frmMSNLog::Default().Form()->GetText(u"txtNickName"), u"Kim");
}

TEST_F(FormTest, ProceedWithEmptyBoxesStoresEmptySettings) {
    ombrisk::settings::SaveSetting(u"Ombrisk", u"Settings", u"PrimaryUserEmail", u"old@example.com");
    user_->act = [](ombrisk::ui::Form& f) {
        f.SetText(u"txtEmail", u"");
        f.SetText(u"txtNickName", u"");
        f.Click(u"cmdProceed");
    };
    quennix::clsMSNLog parser;
    parser.ParserInitialize();
    EXPECT_EQ(Stored(u"PrimaryUserEmail"), u"");
    EXPECT_EQ(Stored(u"PrimaryUserNick"), u"");
}

// Closing in the second round leaves the stored address as it was and writes no nickname. The
// empty Tag is what sets this end apart from Proceed.
TEST_F(FormTest, ClosingTheWindowEndsTheWaitWithoutSaving) {
    ombrisk::settings::SaveSetting(u"Ombrisk", u"Settings", u"PrimaryUserEmail", u"kim@example.com");
    user_->actAt = 2;
    user_->act = [](ombrisk::ui::Form& f) {
        f.SetText(u"txtEmail", u"typed@example.com");
        f.UserClose();
    };
    quennix::clsMSNLog parser;
    parser.ParserInitialize();
    EXPECT_EQ(user_->calls, "show events sleep10 events sleep10 ");
    EXPECT_EQ(Stored(u"PrimaryUserEmail"), u"kim@example.com");
    EXPECT_EQ(Stored(u"PrimaryUserNick"), u"<none>");
    EXPECT_EQ(quennix::frmMSNLog::Default().Form()->Tag(), u"");
}

// The headless toolkit takes the place of the scripted user from SetUp. A total of 10 milliseconds
// means the wait ended after a single round.
TEST_F(FormTest, HeadlessUserWhoClosesTheWindow) {
    auto headless = std::make_shared<ombrisk::ui::HeadlessToolkit>();
    ombrisk::ui::SetCurrent(headless);
    quennix::clsMSNLog parser;
    parser.ParserInitialize();
    EXPECT_EQ(headless->formsShown, std::vector<Text>{u"frmMSNLog"});
    EXPECT_EQ(headless->sleptMilliseconds, 10);
    EXPECT_EQ(Stored(u"PrimaryUserEmail"), u"<none>");
}

// Needs no fixture, as the description is read without showing a form.
TEST(FormLayout, CaptionSizeAndControls) {
    const ombrisk::ui::FormDesc d = quennix::frmMSNLog::Describe();
    EXPECT_EQ(d.name, u"frmMSNLog");
    EXPECT_EQ(d.caption, u"MSN Input Module");
    EXPECT_EQ(d.clientWidth, 7050);
    EXPECT_EQ(d.clientHeight, 3150);
    EXPECT_TRUE(d.toolWindow);
    struct Row {
        const char16_t* name;
        ControlKind kind;
        const char16_t* caption;
        int left, top, width, height;
    };
    // The rows follow the order of the controls. Both text boxes and the button end at the same
    // right edge: 3000 + 3855 and 5280 + 1575 are both 6855, inside the client width of 7050.
    const Row rows[] = {
        {u"lblDescription", ControlKind::Label,
         u"To be able to find all users and match them to their messages correctly, the input module needs to know "
         u"your email adress and nickname. If you often change your nickname, write the part of the nickname that "
         u"never changes.",
         360, 360, 6255, 615},
        {u"lblEmail", ControlKind::Label, u"&Email address: ", 360, 1440, 3135, 255},
        {u"txtEmail", ControlKind::TextBox, u"", 3000, 1440, 3855, 285},
        {u"lblNickName", ControlKind::Label, u"&Nickname:", 360, 1800, 2655, 255},
        {u"txtNickName", ControlKind::TextBox, u"", 3000, 1800, 3855, 285},
        {u"cmdProceed", ControlKind::Button, u"&Proceed", 5280, 2520, 1575, 375},
    };
    // Must stop the test on a difference, because the loop indexes the controls by the number of
    // rows.
    ASSERT_EQ(d.controls.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const auto& c = d.controls[i];
        EXPECT_EQ(c.name, rows[i].name);
        EXPECT_EQ(c.kind, rows[i].kind);
        EXPECT_EQ(c.caption, rows[i].caption);
        EXPECT_EQ(c.rect.left, rows[i].left);
        EXPECT_EQ(c.rect.top, rows[i].top);
        EXPECT_EQ(c.rect.width, rows[i].width);
        EXPECT_EQ(c.rect.height, rows[i].height);
        EXPECT_TRUE(c.container.empty());
    }
    // Index 0 is lblDescription, as the loop has just checked; its long text needs more than one
    // line.
    EXPECT_TRUE(d.controls[0].wordWrap);
}

}  // namespace
