/*
 * Creates the working folder on the first start. bundledFilesFolder finds the bundled files,
 * either beside the installed program or in the source tree of a build. layWorkingFolder copies
 * them into a hidden, randomly named folder beside the working folder and then renames that folder
 * into place. prepareWorkingFolder runs this for the running program and reports the outcome on
 * standard error. After the temporary folder exists, each failure removes it again.
 */
#include "WorkingFolderSetup.h"

#include "RegularFile.h"
#include "WorkingFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTextStream>

#include <cerrno>

namespace quire {

namespace {

const QString kTemplates = QStringLiteral("Templates");

// Copies one file into a folder made by this start; the new file gets the permissions a new
// file of the user gets (the bundled copy may be read-only).
bool copyNew(const QString &from, const QString &to, QString *error)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(from), source.errorString());
        return false;
    }
    const QByteArray bytes = source.readAll();
    QFile target(to);
    // NewOnly makes the open fail when the target already exists, so a copy never overwrites a
    // file.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(to), target.errorString());
        return false;
    }
    // Cleared so that writeFailure sees only what this write or flush set in errno.
    errno = 0;
    if (target.write(bytes) != bytes.size() || !target.flush()) {
        *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(to), writeFailure(target, errno));
        return false;
    }
    return true;
}

bool holdsBundledFiles(const QString &folder)
{
    // Both the cover page and the default template must be present; the other bundled files are
    // optional.
    return QFileInfo(folder + QStringLiteral("/header.pdf")).isFile()
        && QFileInfo(folder + QStringLiteral("/Templates/Default.txt")).isFile();
}

} // namespace

QStringList bundledFileNames(const QString &bundledFolder)
{
    QStringList names;
    for (const QString &name : {QStringLiteral("header.pdf"), QStringLiteral("QUIRELINEHLP.html"),
                                QStringLiteral("sample-report.pdf")}) {
        // The three top-level files are listed only when present. Every file in Templates follows,
        // sorted by name and prefixed with "Templates/", for example "Templates/Default.txt".
        if (QFileInfo(bundledFolder + u'/' + name).isFile())
            names.append(name);
    }
    const QDir templates(bundledFolder + u'/' + kTemplates);
    for (const QString &name : templates.entryList(QDir::Files, QDir::Name))
        names.append(kTemplates + u'/' + name);
    return names;
}

QString bundledFilesFolder(const QString &programFolder)
{
    // The path from the program's folder to its data folder is a build-time string; cleanPath
    // folds away any ".." it contains.
    const QString installed =
        QDir::cleanPath(programFolder + QStringLiteral("/" QUIRELINE_DATA_FROM_BIN));
    if (holdsBundledFiles(installed))
        return installed;
    // A program of the build folder: src/ui or src/cli below the folder with CMakeCache.txt,
    // where "assets" leads to the source tree's.
    const QString buildFolder = QDir::cleanPath(programFolder + QStringLiteral("/../.."));
    const QString source = buildFolder + QStringLiteral("/assets");
    // The source tree's assets are taken only when CMakeCache.txt marks the folder two levels up
    // as a build folder.
    if (QFileInfo(buildFolder + QStringLiteral("/CMakeCache.txt")).isFile() && holdsBundledFiles(source))
        return source;
    return {};
}

FirstStart layWorkingFolder(const QString &bundledFolder, QString *error)
{
    const QString work = workingFolder();
    const QFileInfo there(work);
    // isSymLink also catches a dangling link, which exists() reports as missing; such a link is
    // left alone as well.
    if (there.exists() || there.isSymLink())
        return FirstStart::AlreadyThere;
    if (bundledFolder.isEmpty() || !holdsBundledFiles(bundledFolder)) {
        *error = QStringLiteral("the bundled files (header.pdf, Templates/Default.txt) were not found");
        return FirstStart::Failed;
    }

    // A new folder beside the working folder, filled and then renamed into place.
    const QString parent = there.absolutePath();
    QString fresh;
    // Up to 16 names are tried, each a dot, the folder's name, ".new-" and eight hex digits. mkdir
    // fails on a name already taken, so two starts never share one folder.
    for (int attempt = 0; attempt < 16 && fresh.isEmpty(); ++attempt) {
        const QString candidate = QStringLiteral("%1/.%2.new-%3")
                                      .arg(parent, there.fileName())
                                      .arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
        if (QDir().mkdir(candidate))
            fresh = candidate;
    }
    if (fresh.isEmpty()) {
        *error = QStringLiteral("cannot create a folder in %1").arg(QDir::toNativeSeparators(parent));
        return FirstStart::Failed;
    }
    auto discard = [&fresh] { QDir(fresh).removeRecursively(); };

    // Templates is made first, because the template copies are named "Templates/..." and need
    // their folder to exist.
    if (!QDir().mkdir(fresh + u'/' + kTemplates)) {
        *error = QStringLiteral("cannot create a folder in %1").arg(QDir::toNativeSeparators(fresh));
        discard();
        return FirstStart::Failed;
    }
    for (const QString &name : bundledFileNames(bundledFolder)) {
        if (!copyNew(bundledFolder + u'/' + name, fresh + u'/' + name, error)) {
            discard();
            return FirstStart::Failed;
        }
    }
    // The working folder appears under its final name only after every copy has succeeded.
    if (!QDir().rename(fresh, work)) {
        discard();
        // Another start may have laid it in the meantime; that one is kept as it is.
        const QFileInfo now(work);
        // In this case error is left unset, and the other start's folder is reported as
        // AlreadyThere.
        if (now.exists() || now.isSymLink())
            return FirstStart::AlreadyThere;
        *error = QStringLiteral("cannot rename %1 to %2")
                     .arg(QDir::toNativeSeparators(fresh), QDir::toNativeSeparators(work));
        return FirstStart::Failed;
    }
    return FirstStart::Laid;
}

FirstStart prepareWorkingFolder(const QString &programName)
{
    const QString bundled = bundledFilesFolder(QCoreApplication::applicationDirPath());
    QString error;
    const FirstStart result = layWorkingFolder(bundled, &error);
    QTextStream err(stderr);
    // AlreadyThere prints nothing; only a newly laid folder or a failure is reported.
    if (result == FirstStart::Laid) {
        err << programName << QStringLiteral(": created the working folder ")
            << displayWorkingFolder() << QStringLiteral(" from ")
            << QDir::toNativeSeparators(bundled) << Qt::endl;
    } else if (result == FirstStart::Failed) {
        err << programName << QStringLiteral(": could not create the working folder ")
            << displayWorkingFolder() << QStringLiteral(": ") << error << Qt::endl;
    }
    return result;
}

} // namespace quire
