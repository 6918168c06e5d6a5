// mail_bench: times the mail layer alone.
//
//   mail_bench [MESSAGES] [RECIPIENTS]
//
// 1. Builds the MIME text of one message with a PDF attachment of 1, 10 and 50 MB (base64,
//    quoted-printable body, encoded headers).
// 2. Sends MESSAGES messages (default 20) with a 1 MB attachment, each over its own
//    connection, to the loopback test server (tests/mail/smtp_server.py on Debian's aiosmtpd),
//    and prints messages per second.
// 3. Mails RECIPIENTS recipients (default 1,000) a 50 KB attachment through the SMTP path
//    (MailDelivery::SendSMTPMail: settings read per message, message built, sent) to the
//    loopback server with STARTTLS and login: once with one connection kept for all, once with
//    a connection of its own per message; beside them the server's own rate, measured with a
//    minimal client (bench/smtp_minimal_client.py, Python's smtplib) sending the same message
//    over one connection.

#include "MailDelivery.h"
#include "MailMessage.h"
#include "MailTestSupport.h"
#include "SmtpTransport.h"
#include "WorkingFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

using namespace quire;

namespace {

// Seeds the generator with 42, so every call, in every run of the bench, yields the same bytes for
// the same size. bounded(256) covers the whole byte range 0 to 255, so the attachment is arbitrary
// binary data for base64.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(generator.bounded(256));
    return bytes;
}

// The subject holds non-ASCII letters, so header encoding is part of what toBytes does. The body
// text is repeated 20 times to give the quoted-printable body some length.
MailMessage message(const QByteArray &attachment)
{
    MailMessage mail;
    mail.to = QStringLiteral("recipient@example.com");
    mail.from = QStringLiteral("Quireline <reports@quireline.test>");
    mail.subject = QStringLiteral("Statement für März");
    mail.body = QStringLiteral("Dear customer,\n\nplease find your statement attached.\n").repeated(20);
    mail.attachmentName = QStringLiteral("recipient@examplecom.pdf");
    mail.attachment = attachment;
    return mail;
}

// Mails `recipients` recipients the attachment kept in the working folder; messages per second.
double mailRecipients(MailDelivery &delivery, int recipients, bool keepConnection)
{
    // The rate is recipients per elapsed millisecond times 1000; for example, 1000 recipients in
    // 2500 ms give 400 messages/s. The max with 1 keeps a run under one millisecond from dividing
    // by zero.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < recipients; ++i) {
        QString address = QStringLiteral("r%1@example.com").arg(i);
        QString name = address;
        QString subject = QStringLiteral("Your statement");
        QString body = QStringLiteral("Dear customer,\n\nplease find your statement attached.\n");
        // This is the file runRecipients writes into the working folder before any sending; the
        // name must match it.
        QString file = QStringLiteral("bench@examplecom.pdf");
        delivery.SendSMTPMail(address, name, subject, body, file); // throws when not sent
        // Closing after each send makes the next SendSMTPMail open a new connection, which is the
        // per-message case.
        if (!keepConnection)
            delivery.closeConnection();
    }
    // Ends the kept connection before the rate is returned, so the next measurement starts without
    // one.
    delivery.closeConnection();
    return recipients * 1000.0 / double(std::max<qint64>(1, clock.elapsed()));
}

// Removes only the *.json files at the top of the folder, so each measurement starts with an empty
// store of received messages.
void clearReceived(const QString &folder)
{
    QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files))
        dir.remove(name);
}

