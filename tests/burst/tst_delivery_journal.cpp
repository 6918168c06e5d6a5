// Mailing runs and their delivery journal, through quireline-burst and the headless window,
// against a loopback SMTP server that makes faults on purpose: a run killed while a message
// is handed over, a data transfer left without an answer, a sending quota, the mailing lock,
// pacing, a damaged or newer journal, the history and its CSV, and the windows' question
// before a report is mailed again.

#include "BurstCli.h"
#include "BurstFixture.h"
#include "HeadlessRun.h"
#include "Journal.h"
#include "JournalLock.h"
#include "MailTestSupport.h"
#include "OAuthTestSupport.h"
#include "WorkingFolder.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <sqlite3.h>

using namespace quire;
using namespace quire::test;

namespace {

QString address(char letter)
{
    return QStringLiteral("%1@quireline.test").arg(QLatin1Char(letter));
}

// A report with one page per recipient letter, tagged with that recipient's address.
QString makeReport(const WorkingFolderFixture &fixture, const QString &letters,
                   const QString &name = QStringLiteral("statements.pdf"),
                   const QString &text = QStringLiteral("Statement"))
{
    QList<QStringList> pages;
    for (const QChar letter : letters)
        pages.append({text + u' ' + letter, QStringLiteral("quire: ") + address(letter.toLatin1())});
    const QString path = fixture.path(name);
    return makeQtPdf(path, pages) ? path : QString();
}

void useServer(const WorkingFolderFixture &fixture, const SmtpTestServer &server,
               const QString &delivery = QString())
{
    WorkingFolderFixture::writeFile(
        fixture.folder() + QStringLiteral("/qln.ini"),
        QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=%1\nuser=\npass=\n"
                       "from=Payroll <payroll@quireline.test>\n[Delivery]\nRetries=0\n"
                       "RetryDelaySeconds=1\n%2")
            .arg(server.address(), delivery)
            .toUtf8());
}

// How many messages the server took for each envelope recipient.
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

QMap<QString, QString> deliveries(const QJsonObject &result)
{
    QMap<QString, QString> states;
    for (const QJsonValue &v : result.value(QStringLiteral("recipients")).toArray()) {
        const QJsonObject r = v.toObject();
        states[r.value(QStringLiteral("key")).toString()] = r.value(QStringLiteral("delivery")).toString();
    }
    return states;
}

QMap<QString, QString> states(const QString &spec)
{
    // "a=sent b=unknown" -> {a@quireline.test: sent, ...}
    QMap<QString, QString> map;
    for (const QString &pair : spec.split(u' ', Qt::SkipEmptyParts))
        map[address(pair.at(0).toLatin1())] = pair.mid(2);
    return map;
}

QString messageIdOf(const ReceivedMail &mail)
{
    const QStringList ids = mail.header(QStringLiteral("Message-ID"));
    return ids.isEmpty() ? QString() : ids.first();
}

