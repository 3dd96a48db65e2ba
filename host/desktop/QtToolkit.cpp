#include "QtToolkit.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <chrono>
#include <cmath>
#include <thread>

#include "Models.hpp"
#include "TerminalToolkit.hpp"

namespace ombrisk::desktop {

namespace {

bool OnWindowThread() { return !qApp || QThread::currentThread() == qApp->thread(); }

// Runs `f` on the window's thread and waits for it.
template <class F>
void OnWindowThreadAndWait(F f) {
    if (OnWindowThread()) return f();
    QMetaObject::invokeMethod(qApp, f, Qt::BlockingQueuedConnection);
}

// Counts a caller on another thread waiting for the user's answer, while it waits.
class Waiting {
public:
    Waiting(std::atomic<int>& count, bool counts) : count_(counts ? &count : nullptr) {
        if (count_) ++*count_;
    }
    ~Waiting() {
        if (count_) --*count_;
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    std::atomic<int>* count_;
};

// A dialog whose close button tells the form that the user closed it.
class FormDialog final : public QDialog {
public:
    std::function<void()> onUserClose;
    using QDialog::QDialog;

protected:
    void closeEvent(QCloseEvent* e) override {
        if (onUserClose) onUserClose();
        e->accept();
    }
    void reject() override { close(); }  // Esc closes like the close button
};

}  // namespace

struct QtToolkit::Built {
    std::weak_ptr<ui::Form> form;
    std::unique_ptr<FormDialog> dialog;
    std::map<Text, QWidget*> widgets;
    bool refreshing = false;
};

QtToolkit::QtToolkit(Options options) : options_(std::move(options)) {}
QtToolkit::~QtToolkit() = default;

int QtToolkit::Pixels(int twips, double dpi) { return static_cast<int>(std::lround(twips / 15.0 * dpi / 96.0)); }

int QtToolkit::MsgBox(const Text& prompt, int style, const Text& title) {
    if ((style & 0x70) == ui::vbCritical) ++critical_;
    int answer = ui::vbOK;
    const Waiting waiting(asking_, !OnWindowThread());
    OnWindowThreadAndWait([&] {
        QMessageBox box;
        box.setWindowTitle(Q(title));
        box.setText(Q(prompt));
        switch (style & 0x70) {
            case ui::vbCritical: box.setIcon(QMessageBox::Critical); break;
            case ui::vbQuestion: box.setIcon(QMessageBox::Question); break;
            case ui::vbExclamation: box.setIcon(QMessageBox::Warning); break;
            case ui::vbInformation: box.setIcon(QMessageBox::Information); break;
            default: box.setIcon(QMessageBox::NoIcon);
        }
        // The style's buttons and the numbers their answers have (vbOK 1 … vbNo 7).
        using B = QMessageBox::StandardButton;
        static const std::vector<std::vector<std::pair<B, int>>> kButtons = {
            {{B::Ok, 1}},
            {{B::Ok, 1}, {B::Cancel, 2}},
            {{B::Abort, 3}, {B::Retry, 4}, {B::Ignore, 5}},
            {{B::Yes, 6}, {B::No, 7}, {B::Cancel, 2}},
            {{B::Yes, 6}, {B::No, 7}},
            {{B::Retry, 4}, {B::Cancel, 2}},
        };
        const auto& buttons = kButtons[static_cast<std::size_t>(style & 7) < kButtons.size() ? (style & 7) : 0];
        for (const auto& [b, n] : buttons) box.addButton(b);
        const int chosen = box.exec();
        answer = buttons.back().second;  // closed without a choice: the last (cancel-like) answer
        for (const auto& [b, n] : buttons)
            if (chosen == b) answer = n;
    });
    return answer;
}

void QtToolkit::Show(const std::shared_ptr<ui::Form>& form) {
    if (!form || AnswerFromOptions(*form)) return;
    if (OnWindowThread()) return ShowHere(form);
    const Waiting waiting(asking_, true);
    OnWindowThreadAndWait([&] { ShowHere(form); });
    // The caller waits for the user in a loop of its own; from a reading thread it waits here, so the
    // form is never touched from two threads at once.
    bool open = true;
    while (open) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        OnWindowThreadAndWait([&] { open = form->IsOpen(); });
    }
}

// Answered on the caller's thread, as the command line answers it; the form is never shown. A store
// that cannot be written is told, and the reader goes on with what the store holds.
bool QtToolkit::AnswerFromOptions(ui::Form& form) {
    try {
        return host::AnswerPrimaryUserFromOptions(form, options_.primaryEmail, options_.primaryNick);
    } catch (const Error& e) {
        MsgBox(e.description, ui::vbCritical, form.Desc().caption);
        return true;
    }
}

// A handler that fails (a store that cannot be written) leaves the form open and says why; an
// exception must not leave a Qt slot.
void QtToolkit::Click(Built& b, ui::Form& form, const Text& control) {
    try {
        form.Click(control);
    } catch (const Error& e) {
        MsgBox(e.description, ui::vbCritical, form.Desc().caption);
    }
    if (b.dialog) Refresh(b);
    SyncClosed();
}

void QtToolkit::ShowHere(const std::shared_ptr<ui::Form>& form) {
    auto& slot = built_[form.get()];
    if (!slot || slot->form.lock() != form) {
        slot = std::make_unique<Built>();
        slot->form = form;
        const ui::FormDesc& desc = form->Desc();
        auto dialog = std::make_unique<FormDialog>();
        dialog->setObjectName(Q(desc.name));
        dialog->setWindowTitle(Q(desc.caption));
        if (desc.toolWindow) dialog->setWindowFlag(Qt::Tool);
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        const double dpi = dialog->screen() ? dialog->screen()->logicalDotsPerInch() : 96.0;
        auto px = [dpi](int twips) { return Pixels(twips, dpi); };
        dialog->setFixedSize(px(desc.clientWidth), px(desc.clientHeight));
        Built* b = slot.get();
        ui::Form* f = form.get();
        QWidget* previous = nullptr;
        QLabel* pendingBuddy = nullptr;
        for (const ui::ControlDesc& c : desc.controls) {
            QWidget* parent = dialog.get();
            if (!c.container.empty())
                if (auto it = b->widgets.find(c.container); it != b->widgets.end()) parent = it->second;
            QWidget* w = nullptr;
            const QString caption = Q(c.caption);
            switch (c.kind) {
                case ui::ControlKind::Label: {
                    auto* l = new QLabel(caption, parent);
                    l->setWordWrap(c.wordWrap);
                    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                    pendingBuddy = caption.contains('&') ? l : nullptr;
                    w = l;
                    break;
                }
                case ui::ControlKind::TextBox: {
                    auto* e = new QLineEdit(parent);
                    QObject::connect(e, &QLineEdit::textEdited, e, [b, f, name = c.name](const QString& s) {
                        if (!b->refreshing) f->SetText(name, T(s));
                    });
                    w = e;
                    break;
                }
                case ui::ControlKind::CheckBox: {
                    auto* k = new QCheckBox(caption, parent);
                    QObject::connect(k, &QCheckBox::clicked, k, [this, b, f, name = c.name] {
                        if (!b->refreshing) Click(*b, *f, name);
                    });
                    w = k;
                    break;
                }
                case ui::ControlKind::Button: {
                    auto* p = new QPushButton(caption, parent);
                    p->setAutoDefault(false);
                    QObject::connect(p, &QPushButton::clicked, p, [this, b, f, name = c.name] { Click(*b, *f, name); });
                    w = p;
                    break;
                }
                case ui::ControlKind::Frame: w = new QGroupBox(caption, parent); break;
                case ui::ControlKind::Container: w = new QWidget(parent); break;
            }
            w->setObjectName(Q(c.name));
            w->setGeometry(px(c.rect.left), px(c.rect.top), px(c.rect.width), px(c.rect.height));
            if (!c.fontName.empty() || c.fontSize > 0 || c.bold) {
                QFont font = w->font();
                if (!c.fontName.empty()) font.setFamily(Q(c.fontName));
                if (c.fontSize > 0) font.setPointSizeF(c.fontSize);
                font.setBold(c.bold);
                w->setFont(font);
            }
            // A label's access key moves to the text box after it.
            if (pendingBuddy && c.kind == ui::ControlKind::TextBox) {
                pendingBuddy->setBuddy(w);
                pendingBuddy = nullptr;
            }
            if (c.kind == ui::ControlKind::Frame || c.kind == ui::ControlKind::Container || c.kind == ui::ControlKind::Label) {
                w->setFocusPolicy(Qt::NoFocus);
            } else {
                if (previous) QWidget::setTabOrder(previous, w);
                previous = w;
            }
            b->widgets[c.name] = w;
        }
        // The frame's caption font does not reach the controls inside it.
        for (const ui::ControlDesc& c : desc.controls)
            if (!c.container.empty())
                if (auto it = b->widgets.find(c.name); it != b->widgets.end() && (c.fontName.empty() && !c.bold))
                    it->second->setFont(dialog->font());
        // A wrapped text laid out for the messenger's smaller font may need a line more here: its label
        // grows downwards (within the dialog) rather than cut off the end of the text.
        for (const ui::ControlDesc& c : desc.controls) {
            auto* l = c.kind == ui::ControlKind::Label && c.wordWrap ? qobject_cast<QLabel*>(b->widgets[c.name]) : nullptr;
            if (!l) continue;
            const int room = l->parentWidget()->height() - l->y();
            const int need = l->heightForWidth(l->width());
            if (need > l->height()) l->resize(l->width(), std::min(need, room));
        }
        dialog->onUserClose = [weak = std::weak_ptr<ui::Form>(form)] {
            if (auto f = weak.lock(); f && f->IsOpen()) f->UserClose();
        };
        slot->dialog = std::move(dialog);
    }
    form->Open();
    Refresh(*slot);
    slot->dialog->show();
    slot->dialog->raise();
    slot->dialog->activateWindow();
}

void QtToolkit::Refresh(Built& b) {
    auto form = b.form.lock();
    if (!form) return;
    b.refreshing = true;
    for (const ui::ControlDesc& c : form->Desc().controls) {
        QWidget* w = b.widgets[c.name];
        if (auto* e = qobject_cast<QLineEdit*>(w); e && e->text() != Q(form->GetText(c.name)))
            e->setText(Q(form->GetText(c.name)));
        if (auto* k = qobject_cast<QCheckBox*>(w)) k->setChecked(form->GetValue(c.name) != 0);
    }
    b.refreshing = false;
}

// Forms their handlers closed go out of sight.
void QtToolkit::SyncClosed() {
    for (auto& [key, b] : built_) {
        auto form = b->form.lock();
        if (b->dialog && b->dialog->isVisible() && (!form || !form->IsOpen())) b->dialog->hide();
    }
}

void QtToolkit::DoEvents() {
    if (!OnWindowThread()) return;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    SyncClosed();
}

void QtToolkit::Sleep(int milliseconds) {
    if (!OnWindowThread() || milliseconds <= 0) {
        if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        static_cast<int>(milliseconds - timer.elapsed()));
    }
    SyncClosed();
}

QDialog* QtToolkit::DialogOf(const ui::Form& form) const {
    auto it = built_.find(&form);
    return it == built_.end() ? nullptr : it->second->dialog.get();
}

}  // namespace ombrisk::desktop
