// quireline-burst run as a program: the plan and the result it prints, the files it writes,
// its exit codes, over the sample reports and reports made here.

#include "BurstCli.h"
#include "BurstFixture.h"
#include "MailTestSupport.h"
#include "RunLog.h"
#include "WorkingFolder.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace quire;
using namespace quire::test;

namespace {

// Returns an empty object both when the file cannot be opened and when its bytes do not parse as a
// JSON object, so callers that need the file check isEmpty(), as samples does with the expected
// plan.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// key, pages and file of each recipient, as one comparable list.
QStringList planOf(const QJsonObject &root)
{
    QStringList plan;
    for (const QJsonValue &v : root.value(QStringLiteral("recipients")).toArray()) {
        const QJsonObject r = v.toObject();
        QStringList pages;
        for (const QJsonValue &p : r.value(QStringLiteral("pages")).toArray())
            pages << QString::number(p.toInt());
        plan << r.value(QStringLiteral("key")).toString() + u' ' + pages.join(u',') + u' '
                + r.value(QStringLiteral("file")).toString();
    }
    return plan;
}

// Collects one string per recipient, in array order; a member that is missing, null or not a
// string comes back as an empty string, so the list always has as many entries as there are
// recipients.
QStringList field(const QJsonObject &root, const QString &name)
{
    QStringList values;
    for (const QJsonValue &v : root.value(QStringLiteral("recipients")).toArray())
        values << v.toObject().value(name).toString();
    return values;
}

// Starts the loopback SMTP sink that keeps each message as a file in `mailbox`, and points the
// fixture's mail settings at it. False when it does not start.
bool startSmtpSink(QProcess &server, const WorkingFolderFixture &fixture, const QString &mailbox)
{
    // The mailbox folder must exist before the sink starts, since the script is handed its path as
    // its only argument.
    if (!QDir().mkpath(mailbox))
        return false;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QUIRELINE_SOURCE_DIR "/tests/burst/smtp_sink.py"), mailbox});
    // The sink's first line of output carries its port; waiting up to 30 s for it means the port
    // is known before any run tries to connect.
    if (!server.waitForStarted() || !server.waitForReadyRead(30000))
        return false;
    // A line that is not a number turns into 0 here, which the next check reports as a failed
    // start.
    const int port = server.readLine().trimmed().toInt();
    if (port <= 0)
        return false;
    // Replaces the fixture's settings wholesale, with LF line ends rather than the CRLF that
    // setMailCode writes: SMTP mail to the loopback port, an empty login and a fixed sender.
    WorkingFolderFixture::writeFile(fixture.folder() + QStringLiteral("/qln.ini"),
                                    QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=127.0.0.1:%1\n"
                                                   "user=\npass=\nfrom=desk@example.com\n")
                                        .arg(port)
                                        .toUtf8());
    return true;
}

} // namespace

// Every slot builds its own WorkingFolderFixture, so each case, and each data row, runs the
// command in a fresh HOME and current directory; the _data slots feed the rows QTest runs one by
// one.
class BurstCliTest : public QObject
{
    Q_OBJECT

private slots:
    void samples_data();
    void samples();
    void modes_data();
    void modes();
    void exitCodes_data();
    void exitCodes();
    void deliveredThroughSmtp();
    void labelValueTableReport_data();
    void labelValueTableReport();
    void errorTextsShowNothingOfTheLogin_data();
    void errorTextsShowNothingOfTheLogin();
    void keysArePrintedSafely_data();
    void keysArePrintedSafely();
    void runLogNeverWritesThroughALink_data();
    void runLogNeverWritesThroughALink();
    void refusesWhatIsNotARegularFile_data();
    void refusesWhatIsNotARegularFile();
    void writeErrorsSayWhy();
    void threadsWriteTheSameFiles_data();
    void threadsWriteTheSameFiles();
    void dryRunOnAFreshHomeWritesNothingAndSaysSoOnce();
};

void BurstCliTest::samples_data()
{
    QTest::addColumn<QString>("name");
    // Each row names a pair in the test data folder: <name>.pdf is the report and <name>.json the
    // plan expected for it.
    QTest::newRow("payslips-office") << "payslips-office";
    QTest::newRow("invoices-groff") << "invoices-groff";
}

void BurstCliTest::samples()
{
    QFETCH(QString, name);
    WorkingFolderFixture fixture;
    const QString report = QStringLiteral(QUIRELINE_TEST_DATA "/") + name + QStringLiteral(".pdf");
    const QJsonObject expected = readJson(QStringLiteral(QUIRELINE_TEST_DATA "/") + name + QStringLiteral(".json"));
    QVERIFY(!expected.isEmpty());

    // The plan: nothing written.
    const CliResult plan = runBurstCli(fixture, {QStringLiteral("--dry-run"), QStringLiteral("--json"), report});
    QCOMPARE(plan.exitCode, 0);
    const QJsonObject planned = plan.json();
    // The document member echoes the report path exactly as it was given on the command line.
    QCOMPARE(planned.value(QStringLiteral("document")).toString(), report);
    QCOMPARE(planned.value(QStringLiteral("pages")).toInt(), expected.value(QStringLiteral("pages")).toInt());
    QCOMPARE(planOf(planned), planOf(expected));
    QVERIFY(fixture.outputs().isEmpty());
    QVERIFY(!QFileInfo::exists(fixture.runLogPath()));

    // The burst: the same plan carried out, each file holding exactly its pages in order.
    const CliResult burst = runBurstCli(fixture, {QStringLiteral("--no-mail"), QStringLiteral("--json"), report});
    QCOMPARE(burst.exitCode, 0);
    const QJsonObject done = burst.json();
    QCOMPARE(planOf(done), planOf(expected));
    for (const QString &delivery : field(done, QStringLiteral("delivery")))
        QCOMPARE(delivery, QStringLiteral("skipped"));

    // The report's own page texts, indexed from 0, are what each output page is compared against.
    const QStringList source = pageTexts(report);
    QStringList files;
    for (const QJsonValue &v : expected.value(QStringLiteral("recipients")).toArray()) {
        const QJsonObject r = v.toObject();
        const QString file = r.value(QStringLiteral("file")).toString();
        files << file;
        QStringList wanted;
        for (const QJsonValue &p : r.value(QStringLiteral("pages")).toArray())
            wanted << source.value(p.toInt() - 1);
        QCOMPARE(pageTexts(fixture.output(file)), wanted);
    }
    // outputs() lists names sorted, while the expected list is in recipient order, so both are
    // sorted before comparing; this also catches any extra file.
    files.sort();
    QStringList written = fixture.outputs();
    written.sort();
    QCOMPARE(written, files);
    // The run log holds three lines of its own plus one per recipient; threadsWriteTheSameFiles
    // sees the same count once it drops the time line.
    QCOMPARE(fixture.runLogLines().size(), 3 + files.size());
}

