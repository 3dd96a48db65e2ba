// The command line's form toolkit: terminal dialogs, the primary user form's answers, message boxes.
#include <gtest/gtest.h>

#include <sstream>

#include "TerminalToolkit.hpp"
#include "platform/text.hpp"

namespace {

using ombrisk::Text;
using ombrisk::host::TerminalToolkit;
using ombrisk::ui::ControlDesc;
using ombrisk::ui::ControlKind;
using ombrisk::ui::Form;
using ombrisk::ui::FormDesc;

ControlDesc Control(Text name, ControlKind kind, Text caption, Text tag = Text()) {
    ControlDesc c;
    c.name = std::move(name);
    c.kind = kind;
    c.caption = std::move(caption);
    c.tag = std::move(tag);
    return c;
}

// An options form as the output plug-in lays it out: a check box, a label captioning a text box, two buttons.
std::shared_ptr<Form> OptionsForm(std::vector<Text>& clicks) {
    FormDesc d;
    d.name = u"frmSettings";
    d.caption = u"Output Settings";
    d.controls = {Control(u"frameMessengerPlus", ControlKind::Frame, u"Messenger Plus:"),
                  Control(u"chkWordWrap", ControlKind::CheckBox, u"&Use word wrap", u"Value;1"),
                  Control(u"lblMaxLenght", ControlKind::Label, u"&Maximum lenght of nickname:"),
                  Control(u"txtMaxLenght", ControlKind::TextBox, u"", u"Text;-1"),
                  Control(u"cmdOK", ControlKind::Button, u"&Ok"),
                  Control(u"cmdCancel", ControlKind::Button, u"&Cancel")};
    auto form = std::make_shared<Form>(d);
    // The starting values: the prompts show them in brackets, and an empty answer keeps them.
    form->SetValue(u"chkWordWrap", 1);
    form->SetText(u"txtMaxLenght", u"-1");
    // The handler is stored in the form itself, so a shared pointer captured there would keep the
    // form alive for good. The list of clicks is captured by reference and must outlive the form.
    Form* f = form.get();
    form->OnClick = [f, &clicks](const Text& c) {
        clicks.push_back(c);
        f->Close();
    };
    return form;
}

// One run of the options form. The input holds a line for each question in the order of the
// controls: the check box, the text box, then the choice of a button. The remaining fields are
// what the test expects afterwards.
struct DialogCase {
    const char* name;
    std::string input;
    std::vector<Text> clicks;
    int wordWrap;
    Text maxLenght;
    // False in every case below, also at the end of input: the form is closed by a button's
    // handler, which must not count as the user closing the window.
    bool closedByUser;
};

// GoogleTest finds this by argument-dependent lookup and names the case in its messages instead of
// dumping the bytes of the struct.
void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class TerminalDialog : public ::testing::TestWithParam<DialogCase> {};

// Show merely queues the form; the dialog runs within DoEvents, which must return with the form
// closed and nothing left pending.
TEST_P(TerminalDialog, EditsTheControlsAndPressesTheChosenButton) {
    const auto& c = GetParam();
    std::istringstream in(c.input);
    std::ostringstream err;
    TerminalToolkit toolkit({true, &in, &err, std::nullopt, std::nullopt});
    std::vector<Text> clicks;
    bool userClosed = false;
    auto form = OptionsForm(clicks);
    form->OnUserClose = [&] { userClosed = true; };
    toolkit.Show(form);
    EXPECT_TRUE(clicks.empty()) << "nothing is asked before the next DoEvents";
    toolkit.DoEvents();
    EXPECT_EQ(clicks, c.clicks);
    EXPECT_EQ(form->GetValue(u"chkWordWrap"), c.wordWrap);
    EXPECT_EQ(form->GetText(u"txtMaxLenght"), c.maxLenght);
    EXPECT_EQ(userClosed, c.closedByUser);
    EXPECT_FALSE(form->IsOpen());
    EXPECT_FALSE(toolkit.HasPending());
    // the label before the text box is its caption, access keys and colon taken off
    EXPECT_NE(err.str().find("  Maximum lenght of nickname [-1]: "), std::string::npos) << err.str();
    // The bracket holds the value from before the answer, so it reads 1 also in the cases that
    // switch the box off.
    EXPECT_NE(err.str().find("  Use word wrap (1 = on, 0 = off) [1]: "), std::string::npos) << err.str();
}

// In "0\n12\n2\n" the 0 clears the check box, 12 goes into the text box and 2 picks the second
// button, Cancel. The form still holds 0 and 12 then, because undoing edits is left to the
// button's handler. In "maybe\nno\n\n\n" the first line is refused and "no" answers the repeated
// question; the two empty lines keep -1 and press Ok. When input ends after "0\n", that edit stays
// and Cancel is pressed.
INSTANTIATE_TEST_SUITE_P(
    Answers, TerminalDialog,
    ::testing::Values(DialogCase{"EmptyLinesKeepEverythingAndConfirm", "\n\n\n", {u"cmdOK"}, 1, u"-1", false},
                      DialogCase{"EditsThenOk", "0\n12\n1\n", {u"cmdOK"}, 0, u"12", false},
                      DialogCase{"CancelByNumber", "0\n12\n2\n", {u"cmdCancel"}, 0, u"12", false},
                      DialogCase{"CancelByCaption", "\n\ncancel\n", {u"cmdCancel"}, 1, u"-1", false},
                      DialogCase{"WrongCheckAnswerIsAskedAgain", "maybe\nno\n\n\n", {u"cmdOK"}, 0, u"-1", false},
                      DialogCase{"EndOfInputCancels", "0\n", {u"cmdCancel"}, 0, u"-1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Has a single button and no way to cancel, unlike the options form. `proceeded` counts the
// presses, so a form answered twice shows up as 2; it must outlive the form.
std::shared_ptr<Form> PrimaryUserForm(int& proceeded) {
    FormDesc d;
    d.name = u"frmMSNLog";
    d.caption = u"MSN Input Module";
    d.controls = {Control(u"lblEmail", ControlKind::Label, u"&Email address: "),
                  Control(u"txtEmail", ControlKind::TextBox, u""),
                  Control(u"lblNickName", ControlKind::Label, u"&Nickname:"),
                  Control(u"txtNickName", ControlKind::TextBox, u""),
                  Control(u"cmdProceed", ControlKind::Button, u"&Proceed")};
    auto form = std::make_shared<Form>(d);
    form->SetText(u"txtEmail", u"stored@example.com");
    form->SetText(u"txtNickName", u"Stored");
    Form* f = form.get();
    form->OnClick = [f, &proceeded](const Text& c) {
        if (c == u"cmdProceed") ++proceeded, f->Close();
    };
    return form;
}

struct PrimaryCase {
    const char* name;
    bool interactive;
    std::string input;
    // Without a value the option was not given; one of the two is enough for the form to be
    // answered without asking.
    std::optional<Text> email, nick;
    Text expectedEmail, expectedNick;
    bool note;
};

void PrintTo(const PrimaryCase& c, std::ostream* os) { *os << c.name; }

class PrimaryUserAnswers : public ::testing::TestWithParam<PrimaryCase> {};

TEST_P(PrimaryUserAnswers, IsAnsweredAndProceeds) {
    const auto& c = GetParam();
    std::istringstream in(c.input);
    std::ostringstream err;
    TerminalToolkit toolkit({c.interactive, &in, &err, c.email, c.nick});
    int proceeded = 0;
    auto form = PrimaryUserForm(proceeded);
    toolkit.Show(form);
    // Nobody to ask: answered as it opens, so its reader need not wait for a DoEvents.
    EXPECT_EQ(proceeded, c.email || c.nick || !c.interactive ? 1 : 0);
    // For a form that was asked in the terminal this takes the count from 0 to 1; for one already
    // answered in Show it must change nothing.
    toolkit.DoEvents();
    EXPECT_EQ(proceeded, 1);
    EXPECT_EQ(form->GetText(u"txtEmail"), c.expectedEmail);
    EXPECT_EQ(form->GetText(u"txtNickName"), c.expectedNick);
    // Compares presence with the expected flag, so the test also fails when the note appears
    // uncalled for. It is due just where there is neither a terminal nor an option.
    EXPECT_EQ(err.str().find("frmMSNLog: no terminal to ask in; proceeding with the stored primary user (e-mail "
                             "\"stored@example.com\", nickname \"Stored\")") != std::string::npos,
              c.note)
        << err.str();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PrimaryUserAnswers,
    ::testing::Values(
        PrimaryCase{"OptionsWinOverTheTerminal", true, "", Text(u"me@example.com"), Text(u"Me"), u"me@example.com", u"Me", false},
        PrimaryCase{"NickOnlyKeepsTheStoredEmail", false, "", std::nullopt, Text(u"Me"), u"stored@example.com", u"Me", false},
        PrimaryCase{"NoTerminalProceedsWithStoredValues", false, "", std::nullopt, std::nullopt, u"stored@example.com",
                    u"Stored", true},
        PrimaryCase{"AskedInTheTerminal", true, "me@example.com\n\n\n", std::nullopt, std::nullopt, u"me@example.com",
                    u"Stored", false},
        // without a cancel button the end of input confirms what the form holds
        PrimaryCase{"EndOfInputProceeds", true, "", std::nullopt, std::nullopt, u"stored@example.com", u"Stored", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalToolkitMessages, GoToStderrAsCaptionAndText) {
    std::ostringstream err;
    // There is no input stream here, so a message box has to return vbOK without reading an
    // answer.
    TerminalToolkit toolkit({false, nullptr, &err, std::nullopt, std::nullopt});
    EXPECT_EQ(toolkit.MsgBox(u"A parse error (5) occured\r\nbad tag", ombrisk::ui::vbCritical, u"Quennix"), ombrisk::ui::vbOK);
    EXPECT_EQ(toolkit.MsgBox(u"Done", ombrisk::ui::vbInformation, u"Morvath"), ombrisk::ui::vbOK);
    // The line break inside the message comes out as a plain "\n", without the "\r" it was given
    // with.
    EXPECT_EQ(err.str(), "Quennix: A parse error (5) occured\nbad tag\nMorvath: Done\n");
}

TEST(TerminalToolkitForms, WithoutATerminalAFormIsClosedAndCounted) {
    std::ostringstream err;
    TerminalToolkit toolkit({false, nullptr, &err, std::nullopt, std::nullopt});
    std::vector<Text> clicks;
    bool userClosed = false;
    auto form = OptionsForm(clicks);
    form->OnUserClose = [&] { userClosed = true; };
    // In immediate mode the form is dealt with inside Show; this test makes no call of DoEvents.
    toolkit.SetImmediate(true);
    toolkit.Show(form);
    // A form other than the primary user's has no stored answer to go on with. It is closed as if
    // by the user, with no button pressed, and Unanswered counts it so that the caller can tell.
    EXPECT_TRUE(userClosed);
    EXPECT_TRUE(clicks.empty());
    EXPECT_EQ(toolkit.Unanswered(), 1);
    EXPECT_EQ(err.str(), "frmSettings: this form needs a terminal; closing it\n");
}

}  // namespace
