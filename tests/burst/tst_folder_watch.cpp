// The folder watcher (quireline-burst --watch) on a real folder, mailing through a loopback
// SMTP server: reports copied in whole or slowly, damaged ones, a watcher killed during a
// report's mail and started again, a report landing twice, and a refused recipient with the
// notice of its run.

#include "BurstCli.h"
#include "BurstFixture.h"
#include "Journal.h"
#include "MailTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>

using namespace quire;
using namespace quire::test;

namespace {

// The upper bound of every wait for the watcher: it only ends a test that went wrong.
constexpr int kPatienceMs = 120000;
// The watcher's rest time in these tests: a report is taken once it has not changed for it.
const QString kSettleMs = QStringLiteral("1000");

QString address(char letter)
{
    return QStringLiteral("%1@quireline.test").arg(QLatin1Char(letter));
}

// The bytes of a report with one page per letter, tagged with that letter's address.
QByteArray reportBytes(const WorkingFolderFixture &fixture, const QString &letters,
                       const QString &text = QStringLiteral("Statement"))
{
    QList<QStringList> pages;
    for (const QChar letter : letters)
        pages.append({text + u' ' + letter, QStringLiteral("quire: ") + address(letter.toLatin1())});
    const QString path = fixture.path(QStringLiteral("made.pdf"));
    if (!makeQtPdf(path, pages))
        return {};
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    QFile::remove(path);
    return bytes;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mail settings for the server; `delivery` is the [Delivery] section, `more` what follows.
void useServer(const WorkingFolderFixture &fixture, const SmtpTestServer &server,
               const QString &delivery = QStringLiteral("Retries=0\nRetryDelaySeconds=1\n"),
               const QString &more = QString())
{
    WorkingFolderFixture::writeFile(
        fixture.folder() + QStringLiteral("/qln.ini"),
        QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=%1\nuser=\npass=\n"
                       "from=Payroll <payroll@quireline.test>\n[Delivery]\n%2%3")
            .arg(server.address(), delivery, more)
            .toUtf8());
}

QMap<QString, int> receivedPerRecipient(const QList<ReceivedMail> &mails)
{
    QMap<QString, int> counts;
    for (const ReceivedMail &mail : mails) {
        for (const QString &to : mail.rcptTos)
            ++counts[to];
    }
    return counts;
}

QMap<QString, int> once(const QString &letters)
{
    QMap<QString, int> counts;
    for (const QChar letter : letters)
        counts[address(letter.toLatin1())] = 1;
    return counts;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// quireline-burst --watch on a folder of the fixture, with what it prints.
class Watcher
{
public:
    Watcher(const WorkingFolderFixture &fixture, const QString &folder)
    {
        prepareBurstCli(m_process, fixture);
        m_process.start(burstCliPath(), {QStringLiteral("--watch"), folder,
                                         QStringLiteral("--watch-settle-ms"), kSettleMs});
    }
    ~Watcher()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;

    // The first line of standard output from `from` on that holds `text`; empty when none
    // came before the watcher ended or the patience ran out.
    QString waitForLine(const QString &text, qsizetype from = 0)
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            read();
            for (qsizetype i = from; i < m_lines.size(); ++i) {
                if (m_lines[i].contains(text))
                    return m_lines[i];
            }
            if (m_process.state() == QProcess::NotRunning || waited.elapsed() > kPatienceMs)
                return QString();
            m_process.waitForReadyRead(200);
        }
    }
    qsizetype lineCount()
    {
        read();
        return m_lines.size();
    }
    // SIGTERM, and the exit status once it ended (-1: it did not end normally).
    int stop()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(kPatienceMs) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        read();
        return m_process.exitCode();
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(kPatienceMs);
    }
    QString errors()
    {
        m_errors += QString::fromUtf8(m_process.readAllStandardError());
        return m_errors;
    }
    QString output() const { return m_lines.join(u'\n'); }

