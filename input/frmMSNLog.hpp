// The form that asks for the primary user's e-mail address and the fixed part of the nickname.
#pragma once

#include <memory>

#include "platform/ui.hpp"

namespace quennix {

class frmMSNLog {
public:
    // The one instance of the library, created at first use.
    static frmMSNLog& Default();
    // Drops the instance; the next Default() starts a new form with an empty tag.
    static void Unload();

    frmMSNLog();

    // Caption, client area and controls in tab order.
    static ombrisk::ui::FormDesc Describe();

    void LoadAll();  // the boxes from the settings store (empty when not stored)
    void SaveAll();  // the boxes' texts into the store, unchanged

    const std::shared_ptr<ombrisk::ui::Form>& Form() const { return form_; }

private:
    std::shared_ptr<ombrisk::ui::Form> form_;
};

}  // namespace quennix
