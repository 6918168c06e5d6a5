// mail_bench: times the mail layer alone.
//
//   mail_bench [MESSAGES]
//
// 1. Builds the MIME text of one message with a PDF attachment of 1, 10 and 50 MB (base64,
//    quoted-printable body, encoded headers).
// 2. Sends MESSAGES messages (default 20) with a 1 MB attachment, each over its own
//    connection as the SMTP path does, to the loopback test server (tests/mail/smtp_server.py
//    on Debian's aiosmtpd), and prints messages per second.

#include "MailMessage.h"
#include "SmtpTransport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

using namespace quire;

namespace {

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(generator.bounded(256));
    return bytes;
}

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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 20;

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
    while (server.waitForReadyRead(10000)) {
        ready += server.readAllStandardOutput();
        if (ready.contains('\n'))
            break;
    }
    const int port = ready.mid(ready.indexOf("READY ") + 6).trimmed().toInt();
    if (port <= 0) {
        std::fprintf(stderr, "the loopback SMTP server did not start\n");
        return 1;
    }
    SmtpRequest request;
    request.server = QStringLiteral("127.0.0.1:%1").arg(port);
    request.envelopeFrom = QStringLiteral("reports@quireline.test");
    request.recipient = QStringLiteral("recipient@example.com");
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
    server.closeWriteChannel();
    server.waitForFinished(5000);
    return 0;
}
