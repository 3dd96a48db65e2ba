// The command line's form toolkit: message boxes on stderr, forms answered in the terminal, from the
// command line's options, or closed when there is no terminal to ask in.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui.hpp"

namespace ombrisk::host {

class TerminalToolkit final : public ui::Toolkit {
public:
    struct Options {
        bool interactive = false;  // stdin is a terminal: forms may be asked there
        std::istream* in = nullptr;
        std::ostream* err = nullptr;  // message boxes, prompts and notes
        // The primary user form's answers from the command line, when given.
        std::optional<Text> primaryEmail, primaryNick;
    };
    explicit TerminalToolkit(Options options);

    // Writes "CAPTION: TEXT"; always answers OK.
    int MsgBox(const Text& prompt, int style, const Text& title) override;
    // Opens the form; it is answered at the next DoEvents, or at once in immediate mode and when
    // nobody is asked (the MSN reader's primary user given by options or taken as stored).
    void Show(const std::shared_ptr<ui::Form>& form) override;
    void DoEvents() override;
    void Sleep(int milliseconds) override;

    // Immediate mode: a form is answered inside Show (a modeless form whose caller returns at once).
    void SetImmediate(bool immediate) { immediate_ = immediate; }
    // Forms still waiting for an answer (DoEvents asks them).
    bool HasPending() const;
    // Forms closed because there was no terminal to ask in.
    int Unanswered() const { return unanswered_; }

    // Asks the form's bound controls, text boxes and check boxes in the terminal, then its buttons.
    void RunDialog(ui::Form& form);

private:
    void Answer(ui::Form& form);
    void AnswerPrimaryUser(ui::Form& form);
    bool AnswersUnasked(const ui::Form& form) const;

    Options options_;
    bool immediate_ = false;
    int unanswered_ = 0;
    std::vector<std::weak_ptr<ui::Form>> pending_;
};

// The MSN reader's primary user form answered from --primary-email and --primary-nick, as the
// terminal and the window both do: the boxes given are filled (the other keeps the value the form was
// opened with) and Proceed is pressed, which stores both. False, and nothing done, for any other form
// or when neither option is given.
bool AnswerPrimaryUserFromOptions(ui::Form& form, const std::optional<Text>& email, const std::optional<Text>& nick);

}  // namespace ombrisk::host
