/*
 * Runs a private Dovecot IMAP server for a test, with its configuration, password file, mail
 * store, runtime state and log all kept under one folder. start writes the configuration and
 * password file, picks a free loopback port, launches dovecot in the foreground and polls that
 * port until the IMAP greeting arrives. messages and log read back from the running server, and
 * stop or the destructor ends it. start must succeed first, because messages and log rely on the
 * port, folder, certificate folder and credentials that start records.
 */
#include "DovecotServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <numeric>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quire::test {

namespace {

// Listening on port 0 makes the system pick a free port, which is released when probe goes out of
// scope; 0 means listening failed, and start treats that as an error.
int freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Gives an empty string when the uid has no passwd entry, and that empty name then goes into the
// configuration.
QString userName(uid_t uid)
{
    const passwd *entry = getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// Gives an empty string when the gid has no group entry.
QString groupName(gid_t gid)
{
    const group *entry = getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString();
}

// Truncates any existing file and reports true only when every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

DovecotServer::~DovecotServer()
{
    stop();
}

// why is dereferenced on every failure path, so it must not be null. The members are set before
// most checks, so log() reads from the new folder even when a later step fails.
bool DovecotServer::start(const QString &folder, const QString &certDir, const QString &user,
                          const QString &password, QString *why, const QStringList &folders)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dovecot"),
                                                           {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (program.isEmpty()) {
        *why = QStringLiteral("dovecot is not installed (Debian package dovecot-imapd)");
        return false;
    }
    m_folder = folder;
    m_certDir = certDir;
    m_user = user;
    m_password = password;
    // Between this probe and dovecot binding the port, it is free; start fails here only if no
    // port could be had at all.
    m_port = freeLoopbackPort();
    const QString mail = folder + QStringLiteral("/mail");
    if (!QDir().mkpath(mail) || !QDir().mkpath(folder + QStringLiteral("/run"))
        || !QDir().mkpath(folder + QStringLiteral("/state")) || m_port == 0) {
        *why = QStringLiteral("the server's folders or port could not be had in %1").arg(folder);
        return false;
    }

    // Every process as the test's user; root's are refused by Dovecot's login and mail
    // processes, which then run as nobody, with the mail store theirs.
    const bool root = geteuid() == 0;
    // When not root, the mail processes and the valid uid/gid range are simply the test's own
    // effective ids.
    uid_t mailUid = geteuid();
    gid_t mailGid = getegid();
    QString loginUser = userName(geteuid());
    if (root) {
        const passwd *nobody = getpwnam("nobody");
        if (!nobody) {
            *why = QStringLiteral("running as root, Dovecot needs the user nobody, which is missing");
            return false;
        }
        mailUid = nobody->pw_uid;
        mailGid = nobody->pw_gid;
        loginUser = QStringLiteral("nobody");
        // Only the mail folder is handed to nobody; run and state stay with the effective user.
        if (chown(QFile::encodeName(mail).constData(), mailUid, mailGid) != 0) {
            *why = QStringLiteral("the mail store could not be given to nobody");
            return false;
        }
        // nobody must reach the store through the test's folders.
        for (QDir dir(folder); dir.path() != QDir::tempPath() && !dir.isRoot(); dir.cdUp())
            chmod(QFile::encodeName(dir.path()).constData(), 0711);
    }

    // QString::arg fills the lowest unused placeholders, so the four-string call replaces %1 to
    // %4. The next calls fill %5 mail uid, %6 mail gid, %7 certDir, %8 port and %9 the extra
    // mailbox blocks. The uid range is pinned to the single mail uid, and %u is left for Dovecot
    // because it carries no digit.
    const QString config = QStringLiteral(R"(base_dir = %1/run
state_dir = %1/state
log_path = %1/dovecot.log
protocols = imap
listen = 127.0.0.1
default_internal_user = %2
default_internal_group = %3
default_login_user = %4
first_valid_uid = %5
last_valid_uid = %5
first_valid_gid = %6
ssl = required
ssl_cert = <%7/server.pem
ssl_key = <%7/server.key
disable_plaintext_auth = yes
auth_mechanisms = plain login
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u %1/passwd
}
userdb {
  driver = static
  args = uid=%5 gid=%6 home=%1/mail/%u
}
mail_location = maildir:~/Maildir
namespace inbox {
  inbox = yes
  separator = /
  mailbox Sent {
    special_use = \Sent
    auto = create
  }
%9}
service imap-login {
  chroot =
  inet_listener imap {
    address = 127.0.0.1
    port = %8
  }
  inet_listener imaps {
    port = 0
  }
}
service anvil {
  chroot =
}
service auth {
  user = %2
}
service auth-worker {
  user = %2
}
service stats {
  user = %2
}
)")
                               .arg(folder, userName(geteuid()), groupName(getegid()), loginUser)
                               .arg(mailUid)
                               .arg(mailGid)
                               .arg(certDir)
                               .arg(m_port)
                               .arg(std::accumulate(folders.cbegin(), folders.cend(), QString(),
                                                    [](const QString &text, const QString &name) {
                                                        // Each name becomes a mailbox block with auto =
                                                        // create inside the inbox namespace. For example,
                                                        // "Archive" yields mailbox "Archive" { auto = create
                                                        // }, and an empty list yields nothing.
                                                        return text + QStringLiteral("  mailbox \"%1\" {\n    auto = create\n  }\n").arg(name);
                                                    }));
    // The passdb reads one line of the form user:{PLAIN}password, matching scheme=PLAIN in the
    // configuration.
    if (!writeFile(folder + QStringLiteral("/dovecot.conf"), config.toUtf8())
        || !writeFile(folder + QStringLiteral("/passwd"),
                      (user + QStringLiteral(":{PLAIN}") + password + u'\n').toUtf8())) {
        *why = QStringLiteral("the configuration could not be written in %1").arg(folder);
        return false;
    }

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // -F keeps the master in the foreground so this QProcess owns it, and -c points it at the
    // generated configuration.
    m_process->start(program, {QStringLiteral("-F"), QStringLiteral("-c"), folder + QStringLiteral("/dovecot.conf")});
    if (!m_process->waitForStarted(10000)) {
        *why = QStringLiteral("dovecot could not be started: %1").arg(m_process->errorString());
        return false;
    }
    // Ready once it greets.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (m_process->state() == QProcess::NotRunning) {
            *why = QStringLiteral("dovecot ended at start: %1 %2")
                       .arg(QString::fromLocal8Bit(m_process->readAll()), log());
            return false;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
        if (socket.waitForConnected(500) && socket.waitForReadyRead(2000)
            && socket.readAll().startsWith("* OK"))
            return true;
        QThread::msleep(100);
    }
    *why = QStringLiteral("dovecot did not greet within 20 s: %1").arg(log());
    return false;
}

