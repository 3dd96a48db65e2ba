// The options form of the text exporter; its bound controls carry their settings binding in the tag.
#pragma once

#include <memory>

#include "platform/ui.hpp"

namespace morvath {

class frmSettings {
public:
    // The one instance of the form, created at first use.
    static frmSettings& Default();

    frmSettings();

    // The form as laid out: caption, client area, controls in control order.
    static ombrisk::ui::FormDesc Describe();

    // Sets every bound control from the settings store; a stored value a control cannot take fails.
    void LoadAll();
    // Stores every bound control's value.
    void SaveAll();

    const std::shared_ptr<ombrisk::ui::Form>& Form() const { return form_; }

private:
    std::shared_ptr<ombrisk::ui::Form> form_;
};

}  // namespace morvath