QList<JournalDelivery> journalDeliveries(qint64 run)
{
    Journal journal;
    QList<JournalDelivery> list;
    QString error;
    if (!journal.open(Journal::defaultPath(), Journal::Access::Read, &error))
        qWarning("%s", qPrintable(error));
    journal.deliveries(run, list, &error);
    return list;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class DeliveryJournalTest : public QObject
{
    Q_OBJECT

private slots:
    void killedRunIsFinishedByRunningItAgain();
    void quotaDefersTheRestAndTheNextRunsSendThem();
    void secondMailingRunIsRefusedWhileOneHoldsTheLock();
    void rateSpacesTheMessages();
    void unusableJournalMailsNothing_data();
    void unusableJournalMailsNothing();
    void windowsAskOnceBeforeMailingAgain();
    void revokedSignInStopsTheRunsMailWithOneMessage();
    void serverDownIsOneErrorAndTheRestDeferred();
    void runWithoutMailRecordsEveryRecipient();
    void outageResultsShowTheJournalsValues();
    void serverLimitsAndEncryptionInARun_data();
    void serverLimitsAndEncryptionInARun();
    void requestToSlowDownHalvesTheRate();
};

// Run 1 is killed (SIGKILL) while the server holds d's data without answering; b's data went
// without an answer earlier in the same run. Run 2 mails only those never handed over; b and
// d stay unknown and are not mailed again. --resend --only d mails d again under the
// Message-ID it carried the first time.
void DeliveryJournalTest::killedRunIsFinishedByRunningItAgain()
{
    WorkingFolderFixture fixture;
    const QString report = makeReport(fixture, QStringLiteral("abcdef"));
    QVERIFY(!report.isEmpty());
    SmtpTestServer server;
    QVERIFY(server.start({.faults = {QStringLiteral("data:%1:1:drop").arg(address('b')),
                                     QStringLiteral("data:%1:1:hang").arg(address('d'))}},
                         fixture.path(QStringLiteral("server"))));
    useServer(fixture, server);

    QProcess first;
    prepareBurstCli(first, fixture);
    first.start(burstCliPath(), {QStringLiteral("--json"), report});
    QVERIFY(first.waitForStarted());
    // a, b (kept, then dropped), c, d (kept, never answered).
    QCOMPARE(server.messages(4, 60000).size(), 4);
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);

    // What the killed run left: d is being handed over.
    {
        Journal journal;
        QString error;
        QVERIFY2(journal.open(Journal::defaultPath(), Journal::Access::Read, &error), qPrintable(error));
        QList<JournalRun> runs;
        QVERIFY(journal.runs(runs, &error));
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].ending, RunEnding::Crashed);
        QMap<QString, QString> left;
        for (const JournalDelivery &d : journalDeliveries(runs[0].id))
            left[d.key] = deliveryStateName(d.state);
        QCOMPARE(left, states(QStringLiteral("a=sent b=unknown c=sent d=sending e=planned f=planned")));
    }

    const CliResult second = runBurstCli(fixture, {QStringLiteral("--json"), report});
    QCOMPARE(second.exitCode, 1); // unknown deliveries are not delivered
    QCOMPARE(deliveries(second.json()),
             states(QStringLiteral("a=already-sent b=unknown c=already-sent d=unknown e=sent f=sent")));
    QCOMPARE(receivedPerRecipient(server.messages(6)), once(QStringLiteral("abcdef")));
    QTest::qWait(300);
    QCOMPARE(server.messages().size(), 6);

    const QList<ReceivedMail> before = server.messages();
    const auto firstOf = [&](char letter) {
        for (const ReceivedMail &mail : before) {
            if (mail.rcptTos.contains(address(letter)))
                return mail;
        }
        return ReceivedMail();
    };
    const CliResult resend = runBurstCli(fixture, {QStringLiteral("--json"), QStringLiteral("--resend"),
                                              QStringLiteral("--only"), address('d'), report});
    QCOMPARE(resend.exitCode, 0);
    QCOMPARE(deliveries(resend.json()), states(QStringLiteral("d=sent")));
    const QList<ReceivedMail> after = server.messages(7);
    QCOMPARE(after.size(), 7);
    QCOMPARE(after.last().rcptTos, QStringList {address('d')});
    QVERIFY(!messageIdOf(after.last()).isEmpty());
    QCOMPARE(messageIdOf(after.last()), messageIdOf(firstOf('d')));
    QVERIFY(messageIdOf(firstOf('a')) != messageIdOf(firstOf('c')));
}

