// A full run of the sample report through SMTP with STARTTLS and login to a loopback server:
// every recipient's message arrives, to that recipient alone, with its own PDF attached.

#include "HeadlessRun.h"
#include "MailDelivery.h"
#include "MailSettings.h"
#include "MailTestSupport.h"
#include "PdfFactory.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quire;
using namespace quire::test;

// Home folder and certificates are made once in initTestCase and shared by the single case.
class MailBurstSmtpTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QString m_certs;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY(makeWorkingFolderIn(m_home.path()));
        m_certs = m_home.filePath(QStringLiteral("certs"));
        QVERIFY(makeTestCertificates(m_certs));
        // Points TLS certificate checking in this process at the test authority, so the loopback
        // server's certificate, signed by it, passes.
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certs + QStringLiteral("/ca.pem")));
    }

    void mailsEveryRecipientOfTheSampleReport()
    {
        SmtpTestServer server;
        // The server demands STARTTLS and a login, so every received message can be checked for
        // both.
        QVERIFY(server.start({.startTls = true, .user = QStringLiteral("reports"),
                              .password = QStringLiteral("sample run")},
                             m_home.filePath(QStringLiteral("server")), m_certs));
        // The password kept in the file, as on a machine without a credential store.
        QVERIFY(writeSettingsFile(QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=%1\n"
                                                 "user=reports\npass=sample run\nfrom=Accounts <accounts@quireline.test>\n")
                                      .arg(server.localhostAddress())
                                      .toUtf8()));

        RunRequest request;
        request.report = QStringLiteral(QUIRELINE_ASSETS "/sample-report.pdf");
        request.subject = QStringLiteral("Your statement");
        request.body = QStringLiteral("Dear customer,\nplease find it attached.\n");
        // Read after writeSettingsFile, so the run takes its mail path from the file just written;
        // the reverse order would pick up an earlier file.
        request.mailPath = readIni();
        MailDelivery delivery;
        CommandLineEvents events;

        // Planning gives the expected recipients and their order. The checks below compare the
        // server's message count with the plan's mailed recipients alone, so the plan must not
        // send anything itself.
        BurstJob planning(request, delivery);
        const RunResult plan = planRun(planning, events);
        QCOMPARE(plan.exitCode, 0);
        QList<RecipientResult> mailed;
        for (const RecipientResult &recipient : plan.recipients) {
            if (recipient.key != u"print")
                mailed.append(recipient);
        }
        // At least two recipients are needed for "each message to its recipient alone" to mean
        // anything.
        QVERIFY(mailed.size() >= 2);
        qInfo("%lld recipients to mail", static_cast<long long>(mailed.size()));

        BurstJob job(request, delivery);
        const RunResult run = runBurst(job, events);
        QCOMPARE(run.exitCode, 0);
        for (const RecipientResult &recipient : run.recipients) {
            // The print recipient may end in any state except sent, and every other recipient must
            // be sent. A failure message shows key, state and error.
            QVERIFY2(recipient.key == u"print" ? recipient.delivery != u"sent" : recipient.delivery == u"sent",
                     qPrintable(recipient.key + u' ' + recipient.delivery + u' ' + recipient.error));
        }

        // Waits up to the default ten seconds for as many messages as the plan mails. Pairing
        // mails[i] with mailed[i] requires the run to mail in plan order.
        const QList<ReceivedMail> mails = server.messages(static_cast<int>(mailed.size()));
        QCOMPARE(mails.size(), mailed.size());
        for (qsizetype i = 0; i < mailed.size(); ++i) {
            const RecipientResult &recipient = mailed[i];
            const ReceivedMail &mail = mails[i];
            QCOMPARE(mail.rcptTos, QStringList{recipient.key});
            QCOMPARE(mail.header(QStringLiteral("To")), QStringList{recipient.key});
            // The envelope sender is the bare address taken from the display-name form in from=.
            QCOMPARE(mail.mailFrom, QStringLiteral("accounts@quireline.test"));
            QVERIFY(mail.tls);
            QCOMPARE(mail.login, QStringLiteral("reports"));
            QCOMPARE(mail.header(QStringLiteral("Subject")), QStringList{QStringLiteral("Your statement")});
            QCOMPARE(mail.bodyText(), QStringLiteral("Dear customer,\nplease find it attached.\n"));
            QCOMPARE(mail.attachmentName(), recipient.file);
            QFile written(workingFolder() + u'/' + recipient.file);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(mail.attachmentData(), written.readAll());
            // The attachment holds that recipient's pages (the cover page is left out by
            // default).
            const QString received = m_home.filePath(QStringLiteral("received-%1.pdf").arg(i));
            // The attachment is written to disk because pdfPageCount takes a path.
            QFile copy(received);
            QVERIFY(copy.open(QIODevice::WriteOnly));
            copy.write(mail.attachmentData());
            copy.close();
            QCOMPARE(pdfPageCount(received), recipient.pages.size());
        }
    }
};

QTEST_MAIN(MailBurstSmtpTest)
#include "mail_burst_smtp_test.moc"
