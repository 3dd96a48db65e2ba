/*
 * Checks a form model that needs no screen and a toolkit that stands in for the user. The form
 * tests build a fresh form from one shared description, then read, set and click its controls by
 * name. The toolkit tests record message boxes, sleeps and shown forms instead of displaying them.
 * Showing a form only opens and queues it; the reaction, a script or a plain user close, comes
 * with the next DoEvents, so a test must call that before it looks at the outcome.
 */
#include <gtest/gtest.h>

#include "platform/ui.hpp"
#include "support.hpp"

using namespace ombrisk;
using namespace ombrisk::ui;
using ombrisk::test::ExpectError;

namespace {

// The tests below rely on these exact names and starting values: a ticked check box, the text -1
// and the caption &Ok. A change here has to be carried into their expectations.
FormDesc Options() {
    FormDesc d;
    d.name = u"frmSettings";
    d.caption = u"Output Settings";
    ControlDesc chk;
    chk.name = u"chkWordWrap";
    chk.kind = ControlKind::CheckBox;
    chk.caption = u"&Use word wrap";
    chk.tag = u"Value;1";
    chk.value = 1;
    ControlDesc txt;
    txt.name = u"txtMaxLenght";
    txt.kind = ControlKind::TextBox;
    txt.tag = u"Text;-1";
    txt.text = u"-1";
    ControlDesc ok;
    ok.name = u"cmdOK";
    ok.kind = ControlKind::Button;
    ok.caption = u"&Ok";
    d.controls = {chk, txt, ok};
    return d;
}

TEST(Form, StartsFromTheDescription) {
    Form f(Options());
    EXPECT_EQ(f.GetValue(u"chkWordWrap"), 1);
    EXPECT_EQ(f.GetText(u"txtMaxLenght"), u"-1");
    // Only the caption was set on the button, so its text is read from there.
    EXPECT_EQ(f.GetText(u"cmdOK"), u"&Ok");
    // Lookup ignores case, but the control keeps the name as it was declared.
    EXPECT_EQ(f.Control(u"CHKWORDWRAP").name, u"chkWordWrap");
    EXPECT_FALSE(f.IsOpen());
}

TEST(Form, NamedProperties) {
    Form f(Options());
    const struct {
        const char* name;
        const char16_t *control, *property, *set, *get;
    } cases[] = {
        {"check box off", u"chkWordWrap", u"Value", u"0", u"0"},
        {"check box on", u"chkWordWrap", u"Value", u"1", u"1"},
        {"numeric text with spaces", u"chkWordWrap", u"value", u" 0 ", u"0"},
        {"text box", u"txtMaxLenght", u"Text", u"20", u"20"},
        {"any text in a text box", u"txtMaxLenght", u"Text", u"abc", u"abc"},
        {"caption", u"cmdOK", u"Caption", u"&Yes", u"&Yes"},
    };
    // The rows share one form, so each set acts on what the rows before left: the check box goes
    // from 1 to 0, to 1 and, through " 0 ", back to 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.SetProperty(c.control, c.property, c.set);
        EXPECT_EQ(f.GetProperty(c.control, c.property), c.get);
    }
}

TEST(Form, PropertyErrors) {
    Form f(Options());
    ExpectError([&] { f.SetProperty(u"chkWordWrap", u"Value", u"abc"); }, err::TypeMismatch, u"ombrisk", u"Type mismatch");
    // Empty text is no number; it is refused like abc and not read as 0.
    ExpectError([&] { f.SetProperty(u"chkWordWrap", u"Value", u""); }, err::TypeMismatch, u"ombrisk", u"Type mismatch");
    // 5 converts to a number, so it gets past the type check and fails on its range, with a
    // different error code.
    ExpectError([&] { f.SetProperty(u"chkWordWrap", u"Value", u"5"); }, 380, u"ombrisk", u"Invalid property value");
    ExpectError([&] { f.GetProperty(u"chkNothing", u"Value"); }, 730, u"ombrisk", u"Control 'chkNothing' not found");
    ExpectError([&] { f.SetProperty(u"cmdOK", u"Colour", u"red"); }, err::NotSupported, u"",
                u"Object doesn't support this property or method: Colour");
    EXPECT_EQ(f.GetValue(u"chkWordWrap"), 1);  // failed sets change nothing
}

