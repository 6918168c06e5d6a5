/*
 * Sends one notice mail with a file attached. mailRunNotice takes the mail path code from the
 * command-line request and copies the attachment into the working folder under a free name through
 * AttachedCopy. It then hands the address, subject, body and that name to the MailDelivery call
 * the code picks. The copy is removed when AttachedCopy goes out of scope, whether the send
 * returned or threw. Any notice left in the delivery's last outcome is passed to the
 * CommandLineEvents before success is decided.
 */
#include "WatchNotice.h"

#include "HeadlessRun.h"
#include "MailDelivery.h"
#include "WatchFolder.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quire {

namespace {

// The mail paths attach a file of the working folder by its name: the notice's attachment is
// put there under a name of its own for as long as the message takes.
class AttachedCopy
{
public:
    // Reads the whole source before writing anything. On success m_name holds the copy's name
    // within the working folder; on failure it stays empty and *error says why.
    AttachedCopy(const QString &source, QString *error)
    {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1 cannot be read: %2").arg(source, file.errorString());
            return;
        }
        const QByteArray bytes = file.readAll();
        const QString folder = workingFolder();
        const QFileInfo info(source);
        const QString name = info.fileName();
        // Tries up to 99 names: the plain file name first, then numbered ones, so "report.csv"
        // becomes "report (2).csv", then "report (3).csv". It stops at the first name writeNewFile
        // accepts, and each refusal overwrites *error, so only the last refusal is kept.
        for (int n = 1; n < 100 && m_name.isEmpty(); ++n) {
            const QString candidate = n == 1 ? name
                                             : QStringLiteral("%1 (%2).%3").arg(info.completeBaseName(), QString::number(n), info.suffix());
            QString refused;
            if (writeNewFile(QDir(folder).filePath(candidate), bytes, &refused))
                m_name = candidate;
            else
                *error = refused;
        }
        // A refusal of an earlier candidate must not be reported once a later name was written.
        if (!m_name.isEmpty())
            error->clear();
    }
    // Deletes only the file this object wrote, rebuilding its path from the working folder and
    // m_name.
    ~AttachedCopy()
    {
        if (!m_name.isEmpty())
            QFile::remove(QDir(workingFolder()).filePath(m_name));
    }
    // A copy would give two owners that each delete the same file.
    AttachedCopy(const AttachedCopy &) = delete;
    AttachedCopy &operator=(const AttachedCopy &) = delete;

    QString name() const { return m_name; }

private:
    QString m_name;
};

} // namespace

bool mailRunNotice(const QString &address, const QString &subject, const QString &body,
                   const QString &attachmentPath, QString *error)
{
    CommandLineEvents events;
    const QString code = commandLineRequest(events, true).mailPath;
    if (!isMailPathCode(code)) {
        *error = QStringLiteral("The mail path code \"%1\" names no mail path.").arg(code);
        return false;
    }
    // Constructed before `mail`, so it is destroyed after it: the attached file stays in place
    // until the MailDelivery is gone.
    const AttachedCopy copy(attachmentPath, error);
    if (copy.name().isEmpty())
        return false;

    MailDelivery mail;
    // A notice to the office is no recipient's message: no archive copy, no copy kept by IMAP.
    mail.setKeepsCopies(false);
    QString to = address;
    // The display name given to the send calls is the address itself.
    QString name = address;
    QString mailSubject = subject;
    QString mailBody = body;
    QString fileName = copy.name();
    try {
        // "OL", "OE" and "SMTP" each have their own call. Any other code that isMailPathCode
        // accepted goes to sendThroughService, which takes no display name.
        if (code == QLatin1String("OL"))
            mail.SendMail(to, name, mailSubject, mailBody, fileName);
        else if (code == QLatin1String("OE"))
            mail.SendOEMail(to, name, mailSubject, mailBody, fileName);
        else if (code == QLatin1String("SMTP"))
            mail.SendSMTPMail(to, name, mailSubject, mailBody, fileName);
        else
            mail.sendThroughService(code, to, mailSubject, mailBody, fileName);
        // Reached only when the send did not throw.
        mail.closeConnection();
    } catch (const std::exception &failure) {
        // A notice recorded before the throw is still shown; the exception's text becomes the
        // error.
        if (const std::optional<RunNotice> &shown = mail.lastOutcome().notice)
            events.notice(*shown);
        *error = QString::fromUtf8(failure.what());
        return false;
    }
    const std::optional<RunNotice> &shown = mail.lastOutcome().notice;
    if (shown)
        events.notice(*shown);
    // Success needs both the Sent state and no notice, so a send that left a notice counts as
    // failed. The error is then the outcome's own error, else the notice as one line, else a fixed
    // text.
    if (mail.lastOutcome().state == SendState::Sent && !shown)
        return true;
    *error = !mail.lastOutcome().error.isEmpty() ? mail.lastOutcome().error
        : shown                                  ? CommandLineEvents::oneLine(shown->text)
                                                 : QStringLiteral("it was not sent");
    return false;
}

} // namespace quire