void BurstCliTest::modes_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("deliveries");
    QTest::addColumn<bool>("cover");

    QTest::newRow("print run") << QStringList{"--print"} << QStringList{"print.pdf"}
                               << QStringList{"skipped"} << false;
    QTest::newRow("one address") << QStringList{"--only", "tom@acme.example", "--no-mail"}
                                 << QStringList{"tom@acmeexample.pdf"} << QStringList{"skipped"} << false;
    QTest::newRow("with the cover page") << QStringList{"--only", "sam@acme.example", "--no-mail", "--cover"}
                                         << QStringList{"sam@acmeexample.pdf"} << QStringList{"skipped"}
                                         << true;
}

void BurstCliTest::modes()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, files);
    QFETCH(QStringList, deliveries);
    QFETCH(bool, cover);
    WorkingFolderFixture fixture;
    // The mail code is set to SMTP so that "skipped" shows the options themselves, not the
    // settings, kept mail from going out.
    fixture.setMailCode(QStringLiteral("SMTP"));
    const QString report = QStringLiteral(QUIRELINE_TEST_DATA "/payslips-office.pdf");
    const CliResult result = runBurstCli(fixture, options + QStringList{QStringLiteral("--json"), report});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(fixture.outputs(), files);
    QCOMPARE(field(result.json(), QStringLiteral("delivery")), deliveries);
    // Only the first page of the first file is checked: it holds the cover text exactly when
    // --cover was given.
    const QStringList pages = pageTexts(fixture.output(files.first()));
    QCOMPARE(pages.first().contains(kCoverText), cover);
}

void BurstCliTest::exitCodes_data()
{
    // situation picks how the report is built in exitCodes; %REPORT% and %ROOT% in the options are
    // filled in there; exit code 2 means refused before any work, 1 means the run happened but
    // something failed; an empty stderrHas skips the text check.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrHas");

    QTest::newRow("no report") << "" << QStringList{} << 2 << "exactly one report";
    QTest::newRow("two reports") << "" << QStringList{"a.pdf", "b.pdf"} << 2 << "exactly one report";
    QTest::newRow("print and only") << "" << QStringList{"--print", "--only", "x@y.z", "%REPORT%"} << 2
                                    << "cannot be used together";
    QTest::newRow("unknown option") << "" << QStringList{"--frobnicate", "%REPORT%"} << 2 << "frobnicate";
    QTest::newRow("sample without a test") << "" << QStringList{"--sample", "2", "%REPORT%"} << 2
                                           << "--sample is used with --test-to";
    QTest::newRow("sample of none") << "" << QStringList{"--test-to", "me@x.example", "--sample", "0", "%REPORT%"}
                                    << 2 << "--sample needs a whole number";
    QTest::newRow("test to no address") << "" << QStringList{"--test-to", "me, you@x.example", "%REPORT%"} << 2
                                        << "--test-to needs one plain e-mail address";
    QTest::newRow("test without mail") << "" << QStringList{"--test-to", "me@x.example", "--no-mail", "%REPORT%"}
                                       << 2 << "--test-to cannot be used with --no-mail";
    QTest::newRow("not a PDF") << "not a pdf" << QStringList{"%REPORT%"} << 2
                               << "Please make sure to select a valid PDF file. The file is not a PDF document.";
    QTest::newRow("locked by a password") << "locked" << QStringList{"%REPORT%"} << 2
                                          << "Please make sure to select a valid PDF file. The file is protected by a password.";
    QTest::newRow("missing file") << "" << QStringList{"%ROOT%/nothing.pdf"} << 2
                                  << "Please make sure to select a valid PDF file.";
    QTest::newRow("no tags") << "no tags" << QStringList{"--no-mail", "%REPORT%"} << 2
                             << "File contains no valid quire tags.";
    QTest::newRow("no tags, plan") << "no tags" << QStringList{"--dry-run", "%REPORT%"} << 2
                                   << "File contains no valid quire tags.";
    QTest::newRow("cover page missing") << "no cover" << QStringList{"--no-mail", "%REPORT%"} << 2
                                        << "Please ensure that you have HEADER.pdf in";
    QTest::newRow("subject still the placeholder") << "no subject" << QStringList{"--no-mail", "%REPORT%"}
                                                   << 2 << "Please Enter a Subject Heading before Processing";
    QTest::newRow("subject given") << "no subject"
                                   << QStringList{"--no-mail", "--subject", "Pay", "%REPORT%"} << 0 << "";
    QTest::newRow("subject from a template") << "no subject"
                                             << QStringList{"--no-mail", "--template", "%ROOT%/t.txt", "%REPORT%"}
                                             << 0 << "";
    QTest::newRow("template missing") << "" << QStringList{"--template", "%ROOT%/none.txt", "%REPORT%"}
                                      << 2 << "cannot be read";
    QTest::newRow("damaged page") << "damaged" << QStringList{"--no-mail", "%REPORT%"} << 2
                                  << "The text of page 2 cannot be read reliably.";
    QTest::newRow("damaged page, plan") << "damaged" << QStringList{"--dry-run", "%REPORT%"} << 2
                                        << "The text of page 2 cannot be read reliably.";
    // No pages: the engine either calls the document damaged or it has no tags; either way
    // the run cannot start.
    QTest::newRow("zero pages") << "zero pages" << QStringList{"--no-mail", "%REPORT%"} << 2 << "";
    QTest::newRow("zero pages, plan") << "zero pages" << QStringList{"--dry-run", "%REPORT%"} << 2 << "";
    // An address that matches no page still gets a result line, with delivery "none", a null file
    // and exit code 1.
    QTest::newRow("only, no page") << "" << QStringList{"--only", "nobody@x.com", "--no-mail", "%REPORT%"}
                                   << 1 << "";
    // The fixture's default mail code NONE with no --no-mail: files are written, yet each delivery
    // is "none" and the exit code is 1.
    QTest::newRow("mail code naming no path") << "" << QStringList{"%REPORT%"} << 1 << "";
    // Nothing answers on loopback port 9 in this row, so every delivery is expected to fail and
    // the error reaches standard error.
    QTest::newRow("failing delivery") << "smtp closed" << QStringList{"%REPORT%"} << 1
                                      << "Quireline Mail Error:";
}