// Part 3; 0 when it ran.
int runRecipients(int recipients)
{
    // HOME is replaced first, before any working-folder path is taken or the settings file is
    // written.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    QDir().mkpath(quire::workingFolder());
    const QString certs = home.filePath(QStringLiteral("certs"));
    if (!quire::test::makeTestCertificates(certs)) {
        std::fprintf(stderr, "the test certificates could not be made\n");
        return 1;
    }
    // OpenSSL reads SSL_CERT_FILE, so certificate checks during STARTTLS use the freshly made test
    // CA.
    qputenv("SSL_CERT_FILE", QFile::encodeName(certs + QStringLiteral("/ca.pem")));
    const QByteArray attachment = randomBytes(50 * 1024);
    QFile pdf(quire::workingFolder() + QStringLiteral("/bench@examplecom.pdf"));
    // A short write counts as a failure, just as a failed open does.
    if (!pdf.open(QIODevice::WriteOnly) || pdf.write(attachment) != attachment.size())
        return 1;
    pdf.close();

    quire::test::SmtpTestServer server;
    const QString received = home.filePath(QStringLiteral("server"));
    // The settings written next are built after the server starts, because its address is known
    // only then. They must name the same user and password as these options.
    if (!server.start({.startTls = true, .user = QStringLiteral("mailer"), .password = QStringLiteral("bench")},
                      received, certs)) {
        std::fprintf(stderr, "the loopback SMTP server did not start\n");
        return 1;
    }
    quire::test::writeSettingsFile(QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=%1\n"
                                                  "user=mailer\npass=bench\nfrom=Reports <reports@quireline.test>\n")
                                       .arg(server.localhostAddress())
                                       .toUtf8());

    // The minimal client sends this exact message, built from the same 50 KB attachment, so its
    // rate compares with the SMTP path.
    MailMessage one = message(attachment);
    const QString messageFile = home.filePath(QStringLiteral("message.eml"));
    QFile eml(messageFile);
    if (!eml.open(QIODevice::WriteOnly))
        return 1;
    eml.write(one.toBytes());
    eml.close();
    std::printf("%d recipients, 50 KB attachment (%lld bytes of message), STARTTLS and login\n",
                recipients, static_cast<long long>(one.toBytes().size()));

    QProcess client;
    // The client's error output goes straight to ours, while its standard output is captured and
    // printed once it ends.
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QUIRELINE_SOURCE_DIR "/bench/smtp_minimal_client.py"), QStringLiteral("--port"),
                  QString::number(server.port()), QStringLiteral("--cafile"), certs + QStringLiteral("/ca.pem"),
                  QStringLiteral("--user"), QStringLiteral("mailer"), QStringLiteral("--password"),
                  QStringLiteral("bench"), QStringLiteral("--message"), messageFile, QStringLiteral("--count"),
                  QString::number(recipients)});
    // A timeout of -1 waits as long as the client takes.
    client.waitForFinished(-1);
    std::printf("%s", client.readAllStandardOutput().constData());
    clearReceived(received);

    quire::test::MemoryStore store;
    quire::MailDelivery delivery(store);
    // SendSMTPMail throws when a message is not sent, so this one catch ends part 3 with 1 for
    // either run.
    try {
        const double kept = mailRecipients(delivery, recipients, true);
        std::printf("SMTP path, one connection kept: %.1f messages/s\n", kept);
        clearReceived(received);
        const double own = mailRecipients(delivery, recipients, false);
        std::printf("SMTP path, a connection per message: %.1f messages/s\n", own);
        clearReceived(received);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "sending failed: %s\n", error.what());
        return 1;
    }
    std::printf("connections seen by the server: %lld, logins: %lld\n",
                static_cast<long long>(server.eventCount(QStringLiteral("connect"))),
                static_cast<long long>(server.eventCount(QStringLiteral("auth"))));
    return 0;
}

} // namespace

// A count that is not a number reads as 0 through toInt.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 20;
    const int recipients = args.size() > 2 ? args[2].toInt() : 1000;

    // Only toBytes is timed; the random attachment is made before the clock starts. For example,
    // 50 MB built in 500 ms prints 100 MB/s.
    for (const int megabytes : {1, 10, 50}) {
        const MailMessage mail = message(randomBytes(qsizetype(megabytes) * 1024 * 1024));
        QElapsedTimer clock;
        clock.start();
        const QByteArray text = mail.toBytes();
        const qint64 ms = clock.elapsed();
        std::printf("build %2d MB attachment: %6lld ms, %lld bytes of message, %.1f MB/s\n", megabytes,
                    static_cast<long long>(ms), static_cast<long long>(text.size()),
                    ms > 0 ? megabytes * 1000.0 / double(ms) : 0.0);
    }

    QTemporaryDir folder;
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QUIRELINE_SOURCE_DIR "/tests/mail/smtp_server.py"), QStringLiteral("--dir"),
                  folder.path()});
    QByteArray ready;
    // Reads the server's output until a whole line has come, or until 10 seconds pass with no
    // output.
    while (server.waitForReadyRead(10000)) {
        ready += server.readAllStandardOutput();
        if (ready.contains('\n'))
            break;
    }
    // Takes the text after "READY "; for example, "READY 40123\n" gives 40123. Text that is not a
    // number gives 0, which the next check rejects.
    const int port = ready.mid(ready.indexOf("READY ") + 6).trimmed().toInt();
    if (port <= 0) {
        std::fprintf(stderr, "the loopback SMTP server did not start\n");
        return 1;
    }
    SmtpRequest request;
    request.server = QStringLiteral("127.0.0.1:%1").arg(port);
    request.envelopeFrom = QStringLiteral("reports@quireline.test");
    request.recipient = QStringLiteral("recipient@example.com");
    // The message is built once, outside the timed loop, so the loop times only the sending.
    request.message = message(randomBytes(1024 * 1024)).toBytes();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        QString error;
        if (!SmtpTransport::send(request, &error)) {
            std::fprintf(stderr, "send failed: %s\n", qPrintable(error));
            return 1;
        }
    }
    const qint64 ms = clock.elapsed();
    std::printf("sent %d messages of %lld bytes over loopback SMTP: %lld ms, %.1f messages/s\n", count,
                static_cast<long long>(request.message.size()), static_cast<long long>(ms),
                ms > 0 ? count * 1000.0 / double(ms) : 0.0);
    // Closes the server's standard input and waits up to 5 seconds for it to end before part 3,
    // which starts a server of its own.
    server.closeWriteChannel();
    server.waitForFinished(5000);
    // Part 3's result becomes the program's exit code.
    return runRecipients(recipients);
}
