/*
 * Answers the program's forms on a text terminal. Show opens a form and either answers it at once
 * or queues it in pending_, which DoEvents works through. Both go through Answer, which picks one
 * of three ways: fill the primary user form without asking, hold a dialog over the streams, or
 * close the form and count it as unanswered. The queue holds weak pointers, so a form its owner
 * has dropped is passed over.
 */
#include "TerminalToolkit.hpp"

#include <chrono>
#include <istream>
#include <ostream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace ombrisk::host {

using ui::ControlDesc;
using ui::ControlKind;
using ui::Form;

namespace {
// A caption as shown: without access-key marks, trailing colon and spaces.
std::string Plain(const Text& caption) {
    // A doubled mark stands for a real ampersand: "&Save && Close: " becomes "Save & Close".
    Text out;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&') {
            if (i + 1 < caption.size() && caption[i + 1] == u'&') out += u'&', ++i;
            continue;
        }
        out += caption[i];
    }
    while (!out.empty() && (out.back() == u' ' || out.back() == u':')) out.pop_back();
    return text::S(out);
}

// Terminal text: CR LF and lone CR as line feeds.
std::string ForTerminal(const Text& t) {
    std::string s = text::S(t), out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Either the name or the shown caption is enough, whatever the case, so "&Cancel" on a button of
// another name counts too.
bool IsCancel(const ControlDesc& c) {
    return text::EqualsNoCase(c.name, u"cmdCancel") || text::EqualsNoCase(text::U(Plain(c.caption)), u"Cancel");
}

// No value means the answer was not understood, and RunDialog asks again. Spaces are not removed
// here; the caller trims first.
std::optional<int> CheckState(std::string answer) {
    for (auto& ch : answer) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (answer == "1" || answer == "y" || answer == "yes" || answer == "on" || answer == "x") return 1;
    if (answer == "0" || answer == "n" || answer == "no" || answer == "off") return 0;
    return std::nullopt;
}
}  // namespace

TerminalToolkit::TerminalToolkit(Options options) : options_(std::move(options)) {}

// Every style alike: a reader tells the host of a failed file through the diagnostics, not by the icon.
int TerminalToolkit::MsgBox(const Text& prompt, int, const Text& title) {
    if (options_.err) *options_.err << ForTerminal(title) << ": " << ForTerminal(prompt) << std::endl;
    return ui::vbOK;
}

void TerminalToolkit::Show(const std::shared_ptr<Form>& form) {
    if (!form) return;
    // The form is opened before it is answered, because answering reads and changes its controls
    // and ends by checking IsOpen.
    form->Open();
    // Answered as it opens, its reader waits no round of DoEvents and Sleep for it (10 ms a run).
    if (immediate_ || AnswersUnasked(*form)) {
        Answer(*form);
        if (form->IsOpen() && options_.interactive) pending_.push_back(form);
    } else {
        // Queued even without a terminal: the next DoEvents then closes the form through Answer,
        // with a note.
        pending_.push_back(form);
    }
}

void TerminalToolkit::DoEvents() {
    // The queue is taken out first, since answering a form can run code that shows another one.
    // That one lands in the emptied pending_ and waits for the next round, and the loop's own list
    // does not change under it.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& weak : pending) {
        auto form = weak.lock();
        if (!form || !form->IsOpen()) continue;
        Answer(*form);
        // A form its buttons left open is asked again, but only of somebody who can answer.
        if (form->IsOpen() && options_.interactive) pending_.push_back(form);
    }
}