void BurstCliTest::exitCodes()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrHas);
    WorkingFolderFixture fixture;
    // The report sits in the fixture's root, outside quireline/, so outputs() never lists it.
    const QString report = fixture.path(QStringLiteral("report.pdf"));
    if (situation == QStringLiteral("not a pdf")) {
        // A text file with a .pdf name, to draw the "not a PDF document" message.
        WorkingFolderFixture::writeFile(report, "just some text\n");
    } else if (situation == QStringLiteral("no tags")) {
        QVERIFY(makeQtPdf(report, {{"plain"}, {"text"}}));
    } else if (situation == QStringLiteral("locked")) {
        // qpdf encrypts a plain one-page report with a user password, so the command cannot open
        // it without one.
        const QString open = fixture.path(QStringLiteral("open.pdf"));
        QVERIFY(makeQtPdf(open, {{"Page A", "quire: a@x.com"}}));
        QProcess qpdf;
        qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QStringLiteral("secret"),
                                            QStringLiteral("owner"), QStringLiteral("256"),
                                            QStringLiteral("--"), open, report});
        QVERIFY(qpdf.waitForFinished() && qpdf.exitCode() == 0);
    } else if (situation == QStringLiteral("zero pages")) {
        QProcess qpdf;
        // qpdf --empty writes a valid PDF with no pages at all.
        qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--empty"), report});
        QVERIFY(qpdf.waitForFinished() && qpdf.exitCode() == 0);
    } else if (situation == QStringLiteral("damaged")) {
        // Three pages, each with a tag and enough text; writeCutCopy turns the whole file into the
        // report that the rows expect to break on page 2.
        const QString whole = fixture.path(QStringLiteral("whole.pdf"));
        QList<QStringList> pages;
        for (int i = 0; i < 3; ++i)
            pages.append({QStringLiteral("Statement %1 with some text to read").arg(i + 1),
                          QStringLiteral("quire: r%1@example.com").arg(i + 1),
                          QStringLiteral("Amount due 100.00 and more words on this line")});
        QVERIFY(makeQtPdf(whole, pages));
        QVERIFY(writeCutCopy(whole, 1, report));
    } else {
        QVERIFY(makeQtPdf(report, {{"Page A", "quire: a@x.com"}, {"Page B", "quire: b@x.com"}}));
    }
    // The cover page is removed after the report is built, and the row asks for a real run so the
    // missing cover is noticed.
    if (situation == QStringLiteral("no cover"))
        QVERIFY(QFile::remove(fixture.output(QStringLiteral("header.pdf"))));
    if (situation == QStringLiteral("no subject")) {
        // Default.txt loses its Subject line, while t.txt supplies one, so the same report passes
        // with --subject or --template and is refused otherwise.
        WorkingFolderFixture::writeFile(fixture.folder() + QStringLiteral("/Templates/Default.txt"), "Hello\r\n");
        WorkingFolderFixture::writeFile(fixture.path(QStringLiteral("t.txt")), "Subject: From file\nBody\n");
    }
    if (situation == QStringLiteral("smtp closed"))
        WorkingFolderFixture::writeFile(fixture.folder() + QStringLiteral("/qln.ini"),
                                        "[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=127.0.0.1:9\n");

    // Placeholders are filled only now, once the report path and fixture root are known.
    for (QString &option : options) {
        option.replace(QStringLiteral("%REPORT%"), report);
        option.replace(QStringLiteral("%ROOT%"), fixture.root());
    }
    // --json is always added, so the checks below can read a result object whenever the run was
    // not refused.
    const CliResult result = runBurstCli(fixture, options + QStringList{QStringLiteral("--json")});
    QCOMPARE(result.exitCode, exitCode);
    if (!stderrHas.isEmpty())
        QVERIFY2(result.err.contains(stderrHas), qPrintable(result.err));
    // A refused run must leave an error on standard error, print nothing on standard output and
    // write no PDF.
    if (exitCode == 2) {
        QVERIFY(!result.err.isEmpty());
        QVERIFY(result.out.isEmpty());
        QVERIFY(fixture.outputs().isEmpty());
        return;
    }
    const QJsonObject json = result.json();
    QCOMPARE(json.value(QStringLiteral("document")).toString(), report);
    if (situation == QStringLiteral("smtp closed")) {
        // Both recipients fail to send, the first carries an error text, and both files were still
        // written.
        QCOMPARE(field(json, QStringLiteral("delivery")), (QStringList{"failed", "failed"}));
        QVERIFY(!json.value(QStringLiteral("recipients")).toArray().first().toObject()
                     .value(QStringLiteral("error")).toString().isEmpty());
        QCOMPARE(fixture.outputs(), (QStringList{"a@xcom.pdf", "b@xcom.pdf"}));
    } else if (options.contains(QStringLiteral("--only"))) {
        // With --only and no matching page, the one recipient has no file, so nothing is written.
        QCOMPARE(field(json, QStringLiteral("delivery")), QStringList{"none"});
        QVERIFY(json.value(QStringLiteral("recipients")).toArray().first().toObject()
                    .value(QStringLiteral("file")).isNull());
        QVERIFY(fixture.outputs().isEmpty());
    } else if (exitCode == 1) {
        QCOMPARE(field(json, QStringLiteral("delivery")), (QStringList{"none", "none"}));
        QCOMPARE(fixture.outputs(), (QStringList{"a@xcom.pdf", "b@xcom.pdf"}));
    } else {
        QCOMPARE(fixture.outputs(), (QStringList{"a@xcom.pdf", "b@xcom.pdf"}));
    }
}

