// Form toolkit: message boxes, forms described as data, modeless showing, pending events, sleeping.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "contract/types.hpp"

namespace ombrisk::ui {

enum class ControlKind { Label, TextBox, CheckBox, Button, Frame, Container };

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;  // twips, relative to the container
};

struct ControlDesc {
    Text name;  // with its kind prefix: chkWordWrap, txtEmail, cmdProceed
    ControlKind kind = ControlKind::Label;
    Text caption;    // '&' marks the access key
    Text tag;        // binding "Property;default", or "" when unbound
    Rect rect;
    Text container;  // name of the enclosing frame/container, "" for the form
    Text text;       // initial text of a text box
    int value = 0;   // initial state of a check box (0/1)
    bool wordWrap = false;
    Text fontName;
    double fontSize = 0;
    bool bold = false;
};

struct FormDesc {
    Text name;
    Text caption;
    int clientWidth = 0, clientHeight = 0;  // twips
    bool toolWindow = false;
    std::vector<ControlDesc> controls;  // in tab / control order
};

// A live form: its controls' current values, its tag and whether it is open.
class Form {
public:
    explicit Form(FormDesc desc);

    const FormDesc& Desc() const { return desc_; }
    const ControlDesc& Control(const Text& name) const;  // fails when there is no such control

    Text GetText(const Text& control) const;
    void SetText(const Text& control, const Text& text);
    int GetValue(const Text& control) const;
    void SetValue(const Text& control, int value);

    // Named property of a control: "Value" (check box state as "0"/"1") or "Text"/"Caption".
    // Setting "Value" from a text that is not a number fails with a type mismatch.
    Text GetProperty(const Text& control, const Text& property) const;
    void SetProperty(const Text& control, const Text& property, const Text& value);

    Text Tag() const { return tag_; }
    void SetTag(const Text& tag) { tag_ = tag; }

    bool IsOpen() const { return open_; }
    void Open() { open_ = true; }
    void Close() { open_ = false; }

    // Set by the form's owner: a button was pressed; the user closed the window.
    std::function<void(const Text& control)> OnClick;
    std::function<void()> OnUserClose;

    // What the user does (used by toolkits and tests).
    void Click(const Text& control);
    void UserClose();  // closes the form, then calls OnUserClose

private:
    FormDesc desc_;
    std::map<Text, Text> texts_;
    std::map<Text, int> values_;
    Text tag_;
    bool open_ = false;
};

enum MsgBoxStyle : int { vbOKOnly = 0, vbCritical = 16, vbQuestion = 32, vbExclamation = 48, vbInformation = 64 };
inline constexpr int vbOK = 1;

class Toolkit {
public:
    virtual ~Toolkit() = default;
    virtual int MsgBox(const Text& prompt, int style, const Text& title) = 0;  // the button pressed
    virtual void Show(const std::shared_ptr<Form>& form) = 0;                 // modeless; opens it
    virtual void DoEvents() = 0;
    virtual void Sleep(int milliseconds) = 0;
};

// The toolkit in use for this process (a HeadlessToolkit until a host sets another).
Toolkit& Current();
void SetCurrent(std::shared_ptr<Toolkit> toolkit);

// Records what was shown and answers from a script; never blocks, never sleeps for real.
class HeadlessToolkit : public Toolkit {
public:
    struct Shown {
        Text prompt;
        int style;
        Text title;
    };
    std::vector<Shown> messageBoxes;
    std::vector<Text> formsShown;  // names, in order
    int sleptMilliseconds = 0;

    // Runs at the first DoEvents after a form was shown (the user acting on it). Without a script the
    // user closes the window.
    std::function<void(Form&)> script;

    int MsgBox(const Text& prompt, int style, const Text& title) override;
    void Show(const std::shared_ptr<Form>& form) override;
    void DoEvents() override;
    void Sleep(int milliseconds) override;

private:
    std::vector<std::weak_ptr<Form>> pending_;
};

}  // namespace ombrisk::ui