private:
    void read()
    {
        m_pending += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            m_lines.append(QString::fromUtf8(m_pending.left(end)));
            m_pending.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    QStringList m_lines;
    QString m_errors;
};

// A server that asks e to try again later, once: with one retry an hour away, a run waits at e
// until it is stopped or killed, having handed over nothing of e's. The pace puts each sent
// message on disk before the next begins.
bool startServerWaitingAtE(const WorkingFolderFixture &fixture, SmtpTestServer &server)
{
    return server.start({.faults = {QStringLiteral("rcpt:%1:1:451 4.3.0 Try again later").arg(address('e'))}},
                        fixture.path(QStringLiteral("server")));
}

void useServerWaitingAtE(const WorkingFolderFixture &fixture, const SmtpTestServer &server)
{
    useServer(fixture, server, QStringLiteral("Retries=1\nRetryDelaySeconds=3600\nMessagesPerMinute=6000\n"));
}

// For the watcher started again: e's retry comes at once, should the run stopped or killed
// have ended before e was first tried.
void useServerRetryingAtOnce(const WorkingFolderFixture &fixture, const SmtpTestServer &server)
{
    useServer(fixture, server, QStringLiteral("Retries=1\nRetryDelaySeconds=0\n"));
}

// Waits (bounded) until the journal's newest run holds `key` as sent.
bool waitUntilJournalSent(const QString &key)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kPatienceMs) {
        Journal journal;
        QString error;
        QList<JournalRun> runs;
        QList<JournalDelivery> deliveries;
        if (journal.open(Journal::defaultPath(), Journal::Access::Read, &error) && journal.runs(runs, &error)
            && !runs.isEmpty() && journal.deliveries(runs.first().id, deliveries, &error)) {
            for (const JournalDelivery &d : deliveries) {
                if (d.key == key && d.state == DeliveryState::Sent)
                    return true;
            }
        }
        QThread::msleep(50);
    }
    return false;
}

} // namespace

class FolderWatchTest : public QObject
{
    Q_OBJECT

private slots:
    void reportsAreTakenWholeAndMailedOnce();
    void damagedReportsGoToFailedWithTheirReason();
    void killedWatcherStartedAgainMailsEveryoneOnce();
    void stopSignalEndsTheWatchAfterTheMessageInFlight();
    void refusedRecipientSendsTheReportToFailedAndTellsTheNotifyAddress();
    void secondWatcherOfTheWorkingFolderIsRefused();
};

