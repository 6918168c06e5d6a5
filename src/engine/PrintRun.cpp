#include "PrintRun.h"

#include "ProcessingRun.h"

namespace quire {

void printpdf_Click(MainWindow &window)
{
    window.desk().printMode = true;
    window.setText(Control::InputText, QStringLiteral("print"));
    window.setText(Control::EmailText, QStringLiteral("Processing for Printing"));
    FindBtn_Click(window);
}

} // namespace quire
