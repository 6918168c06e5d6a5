#pragma once

// quireline-burst --watch FOLDER: bursts and mails every report that lands in FOLDER, one at
// a time in the order they arrived, until SIGTERM or SIGINT. A report is taken once it has not
// changed for the settle time and looks like a whole PDF; after its run it moves to FOLDER/done/
// (every recipient sent, or sent before) or FOLDER/failed/ (anything else, with the run's
// delivery report beside it as name.csv, or name.txt saying why it could not be run). Each run
// prints one line on standard output; a run with failures is mailed to [Watch] NotifyAddress.

#include <QString>
#include <QTextStream>

#include <chrono>

namespace quire {

struct WatchSettings
{
    QString folder;
    QString notifyAddress;
    // How long a report must rest unchanged before it is taken; how long one that does not
    // look like a whole PDF may rest before it is refused; how often the folder is looked at.
    std::chrono::milliseconds settle{5000};
    std::chrono::milliseconds giveUp{60000};
    std::chrono::milliseconds poll{1000};
};

// The [Watch] section of qln.ini: Folder and NotifyAddress.
WatchSettings readWatchSettings();

// Watches until stopped. 0 when stopped by a signal, 1 when a report could not be moved out
// of the folder, 2 when the watch cannot start (the folder, the mailing lock).
int watchFolder(const WatchSettings &settings, QTextStream &out, QTextStream &err);

} // namespace quire