// One report dropped whole, one copied slowly in chunks over 8 seconds (its last recipients
// come with its last bytes): each is mailed once and moved to done/. The first dropped again
// (same bytes) mails nobody and goes to done/ under a dated name.
void FolderWatchTest::reportsAreTakenWholeAndMailedOnce()
{
    WorkingFolderFixture fixture;
    SmtpTestServer server;
    QVERIFY(server.start({}, fixture.path(QStringLiteral("server"))));
    useServer(fixture, server);
    const QString inbox = fixture.path(QStringLiteral("inbox"));
    QVERIFY(QDir().mkpath(inbox));
    const QByteArray first = reportBytes(fixture, QStringLiteral("ab"));
    const QByteArray second = reportBytes(fixture, QStringLiteral("cdefgh"), QStringLiteral("Invoice"));
    QVERIFY(!first.isEmpty() && !second.isEmpty());

    Watcher watcher(fixture, inbox);
    QVERIFY2(!watcher.waitForLine(QStringLiteral("Watching")).isEmpty(), qPrintable(watcher.errors()));
    QVERIFY(WorkingFolderFixture::writeFile(inbox + QStringLiteral("/first.pdf"), first));
    {
        QFile slow(inbox + QStringLiteral("/second.pdf"));
        QVERIFY(slow.open(QIODevice::WriteOnly));
        constexpr int kChunks = 16;
        const qsizetype chunk = second.size() / kChunks + 1;
        for (qsizetype at = 0; at < second.size(); at += chunk) {
            QVERIFY(slow.write(second.mid(at, chunk)) > 0);
            QVERIFY(slow.flush());
            QThread::msleep(500);
        }
    }

    const QString firstLine = watcher.waitForLine(QStringLiteral("first.pdf:"));
    const QString secondLine = watcher.waitForLine(QStringLiteral("second.pdf:"));
    QVERIFY2(!firstLine.isEmpty() && !secondLine.isEmpty(), qPrintable(watcher.output() + watcher.errors()));
    QCOMPARE(firstLine, QStringLiteral("first.pdf: 2 recipients, 2 sent, 0 already sent, 0 failed, 0 deferred; "
                                       "completed; moved to done/first.pdf"));
    QCOMPARE(secondLine, QStringLiteral("second.pdf: 6 recipients, 6 sent, 0 already sent, 0 failed, 0 deferred; "
                                        "completed; moved to done/second.pdf"));
    QCOMPARE(receivedPerRecipient(server.messages(8)), once(QStringLiteral("abcdefgh")));
    QCOMPARE(fileBytes(inbox + QStringLiteral("/done/second.pdf")), second);
    QCOMPARE(filesIn(inbox), QStringList());

    // The same report again: the journal knows every recipient as sent.
    const qsizetype before = watcher.lineCount();
    QVERIFY(WorkingFolderFixture::writeFile(inbox + QStringLiteral("/first.pdf"), first));
    const QString again = watcher.waitForLine(QStringLiteral("first.pdf:"), before);
    QVERIFY2(again.startsWith(QStringLiteral("first.pdf: 2 recipients, 0 sent, 2 already sent, 0 failed, "
                                             "0 deferred; completed; moved to done/")),
             qPrintable(again));
    QCOMPARE(filesIn(inbox + QStringLiteral("/done")).size(), 3);
    QVERIFY(filesIn(inbox + QStringLiteral("/done")).contains(again.section(QStringLiteral("done/"), 1)));
    QCOMPARE(watcher.stop(), 0);
    QCOMPARE(receivedPerRecipient(server.messages()), once(QStringLiteral("abcdefgh")));
}

