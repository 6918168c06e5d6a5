#pragma once

#include <QString>

namespace quire {

// The program's one working folder: cover page, templates, settings, help and every PDF it
// writes. $HOME/quireline on Linux, c:\quireline\ on Windows. Tests point HOME elsewhere.
QString workingFolder();

// Maps a path written with the working folder's Windows spelling ("c:\quireline\x",
// "C:\quireline\x", "c:\QUIRELINE\x"; the folder part compared without regard to case) onto
// the real working folder. Any other path is returned with its separators made native.
QString workingPath(const QString &windowsSpelling);

// Named files of the working folder.
QString workingFile(const QString &fileName); // any file directly in it (outputs, run log)
QString coverPagePath();                      // header.pdf
QString settingsPath();                       // qln.ini
QString helpPagePath();                       // QUIRELINEHLP.html

// The working folder as messages show it to the user.
QString displayWorkingFolder();

} // namespace quire