// 550 5.4.5 for the third message: it and every later one are deferred, one message says so,
// and the next run sends them. A third run finds every recipient sent and mails nothing.
// The history tells the runs and the recipients; the CSV is the run's delivery report.
void DeliveryJournalTest::quotaDefersTheRestAndTheNextRunsSendThem()
{
    WorkingFolderFixture fixture;
    const QString report = makeReport(fixture, QStringLiteral("abcde"));
    SmtpTestServer server;
    QVERIFY(server.start({.faults = {QStringLiteral("data:%1:1:550 5.4.5 Daily user sending quota exceeded")
                                         .arg(address('c'))}},
                         fixture.path(QStringLiteral("server"))));
    useServer(fixture, server);

    const CliResult first = runBurstCli(fixture, {QStringLiteral("--json"), report});
    QCOMPARE(first.exitCode, 1);
    QCOMPARE(deliveries(first.json()), states(QStringLiteral("a=sent b=sent c=deferred d=deferred e=deferred")));
    QVERIFY2(first.err.contains(QStringLiteral("The mail server's sending limit was reached: 3 recipients "
                                               "were not sent. Run the report again later to send them.")),
             qPrintable(first.err));
    QVERIFY2(!first.err.contains(QStringLiteral("Quireline Mail Error")), qPrintable(first.err));
    QCOMPARE(receivedPerRecipient(server.messages(2)), once(QStringLiteral("ab")));
    const qint64 firstRun = first.json().value(QStringLiteral("run")).toInteger();
    QVERIFY(firstRun > 0);

    const CliResult second = runBurstCli(fixture, {QStringLiteral("--json"), report});
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(deliveries(second.json()),
             states(QStringLiteral("a=already-sent b=already-sent c=sent d=sent e=sent")));
    for (const QJsonValue &v : second.json().value(QStringLiteral("recipients")).toArray()) {
        const QJsonObject r = v.toObject();
        QVERIFY(!r.value(QStringLiteral("sent_at")).toString().isEmpty());
        QVERIFY(!r.value(QStringLiteral("message_id")).toString().isEmpty());
    }
    QCOMPARE(receivedPerRecipient(server.messages(5)), once(QStringLiteral("abcde")));

    const CliResult third = runBurstCli(fixture, {QStringLiteral("--json"), report});
    QCOMPARE(third.exitCode, 0);
    QVERIFY2(third.err.contains(QStringLiteral("Every recipient of this report has already been sent.")),
             qPrintable(third.err));
    QCOMPARE(deliveries(third.json()),
             states(QStringLiteral("a=already-sent b=already-sent c=already-sent d=already-sent e=already-sent")));
    QTest::qWait(300);
    QCOMPARE(server.messages().size(), 5);
    QVERIFY(fixture.outputs().size() == 5); // the files are written again all the same

    const CliResult history = runBurstCli(fixture, {QStringLiteral("--history"), QStringLiteral("--json"), report});
    QCOMPARE(history.exitCode, 0);
    const QJsonArray runs = history.json().value(QStringLiteral("runs")).toArray();
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs[2].toObject().value(QStringLiteral("id")).toInteger(), firstRun);
    QCOMPARE(runs[0].toObject().value(QStringLiteral("ending")).toString(), QStringLiteral("completed"));
    QCOMPARE(runs[0].toObject().value(QStringLiteral("sender")).toString(), QStringLiteral("payroll@quireline.test"));
    QCOMPARE(deliveries(history.json()), states(QStringLiteral("a=sent b=sent c=sent d=sent e=sent")));

    const CliResult csv = runBurstCli(fixture, {QStringLiteral("--history"), QStringLiteral("--csv"),
                                           QString::number(firstRun)});
    QCOMPARE(csv.exitCode, 0);
    const QStringList lines = QString::fromUtf8(csv.out).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QStringLiteral("key,pages,file,state,attempts,error,planned,sent,message_id"));
    QVERIFY2(lines[1].startsWith(QStringLiteral("a@quireline.test,1,")), qPrintable(lines[1]));
    QVERIFY2(lines[1].contains(QStringLiteral(",sent,1,,")), qPrintable(lines[1]));
    QVERIFY2(lines[3].startsWith(QStringLiteral("c@quireline.test,3,")) && lines[3].contains(QStringLiteral(",deferred,"))
                 && lines[3].contains(QStringLiteral("550 5.4.5")),
             qPrintable(lines[3]));

    const CliResult missing = runBurstCli(fixture, {QStringLiteral("--history"), QStringLiteral("--csv"), QStringLiteral("99")});
    QCOMPARE(missing.exitCode, 2);
}

// One mailing run at a time per working folder: while another holds the lock, a run that
// would mail is refused and mails nothing; one that mails nothing goes on.
void DeliveryJournalTest::secondMailingRunIsRefusedWhileOneHoldsTheLock()
{
    WorkingFolderFixture fixture;
    const QString report = makeReport(fixture, QStringLiteral("ab"));
    SmtpTestServer server;
    QVERIFY(server.start({}, fixture.path(QStringLiteral("server"))));
    useServer(fixture, server);

    // The holder: a second quireline-burst that waits at its pacing with the lock.
    QProcess holder;
    prepareBurstCli(holder, fixture);
    holder.start(burstCliPath(), {QStringLiteral("--rate"), QStringLiteral("1"), report});
    QVERIFY(holder.waitForStarted());
    QCOMPARE(server.messages(1, 30000).size(), 1);
    QVERIFY(JournalLock::heldByAnother(JournalLock::lockPathFor(Journal::defaultPath())));

    const CliResult refused = runBurstCli(fixture, {QStringLiteral("--json"), report});
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains(QStringLiteral("Another Quireline run is sending mail from this working folder.")),
             qPrintable(refused.err));
    const CliResult noMail = runBurstCli(fixture, {QStringLiteral("--no-mail"), QStringLiteral("--json"), report});
    QCOMPARE(noMail.exitCode, 0);
    QCOMPARE(deliveries(noMail.json()), states(QStringLiteral("a=skipped b=skipped")));
    QCOMPARE(server.messages().size(), 1);

    holder.kill();
    holder.waitForFinished(10000);
}

