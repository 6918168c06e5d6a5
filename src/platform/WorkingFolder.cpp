/*
 * Maps the working folder's Windows spelling onto the real folder: c:/quireline on Windows, and
 * quireline under the home folder elsewhere. Paths of the named files are built in the Windows
 * spelling and then mapped back.
 */
#include "WorkingFolder.h"

#include <QDir>

namespace quire {

namespace {
const QString kWindowsFolder = QStringLiteral("c:\\quireline");
}

QString workingFolder()
{
#ifdef Q_OS_WIN
    return QStringLiteral("c:/quireline");
#else
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/quireline"));
#endif
}

QString workingPath(const QString &windowsSpelling)
{
    QString rest;
    if (windowsSpelling.startsWith(kWindowsFolder, Qt::CaseInsensitive)) {
        rest = windowsSpelling.mid(kWindowsFolder.size());
        // The prefix must end at a separator. "c:\quireline\a\b" becomes the working folder plus
        // "/a/b"; "c:\quirelinex" is not mapped.
        if (!rest.isEmpty() && rest.front() != u'\\' && rest.front() != u'/')
            return QDir::fromNativeSeparators(windowsSpelling); // "c:\quirelinex" is not ours
        rest.replace(u'\\', u'/');
        // Repeated separators after the folder collapse: "c:\quireline\\x" gives the working
        // folder, one slash, then x.
        while (rest.startsWith(u'/'))
            rest.remove(0, 1);
        return rest.isEmpty() ? workingFolder() : workingFolder() + u'/' + rest;
    }
    return QDir::fromNativeSeparators(windowsSpelling);
}

QString workingFile(const QString &fileName)
{
    return workingPath(kWindowsFolder + u'\\' + fileName);
}

QString coverPagePath()
{
    return workingFile(QStringLiteral("header.pdf"));
}

QString settingsPath()
{
    return workingFile(QStringLiteral("qln.ini"));
}

QString helpPagePath()
{
    return workingFile(QStringLiteral("QUIRELINEHLP.html"));
}

QString displayWorkingFolder()
{
    return QDir::toNativeSeparators(workingFolder());
}

} // namespace quire