void TerminalToolkit::Sleep(int milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Entries whose form is gone or already closed do not count, so a caller that loops on this is not
// held up by them.
bool TerminalToolkit::HasPending() const {
    for (const auto& weak : pending_)
        if (auto form = weak.lock(); form && form->IsOpen()) return true;
    return false;
}

// True for the primary user form alone, when an option supplies at least one answer or nobody can
// be asked. Show and Answer share this test, so a form answered early also takes the unasked way.
bool TerminalToolkit::AnswersUnasked(const Form& form) const {
    return form.Desc().name == u"frmMSNLog" && (options_.primaryEmail || options_.primaryNick || !options_.interactive);
}

// An Error raised while answering ends here: it is written out under the form's name and the form
// is closed, so it is not asked again and the other queued forms still get their turn.
void TerminalToolkit::Answer(Form& form) {
    try {
        if (AnswersUnasked(form)) {
            AnswerPrimaryUser(form);
        } else if (options_.interactive && options_.in) {
            RunDialog(form);
        } else {
            if (options_.err)
                *options_.err << fmt::format("{}: this form needs a terminal; closing it\n", text::S(form.Desc().name));
            // Only forms closed for want of a terminal are counted, not those closed after an
            // Error.
            ++unanswered_;
            form.UserClose();
        }
    } catch (const Error& e) {
        if (options_.err)
            *options_.err << fmt::format("{}: {}\n", text::S(form.Desc().name), text::S(e.description));
        if (form.IsOpen()) form.UserClose();
    }
}

bool AnswerPrimaryUserFromOptions(Form& form, const std::optional<Text>& email, const std::optional<Text>& nick) {
    if (form.Desc().name != u"frmMSNLog" || (!email && !nick)) return false;
    if (email) form.SetText(u"txtEmail", *email);
    if (nick) form.SetText(u"txtNickName", *nick);
    form.Click(u"cmdProceed");
    return true;
}

// With an option given, the shared function does it all. Otherwise the boxes stay as the form
// opened them, and their values are written out before the button is pressed, so the reader sees
// which user was taken.
void TerminalToolkit::AnswerPrimaryUser(Form& form) {
    if (AnswerPrimaryUserFromOptions(form, options_.primaryEmail, options_.primaryNick)) return;
    if (options_.err)
        *options_.err << fmt::format(
            "frmMSNLog: no terminal to ask in; proceeding with the stored primary user (e-mail \"{}\", nickname "
            "\"{}\"); --primary-email and --primary-nick set them\n",
            text::S(form.GetText(u"txtEmail")), text::S(form.GetText(u"txtNickName")));
    form.Click(u"cmdProceed");
}

void TerminalToolkit::RunDialog(Form& form) {
    std::ostream& out = *options_.err;
    std::istream& in = *options_.in;
    const auto& controls = form.Desc().controls;
    const ControlDesc* defaultButton = nullptr;
    const ControlDesc* cancelButton = nullptr;
    std::vector<const ControlDesc*> buttons;
    // The first button that is not a cancel button becomes the default, and the first cancel
    // button serves the end of input. Both pointers point into the form's description.
    for (const auto& c : controls) {
        if (c.kind != ControlKind::Button) continue;
        buttons.push_back(&c);
        if (IsCancel(c)) {
            if (!cancelButton) cancelButton = &c;
        } else if (!defaultButton) {
            defaultButton = &c;
        }
    }
    // End of input: cancel where the form can be cancelled, else confirm what it holds.
    auto endOfInput = [&] {
        // Starts a new line because the prompt left the cursor behind its text.
        out << "\n";
        if (cancelButton) {
            form.Click(cancelButton->name);
        } else if (defaultButton) {
            out << fmt::format("(end of input: {})\n", Plain(defaultButton->caption));
            form.Click(defaultButton->name);
        } else {
            form.UserClose();
        }
    };

    out << fmt::format("== {} ==\n", Plain(form.Desc().caption.empty() ? form.Desc().name : form.Desc().caption));
    out << "(an empty line keeps a value)\n";
    std::string line;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlDesc& c = controls[i];
                if (c.kind == ControlKind::Label) {
            // A label right before a text box is that box's caption; any other is information.
            const bool captionOfNext = i + 1 < controls.size() && controls[i + 1].kind == ControlKind::TextBox &&
                                       controls[i + 1].caption.empty();
            // A caption label is not printed here, as it reappears in the prompt of the box that
            // follows.
            if (!captionOfNext && !c.caption.empty()) out << Plain(c.caption) << "\n";
            continue;
        }
        if (c.kind != ControlKind::TextBox && c.kind != ControlKind::CheckBox) continue;
        Text caption = c.caption;
        // A box without a caption borrows it from the label just before it; failing that, the
        // control's name is shown.
        if (caption.empty() && i > 0 && controls[i - 1].kind == ControlKind::Label) caption = controls[i - 1].caption;
        const std::string label = caption.empty() ? text::S(c.name) : Plain(caption);
        if (c.kind == ControlKind::CheckBox) {
            for (;;) {
                out << fmt::format("  {} (1 = on, 0 = off) [{}]: ", label, form.GetValue(c.name)) << std::flush;
                if (!std::getline(in, line)) return endOfInput();
                // Only a truly empty line keeps the value. A line of spaces trims to nothing, is
                // not understood and is asked again.
                if (line.empty()) break;
                if (auto v = CheckState(text::S(text::Trim(text::U(line))))) {
                    form.SetValue(c.name, *v);
                    break;
                }
                out << "  please answer 1 or 0\n";
            }
        } else {
            out << fmt::format("  {} [{}]: ", label, text::S(form.GetProperty(c.name, u"Text"))) << std::flush;
            if (!std::getline(in, line)) return endOfInput();
            // The text is stored as typed, without trimming. An empty line keeps the old value, so
            // a box cannot be emptied from here.
            if (!line.empty()) form.SetText(c.name, text::U(line));
        }
    }
    // With no button to press, the form is closed once its boxes are filled; leaving it open would
    // have it asked again.
    if (buttons.empty()) {
        form.UserClose();
        return;
    }
    // Without a default button, when each one is a cancel button, the first is offered.
    std::size_t chosen = 0;
    for (std::size_t b = 0; b < buttons.size(); ++b)
        if (buttons[b] == defaultButton) chosen = b;
    for (;;) {
        std::string menu;
        for (std::size_t b = 0; b < buttons.size(); ++b) menu += fmt::format("  {}) {}", b + 1, Plain(buttons[b]->caption));
        out << menu << "\n" << fmt::format("Choose [{}]: ", chosen + 1) << std::flush;
        if (!std::getline(in, line)) return endOfInput();
        const Text answer = text::Trim(text::U(line));
        if (answer.empty()) break;
        bool found = false;
        for (std::size_t b = 0; b < buttons.size() && !found; ++b) {
            // Buttons are picked by menu number, counted from 1, or by their shown caption in any
            // case; the first match wins.
            if (answer == text::U(std::to_string(b + 1)) || text::EqualsNoCase(answer, text::U(Plain(buttons[b]->caption)))) {
                chosen = b;
                found = true;
            }
        }
        if (found) break;
        out << "  please choose one of the numbers\n";
    }
    // The click may leave the form open, for instance when its code rejects a value; whoever
    // called Answer then queues it again.
    form.Click(buttons[chosen]->name);
}

}  // namespace ombrisk::host
