/*
 * Switches the main window between manual mode, where the address list and key box take input and
 * printing is off, and automatic mode, which clears and locks them and allows printing again.
 */
#include "ModeSwitch.h"

#include "TagScan.h"

namespace quire {

void Email_check_Click(MainWindow &window)
{
    if (window.value(Control::Email_check) == 1) {
        Build_dropdown(window);
        window.setEnabled(Control::InputText, true);
        window.setEnabled(Control::emaillist, true);
        window.setSystemBackColor(Control::emaillist, SystemColour::CaptionText);
        window.setEnabled(Control::printpdf, false);
        window.setFocus(Control::emaillist);
    } else {
        window.clearItems(Control::emaillist);
        window.setEnabled(Control::emaillist, false);
        window.setSystemBackColor(Control::emaillist, SystemColour::ActiveBorder);
        window.setEnabled(Control::InputText, false);
        window.setSystemBackColor(Control::InputText, SystemColour::ActiveBorder);
        window.setEnabled(Control::printpdf, true);
    }
}

void mnuManual_Click(MainWindow &window)
{
    window.setText(Control::manualLabel, QStringLiteral("Manual Process ON"));
    window.setValue(Control::Email_check, 1);
    window.setValue(Control::mnuAutomatic, 0);
    window.setValue(Control::mnuManual, 1);
    // Setting the box runs its click handling only when the value changes, so this call also
    // applies the manual state when the box was already checked.
    Email_check_Click(window);
}

void mnuAutomatic_Click(MainWindow &window)
{
    // Changing the box from 1 to 0 runs the automatic branch of Email_check_Click, so no explicit
    // call follows here.
    window.setValue(Control::Email_check, 0);
    window.setText(Control::manualLabel, QStringLiteral(" "));
    window.setValue(Control::mnuAutomatic, 1);
    window.setValue(Control::mnuManual, 0);
}

} // namespace quire