// --rate 120: one message every half second, never in a burst.
void DeliveryJournalTest::rateSpacesTheMessages()
{
    WorkingFolderFixture fixture;
    const QString letters = QStringLiteral("abcdefghij");
    const QString report = makeReport(fixture, letters);
    SmtpTestServer server;
    QVERIFY(server.start({}, fixture.path(QStringLiteral("server"))));
    useServer(fixture, server);

    const CliResult result = runBurstCli(fixture, {QStringLiteral("--json"), QStringLiteral("--rate"),
                                              QStringLiteral("120"), report});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(receivedPerRecipient(server.messages(10)), once(letters));
    const QList<JournalDelivery> list = journalDeliveries(result.json().value(QStringLiteral("run")).toInteger());
    QCOMPARE(list.size(), 10);
    // Measured where the data is handed over, which follows each slot by the envelope's
    // round trips: no two messages close together, and the ten spread over 4.5 s at least.
    for (qsizetype i = 1; i < list.size(); ++i) {
        const qint64 gap = list[i - 1].sending.msecsTo(list[i].sending);
        QVERIFY2(gap >= 400, qPrintable(QStringLiteral("%1 ms between messages %2 and %3").arg(gap).arg(i).arg(i + 1)));
    }
    QVERIFY(list.first().sending.msecsTo(list.last().sending) >= 4500);
}

void DeliveryJournalTest::unusableJournalMailsNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause");
    QTest::newRow("not a journal") << "text" << "not a database";
    QTest::newRow("newer journal") << "newer" << "newer version";
    QTest::newRow("folder in its place") << "folder" << "cannot be opened";
}

// A journal that cannot be used stops a mailing run before anything is mailed, naming the
// file and the cause, and leaves the file as it was; runs that mail nothing go on.
void DeliveryJournalTest::unusableJournalMailsNothing()
{
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    WorkingFolderFixture fixture;
    const QString report = makeReport(fixture, QStringLiteral("ab"));
    SmtpTestServer server;
    QVERIFY(server.start({}, fixture.path(QStringLiteral("server"))));
    useServer(fixture, server);
    const QString path = Journal::defaultPath();
    if (kind == QLatin1String("text")) {
        QVERIFY(WorkingFolderFixture::writeFile(path, QByteArray("not a journal\n").repeated(300)));
    } else if (kind == QLatin1String("newer")) {
        sqlite3 *db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        sqlite3_exec(db, "CREATE TABLE runs (id INTEGER); PRAGMA application_id=1364347978; PRAGMA user_version=9",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    } else {
        QVERIFY(QDir().mkpath(path));
    }
    const QByteArray before = fileBytes(path);

    const CliResult result = runBurstCli(fixture, {QStringLiteral("--json"), report});
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(path) && result.err.contains(cause, Qt::CaseInsensitive), qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("No mail was sent.")), qPrintable(result.err));
    QTest::qWait(200);
    QCOMPARE(server.messages().size(), 0);
    QCOMPARE(fileBytes(path), before);

    QCOMPARE(runBurstCli(fixture, {QStringLiteral("--no-mail"), report}).exitCode, 0);
    QCOMPARE(runBurstCli(fixture, {QStringLiteral("--dry-run"), report}).exitCode, 0);
    // The report has no page for the print set: a print run that starts ends with 1.
    QCOMPARE(runBurstCli(fixture, {QStringLiteral("--print"), report}).exitCode, 1);
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(server.messages().size(), 0);
}

