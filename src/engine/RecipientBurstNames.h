#pragma once

// The names of a run's output files, fixed for the whole run before anything is written.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace quire {

// The key of the print set: its file is "print.pdf", and it is never mailed.
inline QString printKey() { return QStringLiteral("print"); }

// The output file name (without folder and ".pdf") for a recipient key, as the burst has
// always made it: blanks at both ends removed, the first "." deleted, and every character a
// file name cannot hold or that does not show (control and invisible format characters, a
// separator) made "_".
QString outputBaseName(const QString &key);

// A name or key as file names are compared: letter case ignored, and the same characters
// written in another Unicode form (composed or not, the Kelvin sign for a K) taken as the
// same.
QString comparedName(const QString &name);

// The name one recipient's file gets in a run, or why it gets none.
struct PlannedOutput
{
    QString key;
    QString fileName; // without folder, ending in ".pdf"; empty when refused
    QString refusal;  // why the key gets no file; empty when it has a name
    bool refused() const { return fileName.isEmpty(); }
};

// The longest key a file is made for: no mail address is longer.
inline constexpr qsizetype kLongestKey = 254;

// The file names of a run whose recipient keys are `keys`, in run order (duplicates are
// named once, at their first place). Each name is outputBaseName(key) with ".pdf", except:
// - a key of more than kLongestKey characters is refused;
// - a base name of more than 200 bytes (UTF-8) is cut at a character boundary to at most 180
//   bytes and followed by "~" and the first 8 hexadecimal digits of the SHA-256 of the key;
// - a name already given in this run, compared without regard to letter case, gets " (2)",
//   " (3)", ... before ".pdf". "header.pdf" and "sample-report.pdf" count as given from the
//   start, and so does "print.pdf" for every key other than the print key.
QList<PlannedOutput> planOutputNames(const QStringList &keys);

// The planned output of `key`, or nullptr when the plan does not hold it.
const PlannedOutput *findPlannedOutput(const QList<PlannedOutput> &plan, const QString &key);

// The position in `plan` of each key's output (the first, as findPlannedOutput finds it), for
// a run that looks up every recipient's: a pass over the plan for each would cost recipients
// squared.
QHash<QString, qsizetype> plannedOutputIndex(const QList<PlannedOutput> &plan);

} // namespace quire
