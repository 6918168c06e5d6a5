// quireline-burst: bursts a tagged report from the command line with the same procedures as
// the main window, for scheduled jobs and for checking results.

#include "CoreDumps.h"
#include "FolderWatch.h"
#include "CredentialStore.h"
#include "HeadlessMailCommands.h"
#include "HeadlessHistory.h"
#include "HeadlessRun.h"
#include "MailDelivery.h"
#include "MailSettings.h"
#include "MailAddress.h"
#include "PrintableText.h"
#include "RecipientPasswords.h"
#include "Templates.h"
#include "WorkingFolder.h"
#include "WorkingFolderSetup.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

namespace {

// The exit code for bad usage, and also the code compared against a run's result to mean it could
// not start.
constexpr int kBadUsage = 2;

// Writes "quireline-burst: " and the reason, passed through printableText, to standard error. It
// returns 2 so a caller can `return fail(...)`.
int fail(const QString &reason)
{
    QTextStream(stderr) << QStringLiteral("quireline-burst: ") << quire::printableText(reason)
                        << Qt::endl;
    return kBadUsage;
}

// Order matters: parse and help come first, then the modes that read no report (watch, sign-in or
// check-mail, history), each returning before the report options are checked. After that come the
// option checks, the request, opening the report, the run and printing its result, whose exit code
// is returned.
int run(int argc, char *argv[])
{
    // The application object must exist before QCoreApplication::arguments() is read below.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quireline-burst"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Bursts a tagged PDF report into one PDF per recipient in the working "
                       "folder and mails each to its recipient."));
    parser.addHelpOption();
    const QCommandLineOption dryRun(QStringLiteral("dry-run"),
                                    QStringLiteral("Scan and print the plan; write nothing."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print the plan or the result as one JSON object."));
    const QCommandLineOption noMail(QStringLiteral("no-mail"),
                                    QStringLiteral("Write the files but send no mail."));
    const QCommandLineOption print(QStringLiteral("print"),
                                   QStringLiteral("Make the print set (print.pdf) only."));
    const QCommandLineOption only(QStringLiteral("only"),
                                  QStringLiteral("Process this one address only (manual mode)."),
                                  QStringLiteral("ADDRESS"));
    const QCommandLineOption cover(QStringLiteral("cover"),
                                   QStringLiteral("Put the cover page header.pdf in front."));
    const QCommandLineOption subject(QStringLiteral("subject"),
                                     QStringLiteral("The mail subject."), QStringLiteral("TEXT"));
    const QCommandLineOption templateFile(
        QStringLiteral("template"), QStringLiteral("Take subject and body from this template."),
        QStringLiteral("FILE"));
    const QCommandLineOption signIn(
        QStringLiteral("sign-in"),
        QStringLiteral("Sign in with OAuth2 for the SMTP login, Microsoft Graph or the Gmail API "
                       "(settings of the settings file) and keep the sign-in; no report is read."));
    const QCommandLineOption checkMail(
        QStringLiteral("check-mail"),
        QStringLiteral("Test the mail settings: connect, encrypt and log in (Graph, Gmail: sign in "
                       "and ask for the account), sending nothing; no report is read."));
    const QCommandLineOption resend(
        QStringLiteral("resend"),
        QStringLiteral("Mail again the recipients that earlier runs of this report sent or left "
                       "unknown (with --only, just that one)."));
    // Example: --rate 20 sends one message every 3 seconds.
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("Send at most N messages a minute, one every "
                                                 "60/N seconds (0: no limit)."),
                                  QStringLiteral("N"));
    const QCommandLineOption history(
        QStringLiteral("history"),
        QStringLiteral("Show the delivery journal's runs, newest first; with REPORT.pdf, that "
                       "report's runs and each recipient's last state."));
    const QCommandLineOption csv(QStringLiteral("csv"),
                                 QStringLiteral("With --history: write the delivery report of run "
                                                "RUN as CSV."),
                                 QStringLiteral("RUN"));
    const QCommandLineOption watch(
        QStringLiteral("watch"),
        QStringLiteral("Watch FOLDER (or Folder of the [Watch] section of the settings file) until "
                       "stopped: burst and mail every PDF that lands in it, then move it to done/ or "
                       "failed/."));
    // The tests' shorter wait for a report to rest unchanged (the default is 5 seconds).
    QCommandLineOption settle(QStringLiteral("watch-settle-ms"), QString(), QStringLiteral("MS"));
    // The option still parses, but help does not list it.
    settle.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption testTo(
        QStringLiteral("test-to"),
        QStringLiteral("A test run: write the files as usual and mail every recipient's message "
                       "to ADDRESS instead, the subject behind \"[Test for key] \"; no recipient "
                       "is mailed and the real run afterwards mails everyone."),
        QStringLiteral("ADDRESS"));
    const QCommandLineOption sample(
        QStringLiteral("sample"),
        QStringLiteral("With --test-to: mail N of the messages (the first, the last, the rest "
                       "chosen at random)."),
        QStringLiteral("N"));
    const QCommandLineOption encrypt(
        QStringLiteral("encrypt"),
        QStringLiteral("Lock every recipient's PDF with its password from the recipients file "
                       "(AES-256); a recipient without one gets no file and no mail."));
    const QCommandLineOption recipients(
        QStringLiteral("recipients"),
        QStringLiteral("The recipients file with the passwords (CSV with columns key and "
                       "password; default: recipients.csv in the working folder)."),
        QStringLiteral("FILE"));
    // Every option the parser accepts is listed here; parse fails on any option not added.
    parser.addOptions({dryRun, json, noMail, print, only, cover, subject, templateFile, signIn,
                       checkMail, resend, rate, history, csv, watch, settle, testTo, sample, encrypt,
                       recipients});
    parser.addPositionalArgument(QStringLiteral("REPORT.pdf"), QStringLiteral("The tagged report."));

    // parse reports errors instead of exiting, so a bad command line goes through fail() and
    // returns 2.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText());
    // Help goes to standard output and exits with 0.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    // Watch mode takes at most one positional argument, the folder. Every option in the list below
    // is refused; --watch-settle-ms, --encrypt and --recipients are not in that list.
    if (parser.isSet(watch)) {
        if (positional.size() > 1)
            return fail(QStringLiteral("--watch takes one folder (see --help)."));
        for (const QCommandLineOption *other : {&dryRun, &json, &noMail, &print, &only, &cover, &subject,
                                                &templateFile, &signIn, &checkMail, &resend, &rate,
                                                &history, &csv, &testTo, &sample}) {
            if (parser.isSet(*other))
                return fail(QStringLiteral("--watch takes no other option but its folder (see --help)."));
        }
        // The working folder is prepared before the watch settings are read.
        quire::prepareWorkingFolder(QStringLiteral("quireline-burst"));
        quire::WatchSettings settings = quire::readWatchSettings();
        // A folder given on the command line replaces the one from the settings file.
        if (!positional.isEmpty())
            settings.folder = positional.first();
        // The other timings follow the settle time. Example: 500 ms gives giveUp = 6000 ms, and
        // poll is kept at or below 125 ms.
        if (parser.isSet(settle)) {
            bool ok = false;
            const int ms = parser.value(settle).toInt(&ok);
            if (!ok || ms <= 0)
                return fail(QStringLiteral("--watch-settle-ms needs a whole number of milliseconds."));
            settings.settle = std::chrono::milliseconds(ms);
            settings.giveUp = settings.settle * 12;
            // The poll interval is only ever lowered here, never raised above the settings' value.
            settings.poll = std::min(settings.poll, settings.settle / 4);
        }
        QTextStream out(stdout);
        QTextStream err(stderr);
        return quire::watchFolder(settings, out, err);
    }
    if (parser.isSet(signIn) || parser.isSet(checkMail)) {
        // The two commands exclude each other and take no report; both use the keychain store.
        if (parser.isSet(signIn) && parser.isSet(checkMail))
            return fail(QStringLiteral("--sign-in and --check-mail cannot be used together."));
        if (!positional.isEmpty())
            return fail(QStringLiteral("--sign-in and --check-mail take no report."));
        QTextStream out(stdout);
        quire::KeychainCredentialStore store;
        return parser.isSet(signIn) ? quire::signInCommand(out, store)
                                    : quire::checkMailCommand(out, store);
    }
    // Checked before the history branch, so --csv alone is refused with its own message.
    if (parser.isSet(csv) && !parser.isSet(history))
        return fail(QStringLiteral("--csv is used with --history (see --help)."));
    if (parser.isSet(history)) {
        QTextStream out(stdout);
        // With --csv the option's value is the run number, and no report may be given.
        if (parser.isSet(csv)) {
            if (!positional.isEmpty())
                return fail(QStringLiteral("--history --csv takes a run number, not a report."));
            return quire::printRunCsv(out, parser.value(csv));
        }
        if (positional.size() > 1)
            return fail(QStringLiteral("Give at most one report with --history (see --help)."));
        // The report path is passed as an absolute path; without a report an empty QString goes
        // on.
        return quire::printHistory(out, parser.isSet(json),
                                   positional.isEmpty() ? QString()
                                                        : QFileInfo(positional.first()).absoluteFilePath());
    }
    // Left empty when --rate is absent, which is not the same as 0.
    std::optional<int> messagesPerMinute;
    if (parser.isSet(rate)) {
        bool ok = false;
        const int value = parser.value(rate).toInt(&ok);
        // Negative values and non-numbers are refused, while 0 is accepted.
        if (!ok || value < 0)
            return fail(QStringLiteral("--rate needs a whole number of messages a minute (0: no limit)."));
        messagesPerMinute = value;
    }
    int testSample = 0;
    // The value is converted first, but errors come in order: a missing --test-to, then a bad
    // number.
    if (parser.isSet(sample)) {
        bool ok = false;
        testSample = parser.value(sample).toInt(&ok);
        if (!parser.isSet(testTo))
            return fail(QStringLiteral("--sample is used with --test-to (see --help)."));
        if (!ok || testSample < 1)
            return fail(QStringLiteral("--sample needs a whole number of messages, 1 or more."));
    }
    if (parser.isSet(testTo)) {
        // The address is trimmed before it is checked, and the same trimmed value is stored in the
        // request.
        if (!quire::isPlainAddress(parser.value(testTo).trimmed()))
            return fail(QStringLiteral("--test-to needs one plain e-mail address."));
        // A test run must write the files and mail them, so no-mail, print-only and resend runs
        // are refused.
        if (parser.isSet(noMail) || parser.isSet(print) || parser.isSet(resend))
            return fail(QStringLiteral("--test-to cannot be used with --no-mail, --print or --resend."));
    }
    // Every remaining mode needs exactly one report.
    if (positional.size() != 1)
        return fail(QStringLiteral("Give exactly one report (see --help)."));
    // --print and --only are refused together, so each run picks exactly one mode below.
    if (parser.isSet(print) && parser.isSet(only))
        return fail(QStringLiteral("--print and --only cannot be used together."));
    // --only must give a non-empty address.
    if (parser.isSet(only) && parser.value(only).isEmpty())
        return fail(QStringLiteral("--only needs an address."));

    // --recipients must name a file.
    if (parser.isSet(recipients) && parser.value(recipients).isEmpty())
        return fail(QStringLiteral("--recipients needs a file."));
    // A recipients file given for a run that locks nothing would mail every file unlocked.
    if (parser.isSet(recipients) && !parser.isSet(encrypt) && !quire::readProtectSettings().encrypt)
        return fail(QStringLiteral("--recipients gives the passwords of --encrypt; without --encrypt (or "
                                   "[Protect] Encrypt=1) no file would be locked."));

    // A first run lays the working folder from the bundled files; a dry run writes nothing.
    if (!parser.isSet(dryRun))
        quire::prepareWorkingFolder(QStringLiteral("quireline-burst"));

    // A dry run on a fresh home needs no template: it says once that the folder comes later,
    // instead of the start's warning about the missing templates.
    const bool noFolderYet = parser.isSet(dryRun) && !QFileInfo::exists(quire::workingFolder());
    if (noFolderYet)
        QTextStream(stderr) << QStringLiteral("quireline-burst: The working folder %1 will be made from the "
                                              "bundled files on the first real run (a dry run writes nothing).")
                                   .arg(QDir::toNativeSeparators(quire::workingFolder()))
                            << Qt::endl;
    quire::CommandLineEvents events;
    quire::RunRequest request = quire::commandLineRequest(events, !noFolderYet);
    // Print mode comes from --print and manual mode from --only; without either, the automatic run
    // goes over all recipients.
    request.mode = parser.isSet(print) ? quire::RunMode::Print
        : parser.isSet(only)           ? quire::RunMode::One
                                       : quire::RunMode::All;
    request.key = parser.value(only);
    request.delivery.frontEnd = QStringLiteral("command line");
    // Earlier deliveries are mailed again only with --resend.
    request.delivery.resend = parser.isSet(resend) ? quire::ResendChoice::Every : quire::ResendChoice::Never;
    request.delivery.messagesPerMinute = messagesPerMinute;
    // Empty when --test-to is not given.
    request.delivery.testTo = parser.value(testTo).trimmed();
    request.delivery.testSample = testSample;
    // Files are locked when either --encrypt or the settings' encrypt flag is on. The recipients
    // file is made absolute, or left empty for the default.
    request.protect = {parser.isSet(encrypt) || quire::readProtectSettings().encrypt,
                       parser.isSet(recipients) ? QFileInfo(parser.value(recipients)).absoluteFilePath()
                                                : QString()};

    // The subject is first set to the placeholder and replaced only when the template carries one.
    // A template without a subject therefore leaves the placeholder, which the run refuses with
    // "Please Enter a Subject Heading", unless --subject is given.
    if (parser.isSet(templateFile)) {
        quire::TemplateText text;
        QString error;
        if (!quire::readTemplate(parser.value(templateFile), text, &error))
            return fail(error);
        request.subject = quire::placeholderSubject();
        request.body = text.body;
        if (text.hasSubject)
            request.subject = text.subject;
    }
    // Applied after the template, so --subject wins over the template's subject.
    if (parser.isSet(subject))
        request.subject = parser.value(subject);
    request.coverPage = parser.isSet(cover);

    const QString report = QFileInfo(positional.first()).absoluteFilePath();
    request.report = report;
    // The document opened just below goes in with the request, and documentReadOnce tells the job
    // that only this run reads it.
    request.documentReadOnce = true;
    {
        QString message;
        // On failure the notice has already shown the message, so it returns 2 without calling
        // fail().
        if (!quire::openReportDocument(report, request.document, &message)) {
            events.notice({message, quire::NoticeSeverity::Information, {}});
            return kBadUsage;
        }
    }

    // The unfinished-content warning is shown only for a real run that mails: not a dry run, not
    // print mode, and not --no-mail.
    if (!parser.isSet(dryRun) && request.mode != quire::RunMode::Print && !parser.isSet(noMail)) {
        const QString warning = quire::unfinishedOtherContentWarning(report);
        if (!warning.isEmpty())
            QTextStream(stderr) << QStringLiteral("quireline-burst: ") << warning << Qt::endl;
    }
    quire::NoDelivery noDelivery;
    // A MailDelivery is built only when mail will be sent. Both deliveries are declared before the
    // job, so they outlive the reference it holds.
    std::optional<quire::MailDelivery> mail;
    if (!parser.isSet(noMail))
        mail.emplace();
    quire::BurstJob job(request, mail ? static_cast<quire::Delivery &>(*mail) : noDelivery);
    // A dry run only plans, while a real run bursts, writes the files and mails them.
    const quire::RunResult result = parser.isSet(dryRun) ? quire::planRun(job, events)
                                                          : quire::runBurst(job, events);

    // Exit code 2 means the run did not start. Its reason is printed unless it was already shown,
    // and no result follows.
    if (result.exitCode == kBadUsage) {
        if (!result.reasonShown)
            fail(result.reason);
        return kBadUsage;
    }
    // A dry run's reason, for example "Please input a word", goes to standard error, and the plan
    // is still printed after it.
    if (parser.isSet(dryRun) && !result.reason.isEmpty())
        fail(result.reason);
    // Warnings are written to standard error only when the output is not JSON.
    if (!parser.isSet(json)) {
        for (const QString &warning : result.warnings)
            QTextStream(stderr) << QStringLiteral("quireline-burst: warning: ") << warning << Qt::endl;
    }

    QTextStream out(stdout);
    // The result goes to standard output as indented JSON or as text; the exit code is the
    // result's own.
    if (parser.isSet(json))
        out << QJsonDocument(quire::toJson(result)).toJson(QJsonDocument::Indented);
    else
        out << quire::toText(result);
    return result.exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    // Called before anything else runs.
    quire::turnOffCoreDumps();
    // Any exception that escapes run() becomes a "quireline-burst: " line on standard error and
    // exit code 2.
    try {
        return run(argc, argv);
    } catch (const std::exception &error) {
        // Whatever the procedures did not report themselves still gets a reason, not a crash.
        return fail(QString::fromUtf8(error.what()));
    }
}