// The windows never mail again a recipient an earlier run sent: they say how many there
// were, and through which mail path. The recipients left unknown are asked about apart, No
// the default; only Yes mails them, once.
void DeliveryJournalTest::windowsAskOnceBeforeMailingAgain()
{
    WorkingFolderFixture fixture;
    const QString report = makeReport(fixture, QStringLiteral("abcd"));
    SmtpTestServer server;
    // b's data is taken and the connection dropped without an answer: unknown.
    QVERIFY(server.start({.faults = {QStringLiteral("data:%1:1:drop").arg(address('b'))}},
                         fixture.path(QStringLiteral("server"))));
    useServer(fixture, server);

    const auto run = [&](std::optional<int> answer) {
        std::unique_ptr<HeadlessWindow> window = openWindow(report);
        if (answer) {
            window->queueAnswer(MsgAnswer::Ok); // the word about the ones sent before
            window->queueAnswer(*answer);
        }
        // The run as the window starts it: its questions asked in the window's boxes.
        WindowEvents events(*window);
        BurstJob job(requestFromControls(*window), window->delivery(), window->desk());
        RunResult result;
        result.recipients = job.run(events).recipients;
        QList<RecordedMessage> asked;
        for (const RecordedMessage &m : window->messages()) {
            if (m.text.contains(QStringLiteral("already sent, the last on"))
                || m.text.contains(QStringLiteral("(the server did not answer). Send them again?")))
                asked << m;
        }
        return std::make_pair(result, asked);
    };

    const auto [first, noQuestion] = run(std::nullopt);
    QVERIFY(noQuestion.isEmpty());
    QCOMPARE(receivedPerRecipient(server.messages(4)), once(QStringLiteral("abcd")));

    // No (the default): nobody is mailed twice, the unknown one is not mailed either.
    const auto [declined, asked] = run(std::nullopt);
    QCOMPARE(asked.size(), 2);
    QVERIFY2(asked[0].text.startsWith(QStringLiteral("3 recipients of this report were already sent, the last on ")),
             qPrintable(asked[0].text));
    QVERIFY2(asked[0].text.contains(QStringLiteral("through the SMTP server ") + server.address()),
             qPrintable(asked[0].text));
    QCOMPARE(asked[0].style, MsgStyle::OkOnly);
    QCOMPARE(asked[1].text, QStringLiteral("1 recipients may or may not have received their mail (the server did "
                                           "not answer). Send them again?"));
    QCOMPARE(asked[1].style, MsgStyle::YesNo | MsgStyle::DefaultButton2);
    for (const RecipientResult &r : declined.recipients)
        QCOMPARE(r.delivery, r.key == address('b') ? QStringLiteral("unknown") : QStringLiteral("already-sent"));
    QTest::qWait(200);
    QCOMPARE(server.messages().size(), 4);

    // Yes mails the unknown one only, under the Message-ID it had.
    const QString earlierId = messageIdOf(server.messages(4)[1]);
    const auto [again, askedAgain] = run(MsgAnswer::Yes);
    QCOMPARE(askedAgain.size(), 2);
    const QList<ReceivedMail> mails = server.messages(5);
    QCOMPARE(mails.size(), 5);
    QCOMPARE(mails.last().rcptTos, QStringList{address('b')});
    QCOMPARE(messageIdOf(mails.last()), earlierId);
    QTest::qWait(200);
    QCOMPARE(server.messages().size(), 5);

    // Everyone sent now: no question, one line says so.
    const auto [done, none] = run(std::nullopt);
    QVERIFY(none.isEmpty());
    QTest::qWait(200);
    QCOMPARE(server.messages().size(), 5);
}

// A sign-in the provider no longer accepts (invalid_grant) is one message for the run: the
// first recipient is not tried either, every recipient is deferred (a later run sends them),
// and the server is not asked.
void DeliveryJournalTest::revokedSignInStopsTheRunsMailWithOneMessage()
{
    WorkingFolderFixture fixture;
    const QString report = makeReport(fixture, QStringLiteral("abc"));
    OAuthTestServer provider;
    QVERIFY(provider.start(fixture.path(QStringLiteral("provider")),
                           {QStringLiteral("--refresh-token"), QStringLiteral("rt-kept")}));
    provider.revoke(QStringLiteral("rt-kept"));
    SmtpTestServer server;
    QVERIFY(server.start({}, fixture.path(QStringLiteral("server"))));
    WorkingFolderFixture::writeFile(
        fixture.folder() + QStringLiteral("/qln.ini"),
        (QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=%1\nuser=payroll@quireline.test\n"
                        "from=Payroll <payroll@quireline.test>\nauth=oauth2\n[Delivery]\nRetries=0\n")
             .arg(server.address())
         + provider.customSection(QStringLiteral("RefreshToken=rt-kept\n")))
            .toUtf8());

    const CliResult run = runBurstCli(fixture, {QStringLiteral("--json"), report});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(deliveries(run.json()), states(QStringLiteral("a=deferred b=deferred c=deferred")));
    QCOMPARE(run.err.count(QStringLiteral("no longer accepts the sign-in")), 1);
    QVERIFY2(run.err.contains(QStringLiteral("2 other recipients were not sent. Run the report again to send them.")),
             qPrintable(run.err));
    QVERIFY2(!run.err.contains(QStringLiteral("rt-kept")), qPrintable(run.err));
    QTest::qWait(200);
    QCOMPARE(server.messages().size(), 0);
}

