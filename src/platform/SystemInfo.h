#pragma once

// Where the system information tool lives, asked the way the About window asks for it: by
// registry key and value. On Linux there is no registry; the locations the About window reads
// are answered from the programs installed here.

#include <QString>
#include <QStringList>

namespace quire {

inline constexpr quint32 HKEY_LOCAL_MACHINE = 0x80000002u;

// True when the value was read; `value` receives its text (empty text and false otherwise).
// Known locations under HKEY_LOCAL_MACHINE:
//   "SOFTWARE\Microsoft\Shared Tools\MSINFO", "PATH": the full path of the first system
//       information program found on the search path (systemInfoPrograms(), in order);
//   "SOFTWARE\Microsoft\Shared Tools Location", "MSINFO": a folder holding "MSINFO32.EXE";
//       there is none on this platform.
// Every other key or value is missing.
bool GetKeyValue(quint32 rootKey, const QString &keyName, const QString &valueName,
                 QString &value);

// The system information programs looked for, in order of preference.
QStringList systemInfoPrograms();

// Starts the program in its own process without waiting for it. False when it cannot start.
bool startProgram(const QString &path);

} // namespace quire
