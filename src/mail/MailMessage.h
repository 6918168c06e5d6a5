#pragma once

// One outgoing message with one PDF attachment, as MIME text: the one builder behind the
// sendmail paths and the SMTP path.
//
// Every header value is encoded so that nothing in it (a subject with line breaks, an
// address read from a report) can add a header or break one: control characters become
// blanks, and text that is not plain printable ASCII goes into RFC 2047 encoded words. The
// body is UTF-8 in quoted-printable, so its blanks and line breaks arrive as they were
// written; the attachment is application/pdf (text/csv or text/plain for a file named .csv or
// .txt) in base64 under its own file name.

#include <QByteArray>
#include <QString>

namespace quire {

struct MailMessage
{
    QString to;             // one plain address
    // A Bcc header: for transports that take the recipients from the message itself (the mail
    // services, which keep it from every recipient's copy); empty: none.
    QString bcc;
    QString from;           // "address" or "Name <address>"; empty: no From header (sendmail adds its own)
    QString subject;
    QString body;           // plain text; line breaks of any kind (CR LF, CR, LF) are kept as breaks
    QString attachmentName; // the name the recipient sees
    QByteArray attachment;  // the PDF's bytes
    bool attachmentFirst = false; // the attachment stands before the text
    QString messageId;      // without angle brackets; empty: a new one is made
    // False: the message without its attachment part (a draft whose attachment is uploaded
    // apart); everything else, the Message-ID included, as with it.
    bool withAttachment = true;

    // The complete message, every line ended by lineEnd ("\r\n" for SMTP, "\n" for sendmail).
    QByteArray toBytes(const QByteArray &lineEnd = QByteArrayLiteral("\r\n")) const;
};

// Splits a sender setting "address" or "Name <address>" into its display name and address.
struct SenderParts
{
    QString name;
    QString address;
};
SenderParts splitSender(const QString &from);

// Header value encodings, shared with tests.
QByteArray encodeHeaderText(const QString &text, const QByteArray &lineEnd);
QByteArray quotedPrintable(const QString &text, const QByteArray &lineEnd);

} // namespace quire