// A server that cannot be reached: the first recipient is tried Retries + 1 times with the
// delays between, the others not at all; one error, the rest deferred for the next run.
void DeliveryJournalTest::serverDownIsOneErrorAndTheRestDeferred()
{
    WorkingFolderFixture fixture;
    const QString report = makeReport(fixture, QStringLiteral("abcd"));
    QTcpServer probe; // a loopback port where nothing listens once it is closed
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    WorkingFolderFixture::writeFile(
        fixture.folder() + QStringLiteral("/qln.ini"),
        QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=127.0.0.1:%1\nuser=\npass=\n"
                       "from=Payroll <payroll@quireline.test>\n[Delivery]\nRetries=2\nRetryDelaySeconds=1\n")
            .arg(port)
            .toUtf8());

    const CliResult run = runBurstCli(fixture, {QStringLiteral("--json"), report});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(deliveries(run.json()), states(QStringLiteral("a=failed b=deferred c=deferred d=deferred")));
    QMap<QString, int> attempts;
    for (const QJsonValue &v : run.json().value(QStringLiteral("recipients")).toArray())
        attempts[v.toObject().value(QStringLiteral("key")).toString()] =
            v.toObject().value(QStringLiteral("attempts")).toInt();
    QCOMPARE(attempts, (QMap<QString, int>{{address('a'), 3}, {address('b'), 0}, {address('c'), 0}, {address('d'), 0}}));
    QCOMPARE(run.err.count(QStringLiteral("Quireline Mail Error")), 1);
    QVERIFY2(run.err.contains(QStringLiteral("3 other recipients were not sent. Run the report again to send them.")),
             qPrintable(run.err));
}

// The results of a run that stops on an outage carry the journal's values: a recipient not
// tried says why the run stopped mailing, one left unknown by an earlier run shows that run's
// attempts and error, and nobody gets an error the journal does not hold.
void DeliveryJournalTest::outageResultsShowTheJournalsValues()
{
    WorkingFolderFixture fixture;
    const QString report = makeReport(fixture, QStringLiteral("abcd"));
    SmtpTestServer server;
    QVERIFY(server.start({.faults = {QStringLiteral("data:%1:1:drop").arg(address('b')),
                                     QStringLiteral("data:%1:1:550 5.4.5 Daily user sending quota exceeded")
                                         .arg(address('c'))}},
                         fixture.path(QStringLiteral("server"))));
    useServer(fixture, server);
    const auto byKey = [](const CliResult &run) {
        QMap<QString, QJsonObject> recipients;
        for (const QJsonValue &v : run.json().value(QStringLiteral("recipients")).toArray())
            recipients[v.toObject().value(QStringLiteral("key")).toString()] = v.toObject();
        return recipients;
    };

    const CliResult first = runBurstCli(fixture, {QStringLiteral("--json"), report});
    QCOMPARE(first.exitCode, 1);
    QCOMPARE(deliveries(first.json()), states(QStringLiteral("a=sent b=unknown c=deferred d=deferred")));
    QMap<QString, QJsonObject> r = byKey(first);
    QVERIFY(r[address('a')].value(QStringLiteral("error")).isNull());
    const QString lostAnswer = r[address('b')].value(QStringLiteral("error")).toString();
    QVERIFY2(lostAnswer.contains(QStringLiteral("gave no answer")), qPrintable(lostAnswer));
    QVERIFY(r[address('c')].value(QStringLiteral("error")).toString().contains(QStringLiteral("550 5.4.5")));
    QCOMPARE(r[address('d')].value(QStringLiteral("error")).toString(),
             QStringLiteral("not tried: the server's sending limit was reached"));
    QCOMPARE(r[address('d')].value(QStringLiteral("attempts")).toInt(), 0);

    // The server goes away: c is tried and fails, d is not tried; b stays unknown as the
    // first run left it, a stays sent.
    server.stop();
    const CliResult second = runBurstCli(fixture, {QStringLiteral("--json"), report});
    QCOMPARE(second.exitCode, 1);
    QCOMPARE(deliveries(second.json()), states(QStringLiteral("a=already-sent b=unknown c=failed d=deferred")));
    r = byKey(second);
    QVERIFY(r[address('a')].value(QStringLiteral("error")).isNull());
    QCOMPARE(r[address('b')].value(QStringLiteral("attempts")).toInt(), 1);
    QCOMPARE(r[address('b')].value(QStringLiteral("error")).toString(), lostAnswer);
    QCOMPARE(r[address('c')].value(QStringLiteral("attempts")).toInt(), 1);
    QVERIFY(r[address('c')].value(QStringLiteral("error")).toString().contains(QStringLiteral("could not be reached")));
    QCOMPARE(r[address('d')].value(QStringLiteral("error")).toString(),
             QStringLiteral("not tried: the server could not be reached"));
    QCOMPARE(r[address('d')].value(QStringLiteral("attempts")).toInt(), 0);
    QVERIFY2(!second.out.contains("names no mail path"), second.out.constData());

    // The text output tells the same.
    const CliResult text = runBurstCli(fixture, {report});
    QCOMPARE(text.exitCode, 1);
    const QStringList lines = QString::fromUtf8(text.out).split(u'\n');
    const auto lineOf = [&lines](char letter) {
        for (const QString &line : lines) {
            if (line.startsWith(address(letter) + u'\t'))
                return line;
        }
        return QString();
    };
    QVERIFY2(lineOf('b').endsWith(QStringLiteral("\tunknown: ") + lostAnswer), qPrintable(lineOf('b')));
    QVERIFY2(lineOf('d').endsWith(QStringLiteral("\tdeferred: not tried: the server could not be reached")),
             qPrintable(lineOf('d')));
    QVERIFY2(!text.out.contains("names no mail path"), text.out.constData());
}

