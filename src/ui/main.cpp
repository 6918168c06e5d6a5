// Quireline: bursts a tagged PDF report into one PDF per recipient and mails each.

#include "AppInfo.h"
#include "basSplash.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(quire::ui::productName());
    QApplication::setApplicationVersion(QStringLiteral("%1.%2.%3")
                                            .arg(QUIRELINE_VERSION_MAJOR)
                                            .arg(QUIRELINE_VERSION_MINOR)
                                            .arg(QUIRELINE_VERSION_PATCH));
    QApplication::setDesktopFileName(QStringLiteral("quireline"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/quireline.svg")));
    QApplication::setQuitOnLastWindowClosed(false);

    quire::ui::basSplash start;
    start.Main();
    return QApplication::exec();
}
