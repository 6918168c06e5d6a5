// Test runs and the copies of what is sent, with real servers on loopback: a test run mails
// every message (or a sample) to the test address alone and the real run after it mails every
// recipient once; ArchiveBcc adds a blind copy to every message on the SMTP and the sendmail
// path; [IMAP] keeps each sent message in the Sent folder of a Dovecot server, byte for byte,
// and a run whose IMAP server is down still sends everyone once.

#include "DovecotServer.h"
#include "HeadlessMailCommands.h"
#include "HeadlessRun.h"
#include "HeadlessWindow.h"
#include "ImapCopy.h"
#include "Journal.h"
#include "MachineSkip.h"
#include "MailTestSupport.h"
#include "PdfFactory.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QFile>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

using namespace quire;
using namespace quire::test;

namespace {

// Every message of a test run goes only to this address.
const QString kTester = QStringLiteral("tester@quireline.test");
const QString kArchive = QStringLiteral("archive@quireline.test");
// Also used to cut the recipient key out of a test message's subject, so its length matters there.
const QString kSubject = QStringLiteral("Your statement");

// Statements to six customers (one of them on two pages) and a page for the office's print set.
QList<QStringList> statements()
{
    // Six customer keys plus print, eight pages in all, with customer3 on two pages. mailedKeys
    // therefore gives six keys.
    QList<QStringList> pages;
    for (int i = 1; i <= 6; ++i) {
        pages.append({QStringLiteral("Statement %1").arg(i), QStringLiteral("quire: customer%1@example.com").arg(i)});
        if (i == 3)
            pages.append({QStringLiteral("Statement %1, page 2").arg(i), QStringLiteral("quire: customer%1@example.com").arg(i)});
    }
    pages.append({QStringLiteral("Office copy"), QStringLiteral("quire: print")});
    return pages;
}

// An empty testTo makes a real run; sample 0 means every recipient.
struct RunOptions
{
    QString testTo{};
    int sample = 0;
};

// Drives a HeadlessWindow the way a user would: open the report, fill in subject and body, run,
// then close. Returns a default result when the report cannot be opened. The boxes and the info
// label are copied out only when the caller asks for them.
RunResult runReport(const QString &report, const RunOptions &options,
                    QList<RecordedMessage> *boxes = nullptr, QString *status = nullptr)
{
    HeadlessWindow window;
    window.start();
    window.desk().deliveryOptions.frontEnd = QStringLiteral("command line");
    window.desk().deliveryOptions.resend = ResendChoice::Never;
    window.desk().deliveryOptions.testTo = options.testTo;
    window.desk().deliveryOptions.testSample = options.sample;
    if (!window.OpenFileBtn_Click(report))
        return {};
    window.setText(Control::EmailText, kSubject);
    window.setText(Control::emailbody, QStringLiteral("Dear customer,\nplease find it attached.\n"));
    // The run as the window runs it, its boxes recorded, the closing question answered Yes.
    window.setDefaultAnswer(MsgAnswer::Yes);
    WindowEvents events(window);
    BurstJob job(requestFromControls(window), window.delivery(), window.desk());
    const RunReport ran = job.run(events);
    // closeRun is called only when the run got to its end.
    if (ran.reachedEnd)
        closeRun(window);
    RunResult result;
    result.recipients = ran.recipients;
    result.run = ran.runId;
    // The test address and its sent count are filled in only when the run counted a test address;
    // a real run leaves them at their defaults.
    if (ran.counts && !ran.counts->testAddress.isEmpty()) {
        result.testTo = ran.counts->testAddress;
        result.testsSent = ran.counts->sent;
    }
    // The exit code is derived from the assembled result, so it is set after the recipients and
    // test counts.
    result.exitCode = runExitCode(result);
    if (boxes)
        *boxes = window.messages();
    if (status)
        *status = window.text(Control::LabelInfo);
    return result;
}

// Returns keys in report order, leaving out print and any recipient without pages. For
// statements() this gives customer1 through customer6.
QStringList mailedKeys(const RunResult &result)
{
    QStringList keys;
    for (const RecipientResult &r : result.recipients) {
        if (r.key != u"print" && !r.pages.isEmpty())
            keys.append(r.key);
    }
    return keys;
}

// extra goes after the [SMTP] lines, so callers add whole sections such as [Delivery] or [IMAP].
// The user and password match what the servers in these cases require.
QString smtpSettings(const QString &server, const QString &extra = QString())
{
    return QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=%1\nuser=reports\npass=copy-run-2026\n"
                          "from=Accounts <accounts@quireline.test>\n")
               .arg(server)
        + extra;
}

