// quireline-burst: bursts a tagged report from the command line with the same procedures as
// the main window, for scheduled jobs and for checking results.

#include "CredentialStore.h"
#include "HeadlessMailCommands.h"
#include "HeadlessRun.h"
#include "HeadlessWindow.h"
#include "PrintableText.h"
#include "Templates.h"
#include "WorkingFolderSetup.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTextStream>

#include <exception>

namespace {

constexpr int kBadUsage = 2;

int fail(const QString &reason)
{
    QTextStream(stderr) << QStringLiteral("quireline-burst: ") << quire::printableText(reason)
                        << Qt::endl;
    return kBadUsage;
}

int run(int argc, char *argv[])
{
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
        QStringLiteral("Sign in for the SMTP login with OAuth2 (settings of the settings file) and "
                       "keep the sign-in; no report is read."));
    const QCommandLineOption checkMail(
        QStringLiteral("check-mail"),
        QStringLiteral("Test the mail settings: connect, encrypt and log in, sending nothing; no "
                       "report is read."));
    parser.addOptions({dryRun, json, noMail, print, only, cover, subject, templateFile, signIn,
                       checkMail});
    parser.addPositionalArgument(QStringLiteral("REPORT.pdf"), QStringLiteral("The tagged report."));

    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(signIn) || parser.isSet(checkMail)) {
        if (parser.isSet(signIn) && parser.isSet(checkMail))
            return fail(QStringLiteral("--sign-in and --check-mail cannot be used together."));
        if (!positional.isEmpty())
            return fail(QStringLiteral("--sign-in and --check-mail take no report."));
        QTextStream out(stdout);
        quire::KeychainCredentialStore store;
        return parser.isSet(signIn) ? quire::signInCommand(out, store)
                                    : quire::checkMailCommand(out, store);
    }
    if (positional.size() != 1)
        return fail(QStringLiteral("Give exactly one report (see --help)."));
    if (parser.isSet(print) && parser.isSet(only))
        return fail(QStringLiteral("--print and --only cannot be used together."));
    if (parser.isSet(only) && parser.value(only).isEmpty())
        return fail(QStringLiteral("--only needs an address."));

    const quire::RunMode mode = parser.isSet(print) ? quire::RunMode::Print
        : parser.isSet(only)                        ? quire::RunMode::Only
                                                    : quire::RunMode::Automatic;

    // A first run lays the working folder from the bundled files; a dry run writes nothing.
    if (!parser.isSet(dryRun))
        quire::prepareWorkingFolder(QStringLiteral("quireline-burst"));

    quire::HeadlessWindow window;
    window.setEchoToStandardError(true);
    window.start();

    if (parser.isSet(templateFile)) {
        quire::TemplateText text;
        QString error;
        if (!quire::readTemplate(parser.value(templateFile), text, &error))
            return fail(error);
        window.setText(quire::Control::EmailText, quire::placeholderSubject());
        quire::applyTemplate(window, text);
    }
    if (parser.isSet(subject))
        window.setText(quire::Control::EmailText, parser.value(subject));
    if (parser.isSet(cover))
        window.setValue(quire::Control::nohdrcheck, 0);
    if (parser.isSet(noMail))
        window.recordingDelivery().setSending(false);

    const QString report = QFileInfo(positional.first()).absoluteFilePath();
    if (!window.OpenFileBtn_Click(report))
        return kBadUsage; // the reason has been printed as the open message

    const quire::RunResult result = parser.isSet(dryRun)
        ? quire::planRun(window, mode, parser.value(only))
        : quire::runBurst(window, mode, parser.value(only));

    if (result.exitCode == kBadUsage) {
        if (!result.reasonShown)
            fail(result.reason);
        return kBadUsage;
    }
    if (parser.isSet(dryRun) && !result.reason.isEmpty())
        fail(result.reason);

    QTextStream out(stdout);
    if (parser.isSet(json))
        out << QJsonDocument(quire::toJson(result)).toJson(QJsonDocument::Indented);
    else
        out << quire::toText(result);
    return result.exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    try {
        return run(argc, argv);
    } catch (const std::exception &error) {
        // Whatever the procedures did not report themselves still gets a reason, not a crash.
        return fail(QString::fromUtf8(error.what()));
    }
}