// The sink stores each received message as a .eml file in the mailbox, which is read back once the
// run ends.
void BurstCliTest::deliveredThroughSmtp()
{
    WorkingFolderFixture fixture;
    const QString mailbox = fixture.path(QStringLiteral("mailbox"));
    QProcess server;
    QVERIFY(startSmtpSink(server, fixture, mailbox));
    const QString report = QStringLiteral(QUIRELINE_TEST_DATA "/invoices-groff.pdf");
    const CliResult result = runBurstCli(fixture, {QStringLiteral("--json"), report});
    // The sink's standard input is closed and the test waits up to 30 s for it to end before the
    // mailbox is read.
    server.closeWriteChannel();
    server.waitForFinished(30000);

    QCOMPARE(result.exitCode, 0);
    // The sample yields four recipients: the first three are sent and the last is skipped.
    QCOMPARE(field(result.json(), QStringLiteral("delivery")),
             (QStringList{"sent", "sent", "sent", "skipped"}));
    QStringList messages = QDir(mailbox).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    // One message per sent recipient, three in all; the first by file name is opened below.
    QCOMPARE(messages.size(), 3);
    QFile first(mailbox + u'/' + messages.first());
    QVERIFY(first.open(QIODevice::ReadOnly));
    const QByteArray mail = first.readAll();
    // The message names the recipient, carries the fixture template's subject and attaches the
    // file named from the address.
    QVERIFY(mail.contains("orders@shop-one.example"));
    QVERIFY(mail.contains("Your statement"));
    QVERIFY(mail.contains("orders@shop-oneexample.pdf"));
}

void BurstCliTest::labelValueTableReport_data()
{
    QTest::addColumn<bool>("groff");
    QTest::newRow("QPdfWriter") << false;
    QTest::newRow("groff tbl") << true;
}

void BurstCliTest::labelValueTableReport()
{
    // Three invoices laid out as label and value tables that poppler reads one column after the
    // other: groff's tbl with the labels at the left margin and the values 250 points to the
    // right; QPdfWriter with two lines a page, label and value apart in each. Every page goes to
    // the address beside its tag.
    QFETCH(bool, groff);
    WorkingFolderFixture fixture;
    // Each invoice is three label and value rows; the groff form uses all three, while the
    // QPdfWriter form below uses only the first two.
    const QList<QList<QStringList>> invoices = {
        {{"Invoice:", "1001"}, {"quire:", "anna@example.com"}, {"Total:", "12.00"}},
        {{"Invoice:", "1002"}, {"quire:", "bob@example.org"}, {"Total:", "40.50"}},
        {{"Invoice:", "1003"}, {"quire:", "anna@example.com"}, {"Total:", "7.25"}}};
    QList<QStringList> lines;
    for (const QList<QStringList> &invoice : invoices)
        lines.append({invoice[0][0] + QStringLiteral("          No ") + invoice[0][1],
                      invoice[1][0] + QStringLiteral("        ") + invoice[1][1]});
    const QString report = fixture.path(QStringLiteral("invoices.pdf"));
    QVERIFY(groff ? makeGroffTablePdf(report, invoices) : makeQtPdf(report, lines));

    const QString mailbox = fixture.path(QStringLiteral("mailbox"));
    QProcess server;
    QVERIFY(startSmtpSink(server, fixture, mailbox));
    const CliResult result = runBurstCli(fixture, {QStringLiteral("--json"), report});
    server.closeWriteChannel();
    server.waitForFinished(30000);

    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    const QJsonObject done = result.json();
    // Keys come in order of first appearance, so anna, found on pages 1 and 3, comes before bob on
    // page 2.
    QCOMPARE(field(done, QStringLiteral("key")), (QStringList{"anna@example.com", "bob@example.org"}));
    QStringList pages;
    for (const QString &recipient : planOf(done))
        pages << recipient.section(u' ', 1, 1);
    QCOMPARE(pages, (QStringList{"1,3", "2"}));
    QCOMPARE(field(done, QStringLiteral("delivery")), (QStringList{"sent", "sent"}));

    // Each file holds its own invoices, and goes to its own address.
    const QStringList files = field(done, QStringLiteral("file"));
    const QStringList annaPages = pageTexts(fixture.output(files.value(0)));
    QCOMPARE(annaPages.size(), 2);
    QVERIFY(annaPages[0].contains(QStringLiteral("1001")) && annaPages[1].contains(QStringLiteral("1003")));
    const QStringList bobPages = pageTexts(fixture.output(files.value(1)));
    QCOMPARE(bobPages.size(), 1);
    QVERIFY(bobPages[0].contains(QStringLiteral("1002")));
    const QStringList messages = QDir(mailbox).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    QCOMPARE(messages.size(), 2);
    // Messages sorted by file name are taken to follow recipient order: message i must go to key i
    // and name file i.
    for (int i = 0; i < 2; ++i) {
        QFile message(mailbox + u'/' + messages[i]);
        QVERIFY(message.open(QIODevice::ReadOnly));
        const QByteArray mail = message.readAll();
        QVERIFY(mail.contains("To: " + field(done, QStringLiteral("key"))[i].toUtf8()));
        QVERIFY(mail.contains(files[i].toUtf8()));
    }
}