// A report whose page text is damaged, a file that does not open as a PDF and one that never
// gets its end: each goes to failed/ with a note saying why, nobody of it is mailed, and the
// notify address gets the note. Names the watcher does not take stay where they are.
void FolderWatchTest::damagedReportsGoToFailedWithTheirReason()
{
    WorkingFolderFixture fixture;
    SmtpTestServer server;
    QVERIFY(server.start({}, fixture.path(QStringLiteral("server"))));
    useServer(fixture, server, QStringLiteral("Retries=0\n"),
              QStringLiteral("[Watch]\nNotifyAddress=%1\n").arg(address('z')));
    const QString inbox = fixture.path(QStringLiteral("inbox"));
    QVERIFY(QDir().mkpath(inbox));

    const QString good = fixture.path(QStringLiteral("good.pdf"));
    QVERIFY(WorkingFolderFixture::writeFile(good, reportBytes(fixture, QStringLiteral("abc"))));
    QVERIFY(writeCutCopy(good, 1, inbox + QStringLiteral("/cut.pdf")));
    QVERIFY(WorkingFolderFixture::writeFile(inbox + QStringLiteral("/garbled.pdf"),
                                            "%PDF-1.4\n1 0 obj << /Type /Nothing >>\nnonsense\n%%EOF\n"));
    const QByteArray whole = fileBytes(good);
    QVERIFY(WorkingFolderFixture::writeFile(inbox + QStringLiteral("/endless.pdf"), whole.left(whole.size() / 2)));
    const QStringList leftAlone = {QStringLiteral(".hidden.pdf"), QStringLiteral("copying.pdf.part"),
                                   QStringLiteral("export.tmp"), QStringLiteral("saved.pdf~"),
                                   QStringLiteral("notes.txt")};
    for (const QString &name : leftAlone)
        QVERIFY(WorkingFolderFixture::writeFile(inbox + u'/' + name, whole));

    Watcher watcher(fixture, inbox);
    const struct
    {
        const char *name;
        const char *reason;
    } cases[] = {
        {"cut", "cannot be read reliably"},
        {"garbled", ""},
        {"endless", "\"%%EOF\""},
    };
    QStringList notes;
    for (const auto &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        const QString line = watcher.waitForLine(name + QStringLiteral(".pdf:"));
        QVERIFY2(line.contains(QStringLiteral("could not start: ")), qPrintable(line + watcher.errors()));
        QVERIFY2(line.endsWith(QStringLiteral("; moved to failed/%1.pdf").arg(name)), qPrintable(line));
        QVERIFY(QFileInfo::exists(inbox + QStringLiteral("/failed/%1.pdf").arg(name)));
        const QString note = QString::fromUtf8(fileBytes(inbox + QStringLiteral("/failed/%1.txt").arg(name)));
        QVERIFY2(!note.trimmed().isEmpty() && note.contains(QString::fromLatin1(c.reason)), qPrintable(note));
        QVERIFY2(line.contains(note.trimmed()), qPrintable(line + u'|' + note));
        notes.append(note);
    }
    QCOMPARE(watcher.stop(), 0);
    const QList<ReceivedMail> notices = server.messages();
    QCOMPARE(notices.size(), 3);
    for (qsizetype i = 0; i < notices.size(); ++i) {
        QCOMPARE(notices[i].rcptTos, QStringList{address('z')});
        const QJsonArray parts = notices[i].parts();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[1][QStringLiteral("content_type")].toString(), QStringLiteral("text/plain"));
        QCOMPARE(parts[1][QStringLiteral("filename")].toString(),
                 QString::fromLatin1(cases[i].name) + QStringLiteral(".txt"));
        QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(parts[1][QStringLiteral("data_b64")].toString().toLatin1())),
                 notes[i]);
    }
    QVERIFY2(watcher.errors().contains(QStringLiteral("notes.txt is not a report")), qPrintable(watcher.errors()));
    QStringList stayed = leftAlone;
    stayed.sort();
    QCOMPARE(filesIn(inbox), stayed);
}

// The watcher is killed (SIGKILL) in the middle of the second report's mail: c and d are sent,
// e is not handed over (it waits for a retry an hour away, or has not been tried yet). Started again, it runs the report that is still
// in the folder: c and d are not mailed again, e and f are; at the server every recipient of
// both reports arrived exactly once, and both reports end in done/.
void FolderWatchTest::killedWatcherStartedAgainMailsEveryoneOnce()
{
    WorkingFolderFixture fixture;
    SmtpTestServer server;
    QVERIFY(startServerWaitingAtE(fixture, server));
    useServerWaitingAtE(fixture, server);
    const QString inbox = fixture.path(QStringLiteral("inbox"));
    QVERIFY(QDir().mkpath(inbox));

    {
        Watcher first(fixture, inbox);
        QVERIFY(WorkingFolderFixture::writeFile(inbox + QStringLiteral("/one.pdf"),
                                                reportBytes(fixture, QStringLiteral("ab"))));
        QVERIFY2(first.waitForLine(QStringLiteral("one.pdf:")).endsWith(QStringLiteral("moved to done/one.pdf")),
                 qPrintable(first.output() + first.errors()));
        QVERIFY(WorkingFolderFixture::writeFile(inbox + QStringLiteral("/two.pdf"),
                                                reportBytes(fixture, QStringLiteral("cdef"))));
        QVERIFY(waitUntilJournalSent(address('d')));
        first.kill();
        QCOMPARE(first.lineCount(), 2); // "Watching" and one.pdf: two.pdf's run never ended
    }
    QCOMPARE(receivedPerRecipient(server.messages()), once(QStringLiteral("abcd")));
    QVERIFY(QFileInfo::exists(inbox + QStringLiteral("/two.pdf")));

    useServerRetryingAtOnce(fixture, server);
    Watcher second(fixture, inbox);
    const QString line = second.waitForLine(QStringLiteral("two.pdf:"));
    QVERIFY2(!line.isEmpty(), qPrintable(second.output() + u'\n' + second.errors()));
    QCOMPARE(line, QStringLiteral("two.pdf: 4 recipients, 2 sent, 2 already sent, 0 failed, 0 deferred; "
                                  "completed; moved to done/two.pdf"));
    QCOMPARE(second.stop(), 0);
    QCOMPARE(receivedPerRecipient(server.messages()), once(QStringLiteral("abcdef")));
    QCOMPARE(filesIn(inbox + QStringLiteral("/done")), QStringList({QStringLiteral("one.pdf"), QStringLiteral("two.pdf")}));
}