// Returns an empty JournalRun when the journal cannot be opened or read, or holds no runs.
JournalRun lastJournalRun()
{
    Journal journal;
    QString error;
    QList<JournalRun> runs;
    if (!journal.open(Journal::defaultPath(), Journal::Access::Read, &error) || !journal.runs(runs, &error)
        || runs.isEmpty())
        return {};
    return runs.first();
}

bool anyBoxContains(const QList<RecordedMessage> &boxes, const QString &text)
{
    return std::any_of(boxes.cbegin(), boxes.cend(),
                       [&](const RecordedMessage &box) { return box.text.contains(text); });
}

} // namespace

class MailCopiesTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QString m_certs;
    QString m_report;
    int m_case = 0;

    // Pre-increment gives case-1, case-2 and so on. Each call makes a new folder, even within one
    // case.
    QString caseFolder() { return m_home.filePath(QStringLiteral("case-%1").arg(++m_case)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY(makeWorkingFolderIn(m_home.path()));
        m_certs = m_home.filePath(QStringLiteral("certs"));
        QVERIFY(makeTestCertificates(m_certs));
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certs + QStringLiteral("/ca.pem")));
        m_report = m_home.filePath(QStringLiteral("statements.pdf"));
        // One report serves every case.
        QVERIFY(makeQtPdf(m_report, statements()));
    }

    void init()
    {
        // Each case starts with a journal that has never seen the report.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(Journal::defaultPath() + suffix);
    }

    void testRunMailsTheTestAddressAlone_data()
    {
        QTest::addColumn<int>("sample");
        QTest::newRow("every recipient") << 0;
        QTest::newRow("a sample of two: the first and the last") << 2;
        QTest::newRow("a sample of three") << 3;
    }

    void testRunMailsTheTestAddressAlone()
    {
        QFETCH(int, sample);
        SmtpTestServer server;
        QVERIFY(server.start({.startTls = true, .user = QStringLiteral("reports"),
                              .password = QStringLiteral("copy-run-2026")},
                             caseFolder(), m_certs));
        // The archive copy belongs to real messages only.
        QVERIFY(writeSettingsFile(smtpSettings(server.localhostAddress(),
                                               QStringLiteral("[Delivery]\nArchiveBcc=%1\n").arg(kArchive))
                                      .toUtf8()));

        QList<RecordedMessage> boxes;
        QString status;
        const RunResult test = runReport(m_report, {kTester, sample}, &boxes, &status);
        QCOMPARE(test.exitCode, 0);
        const QStringList keys = mailedKeys(test);
        QCOMPARE(keys.size(), 6);
        // Sample 0 expects all six keys; otherwise exactly the sample size.
        const qsizetype expected = sample == 0 ? keys.size() : sample;
        QCOMPARE(test.testsSent, expected);

        const QList<ReceivedMail> tests = server.messages(static_cast<int>(expected));
        QCOMPARE(tests.size(), expected);
        QSet<QString> testedKeys;
        for (const ReceivedMail &mail : tests) {
            QCOMPARE(mail.rcptTos, QStringList{kTester});
            QCOMPARE(mail.header(QStringLiteral("To")), QStringList{kTester});
            const QString subject = mail.header(QStringLiteral("Subject")).value(0);
            QVERIFY2(subject.startsWith(QStringLiteral("[Test for ")) && subject.endsWith(QStringLiteral("] ") + kSubject),
                     qPrintable(subject));
            const QString key = subject.mid(10, subject.size() - 10 - 2 - kSubject.size());
            QVERIFY2(keys.contains(key), qPrintable(key));
            QVERIFY(!testedKeys.contains(key));
            testedKeys.insert(key);
            // The message is the one its recipient would get: that recipient's file.
            QFile written(workingFolder() + u'/' + test.recipients.at(
                              std::find_if(test.recipients.cbegin(), test.recipients.cend(),
                                           [&](const RecipientResult &r) { return r.key == key; })
                              - test.recipients.cbegin()).file);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(mail.attachmentData(), written.readAll());
        }
        // The first key is always in the sample; the last is required too, unless the sample is 1.
        QVERIFY(testedKeys.contains(keys.first()));
        if (sample != 1)
            QVERIFY(testedKeys.contains(keys.last()));
        // Every file was written, sample or not; the ones left out were not mailed.
        for (const RecipientResult &r : test.recipients) {
            if (!keys.contains(r.key))
                continue;
            QVERIFY(!r.file.isEmpty());
            // Recipients outside the sample still have a file, but their state is skipped, not
            // sent.
            QCOMPARE(r.delivery, testedKeys.contains(r.key) ? QStringLiteral("sent") : QStringLiteral("skipped"));
        }
        QCOMPARE(lastJournalRun().mode, QStringLiteral("test"));
        const QString told = QStringLiteral("Test run: %1 messages sent to %2; no recipient was mailed.")
                                 .arg(expected)
                                 .arg(kTester);
        QCOMPARE(status, told);
        QVERIFY(anyBoxContains(boxes, told));

        // The real run that follows mails every recipient once, as if no test had been made.
        const RunResult real = runReport(m_report, {});
        QCOMPARE(real.exitCode, 0);
        // The server keeps the test messages, so the wait covers both runs and the real messages
        // start at index expected.
        const QList<ReceivedMail> all = server.messages(static_cast<int>(expected + keys.size()));
        QCOMPARE(all.size(), expected + keys.size());
        QStringList realKeys;
        for (qsizetype i = expected; i < all.size(); ++i) {
            QCOMPARE(all[i].rcptTos.value(0), all[i].header(QStringLiteral("To")).value(0));
            QCOMPARE(all[i].header(QStringLiteral("Subject")), QStringList{kSubject});
            realKeys.append(all[i].rcptTos.value(0));
        }
        // The real run mails in report order, and each key exactly once.
        QCOMPARE(realKeys, keys);
        for (const RecipientResult &r : real.recipients) {
            if (keys.contains(r.key))
                QCOMPARE(r.delivery, QStringLiteral("sent"));
        }
    }

    // The command line's test run: --test-to with --sample, told in the JSON and in the text.
    void commandLineTestRun()
    {
        SmtpTestServer server;
        // A plain server with no TLS and no login; address() uses 127.0.0.1.
        QVERIFY(server.start({}, caseFolder()));
        QVERIFY(writeSettingsFile(QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=%1\n"
                                                 "from=accounts@quireline.test\n")
                                      .arg(server.address())
                                      .toUtf8()));
        // Runs the built command-line program with HOME and the working directory set to the test
        // home, so it finds the settings file and working folder made there. Waits up to 120
        // seconds.
        const auto run = [&](const QStringList &options) {
            QProcess process;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), m_home.path());
            process.setProcessEnvironment(env);
            process.setWorkingDirectory(m_home.path());
            process.start(QStringLiteral(QUIRELINE_BINARY_DIR "/src/cli/quireline-burst"),
                          options + QStringList{QStringLiteral("--subject"), kSubject, QStringLiteral("--test-to"),
                                                kTester, QStringLiteral("--sample"), QStringLiteral("2"), m_report});
            process.waitForFinished(120000);
            return std::make_pair(process.exitCode(), process.readAllStandardOutput());
        };
        const auto [jsonExit, json] = run({QStringLiteral("--json")});
        QCOMPARE(jsonExit, 0);
        const QJsonObject result = QJsonDocument::fromJson(json).object();
        QCOMPARE(result.value(QStringLiteral("test_to")).toString(), kTester);
        int sent = 0;
        for (const QJsonValue &r : result.value(QStringLiteral("recipients")).toArray())
            sent += r.toObject().value(QStringLiteral("delivery")).toString() == u"sent";
        QCOMPARE(sent, 2);
        // The same test run again in text form; its last line must give the summary.
        const auto [textExit, text] = run({});
        QCOMPARE(textExit, 0);
        QVERIFY2(text.endsWith(QStringLiteral("Test run: 2 messages sent to %1; no recipient was mailed.\n")
                                   .arg(kTester)
                                   .toUtf8()),
                 text.constData());
        // Both runs send their sample of two, four messages in all, every one to the test address.
        // A test run therefore leaves no recipient counted as sent.
        const QList<ReceivedMail> mails = server.messages(4);
        QCOMPARE(mails.size(), 4);
        for (const ReceivedMail &mail : mails)
            QCOMPARE(mail.rcptTos, QStringList{kTester});
    }

    void archiveCopyGoesWithEveryMessage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("SMTP") << QStringLiteral("SMTP");
        // The row named sendmail sets Mail=OL.
        QTest::newRow("sendmail") << QStringLiteral("OL");
    }

    void archiveCopyGoesWithEveryMessage()
    {
        QFETCH(QString, path);
        const QString folder = caseFolder();
        SmtpTestServer server;
        QVERIFY(server.start({}, folder + QStringLiteral("/server")));
        const QString bin = folder + QStringLiteral("/bin");
        // msmtp delivers to the same loopback server, so both rows are checked at one place. The
        // guard keeps bin first on PATH for the whole case.
        installMsmtpSendmail(bin, server.port(), QStringLiteral("accounts@quireline.test"));
        const PathGuard path_(bin);
        QVERIFY(writeSettingsFile(QStringLiteral("[MailClient]\nMail=%1\n[SMTP]\nMailServer=%2\n"
                                                 "from=accounts@quireline.test\n[Delivery]\nArchiveBcc=%3\n")
                                      .arg(path, server.address(), kArchive)
                                      .toUtf8()));
        const RunResult run = runReport(m_report, {});
        QCOMPARE(run.exitCode, 0);
        const QStringList keys = mailedKeys(run);
        const QList<ReceivedMail> mails = server.messages(static_cast<int>(keys.size()));
        QCOMPARE(mails.size(), keys.size());
        for (qsizetype i = 0; i < mails.size(); ++i) {
            // One delivery with its recipient: both envelope recipients, neither in a Bcc header.
            QCOMPARE(mails[i].rcptTos, (QStringList{keys[i], kArchive}));
            QCOMPARE(mails[i].header(QStringLiteral("To")), QStringList{keys[i]});
            QVERIFY(mails[i].header(QStringLiteral("Bcc")).isEmpty());
            // The archive address appears nowhere in the raw message, so no header reveals the
            // blind copy.
            QVERIFY(!mails[i].raw.contains(kArchive.toUtf8()));
        }
    }

    void refusedArchiveAddressFailsTheMessage_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("othersState");
        QTest::addColumn<QString>("othersError");
        // Each message fails on its own; a setting that can never work stops the run's mail.
        QTest::newRow("refused by the server") << kArchive << QStringLiteral("failed") << kArchive;
        // Two addresses in one setting are refused before anything is sent, so the messages after
        // the first are deferred with this reason.
        QTest::newRow("not one plain address") << QStringLiteral("archive@quireline.test, boss@quireline.test")
                                               << QStringLiteral("deferred")
                                               << QStringLiteral("not tried: the archive address (ArchiveBcc) must be corrected");
    }

    void refusedArchiveAddressFailsTheMessage()
    {
        QFETCH(QString, archive);
        QFETCH(QString, othersState);
        QFETCH(QString, othersError);
        SmtpTestServer server;
        // The server refuses the archive address as an envelope recipient, while customers are
        // accepted.
        QVERIFY(server.start({.refusedRecipients = {kArchive}}, caseFolder()));
        QVERIFY(writeSettingsFile(QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=%1\n"
                                                 "from=accounts@quireline.test\n[Delivery]\nArchiveBcc=%2\n")
                                      .arg(server.address(), archive)
                                      .toUtf8()));
        const RunResult run = runReport(m_report, {});
        QCOMPARE(run.exitCode, 1);
        const QStringList keys = mailedKeys(run);
        for (const RecipientResult &r : run.recipients) {
            if (!keys.contains(r.key))
                continue;
            // The first message always fails naming the archive address. After it, each message
            // fails on its own in the first row, and is deferred untried in the second.
            const bool first = r.key == keys.first();
            QCOMPARE(r.delivery, first ? QStringLiteral("failed") : othersState);
            QVERIFY2(r.error.contains(first ? QStringLiteral("archive address") : othersError), qPrintable(r.error));
        }
        // A short wait, then a read that does not wait: zero messages means the customer's message
        // was not delivered without its copy either.
        QTest::qWait(300);
        QCOMPARE(server.messages(0, 0).size(), 0); // no message left without its copy
    }

    void sentFolderKeepsOneCopyOfEachMessage_data()
    {
        QTest::addColumn<QString>("mailbox");
        QTest::addColumn<QString>("imapName"); // as IMAP spells it (modified UTF-7)
        QTest::newRow("Sent") << QStringLiteral("Sent") << QStringLiteral("Sent");
        QTest::newRow("accented, with an ampersand") << QStringLiteral("Éléments envoyés & co")
                                                     << QStringLiteral("&AMk-l&AOk-ments envoy&AOk-s &- co");
    }

    void sentFolderKeepsOneCopyOfEachMessage()
    {
        QFETCH(QString, mailbox);
        QFETCH(QString, imapName);
        // The folder-name encoding is checked directly first, before any server is involved.
        QCOMPARE(QString::fromLatin1(imapFolderName(mailbox)), imapName);
        const QString folder = caseFolder();
        DovecotServer imap;
        QString why;
        // Skips the case where Dovecot cannot start here; why holds the reason. The mailbox is
        // created at start.
        if (!imap.start(folder + QStringLiteral("/dovecot"), m_certs, QStringLiteral("reports"),
                        QStringLiteral("copy-run-2026"), &why, {mailbox}))
            QUIRE_SKIP_ON_THIS_MACHINE(qPrintable(why));
        SmtpTestServer smtp;
        // Dovecot and the SMTP server share the user and password from [SMTP]; [IMAP] gives only
        // server and folder.
        QVERIFY(smtp.start({.startTls = true, .user = QStringLiteral("reports"), .password = QStringLiteral("copy-run-2026")},
                           folder + QStringLiteral("/smtp"), m_certs));
        QVERIFY(writeSettingsFile(smtpSettings(smtp.localhostAddress(),
                                               QStringLiteral("[IMAP]\nServer=%1\nFolder=%2\n").arg(imap.address(), mailbox))
                                      .toUtf8()));

        // --check-mail: the login and the folder, and a folder that is not there.
        {
            QString text;
            QTextStream out(&text);
            MemoryStore store;
            // The store is empty, so the check logs in with the password from the settings file.
            // On failure, Dovecot's log is shown with the output.
            QVERIFY2(checkMailCommand(out, store) == 0, qPrintable(text + imap.log()));
            QVERIFY2(text.contains(QStringLiteral("the folder %1 is there").arg(mailbox)), qPrintable(text));
        }

        QList<RecordedMessage> boxes;
        const RunResult run = runReport(m_report, {}, &boxes);
        QCOMPARE(run.exitCode, 0);
        const QStringList keys = mailedKeys(run);
        const QList<ReceivedMail> mails = smtp.messages(static_cast<int>(keys.size()));
        QCOMPARE(mails.size(), keys.size());
        QList<DovecotServer::StoredMessage> kept;
        QVERIFY2(imap.messages(imapName, kept, &why), qPrintable(why + imap.log()));
        QCOMPARE(kept.size(), mails.size());
        for (qsizetype i = 0; i < kept.size(); ++i) {
            // Messages are compared pairwise in order: the Sent copy must equal what the SMTP
            // server received, byte for byte.
            QCOMPARE(kept[i].raw, mails[i].raw);
            // Copies are kept marked as read.
            QVERIFY2(kept[i].flags.contains(QStringLiteral("\\Seen")), qPrintable(kept[i].flags.join(u' ')));
        }
        for (const RecipientResult &r : run.recipients) {
            if (keys.contains(r.key))
                QCOMPARE(r.copy, QStringLiteral("copied"));
        }
        QVERIFY(!anyBoxContains(boxes, QStringLiteral("could not be kept")));
        // The inbox got none of them.
        QList<DovecotServer::StoredMessage> inbox;
        QVERIFY2(imap.messages(QStringLiteral("INBOX"), inbox, &why), qPrintable(why));
        QVERIFY(inbox.isEmpty());

        // Same servers with a folder that does not exist: the check must exit 1 and name the
        // folder.
        QVERIFY(writeSettingsFile(smtpSettings(smtp.localhostAddress(),
                                               QStringLiteral("[IMAP]\nServer=%1\nFolder=Archive 2026\n").arg(imap.address()))
                                      .toUtf8()));
        QString text;
        QTextStream out(&text);
        MemoryStore store;
        QCOMPARE(checkMailCommand(out, store), 1);
        QVERIFY2(text.contains(QStringLiteral("no folder \"Archive 2026\"")), qPrintable(text));
    }

    void imapDownStillSendsEveryoneOnce()
    {
        // A port where nothing listens.
        int closedPort = 0;
        {
            // Port 0 picks a free port. The probe closes at the end of the block, leaving that
            // port with nothing listening.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        SmtpTestServer smtp;
        QVERIFY(smtp.start({.startTls = true, .user = QStringLiteral("reports"), .password = QStringLiteral("copy-run-2026")},
                           caseFolder(), m_certs));
        QVERIFY(writeSettingsFile(smtpSettings(smtp.localhostAddress(),
                                               QStringLiteral("[IMAP]\nServer=localhost:%1\n").arg(closedPort))
                                      .toUtf8()));
        QList<RecordedMessage> boxes;
        const RunResult run = runReport(m_report, {}, &boxes);
        QCOMPARE(run.exitCode, 0);
        const QStringList keys = mailedKeys(run);
        QTest::qWait(300);
        const QList<ReceivedMail> mails = smtp.messages(static_cast<int>(keys.size()));
        QCOMPARE(mails.size(), keys.size());
        for (const RecipientResult &r : run.recipients) {
            if (!keys.contains(r.key))
                continue;
            QCOMPARE(r.delivery, QStringLiteral("sent"));
            // One attempt each: a failed copy never causes the message to be sent again.
            QCOMPARE(r.attempts, 1);
            QVERIFY2(r.copy.contains(QStringLiteral("could not be reached")), qPrintable(r.copy));
            // Only the first message asks the server; the others do not wait for it again.
            QCOMPARE(r.copy.startsWith(QStringLiteral("not tried: ")), r.key != keys.first());
        }
        // One box counts every lost copy, six for this report.
        QVERIFY2(anyBoxContains(boxes, QStringLiteral("%1 copies could not be kept in Sent: ").arg(keys.size())),
                 qPrintable(boxes.isEmpty() ? QString() : boxes.last().text));
        // Run again: everyone was sent, so nobody is mailed again for the copies' sake.
        const RunResult again = runReport(m_report, {});
        QTest::qWait(300);
        QCOMPARE(smtp.messages(0, 0).size(), keys.size());
        for (const RecipientResult &r : again.recipients) {
            if (keys.contains(r.key))
                QCOMPARE(r.delivery, QStringLiteral("already-sent"));
        }
    }
};

QTEST_MAIN(MailCopiesTest)
#include "mail_copies_test.moc"
