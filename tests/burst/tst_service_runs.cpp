// Mailing runs of quireline-burst through the mail paths "Graph" and "Gmail", against the
// tests' HTTPS stand-in for both services and the oauth test server: the messages are the ones
// the SMTP path sends; a message whose connection was dropped after the request is unknown and
// not sent again without --resend; a revoked sign-in is one message and the rest deferred; a run
// killed while the service holds a message mails nobody twice when run again.

#include "BurstCli.h"
#include "BurstFixture.h"
#include "MailTestSupport.h"
#include "OAuthTestSupport.h"
#include "ServiceTestSupport.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace quire;
using namespace quire::test;

namespace {

const QString kAccount = QStringLiteral("clerk@quireline.test");

QString address(QChar letter)
{
    return QStringLiteral("%1@quireline.test").arg(letter);
}

QString makeReport(const WorkingFolderFixture &fixture, const QString &letters)
{
    QList<QStringList> pages;
    for (const QChar letter : letters)
        pages.append({QStringLiteral("Statement ") + letter, QStringLiteral("quire: ") + address(letter)});
    const QString path = fixture.path(QStringLiteral("statements.pdf"));
    return makeQtPdf(path, pages) ? path : QString();
}

void useService(const WorkingFolderFixture &fixture, const QString &code, const ServiceTestServer &service,
                const OAuthTestServer &provider)
{
    WorkingFolderFixture::writeFile(
        fixture.folder() + QStringLiteral("/qln.ini"),
        (QStringLiteral("[MailClient]\nMail=%1\n[SMTP]\nMailServer=\nuser=%2\n"
                        "from=Someone Else <someone@elsewhere.test>\n[%1]\nBaseUrl=%3\n"
                        "[Delivery]\nMessagesPerMinute=0\nRetries=0\nRetryDelaySeconds=1\n")
             .arg(code, kAccount, service.baseUrl(code))
         + provider.customSection(QStringLiteral("RefreshToken=rt-kept\n")))
            .toUtf8());
}

QMap<QString, QString> deliveries(const QJsonObject &result, const QString &field = QStringLiteral("delivery"))
{
    QMap<QString, QString> values;
    for (const QJsonValue &v : result.value(QStringLiteral("recipients")).toArray()) {
        const QJsonObject r = v.toObject();
        values[r.value(QStringLiteral("key")).toString()] = r.value(field).toString();
    }
    return values;
}

QMap<QString, QString> states(const QString &spec)
{
    QMap<QString, QString> map; // "a=sent b=unknown"
    for (const QString &pair : spec.split(u' ', Qt::SkipEmptyParts))
        map[address(pair.at(0))] = pair.mid(2);
    return map;
}

QString headerOf(const QByteArray &mime, const QString &name)
{
    const QRegularExpression line(QStringLiteral("^%1: *(.*)$").arg(name),
                                  QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    return line.match(QString::fromUtf8(mime).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))).captured(1);
}

// The message as the transport leaves it to compare: line ends as LF, and the values that are
// new with each message (its date, its Message-ID, its MIME boundary) named instead.
QByteArray comparable(QByteArray mime)
{
    mime.replace("\r\n", "\n");
    QString text = QString::fromUtf8(mime);
    text.replace(QRegularExpression(QStringLiteral("^Date: .*$"), QRegularExpression::MultilineOption),
                 QStringLiteral("Date: DATE"));
    text.replace(QRegularExpression(QStringLiteral("^Message-ID: .*$"), QRegularExpression::MultilineOption),
                 QStringLiteral("Message-ID: ID"));
    text.replace(QRegularExpression(QStringLiteral("=_quireline_[0-9a-f-]+")), QStringLiteral("BOUNDARY"));
    return text.toUtf8();
}

QMap<QString, int> perRecipient(const QList<QByteArray> &messages)
{
    QMap<QString, int> counts;
    for (const QByteArray &mime : messages)
        ++counts[headerOf(mime, QStringLiteral("To"))];
    return counts;
}

} // namespace

class ServiceRunsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_place;
    QString m_certs;