// SIGTERM once d is sent (e waiting for its retry, or not tried yet): the watch ends at once
// with exit status 0, e and f are left deferred, and the report stays in the folder; the next start sends e and f only.
void FolderWatchTest::stopSignalEndsTheWatchAfterTheMessageInFlight()
{
    WorkingFolderFixture fixture;
    SmtpTestServer server;
    QVERIFY(startServerWaitingAtE(fixture, server));
    useServerWaitingAtE(fixture, server);
    const QString inbox = fixture.path(QStringLiteral("inbox"));
    QVERIFY(QDir().mkpath(inbox));
    QVERIFY(WorkingFolderFixture::writeFile(inbox + QStringLiteral("/two.pdf"),
                                            reportBytes(fixture, QStringLiteral("cdef"))));
    {
        Watcher first(fixture, inbox);
        QVERIFY(waitUntilJournalSent(address('d')));
        QCOMPARE(first.stop(), 0);
        QCOMPARE(first.waitForLine(QStringLiteral("two.pdf:")),
                 QStringLiteral("two.pdf: 4 recipients, 2 sent, 0 already sent, 0 failed, 2 deferred; "
                                "stopped; left in the folder"));
        QVERIFY(!first.waitForLine(QStringLiteral("Stopped watching")).isEmpty());
    }
    QCOMPARE(receivedPerRecipient(server.messages()), once(QStringLiteral("cd")));
    QCOMPARE(filesIn(inbox), QStringList{QStringLiteral("two.pdf")});

    useServerRetryingAtOnce(fixture, server);
    Watcher second(fixture, inbox);
    QCOMPARE(second.waitForLine(QStringLiteral("two.pdf:")),
             QStringLiteral("two.pdf: 4 recipients, 2 sent, 2 already sent, 0 failed, 0 deferred; "
                            "completed; moved to done/two.pdf"));
    QCOMPARE(second.stop(), 0);
    QCOMPARE(receivedPerRecipient(server.messages()), once(QStringLiteral("cdef")));
}