// Real servers' replies about limits and encryption, through quireline-burst: a request to
// slow down is waited out and every recipient is sent once; five in a row stop the run's mail
// with the rest deferred; a quota stops it at once; a port without STARTTLS stops it at once
// with no login tried.
void DeliveryJournalTest::serverLimitsAndEncryptionInARun_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<bool>("login");       // a user and password in the settings, no STARTTLS offered
    QTest::addColumn<QString>("outcome");  // the deliveries
    QTest::addColumn<QString>("received"); // the recipients the server took, once each
    QTest::addColumn<int>("slowDowns");    // notices on standard error
    QTest::addColumn<QString>("message");  // on standard error
    QTest::addColumn<QString>("notTried"); // the error of the recipients not tried
    const QString postfix = QStringLiteral("450 4.7.1 Error: too much mail from 127.0.0.1");
    QTest::newRow("Postfix's rate limit twice at the sender")
        << QStringList{QStringLiteral("mail:*:2:") + postfix} << false
        << "a=sent b=sent c=sent d=sent" << "abcd" << 2 << QString() << QString();
    QTest::newRow("Exchange Online's thread limit for b")
        << QStringList{QStringLiteral("data:%1:3:432 4.3.2 STOREDRV.ClientSubmit; sender thread limit exceeded")
                           .arg(address('b'))}
        << false << "a=sent b=sent c=sent d=sent" << "abcd" << 3 << QString() << QString();
    QTest::newRow("Gmail's rate limit at connect")
        << QStringList{QStringLiteral("connect:*:1:421 4.7.0 Try again later, closing connection. (rate limited)")}
        << false << "a=sent b=sent c=sent d=sent" << "abcd" << 1 << QString() << QString();
    QTest::newRow("five requests to slow down in a row")
        << QStringList{QStringLiteral("mail:*:0:") + postfix} << false
        << "a=deferred b=deferred c=deferred d=deferred" << "" << 4
        << "The mail server asked to slow down time after time and took no message: 4 recipients were not sent."
        << "not tried: the server asked to slow down 5 times in a row";
    QTest::newRow("Exchange Online's submission quota at c")
        << QStringList{QStringLiteral("data:%1:0:554 5.2.0 STOREDRV.Submission.Exception:"
                                      "SubmissionQuotaExceededException; Failed to process message")
                           .arg(address('c'))}
        << false << "a=sent b=sent c=deferred d=deferred" << "ab" << 0
        << "The mail server's sending limit was reached: 2 recipients were not sent."
        << "not tried: the server's sending limit was reached";
    QTest::newRow("no STARTTLS where a login is set")
        << QStringList{} << true << "a=failed b=deferred c=deferred d=deferred" << "" << 0
        << "does not offer encryption (STARTTLS); the password is not sent without it."
        << "not tried: the mail server settings must be corrected";
}

