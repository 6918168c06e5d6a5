// What a sendmail's exit status makes of a recipient: sent, failed (refused before it was
// handed on, tried again by the next run) or unknown (it may have gone: never mailed again
// unasked). Small sendmail scripts for each status, and msmtp against a loopback server that
// drops the connection after it has read the message's data.

#include "Delivery.h"
#include "HeadlessRun.h"
#include "MailDelivery.h"
#include "MailTestSupport.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quire;
using namespace quire::test;

namespace {

const QString kPdfName = QStringLiteral("bob@examplecom.pdf");

enum class Path { OL, OE };

SendOutcome sendThrough(Path path)
{
    RecordingWindow window;
    MemoryStore store;
    ShownDelivery delivery(window, store);
    window.deliveryPath = &delivery;
    QString address = QStringLiteral("bob@example.com");
    QString name = address;
    QString subject = QStringLiteral("Statement");
    QString body = QStringLiteral("Attached.");
    QString file = kPdfName;
    if (path == Path::OL)
        delivery.SendMail(address, name, subject, body, file);
    else
        delivery.SendOEMail(address, name, subject, body, file);
    return delivery.lastOutcome();
}

} // namespace

Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(quire::SendState)

class MailSendmailStatusTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY(makeWorkingFolderIn(m_home.path()));
        QVERIFY(!copyTestPdfToWorkingFolder(QStringLiteral("payslips-office.pdf"), kPdfName).isEmpty());
    }

    void exitStatusGivesTheState_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<SendState>("state");
        const QString read = QStringLiteral("cat >/dev/null; ");
        QTest::newRow("0 sent") << read + "exit 0" << SendState::Sent;
        QTest::newRow("64 usage") << read + "exit 64" << SendState::Failed;
        QTest::newRow("65 data error") << read + "exit 65" << SendState::Failed;
        QTest::newRow("67 no such user") << read + "exit 67" << SendState::Failed;
        QTest::newRow("68 no such host") << read + "exit 68" << SendState::Failed;
        QTest::newRow("75 refused for now") << read + "exit 75" << SendState::Failed;
        QTest::newRow("77 no permission") << read + "exit 77" << SendState::Failed;
        QTest::newRow("78 configuration") << read + "exit 78" << SendState::Failed;
        QTest::newRow("76 protocol") << read + "exit 76" << SendState::Unknown;
        QTest::newRow("74 i/o error") << read + "exit 74" << SendState::Unknown;
        QTest::newRow("70 software") << read + "exit 70" << SendState::Unknown;
        QTest::newRow("69 unavailable") << read + "exit 69" << SendState::Unknown;
        QTest::newRow("1 anything else") << read + "exit 1" << SendState::Unknown;
        QTest::newRow("killed by a signal") << read + "kill -9 $$" << SendState::Unknown;
    }
    void exitStatusGivesTheState()
    {
        QFETCH(QString, script);
        QFETCH(SendState, state);
        const QString bin = m_home.filePath(QStringLiteral("bin-%1").arg(QTest::currentDataTag()));
        installSendmailScript(bin, script);
        const PathGuard guard(bin);
        for (const Path path : {Path::OL, Path::OE}) {
            const SendOutcome outcome = sendThrough(path);
            QCOMPARE(outcome.state, state);
            QCOMPARE(outcome.attempts, 1);
        }
    }

    // msmtp reads the whole message, the server takes it and closes the connection instead of
    // answering: msmtp ends with EX_PROTOCOL (76). The message went; a second run of the same
    // report must not mail it again.
    void connectionDroppedAfterTheDataIsUnknownAndNotMailedAgain()
    {
        SmtpTestServer server;
        QVERIFY(server.start({.faults = {QStringLiteral("data:*:0:drop")}},
                             m_home.filePath(QStringLiteral("server-drop"))));
        const QString bin = m_home.filePath(QStringLiteral("bin-msmtp"));
        installMsmtpSendmail(bin, server.port(), QStringLiteral("desk@quireline.test"));
        const PathGuard guard(bin);

        for (const Path path : {Path::OL, Path::OE}) {
            const SendOutcome outcome = sendThrough(path);
            QCOMPARE(outcome.state, SendState::Unknown);
            QVERIFY2(outcome.error.contains(QStringLiteral("76")), qPrintable(outcome.error));
        }

        QVERIFY(writeSettingsFile("[MailClient]\nMail=OL\n"));
        const qsizetype before = server.eventCount(QStringLiteral("message"));
        QStringList first;
        QStringList second;
        for (QStringList *deliveries : {&first, &second}) {
            RunRequest request;
            request.report = QStringLiteral(QUIRELINE_TEST_DATA "/invoices-groff.pdf");
            request.subject = QStringLiteral("Your statement");
            request.mailPath = readIni();
            MailDelivery delivery;
            BurstJob job(request, delivery);
            CommandLineEvents events;
            const RunResult run = runBurst(job, events);
            QVERIFY2(run.exitCode == 1, qPrintable(run.reason));
            for (const RecipientResult &recipient : run.recipients) {
                if (recipient.key != u"print")
                    deliveries->append(recipient.delivery);
            }
        }
        QCOMPARE(first, QStringList(first.size(), QStringLiteral("unknown")));
        QVERIFY(!first.isEmpty());
        QCOMPARE(second, QStringList(first.size(), QStringLiteral("unknown")));
        // Each recipient's message reached the server once, in the first run only.
        QCOMPARE(server.eventCount(QStringLiteral("message")) - before, first.size());
    }
};

QTEST_MAIN(MailSendmailStatusTest)
#include "mail_sendmail_status_test.moc"