void DovecotServer::stop()
{
    if (!m_process)
        return;
    m_process->terminate(); // the master stops its processes with it
    // Waits 10 s for a clean exit before killing, then gives the kill another 5 s.
    if (!m_process->waitForFinished(10000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

QString DovecotServer::log() const
{
    QFile file(m_folder + QStringLiteral("/dovecot.log"));
    // Only the last 4000 bytes are returned so failure messages stay short; it is empty when there
    // is no log yet.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().right(4000)) : QString();
}

// Runs imap_folder.py with host, port, CA file, user, password and mailbox. Its stdout must be a
// JSON object whose "messages" array holds raw_b64 and flags per message. A timeout of 60 s, a
// crash or a non-zero exit gives false. Unparsable output gives an empty array and still true.
bool DovecotServer::messages(const QString &mailbox, QList<StoredMessage> &out, QString *why) const
{
    out.clear();
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QUIRELINE_SOURCE_DIR "/tests/mail/imap_folder.py"), QStringLiteral("localhost"),
                  QString::number(m_port), m_certDir + QStringLiteral("/ca.pem"), m_user, m_password, mailbox});
    if (!reader.waitForFinished(60000) || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        *why = QStringLiteral("reading the folder %1 failed: %2").arg(mailbox, QString::fromUtf8(reader.readAllStandardError()));
        return false;
    }
    const QJsonArray messages = QJsonDocument::fromJson(reader.readAllStandardOutput())
                                    .object()
                                    .value(QStringLiteral("messages"))
                                    .toArray();
    for (const QJsonValue &value : messages) {
        const QJsonObject o = value.toObject();
        StoredMessage message;
        message.raw = QByteArray::fromBase64(o.value(QStringLiteral("raw_b64")).toString().toLatin1());
        for (const QJsonValue &flag : o.value(QStringLiteral("flags")).toArray())
            message.flags.append(flag.toString());
        out.append(message);
    }
    return true;
}

} // namespace quire::test
