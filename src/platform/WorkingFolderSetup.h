#pragma once

// The first start: a working folder that does not exist yet is made from the bundled files
// (cover page, help, sample report, templates) that come with the program.

#include <QString>
#include <QStringList>

namespace quire {

// The bundled files found in `bundledFolder`, as paths relative to it: header.pdf,
// QUIRELINEHLP.html, sample-report.pdf and every file under Templates/.
QStringList bundledFileNames(const QString &bundledFolder);

// Where the bundled files of the program in `programFolder` are: share/quireline beside the
// installed program (<prefix>/bin/.. -> <prefix>/share/quireline), or, for a program run from
// its build folder, the source tree's assets/. Empty when neither holds the cover page and the
// default template.
QString bundledFilesFolder(const QString &programFolder);

enum class FirstStart {
    AlreadyThere, // the working folder existed and was left as it is
    Laid,         // the working folder was created and filled
    Failed        // nothing was created; the error says why
};

// When the working folder does not exist, creates it and copies the bundled files into it.
// The copy is made in a new folder beside it and renamed into place, so the working folder is
// never left half filled. A working folder that exists (an empty one, a link) is never touched:
// a file the user deleted there stays deleted.
FirstStart layWorkingFolder(const QString &bundledFolder, QString *error);

// The start of either program: layWorkingFolder with the bundled files of the running program.
// What it did, or why it could not, goes to standard error with `programName` in front.
FirstStart prepareWorkingFolder(const QString &programName);

} // namespace quire