TEST(Form, ClickAndUserClose) {
    Form f(Options());
    std::vector<Text> clicks;
    // Starts as true so that a false at the end proves both that the handler ran and that the form
    // was already closed by then.
    bool openWhenClosed = true;
    f.OnClick = [&](const Text& c) { clicks.push_back(c); };
    f.OnUserClose = [&] { openWhenClosed = f.IsOpen(); };
    f.Click(u"cmdok");
    f.Click(u"chkWordWrap");
    // Handlers receive the declared name, even though the first click asked for cmdok.
    EXPECT_EQ(clicks, (std::vector<Text>{u"cmdOK", u"chkWordWrap"}));
    EXPECT_EQ(f.GetValue(u"chkWordWrap"), 0);  // a click toggles a check box
    f.Open();
    f.UserClose();
    EXPECT_FALSE(openWhenClosed);
    EXPECT_FALSE(f.IsOpen());
}

TEST(HeadlessToolkit, RecordsMessageBoxesAndSleeps) {
    HeadlessToolkit tk;
    EXPECT_EQ(tk.MsgBox(u"A parse error (1)", vbCritical, u"Quennix"), vbOK);
    ASSERT_EQ(tk.messageBoxes.size(), 1u);
    EXPECT_EQ(tk.messageBoxes[0].prompt, u"A parse error (1)");
    EXPECT_EQ(tk.messageBoxes[0].style, vbCritical);
    EXPECT_EQ(tk.messageBoxes[0].title, u"Quennix");
    tk.Sleep(10);
    tk.Sleep(15);
    EXPECT_EQ(tk.sleptMilliseconds, 25);
}

TEST(HeadlessToolkit, WithoutAScriptTheUserClosesEachShownForm) {
    HeadlessToolkit tk;
    auto f = std::make_shared<Form>(Options());
    int closes = 0;
    f->OnUserClose = [&] { ++closes; };
    tk.Show(f);
    EXPECT_TRUE(f->IsOpen());
    EXPECT_EQ(tk.formsShown, std::vector<Text>{u"frmSettings"});
    tk.DoEvents();
    EXPECT_FALSE(f->IsOpen());
    // The form has left the queue, so a second round must not close it again; the count stays at
    // 1.
    tk.DoEvents();
    EXPECT_EQ(closes, 1);
}

TEST(HeadlessToolkit, TheScriptRunsOnceForEachQueuedOpenForm) {
    HeadlessToolkit tk;
    auto a = std::make_shared<Form>(Options());
    auto b = std::make_shared<Form>(Options());
    auto closedEarly = std::make_shared<Form>(Options());
    std::vector<Form*> seen;
    tk.script = [&](Form& f) {
        seen.push_back(&f);
        f.SetText(u"txtMaxLenght", u"12");
        f.Click(u"cmdOK");
    };
    tk.Show(a);
    tk.Show(b);
    tk.Show(a);  // shown again while open: brought forward, acted on once
    tk.Show(closedEarly);
    // Still queued but no longer open when the events run, so the script must skip it.
    closedEarly->Close();
    tk.DoEvents();
    EXPECT_EQ(seen, (std::vector<Form*>{a.get(), b.get()}));
    // Every Show call is recorded, the repeated one too: a, b, a and closedEarly make 4, while the
    // script saw only 2 forms.
    EXPECT_EQ(tk.formsShown.size(), 4u);
    EXPECT_EQ(a->GetText(u"txtMaxLenght"), u"12");
    EXPECT_TRUE(a->IsOpen());  // the script decides what happens to it
    // Form a is still open here, yet the script does not run for it again, as only a new Show
    // would queue it.
    tk.DoEvents();
    EXPECT_EQ(seen.size(), 2u);
}

TEST(HeadlessToolkit, IsTheDefaultUntilAnotherIsSet) {
    EXPECT_NE(dynamic_cast<HeadlessToolkit*>(&Current()), nullptr);
    auto mine = std::make_shared<HeadlessToolkit>();
    SetCurrent(mine);
    EXPECT_EQ(&Current(), mine.get());
    Current().MsgBox(u"hi", vbInformation, u"t");
    EXPECT_EQ(mine->messageBoxes.size(), 1u);
    // Passing null brings a default toolkit back, which also keeps this test's own toolkit from
    // staying current for tests that run later in the process.
    SetCurrent(nullptr);
    EXPECT_NE(&Current(), mine.get());
    EXPECT_NE(dynamic_cast<HeadlessToolkit*>(&Current()), nullptr);
}

}  // namespace
