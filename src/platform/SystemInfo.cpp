/*
 * Answers the About window's registry questions without a registry. Only the MSINFO "PATH" value
 * under HKEY_LOCAL_MACHINE is answered, by searching the program search path for the first
 * installed system information program. startProgram then launches such a path in a detached
 * process.
 */
#include "SystemInfo.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace quire {

QStringList systemInfoPrograms()
{
    return {QStringLiteral("hardinfo"),           QStringLiteral("hardinfo2"),
            QStringLiteral("kinfocenter"),        QStringLiteral("gnome-system-monitor"),
            QStringLiteral("mate-system-monitor"), QStringLiteral("xfce4-taskmanager"),
            QStringLiteral("lxtask")};
}

bool GetKeyValue(quint32 rootKey, const QString &keyName, const QString &valueName,
                 QString &value)
{
    value.clear();
    if (rootKey != HKEY_LOCAL_MACHINE)
        return false;
    if (keyName.compare(QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"),
                        Qt::CaseInsensitive)
            == 0
        && valueName.compare(QStringLiteral("PATH"), Qt::CaseInsensitive) == 0) {
        // The list order decides: with both hardinfo and kinfocenter installed, the hardinfo path
        // is returned.
        for (const QString &program : systemInfoPrograms()) {
            const QString path = QStandardPaths::findExecutable(program);
            if (!path.isEmpty()) {
                value = path;
                return true;
            }
        }
    }
    return false;
}

bool startProgram(const QString &path)
{
    const QFileInfo info(path);
    // A folder, or a file without execute permission, is refused before any start is tried.
    if (!info.isFile() || !info.isExecutable())
        return false;
    return QProcess::startDetached(path, {});
}

} // namespace quire