// The server refuses b for good: the report goes to failed/ with its delivery report beside it,
// and the notify address gets one message with that report attached as CSV (and no archive
// copy of it).
void FolderWatchTest::refusedRecipientSendsTheReportToFailedAndTellsTheNotifyAddress()
{
    WorkingFolderFixture fixture;
    SmtpTestServer server;
    QVERIFY(server.start({.faults = {QStringLiteral("rcpt:%1:0:550 5.1.1 No such user").arg(address('b'))}},
                         fixture.path(QStringLiteral("server"))));
    // The archive's blind copies are the recipients' messages only, not the notice.
    useServer(fixture, server, QStringLiteral("Retries=0\nRetryDelaySeconds=1\nArchiveBcc=%1\n").arg(address('y')),
              QStringLiteral("[Watch]\nNotifyAddress=%1\n").arg(address('z')));
    const QString inbox = fixture.path(QStringLiteral("inbox"));
    QVERIFY(QDir().mkpath(inbox));
    QVERIFY(WorkingFolderFixture::writeFile(inbox + QStringLiteral("/march %1.pdf"),
                                            reportBytes(fixture, QStringLiteral("abc"))));

    Watcher watcher(fixture, inbox);
    const QString line = watcher.waitForLine(QStringLiteral("march %1.pdf:"));
    QCOMPARE(line, QStringLiteral("march %1.pdf: 3 recipients, 2 sent, 0 already sent, 1 failed, 0 deferred; "
                                  "finished with problems; moved to failed/march %1.pdf"));
    QCOMPARE(watcher.stop(), 0);

    QCOMPARE(filesIn(inbox + QStringLiteral("/failed")),
             QStringList({QStringLiteral("march %1.csv"), QStringLiteral("march %1.pdf")}));
    const QByteArray csv = fileBytes(inbox + QStringLiteral("/failed/march %1.csv"));
    QVERIFY(csv.startsWith("key,pages,file,state,attempts,error,planned,sent,message_id\r\n"));
    QVERIFY2(csv.contains(address('b').toUtf8() + ",2,") && csv.contains(",failed,") && csv.contains("No such user"),
             csv.constData());

    const QList<ReceivedMail> mails = server.messages();
    QCOMPARE(receivedPerRecipient(mails),
             (QMap<QString, int>{{address('a'), 1}, {address('c'), 1}, {address('y'), 2}, {address('z'), 1}}));
    const auto notice = std::find_if(mails.cbegin(), mails.cend(),
                                     [](const ReceivedMail &m) { return m.rcptTos.contains(address('z')); });
    QVERIFY(notice != mails.cend());
    QVERIFY2(notice->header(QStringLiteral("Subject")).value(0).contains(QStringLiteral("march %1.pdf")),
             qPrintable(notice->header(QStringLiteral("Subject")).value(0)));
    QVERIFY2(notice->bodyText().contains(QStringLiteral("Failed: 1")), qPrintable(notice->bodyText()));
    bool attached = false;
    for (const QJsonValue part : notice->parts()) {
        if (part[QStringLiteral("content_type")] == QStringLiteral("text/csv")) {
            QCOMPARE(part[QStringLiteral("filename")].toString(), QStringLiteral("march %1.csv"));
            QCOMPARE(QByteArray::fromBase64(part[QStringLiteral("data_b64")].toString().toLatin1()), csv);
            attached = true;
        }
    }
    QVERIFY(attached);
    QVERIFY(!QFileInfo::exists(fixture.output(QStringLiteral("march %1.csv")))); // the attached copy is gone
}

// One watcher per working folder: while one watches (between its runs too), a second one,
// even of another folder, does not start; the working folder itself is never watched.
void FolderWatchTest::secondWatcherOfTheWorkingFolderIsRefused()
{
    WorkingFolderFixture fixture;
    const QString inbox = fixture.path(QStringLiteral("inbox"));
    const QString other = fixture.path(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(inbox) && QDir().mkpath(other));

    Watcher first(fixture, inbox);
    QVERIFY2(!first.waitForLine(QStringLiteral("Watching")).isEmpty(), qPrintable(first.errors()));
    const CliResult second = runBurstCli(fixture, {QStringLiteral("--watch"), other});
    QCOMPARE(second.exitCode, 2);
    QVERIFY2(second.err.contains(QStringLiteral("Another Quireline run is sending mail from this working folder.")),
             qPrintable(second.err));
    QCOMPARE(first.stop(), 0);

    const CliResult itself = runBurstCli(fixture, {QStringLiteral("--watch"), fixture.folder()});
    QCOMPARE(itself.exitCode, 2);
    QVERIFY2(itself.err.contains(QStringLiteral("cannot be the working folder")), qPrintable(itself.err));
}

QTEST_MAIN(FolderWatchTest)
#include "tst_folder_watch.moc"
