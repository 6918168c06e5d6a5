#pragma once

// What a burst run is asked to do, read once by the front end before the run starts: the
// window fills it from its controls, the command line from its options. Nothing in it changes
// while the run goes.

#include "Document.h"
#include "ProtectOptions.h"

#include <QString>

#include <optional>

namespace quire {

// What a mailing run does with a recipient that an earlier run of the same report sent or
// left unknown: ask once per run (the windows), never mail it again, or mail it again.
enum class ResendChoice { Ask, Never, Every };

// How the front end wants its mailing runs: its name in the journal, the resend choice, and
// a rate that replaces the settings' MessagesPerMinute.
struct DeliveryOptions
{
    QString frontEnd = QStringLiteral("windows");
    ResendChoice resend = ResendChoice::Ask;
    std::optional<int> messagesPerMinute;
    // A test run: every message to this address alone (empty: a real run), `testSample` of the
    // recipients when more than 0.
    QString testTo;
    int testSample = 0;
};

// The subject box's placeholder: a run does not start while the subject is exactly this.
inline QString placeholderSubject() { return QStringLiteral("Please Enter a Subject"); }

// Every recipient the report names (automatic), one key (manual), or the print set only.
enum class RunMode { All, One, Print };

struct RunRequest
{
    // The report: its path, and the document when the front end has opened it already (the
    // window's viewer); without one the run opens the path itself.
    QString report;
    PdfDocumentRef document;
    RunMode mode = RunMode::All;
    QString key; // the one recipient of RunMode::One
    // The print command: nobody is mailed (RunMode::Print, or RunMode::One in the windows'
    // manual mode, whose one key is then burst for printing).
    bool printOnly = false;
    QString subject;
    QString body;
    // The cover page header.pdf stays in front of each recipient's pages; false ("No Header"):
    // it is taken off again before the file is saved.
    bool coverPage = false;
    // The mail path code ("OL", "OE", "SMTP"); any other code mails nobody.
    QString mailPath;
    DeliveryOptions delivery;
    // Lock each recipient's PDF with its password ([Protect] Encrypt=1 of qln.ini asks it of
    // every run, whatever the request says).
    ProtectOptions protect;
    // The front end shows the recipients for review before anything is written or sent.
    bool review = false;
    // A recipient's failure is noted and the run goes on; its end lists them all at once.
    bool continueAfterErrors = false;
    // Nothing reads the document's words after this run (the command line, the watcher): they
    // go once every page's tag is read, before the files are written. A report the run opens
    // itself is treated so too; the window keeps them for its next run.
    bool documentReadOnce = false;
};

} // namespace quire