void BurstCliTest::errorTextsShowNothingOfTheLogin_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("replyShows");
    // mode is handed to the test server and chooses how it answers the login; replyShows is text
    // the first recipient's error must contain.
    QTest::newRow("refusal repeats the AUTH PLAIN line") << "echo-plain" << "not shown";
    QTest::newRow("refusal repeats the AUTH LOGIN lines") << "echo-login" << "not shown";
    QTest::newRow("refusal spells out the password") << "echo-decoded" << "not shown";
    QTest::newRow("refusal is binary junk") << "junk" << "junk";
    QTest::newRow("greeting is binary junk") << "junk-greeting" << "junk";
}

void BurstCliTest::errorTextsShowNothingOfTheLogin()
{
    QFETCH(QString, mode);
    QFETCH(QString, replyShows);
    WorkingFolderFixture fixture;
    const QString certs = fixture.path(QStringLiteral("certs"));
    QVERIFY(QDir().mkpath(certs));
    // makeTestCertificates fills certs with the CA and the server key and certificate that the
    // server is started with below.
    QVERIFY(makeTestCertificates(certs));
    // The certificates are this case's alone: the setting goes when it ends, however it ends.
    const bool hadCertFile = qEnvironmentVariableIsSet("SSL_CERT_FILE");
    const QByteArray oldCertFile = qgetenv("SSL_CERT_FILE");
    // The guard puts SSL_CERT_FILE back, or unsets it, however the case ends, including when a
    // QVERIFY returns early.
    const auto restoreCertFile = qScopeGuard([&] {
        if (hadCertFile)
            qputenv("SSL_CERT_FILE", oldCertFile);
        else
            qunsetenv("SSL_CERT_FILE");
    });
    // The child processes inherit this environment, so the run's TLS checks the server against
    // this test CA.
    qputenv("SSL_CERT_FILE", QFile::encodeName(certs + QStringLiteral("/ca.pem")));

    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QUIRELINE_SOURCE_DIR "/tests/mail/hostile_smtp.py"),
                  QStringLiteral("--mode"), mode, QStringLiteral("--cert"),
                  certs + QStringLiteral("/server.pem"), QStringLiteral("--key"),
                  certs + QStringLiteral("/server.key")});
    QVERIFY(server.waitForStarted());
    QVERIFY(server.waitForReadyRead(30000));
    // The server's first line has the form "READY <port>", so "READY 2525" gives port 2525 once
    // mid(6) drops the prefix.
    const QByteArray ready = server.readLine().trimmed();
    QVERIFY2(ready.startsWith("READY "), ready.constData());
    const int port = ready.mid(6).toInt();

    const QString user = QStringLiteral("mailer");
    const QString password = QStringLiteral("S3cret-p\u00e4ss");
    const QString settingsPath = fixture.folder() + QStringLiteral("/qln.ini");
    // The login used here is exactly what the forbidden list below looks for in every output.
    WorkingFolderFixture::writeFile(settingsPath,
                                    QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=localhost:%1\n"
                                                   "user=%2\npass=%3\nfrom=desk@example.com\n"
                                                   "[Delivery]\nRetries=0\n") // the texts of one attempt
                                        .arg(port).arg(user, password).toUtf8());
    // The settings file, which holds the password, is made readable and writable by its owner
    // alone.
    QFile::setPermissions(settingsPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    const QString report = QStringLiteral(QUIRELINE_TEST_DATA "/invoices-groff.pdf");
    const CliResult json = runBurstCli(fixture, {QStringLiteral("--json"), report});
    // The run log is read between the two runs, so it holds the JSON run's lines before the text
    // run writes.
    const QByteArray runLog = [&] {
        QFile file(fixture.runLogPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const CliResult text = runBurstCli(fixture, {report});
    server.closeWriteChannel();
    server.waitForFinished(30000);

    // Both runs fail delivery and end with exit code 1, whatever the server sent.
    QCOMPARE(json.exitCode, 1);
    QCOMPARE(text.exitCode, 1);
    const QStringList errors = field(json.json(), QStringLiteral("error"));
    QCOMPARE(field(json.json(), QStringLiteral("delivery")).first(), QStringLiteral("failed"));
    // The first error must show replyShows: "not shown" where the reply repeated the login, "junk"
    // where it was not text.
    QVERIFY2(errors.first().contains(replyShows), qPrintable(errors.first()));

    const QByteArray secret = password.toUtf8();
    // The password raw and in base64, the two AUTH PLAIN forms of the login (empty and repeated
    // authorization name) in base64, and the AUTH PLAIN command itself.
    const QList<QByteArray> forbidden = {
        secret,
        secret.toBase64(),
        QByteArray('\0' + user.toUtf8() + '\0' + secret).toBase64(),
        QByteArray(user.toUtf8() + '\0' + user.toUtf8() + '\0' + secret).toBase64(),
        QByteArray("AUTH PLAIN "),
    };
    // Six outputs are checked: the JSON, its error texts, each run's standard error, the text
    // output and the run log.
    const QList<QPair<QString, QByteArray>> outputs = {
        {QStringLiteral("JSON"), json.out},
        {QStringLiteral("JSON's error texts"), errors.join(u'\n').toUtf8()},
        {QStringLiteral("standard error (--json)"), json.err.toUtf8()},
        {QStringLiteral("text output"), text.out},
        {QStringLiteral("standard error"), text.err.toUtf8()},
        {QStringLiteral("run log"), runLog},
    };
    // What is left of junk is text: no control character, no stand-in for undecodable bytes.
    for (const QChar c : errors.first())
        QVERIFY2(c.unicode() >= 0x20 && (c.unicode() < 0x7f || c.unicode() >= 0xa0)
                     && c != QChar::ReplacementCharacter,
                 qPrintable(QStringLiteral("error text holds U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0'))));
    // Each output is searched for every forbidden sequence and for control bytes; 0xff and 0xfe
    // never occur in valid UTF-8, so finding them means raw bytes were copied through.
    for (const auto &[name, bytes] : outputs) {
        for (const QByteArray &word : forbidden)
            QVERIFY2(!bytes.contains(word), qPrintable(name + QStringLiteral(" shows ") + QString::fromUtf8(word)));
        for (const char junk : {'\0', '\x1b', '\x07', '\x7f', '\x01', '\xff', '\xfe'})
            QVERIFY2(!bytes.contains(junk), qPrintable(name + QStringLiteral(" holds byte %1").arg(int(uchar(junk)))));
    }
}

// Whether text holds a control character other than tab, LF and CR, or a format character.
bool holdsUnsafeCharacter(const QString &text)
{
    // toUcs4 joins surrogate pairs, so a character outside the BMP is judged as one code point.
    for (const uint c : text.toUcs4()) {
        if (c == u'\t' || c == u'\n' || c == u'\r')
            continue;
        // Cc covers ESC, DEL and C1 such as U+009B; Cf covers U+202E and U+200B; tab, LF and CR
        // are let through because the outputs are lines with tab-separated fields.
        const auto category = QChar::category(char32_t(c));
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

void BurstCliTest::keysArePrintedSafely_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("shown");
    QTest::newRow("escape sequence") << "a\x1b[31mb@x.com" << "a\\u{001B}[31mb@x.com";
    QTest::newRow("0x01") << "c\x01" "d@x.com" << "c\\u{0001}d@x.com";
    QTest::newRow("DEL") << "e\x7f" "f@x.com" << "e\\u{007F}f@x.com";
    QTest::newRow("C1 CSI") << "g\u009bh@x.com" << "g\\u{009B}h@x.com";
    QTest::newRow("right-to-left override") << "moc.x@\u202Eevil" << "moc.x@\\u{202E}evil";
    QTest::newRow("zero width space") << "i\u200Bj@x.com" << "i\\u{200B}j@x.com";
}

// The key as the JSON gives it is the key exactly; the text output, the run log and standard
// error show its control and format characters as \u{XXXX}.
void BurstCliTest::keysArePrintedSafely()
{
    QFETCH(QString, key);
    QFETCH(QString, shown);
    WorkingFolderFixture fixture;
    const QString report = fixture.path(QStringLiteral("report.pdf"));
    // The key is placed after "quire: " on the report's one page, so it becomes the single
    // recipient.
    QVERIFY(makeRawTextPdf(report, {{QStringLiteral("Statement"), QStringLiteral("quire: ") + key}}));

    const CliResult json = runBurstCli(fixture, {QStringLiteral("--json"), QStringLiteral("--no-mail"), report});
    QCOMPARE(json.exitCode, 0);
    // The JSON key must equal the raw key, control characters included.
    QCOMPARE(field(json.json(), QStringLiteral("key")), QStringList{key});

    const CliResult text = runBurstCli(fixture, {QStringLiteral("--no-mail"), report});
    QCOMPARE(text.exitCode, 0);
    const QString out = QString::fromUtf8(text.out);
    // The text output's first line begins with the escaped key followed by a tab.
    QVERIFY2(out.startsWith(shown + u'\t'), qPrintable(out));
    QVERIFY2(!holdsUnsafeCharacter(out), qPrintable(out));
    QVERIFY2(!holdsUnsafeCharacter(text.err), qPrintable(text.err));

    const QStringList log = fixture.runLogLines();
    // The run log line for the recipient shows the escaped key after its fixed prefix.
    QVERIFY2(log.contains(QStringLiteral("*** Email Processed **** ----->") + shown), qPrintable(log.join(u'|')));
    QVERIFY(!holdsUnsafeCharacter(log.join(u'|')));

    // A key with a line break shown in a box: escaped inside its line, the box's own lines kept.
    const CliResult dry = runBurstCli(fixture, {QStringLiteral("--only"), key + QStringLiteral("\n"), report});
    QVERIFY2(!holdsUnsafeCharacter(dry.err), qPrintable(dry.err));
}

void BurstCliTest::runLogNeverWritesThroughALink_data()
{
    QTest::addColumn<QString>("place");
    // The log's name is taken by a link to an existing file, by a link to a missing file, or the
    // run starts in a folder it cannot write.
    QTest::newRow("symbolic link at the log's name") << "link";
    QTest::newRow("symbolic link to a missing file") << "dangling";
    QTest::newRow("read-only current directory") << "read-only";
}

void BurstCliTest::runLogNeverWritesThroughALink()
{
    QFETCH(QString, place);
    WorkingFolderFixture fixture;
    const QString report = QStringLiteral(QUIRELINE_TEST_DATA "/invoices-groff.pdf");
    const QString target = fixture.path(QStringLiteral("precious.txt"));
    // directory is where runBurstCli starts the run; it stays the fixture root unless the
    // read-only row changes it.
    QString directory = fixture.root();
    if (place == u"link") {
        QVERIFY(WorkingFolderFixture::writeFile(target, "keep me\n"));
        // QFile::link makes a symbolic link at the log's name pointing at target.
        QVERIFY(QFile::link(target, fixture.runLogPath()));
    } else if (place == u"dangling") {
        QVERIFY(QFile::link(target, fixture.runLogPath()));
    } else {
        directory = fixture.path(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(directory));
        // Read and search only, so creating the log there fails for an ordinary user.
        QVERIFY(QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // Whoever may write everywhere (root) is locked out of /proc only.
        if (QFile probe(directory + QStringLiteral("/probe")); probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            directory = QStringLiteral("/proc");
        }
    }

    const CliResult result = runBurstCli(fixture, {QStringLiteral("--no-mail"), report}, directory);
    QCOMPARE(result.exitCode, 0);
    // invoices-groff yields four recipient files, written whatever happens to the log.
    QCOMPARE(fixture.outputs().size(), 4);

    if (place == u"read-only") {
        // When the current directory cannot be written, the log goes into the working folder and
        // starts with the banner and CRLF.
        QFile log(fixture.output(RunLog::fileName()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().startsWith(RunLog::startBanner().toUtf8() + "\r\n"));
        // Exactly one standard error line names the log, and it gives the working-folder path in
        // native separators.
        const QStringList warnings = result.err.split(u'\n').filter(RunLog::fileName());
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(QDir::toNativeSeparators(fixture.output(RunLog::fileName()))),
                 qPrintable(warnings.first()));
        QVERIFY(!QFileInfo::exists(directory + u'/' + RunLog::fileName()));
        return;
    }
    // The link itself was replaced by the log; what it pointed at is as it was.
    const QFileInfo log(fixture.runLogPath());
    // The log is now a regular file, not a link, and starts with the banner.
    QVERIFY(!log.isSymLink());
    QVERIFY(log.isFile());
    QCOMPARE(fixture.runLogLines().first(), RunLog::startBanner());
    if (place == u"link") {
        QFile precious(target);
        QVERIFY(precious.open(QIODevice::ReadOnly));
        QCOMPARE(precious.readAll(), QByteArray("keep me\n"));
    } else {
        // For the dangling link the missing target must still not exist.
        QVERIFY(!QFileInfo::exists(target));
    }
    QVERIFY2(!result.err.contains(RunLog::fileName()), qPrintable(result.err));
    // Nothing is left beside it.
    QCOMPARE(QDir(fixture.root()).entryList({QStringLiteral("*quireerrlog*")}, QDir::Files | QDir::Hidden),
             QStringList{RunLog::fileName()});
}

void BurstCliTest::refusesWhatIsNotARegularFile_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("FIFO as template") << "template";
    QTest::newRow("FIFO as report") << "report";
    QTest::newRow("folder as template") << "template-folder";
}

// Refused at once (runCli gives up after two minutes; a FIFO nobody writes to would block
// for ever), with a message that names it.
void BurstCliTest::refusesWhatIsNotARegularFile()
{
    QFETCH(QString, what);
    WorkingFolderFixture fixture;
    const QString report = QStringLiteral(QUIRELINE_TEST_DATA "/invoices-groff.pdf");
    const QString odd = fixture.path(QStringLiteral("odd"));
    // The odd path is a folder in one row and a FIFO in the other two; mkfifo returns 0 on
    // success.
    if (what == u"template-folder")
        QVERIFY(QDir().mkpath(odd));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(odd).constData(), 0644), 0);

    // The FIFO is given either as the report or as --template beside a real report; --dry-run
    // keeps the run from writing anything.
    const QStringList arguments = what == u"report"
        ? QStringList{QStringLiteral("--dry-run"), odd}
        : QStringList{QStringLiteral("--dry-run"), QStringLiteral("--template"), odd, report};
    QElapsedTimer clock;
    clock.start();
    const CliResult result = runBurstCli(fixture, arguments);
    // Finishing within a minute shows the FIFO was refused, not opened and waited on.
    QVERIFY(clock.elapsed() < 60000);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(odd), qPrintable(result.err));
    // The message names the path and says it is not a regular file, or, for the folder, that it is
    // a folder.
    QVERIFY2(result.err.contains(QStringLiteral("not a regular file"))
                 || result.err.contains(QStringLiteral("folder")),
             qPrintable(result.err));
    QVERIFY(result.out.isEmpty());
}

// A write that fails says why in the system's words. A file size limit makes every PDF too
// big to write (the run log's lines still fit), as a full disk would.
void BurstCliTest::writeErrorsSayWhy()
{
    WorkingFolderFixture fixture;
    const QString report = QStringLiteral(QUIRELINE_TEST_DATA "/invoices-groff.pdf");
    QProcess process;
    // prepareBurstCli readies process for this fixture; the shell below then execs the command, so
    // the limits it sets hold for the command itself.
    prepareBurstCli(process, fixture);
    // trap '' XFSZ ignores the signal a write past the limit would send, so the write fails with
    // EFBIG, "File too large", instead; ulimit -f 4 caps each file at four blocks; $0 is the
    // command and $1 the report.
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; ulimit -f 4; exec \"$0\" --no-mail \"$1\""),
                   burstCliPath(), report});
    QVERIFY(process.waitForFinished(120000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitCode() != 0, qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("File too large")), qPrintable(err));
    // The system's own words must reach the message, not a generic "Unknown error".
    QVERIFY2(!err.contains(QStringLiteral("Unknown error")), qPrintable(err));
    // No PDF, not even a partly written one, may be left in the working folder.
    QVERIFY(fixture.outputs().isEmpty());
}