private slots:
    void initTestCase()
    {
        QVERIFY(m_place.isValid());
        m_certs = m_place.filePath(QStringLiteral("certs"));
        QVERIFY(makeTestCertificates(m_certs));
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certs + QStringLiteral("/ca.pem")));
    }

    void twentyRecipientsArriveAsTheSmtpPathSendsThem_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("Graph") << QStringLiteral("Graph");
        QTest::newRow("Gmail") << QStringLiteral("Gmail");
    }

    // The same report through the SMTP path (from the account) and then, resent on purpose,
    // through the service: message for message the same but for what is new with each message.
    void twentyRecipientsArriveAsTheSmtpPathSendsThem()
    {
        QFETCH(QString, code);
        WorkingFolderFixture fixture;
        const QString letters = QStringLiteral("abcdefghijklmnopqrst");
        const QString report = makeReport(fixture, letters);
        QVERIFY(!report.isEmpty());

        SmtpTestServer smtp;
        QVERIFY(smtp.start({}, fixture.path(QStringLiteral("smtp"))));
        WorkingFolderFixture::writeFile(fixture.folder() + QStringLiteral("/qln.ini"),
                                        QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=%1\nuser=\n"
                                                       "from=%2\n")
                                            .arg(smtp.address(), kAccount)
                                            .toUtf8());
        const CliResult bySmtp = runBurstCli(fixture, {QStringLiteral("--json"), report});
        QCOMPARE(bySmtp.exitCode, 0);
        const QList<ReceivedMail> smtpMails = smtp.messages(20);
        QCOMPARE(smtpMails.size(), 20);

        OAuthTestServer provider;
        QVERIFY(provider.start(fixture.path(QStringLiteral("provider")),
                               {QStringLiteral("--refresh-token"), QStringLiteral("rt-kept")}));
        ServiceTestServer service;
        QVERIFY(service.start(fixture.path(QStringLiteral("service")), m_certs, provider.tokenFile()));
        useService(fixture, code, service, provider);
        const CliResult byService = runBurstCli(fixture, {QStringLiteral("--json"), QStringLiteral("--resend"), report});
        QVERIFY2(byService.exitCode == 0, qPrintable(byService.err));
        const QJsonObject result = byService.json();
        const QMap<QString, QString> ids = deliveries(result, QStringLiteral("message_id"));
        const QList<QByteArray> messages = service.messages();
        QCOMPARE(messages.size(), 20);
        QCOMPARE(provider.requests(QStringLiteral("/token"), QStringLiteral("refresh_token")).size(), 1);

        for (qsizetype i = 0; i < messages.size(); ++i) {
            const QByteArray &mime = messages[i];
            const QString to = headerOf(mime, QStringLiteral("To"));
            QCOMPARE(to, address(letters[i]));
            QCOMPARE(smtpMails[i].rcptTos, QStringList{to});
            QVERIFY(comparable(mime).contains("Content-Type: application/pdf"));
            QCOMPARE(comparable(mime), comparable(smtpMails[i].raw));
            // The journal's Message-ID is the one in the message.
            QCOMPARE(headerOf(mime, QStringLiteral("Message-ID")), u'<' + ids.value(to) + u'>');
            QCOMPARE(headerOf(mime, QStringLiteral("From")), kAccount);
        }
    }

    // b's connection is dropped once its request went: unknown. The next run leaves it alone;
    // --resend --only b sends it again under the Message-ID it carried the first time.
    void droppedConnectionIsUnknownAndNotSentAgainUnlessAsked()
    {
        WorkingFolderFixture fixture;
        const QString report = makeReport(fixture, QStringLiteral("abc"));
        OAuthTestServer provider;
        QVERIFY(provider.start(fixture.path(QStringLiteral("provider")),
                               {QStringLiteral("--refresh-token"), QStringLiteral("rt-kept")}));
        ServiceTestServer service;
        QVERIFY(service.start(fixture.path(QStringLiteral("service")), m_certs, provider.tokenFile(),
                              {QStringLiteral("--script"), QStringLiteral("ok,drop")}));
        useService(fixture, QStringLiteral("Graph"), service, provider);

        const CliResult first = runBurstCli(fixture, {QStringLiteral("--json"), report});
        QCOMPARE(first.exitCode, 1);
        QCOMPARE(deliveries(first.json()), states(QStringLiteral("a=sent b=unknown c=sent")));
        QCOMPARE(service.sendingRequests().size(), 3);

        const CliResult second = runBurstCli(fixture, {QStringLiteral("--json"), report});
        QCOMPARE(second.exitCode, 1);
        QCOMPARE(deliveries(second.json()), states(QStringLiteral("a=already-sent b=unknown c=already-sent")));
        QCOMPARE(service.sendingRequests().size(), 3);

        const CliResult resend = runBurstCli(fixture, {QStringLiteral("--json"), QStringLiteral("--resend"),
                                                       QStringLiteral("--only"), address(u'b'), report});
        QCOMPARE(resend.exitCode, 0);
        QCOMPARE(deliveries(resend.json()), states(QStringLiteral("b=sent")));
        const QList<QByteArray> messages = service.messages();
        QCOMPARE(messages.size(), 4);
        QCOMPARE(headerOf(messages[3], QStringLiteral("To")), address(u'b'));
        QCOMPARE(headerOf(messages[3], QStringLiteral("Message-ID")), headerOf(messages[1], QStringLiteral("Message-ID")));
    }

    // Two 401 answers in a row: the first recipient is deferred with one message asking to sign
    // in again, the others are not tried.
    void revokedSignInIsOneMessageAndTheRestDeferred()
    {
        WorkingFolderFixture fixture;
        const QString report = makeReport(fixture, QStringLiteral("abcd"));
        OAuthTestServer provider;
        QVERIFY(provider.start(fixture.path(QStringLiteral("provider")),
                               {QStringLiteral("--refresh-token"), QStringLiteral("rt-kept")}));
        ServiceTestServer service;
        QVERIFY(service.start(fixture.path(QStringLiteral("service")), m_certs, provider.tokenFile(),
                              {QStringLiteral("--script"), QStringLiteral("401,401")}));
        useService(fixture, QStringLiteral("Gmail"), service, provider);

        const CliResult run = runBurstCli(fixture, {QStringLiteral("--json"), report});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(deliveries(run.json()), states(QStringLiteral("a=deferred b=deferred c=deferred d=deferred")));
        QCOMPARE(run.err.count(QStringLiteral("no longer accepts the sign-in")), 1);
        QVERIFY2(run.err.contains(QStringLiteral("3 other recipients were not sent. Run the report again to send them.")),
                 qPrintable(run.err));
        QVERIFY2(!run.err.contains(QStringLiteral("rt-kept")), qPrintable(run.err));
        QCOMPARE(service.sendingRequests().size(), 2);
        QCOMPARE(service.messages().size(), 0);
    }

    // The run is killed while the service holds c's request without answering. Run again, it
    // sends only the recipients never handed over: every one arrives exactly once.
    void killedRunMailsNobodyTwice()
    {
        WorkingFolderFixture fixture;
        const QString report = makeReport(fixture, QStringLiteral("abcdef"));
        OAuthTestServer provider;
        QVERIFY(provider.start(fixture.path(QStringLiteral("provider")),
                               {QStringLiteral("--refresh-token"), QStringLiteral("rt-kept")}));
        ServiceTestServer service;
        QVERIFY(service.start(fixture.path(QStringLiteral("service")), m_certs, provider.tokenFile(),
                              {QStringLiteral("--script"), QStringLiteral("ok,ok,hold")}));
        useService(fixture, QStringLiteral("Graph"), service, provider);

        QProcess first;
        prepareBurstCli(first, fixture);
        first.start(burstCliPath(), {QStringLiteral("--json"), report});
        QVERIFY(first.waitForStarted());
        const QDeadlineTimer deadline(60000);
        while (service.messages().size() < 3 && !deadline.hasExpired())
            QTest::qWait(100);
        QCOMPARE(service.messages().size(), 3); // a, b, and c held without an answer
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);

        const CliResult second = runBurstCli(fixture, {QStringLiteral("--json"), report});
        QCOMPARE(second.exitCode, 1); // c may or may not have gone: not delivered
        QCOMPARE(deliveries(second.json()),
                 states(QStringLiteral("a=already-sent b=already-sent c=unknown d=sent e=sent f=sent")));
        QMap<QString, int> once;
        for (const QChar letter : QStringLiteral("abcdef"))
            once[address(letter)] = 1;
        QCOMPARE(perRecipient(service.messages()), once);
    }
};

QTEST_MAIN(ServiceRunsTest)
#include "tst_service_runs.moc"