void DeliveryJournalTest::serverLimitsAndEncryptionInARun()
{
    QFETCH(QStringList, faults);
    QFETCH(bool, login);
    QFETCH(QString, outcome);
    QFETCH(QString, received);
    QFETCH(int, slowDowns);
    QFETCH(QString, message);
    QFETCH(QString, notTried);
    WorkingFolderFixture fixture;
    const QString report = makeReport(fixture, QStringLiteral("abcd"));
    SmtpTestServer server;
    QVERIFY(server.start({.user = login ? QStringLiteral("payroll") : QString(),
                          .password = login ? QStringLiteral("Secret-1") : QString(),
                          .faults = faults},
                         fixture.path(QStringLiteral("server"))));
    const QString settings = fixture.folder() + QStringLiteral("/qln.ini");
    WorkingFolderFixture::writeFile(
        settings, QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=%1\nuser=%2\npass=%3\n"
                                 "from=Payroll <payroll@quireline.test>\n[Delivery]\nRetries=2\n"
                                 "RetryDelaySeconds=0\n")
                      .arg(server.address(), login ? QStringLiteral("payroll") : QString(),
                           login ? QStringLiteral("Secret-1") : QString())
                      .toUtf8());
    QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    const CliResult run = runBurstCli(fixture, {QStringLiteral("--json"), report});
    qInfo("%s", qPrintable(run.err));
    QCOMPARE(run.exitCode, received.size() == 4 ? 0 : 1);
    QCOMPARE(deliveries(run.json()), states(outcome));
    QCOMPARE(receivedPerRecipient(server.messages(static_cast<int>(received.size()), received.isEmpty() ? 300 : 10000)),
             once(received));
    QCOMPARE(run.err.count(QStringLiteral("The server asks to slow down; next message in 0 s")), slowDowns);
    if (!message.isEmpty())
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    for (const QJsonValue &v : run.json().value(QStringLiteral("recipients")).toArray()) {
        const QJsonObject r = v.toObject();
        if (r.value(QStringLiteral("delivery")).toString() == u"deferred" && r.value(QStringLiteral("attempts")).toInt() == 0)
            QCOMPARE(r.value(QStringLiteral("error")).toString(), notTried);
    }
    if (login) {
        QCOMPARE(server.eventCount(QStringLiteral("auth")), 0); // the password never went
        QCOMPARE(server.eventCount(QStringLiteral("connect")), 1); // and nothing was tried again
    }
}

// A request to slow down halves the rate for the rest of the run: at --rate 120 the messages
// after it are a second apart at least.
void DeliveryJournalTest::requestToSlowDownHalvesTheRate()
{
    WorkingFolderFixture fixture;
    const QString report = makeReport(fixture, QStringLiteral("abcd"));
    SmtpTestServer server;
    QVERIFY(server.start({.faults = {QStringLiteral("rcpt:%1:1:450 4.7.1 Error: too much mail from 127.0.0.1")
                                         .arg(address('b'))}},
                         fixture.path(QStringLiteral("server"))));
    useServer(fixture, server, QStringLiteral("MessagesPerMinute=120\n"));

    const CliResult result = runBurstCli(fixture, {QStringLiteral("--json"), report});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(receivedPerRecipient(server.messages(4)), once(QStringLiteral("abcd")));
    const QList<JournalDelivery> list = journalDeliveries(result.json().value(QStringLiteral("run")).toInteger());
    QCOMPARE(list.size(), 4);
    const qint64 before = list[0].sending.msecsTo(list[1].sending);
    const qint64 after = list[2].sending.msecsTo(list[3].sending);
    QVERIFY2(before >= 400, qPrintable(QString::number(before)));
    QVERIFY2(after >= 900, qPrintable(QString::number(after)));
}

QTEST_MAIN(DeliveryJournalTest)
// A run that mails nothing commits its rows in batches rather than one per recipient: every
// recipient of a report longer than a batch is recorded skipped, with the hash of its file.
void DeliveryJournalTest::runWithoutMailRecordsEveryRecipient()
{
    WorkingFolderFixture fixture;
    const int count = 150;
    QList<QStringList> pages;
    for (int i = 1; i <= count; ++i)
        pages.append({QStringLiteral("Statement %1").arg(i), QStringLiteral("quire: r%1@acme.example").arg(i)});
    const QString report = fixture.path(QStringLiteral("statements.pdf"));
    QVERIFY(makeQtPdf(report, pages));

    const CliResult run = runBurstCli(fixture, {QStringLiteral("--no-mail"), QStringLiteral("--json"), report});
    QCOMPARE(run.exitCode, 0);
    const QList<JournalDelivery> list = journalDeliveries(run.json().value(QStringLiteral("run")).toInteger());
    QCOMPARE(list.size(), count);
    for (const JournalDelivery &delivery : list) {
        QCOMPARE(delivery.label(), QStringLiteral("skipped"));
        const QByteArray bytes = fileBytes(delivery.file);
        QVERIFY2(!bytes.isEmpty(), qPrintable(delivery.file));
        QCOMPARE(delivery.fileSha256,
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }
}

#include "tst_delivery_journal.moc"