void BurstCliTest::threadsWriteTheSameFiles_data()
{
    QTest::addColumn<QStringList>("options");
    // An empty coverFile means a Qt-made cover page with kCoverText; otherwise the bundled cover
    // is copied.
    QTest::addColumn<QString>("coverFile"); // empty: one made by Qt
    QTest::newRow("cover page") << QStringList{"--cover"} << QString();
    QTest::newRow("no cover page") << QStringList{} << QString();
    QTest::newRow("the bundled cover page") << QStringList{"--cover"}
                                            << QStringLiteral(QUIRELINE_SOURCE_DIR "/assets/header.pdf");
}

void BurstCliTest::threadsWriteTheSameFiles()
{
    // The files are written ahead on several threads, or each on the run's own thread
    // (QUIRELINE_THREADS=1): the same bytes in every file, the same result and messages, and
    // the same run log but for its time line. One recipient's file cannot be written (a folder
    // holds its name): that recipient alone fails, the same way.
    QFETCH(QStringList, options);
    QFETCH(QString, coverFile);
    QList<QStringList> pages;
    // 90 pages tagged user0 to user12 by page % 13, so 13 recipients with 6 or 7 pages each; pages
    // 6, 19, 32 and so on go to user5.
    for (int page = 0; page < 90; ++page) {
        pages.append({QStringLiteral("Statement page %1").arg(page + 1),
                      QStringLiteral("quire: user%1@example.com").arg(page % 13)});
    }
    // The report and cover live outside every fixture, so each run reads the very same input
    // files.
    const QTemporaryDir reports;
    const QString report = reports.filePath(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(report, pages));
    const QString cover = reports.filePath(QStringLiteral("header.pdf")); // one for every run
    if (coverFile.isEmpty())
        QVERIFY(makeQtPdf(cover, {{kCoverText}}));
    else
        QVERIFY(QFile::copy(coverFile, cover));

    struct Run
    {
        CliResult result;
        QMap<QString, QByteArray> files;
        QStringList log;
    };
    const auto burst = [&](const QString &threads) {
        WorkingFolderFixture fixture;
        // Each fixture's own cover is replaced by the shared one, so every run attaches identical
        // bytes.
        QFile::remove(fixture.output(QStringLiteral("header.pdf")));
        QFile::copy(cover, fixture.output(QStringLiteral("header.pdf")));
        // A folder named like user5's file blocks that file; outputs() lists files only, so the
        // folder is not read back.
        QDir(fixture.folder()).mkdir(QStringLiteral("user5@examplecom.pdf"));
        Run run;
        QProcess process;
        prepareBurstCli(process, fixture);
        QProcessEnvironment env = process.processEnvironment();
        // QUIRELINE_THREADS sets how many threads write ahead: "1" writes each file on the run's
        // own thread.
        env.insert(QStringLiteral("QUIRELINE_THREADS"), threads);
        process.setProcessEnvironment(env);
        process.start(burstCliPath(), options + QStringList{QStringLiteral("--no-mail"), QStringLiteral("--json"), report});
        // The result is filled only when the process ends normally within two minutes; otherwise
        // result keeps its initial values.
        if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit) {
            run.result.exitCode = process.exitCode();
            run.result.out = process.readAllStandardOutput();
            run.result.err = QString::fromUtf8(process.readAllStandardError());
        }
        for (const QString &name : fixture.outputs()) {
            QFile file(fixture.output(name));
            if (file.open(QIODevice::ReadOnly))
                run.files.insert(name, file.readAll());
        }
        // Each run has a working folder of its own.
        run.result.out.replace(fixture.root().toUtf8(), "HOME");
        run.result.err.replace(fixture.root(), QStringLiteral("HOME"));
        run.log = fixture.runLogLines();
        // The line after the banner is the time line, which differs from run to run and is
        // dropped.
        if (run.log.size() > 1 && run.log.first() == RunLog::startBanner())
            run.log.removeAt(1); // the time line
        return run;
    };
    const Run one = burst(QStringLiteral("1"));
    QCOMPARE(one.result.exitCode, 1); // one recipient failed
    // 13 recipients less user5, whose name is blocked, gives 12 files.
    QCOMPARE(one.files.size(), 12);
    QVERIFY2(one.result.err.contains(QStringLiteral("user5@example.com")), qPrintable(one.result.err));
    // Two lines of the log's own plus one for each of the 13 recipients, the failed one included.
    QCOMPARE(one.log.size(), 2 + 13);
    // Runs with two and four threads must match the single-thread run in exit code, output,
    // messages, file bytes and log.
    for (const QString &threads : {QStringLiteral("2"), QStringLiteral("4")}) {
        const Run many = burst(threads);
        QCOMPARE(many.result.exitCode, one.result.exitCode);
        QCOMPARE(many.result.out, one.result.out);
        QCOMPARE(many.result.err, one.result.err);
        QCOMPARE(many.files.keys(), one.files.keys());
        for (const QString &name : one.files.keys())
            QVERIFY2(many.files.value(name) == one.files.value(name), qPrintable(name));
        QCOMPARE(many.log, one.log);
    }
}

