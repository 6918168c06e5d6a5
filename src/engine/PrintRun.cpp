/*
 * Starts the print command: puts the window in print mode with its input and subject, then runs
 * the usual processing.
 */
#include "PrintRun.h"

#include "ProcessingRun.h"

namespace quire {

void printpdf_Click(MainWindow &window)
{
    enterPrintMode(window);
    FindBtn_Click(window);
}

void enterPrintMode(MainWindow &window)
{
    window.desk().printMode = true;
    window.setText(Control::InputText, QStringLiteral("print"));
    window.setText(Control::EmailText, QStringLiteral("Processing for Printing"));
}

} // namespace quire
