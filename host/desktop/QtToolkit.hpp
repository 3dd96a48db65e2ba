// The form toolkit of the desktop window: message boxes as QMessageBox, forms described as data as
// real non-modal dialogs, pending events and sleeping through the Qt event loop.
#pragma once

#include <QPointer>

#include <atomic>
#include <map>
#include <memory>
#include <optional>

#include "platform/ui.hpp"

class QDialog;
class QWidget;

namespace ombrisk::desktop {

class QtToolkit final : public ui::Toolkit {
public:
    struct Options {
        // --primary-email / --primary-nick: the MSN reader's primary user form is answered with them
        // instead of being shown, as the command line answers it.
        std::optional<Text> primaryEmail, primaryNick;
    };
    explicit QtToolkit(Options options = {});
    ~QtToolkit() override;

    // Called from a reading thread, the two calls that show something run on the window's thread;
    // a form shown from there is waited for until it closes (the caller's own wait then ends at once).
    int MsgBox(const Text& prompt, int style, const Text& title) override;
    void Show(const std::shared_ptr<ui::Form>& form) override;
    void DoEvents() override;
    void Sleep(int milliseconds) override;

    // The dialog built for a form (nullptr before its first Show): tests act on it as a user would.
    QDialog* DialogOf(const ui::Form& form) const;
    int CriticalMessages() const { return critical_; }
    // A reader waits for a form or message box the user has not answered yet (windows that would
    // cover it wait too).
    bool Asking() const { return asking_ > 0; }

    // 15 twips per pixel at 96 dpi, scaled for the screen.
    static int Pixels(int twips, double dpi);

private:
    struct Built;
    void ShowHere(const std::shared_ptr<ui::Form>& form);
    void Refresh(Built& built);
    void SyncClosed();

    bool AnswerFromOptions(ui::Form& form);
    void Click(Built& built, ui::Form& form, const Text& control);

    Options options_;
    std::map<const ui::Form*, std::unique_ptr<Built>> built_;
    int critical_ = 0;
    std::atomic<int> asking_{0};
};

}  // namespace ombrisk::desktop