// A dry run on a home without the working folder needs no template and writes nothing: it
// says once that the folder will be made on the first real run, and warns of no template.
void BurstCliTest::dryRunOnAFreshHomeWritesNothingAndSaysSoOnce()
{
    // A new empty HOME, so the command finds no quireline folder there.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home.path());
    // The bundled sample report is used, so the dry run needs nothing from the working folder.
    process.start(burstCliPath(), {QStringLiteral("--dry-run"), QStringLiteral(QUIRELINE_SOURCE_DIR "/assets/sample-report.pdf")});
    QVERIFY(process.waitForFinished(120000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 0);
    // The note about making the folder on the first real run must appear exactly once.
    QCOMPARE(err.count(QStringLiteral("will be made from the bundled files on the first real run")), 1);
    // No warning mentions Templates, since a dry run needs no template.
    QVERIFY2(!err.contains(QStringLiteral("Templates")), qPrintable(err));
    // The plan printed on standard output holds at least one address.
    QVERIFY(process.readAllStandardOutput().contains("@"));
    // The dry run must not create the working folder.
    QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/quireline")));
}

// QTEST_MAIN builds the application and runs each private slot, once per data row where a _data
// slot exists.
QTEST_MAIN(BurstCliTest)
#include "tst_burst_cli.moc"
