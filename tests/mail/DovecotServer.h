#pragma once

// A Dovecot IMAP server of the test's own (Debian's dovecot-imapd): configuration, mail store,
// password file, logs and sockets all in the test's folder, listening on loopback only, with
// STARTTLS on the test certificate and one user logging in with a password. Run as the
// user running the test; when that is root, Dovecot's login and mail processes (which refuse
// root) run as "nobody", which then owns the mail store.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace quire::test {

class DovecotServer
{
public:
    struct StoredMessage
    {
        QByteArray raw;    // as the server hands it out
        QStringList flags; // "\\Seen", ...
    };

    ~DovecotServer();
    // False with *why when Dovecot is not installed or does not start. The mailboxes INBOX and
    // Sent are there from the start, and each of `folders`.
    bool start(const QString &folder, const QString &certDir, const QString &user,
               const QString &password, QString *why, const QStringList &folders = {});
    void stop();
    int port() const { return m_port; }
    QString address() const { return QStringLiteral("localhost:%1").arg(m_port); }
    // The messages of `mailbox` (its name as IMAP spells it), in the order of their UIDs (imap_folder.py); false with *why.
    bool messages(const QString &mailbox, QList<StoredMessage> &out, QString *why) const;
    // Dovecot's log, for a failure's message.
    QString log() const;

private:
    std::unique_ptr<QProcess> m_process;
    QString m_folder;
    QString m_certDir;
    QString m_user;
    QString m_password;
    int m_port = 0;
};

} // namespace quire::test
