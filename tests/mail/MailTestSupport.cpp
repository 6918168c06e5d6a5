/*
 * Support code for the mail tests. It starts local SMTP test servers as Python scripts, which
 * leave each received mail as a JSON file in a folder that messages() polls and parses into
 * ReceivedMail. It also builds a throwaway CA and server certificate with openssl, installs fake
 * sendmail scripts and swaps PATH. It provides in-memory and always-unreachable credential stores,
 * a private D-Bus session bus with gnome-keyring, and helpers for the working folder.
 * ShownDelivery wraps each MailDelivery send with a busy pointer and a message box. Several
 * helpers change PATH, HOME, the current directory or DBUS_SESSION_BUS_ADDRESS for the whole
 * process.
 */
#include "MailTestSupport.h"
#include "ServerProcess.h"

#include "CredentialStore.h"
#include "SmtpSettings.h"
#include "WorkingFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>

namespace quire::test {

namespace {

// Runs program in folder with a limit of 60 s. On a timeout, crash or non-zero exit it logs the
// merged output through qWarning and returns false.
bool run(const QString &program, const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAll().constData());
        return false;
    }
    return true;
}

// The file is closed before the permissions are set, and false covers a failed open, a short write
// or a failed permission change.
bool writeFile(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return QFile::setPermissions(path, permissions);
}

// Owner read, write and execute, used for the sendmail scripts.
const QFileDevice::Permissions kExecutable = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                             | QFileDevice::ExeOwner;

} // namespace

// Compares names case-insensitively and keeps every match in header order, so a repeated header
// gives several values and an absent one gives an empty list.
QStringList ReceivedMail::header(const QString &name) const
{
    QStringList values;
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return values;
}

// Takes the first part whose content_type is exactly text/plain and turns CRLF into LF; it is
// empty when no such part exists.
QString ReceivedMail::bodyText() const
{
    for (const QJsonValue part : parts()) {
        if (part[QStringLiteral("content_type")] == QStringLiteral("text/plain"))
            return part[QStringLiteral("text")].toString().replace(QStringLiteral("\r\n"),
                                                                   QStringLiteral("\n"));
    }
    return {};
}

// Decodes data_b64 of the first application/pdf part; a later PDF part is never looked at.
QByteArray ReceivedMail::attachmentData() const
{
    for (const QJsonValue part : parts()) {
        if (part[QStringLiteral("content_type")] == QStringLiteral("application/pdf"))
            return QByteArray::fromBase64(part[QStringLiteral("data_b64")].toString().toLatin1());
    }
    return {};
}

// Takes the filename of the same first application/pdf part that attachmentData decodes.
QString ReceivedMail::attachmentName() const
{
    for (const QJsonValue part : parts()) {
        if (part[QStringLiteral("content_type")] == QStringLiteral("application/pdf"))
            return part[QStringLiteral("filename")].toString();
    }
    return {};
}

QStringList ReceivedMail::partTypes() const
{
    QStringList types;
    for (const QJsonValue part : parts())
        types.append(part[QStringLiteral("content_type")].toString());
    return types;
}

SmtpTestServer::~SmtpTestServer()
{
    stop();
}

// Closes the script's stdin instead of terminating it, waits up to 10 s and only then kills it.
HostileSmtpServer::~HostileSmtpServer()
{
    if (m_process) {
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(10000))
            m_process->kill();
    }
}

// The script must print "READY <port>" as its first stdout line while stderr passes through. For
// example, "READY 2525" gives mid(6) = "2525" and port 2525, while a non-numeric port parses to 0
// and start returns false.
bool HostileSmtpServer::start(const QString &mode, const QString &certDir)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(QUIRELINE_SOURCE_DIR "/tests/mail/hostile_smtp.py"),
                      QStringLiteral("--mode"), mode, QStringLiteral("--cert"),
                      certDir + QStringLiteral("/server.pem"), QStringLiteral("--key"),
                      certDir + QStringLiteral("/server.key")});
    if (!m_process->waitForStarted(10000) || !m_process->waitForReadyRead(30000))
        return false;
    const QByteArray ready = m_process->readLine().trimmed();
    if (!ready.startsWith("READY "))
        return false;
    m_port = ready.mid(6).toInt();
    return m_port > 0;
}

// Four encodings of the same credentials: the raw password, its base64, and the base64 of PLAIN's
// "\0user\0password" without and with user as the authorisation id. For user u and password p, the
// second is "cA==".
QList<QByteArray> loginForms(const QString &user, const QString &password)
{
    const QByteArray secret = password.toUtf8();
    const QByteArray name = user.toUtf8();
    return {secret, secret.toBase64(), QByteArray('\0' + name + '\0' + secret).toBase64(),
            QByteArray(name + '\0' + name + '\0' + secret).toBase64()};
}

// Each option becomes a script flag. Certificate and key are passed only when a TLS mode is on,
// port 0 and closeAfter 0 are left out, and a negative sizeLimit omits --size-limit. Success means
// startReadyServer reported a positive port.
bool SmtpTestServer::start(const Options &options, const QString &folder, const QString &certDir)
{
    m_folder = folder;
    QDir().mkpath(folder);
    QStringList arguments{QStringLiteral(QUIRELINE_SOURCE_DIR "/tests/mail/smtp_server.py"),
                          QStringLiteral("--dir"), folder};
    if (options.startTls || options.implicitTls) {
        arguments << QStringLiteral("--cert") << certDir + QStringLiteral("/server.pem")
                  << QStringLiteral("--key") << certDir + QStringLiteral("/server.key");
    }
    if (!options.user.isEmpty()) {
        arguments << QStringLiteral("--user") << options.user << QStringLiteral("--password")
                  << options.password;
    }
    for (const QString &refused : options.refusedRecipients)
        arguments << QStringLiteral("--refuse") << refused;
    if (options.stall)
        arguments << QStringLiteral("--stall");
    if (!options.offerAuth)
        arguments << QStringLiteral("--no-auth");
    if (options.implicitTls)
        arguments << QStringLiteral("--implicit-tls");
    if (options.port)
        arguments << QStringLiteral("--port") << QString::number(options.port);
    // extraArguments go in as given, before the --fault and limit flags.
    arguments << options.extraArguments;
    for (const QString &fault : options.faults)
        arguments << QStringLiteral("--fault") << fault;
    if (options.closeAfter)
        arguments << QStringLiteral("--close-after") << QString::number(options.closeAfter);
    if (options.sizeLimit >= 0)
        arguments << QStringLiteral("--size-limit") << QString::number(options.sizeLimit);

    m_process = std::make_unique<QProcess>();
    m_port = startReadyServer(*m_process, arguments);
    return m_port > 0;
}

void SmtpTestServer::stop()
{
    stopServer(m_process);
}

// The do-while lists at least once even when timeoutMs is 0, polling every 50 ms until count JSON
// files exist or time runs out. Whatever files exist are then parsed in name order, so the result
// can hold fewer or more than count, and unreadable files are skipped.
QList<ReceivedMail> SmtpTestServer::messages(int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    QStringList files;
    do {
        files = QDir(m_folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        if (files.size() >= count)
            break;
        QThread::msleep(50);
    } while (!deadline.hasExpired());

    QList<ReceivedMail> mails;
    for (const QString &name : files) {
        QFile file(m_folder + u'/' + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        ReceivedMail mail;
        mail.json = QJsonDocument::fromJson(file.readAll()).object();
        mail.mailFrom = mail.json[QStringLiteral("mail_from")].toString();
        for (const QJsonValue to : mail.json[QStringLiteral("rcpt_tos")].toArray())
            mail.rcptTos.append(to.toString());
        mail.tls = mail.json[QStringLiteral("tls")].toBool();
        mail.login = mail.json[QStringLiteral("login")].toString();
        mail.connection = mail.json[QStringLiteral("connection")].toInt();
        mail.dropped = mail.json[QStringLiteral("dropped")].toBool();
        mail.raw = QByteArray::fromBase64(mail.json[QStringLiteral("raw_b64")].toString().toLatin1());
        for (const QJsonValue pair : mail.json[QStringLiteral("headers")].toArray())
            mail.headers.append({pair[0].toString(), pair[1].toString()});
        mails.append(mail);
    }
    return mails;
}

// Returns the non-empty lines of events.log, or an empty list when the file is missing.
QStringList SmtpTestServer::events() const
{
    QFile file(m_folder + QStringLiteral("/events.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Counts lines whose first space-separated word equals word exactly; for example, "AUTH ok" counts
// for "AUTH" but "AUTHX ok" does not.
qsizetype SmtpTestServer::eventCount(const QString &word) const
{
    const QStringList lines = events();
    return std::count_if(lines.begin(), lines.end(),
                         [&word](const QString &line) { return line.section(u' ', 0, 0) == word; });
}

// Three openssl runs, joined by &&, stop at the first failure. The first makes a self-signed P-256
// CA valid for 2 days, the second a server key and CSR for CN localhost. The third has the CA sign
// that CSR with server.ext. The results ca.pem, server.pem and server.key are what the servers and
// readers above expect in certDir.
bool makeTestCertificates(const QString &folder)
{
    QDir().mkpath(folder);
    const QString openssl = QStringLiteral("openssl");
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The extension file comes first because the signing step reads it for the localhost SAN,
    // non-CA constraint and serverAuth usage.
    if (!writeFile(folder + QStringLiteral("/server.ext"),
                   "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                   "extendedKeyUsage=serverAuth\n",
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    return run(openssl,
               QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                   + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                 QStringLiteral("-out"), QStringLiteral("ca.pem"),
                                 QStringLiteral("-days"), QStringLiteral("2"),
                                 QStringLiteral("-subj"), QStringLiteral("/CN=Quireline Test Authority"),
                                 QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                 QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
               folder)
        && run(openssl,
               QStringList{QStringLiteral("req")} + ec
                   + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                 QStringLiteral("-out"), QStringLiteral("server.csr"),
                                 QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
               folder)
        && run(openssl,
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
               folder);
}

QString installMsmtpSendmail(const QString &binFolder, int port, const QString &from)
{
    QDir().mkpath(binFolder);
    const QString config = binFolder + QStringLiteral("/msmtprc");
    const QByteArray settings = QStringLiteral("account default\nhost 127.0.0.1\nport %1\nfrom %2\n"
                                               "auth off\ntls off\n")
                                    .arg(port)
                                    .arg(from)
                                    .toUtf8();
    writeFile(config, settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return installSendmailScript(binFolder,
                                 QStringLiteral("exec /usr/bin/msmtp -C '%1' \"$@\"").arg(config));
}

// Writes "#!/bin/sh", the script and a newline, owner-executable, and returns the path even if
// writing failed.
QString installSendmailScript(const QString &binFolder, const QString &script)
{
    QDir().mkpath(binFolder);
    const QString path = binFolder + QStringLiteral("/sendmail");
    writeFile(path, "#!/bin/sh\n" + script.toUtf8() + '\n', kExecutable);
    return path;
}

// onlyFolder either replaces PATH or is put before the saved value, and the destructor puts the
// saved value back.
PathGuard::PathGuard(const QString &onlyFolder, bool keepRest) : m_saved(qgetenv("PATH"))
{
    qputenv("PATH", keepRest ? QFile::encodeName(onlyFolder) + ':' + m_saved
                             : QFile::encodeName(onlyFolder));
}

PathGuard::~PathGuard()
{
    qputenv("PATH", m_saved);
}

// reads counts every lookup, including misses, and an absent key gives NotFound with an empty
// secret.
CredentialStore::ReadResult MemoryStore::read(const QString &key)
{
    ++reads;
    if (!entries.contains(key))
        return {Status::NotFound, QString()};
    return {Status::Ok, entries.value(key)};
}

// An existing key is overwritten.
CredentialStore::Status MemoryStore::write(const QString &key, const QString &secret)
{
    entries.insert(key, secret);
    return Status::Ok;
}

// Ok only when the key existed and was removed.
CredentialStore::Status MemoryStore::remove(const QString &key)
{
    return entries.remove(key) > 0 ? Status::Ok : Status::NotFound;
}

// Each operation counts one call in calls and always reports Unreachable.
CredentialStore::ReadResult UnreachableStore::read(const QString &)
{
    ++calls;
    return {Status::Unreachable, QString()};
}

CredentialStore::Status UnreachableStore::write(const QString &, const QString &)
{
    ++calls;
    return Status::Unreachable;
}

CredentialStore::Status UnreachableStore::remove(const QString &)
{
    ++calls;
    return Status::Unreachable;
}

// Creates the working folder first and writes the settings as 0644.
bool writeSettingsFile(const QByteArray &text)
{
    QDir().mkpath(workingFolder());
    return writeFile(settingsFilePath(), text, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                   | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

// A missing file and an empty file both give an empty array.
QByteArray readSettingsFile()
{
    QFile file(settingsFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

namespace {

// Does nothing on null. Otherwise it terminates, waits 5 s, kills and waits another 5 s if needed,
// then releases the QProcess.
void stopProcess(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
    }
    process.reset();
}

} // namespace

// The store goes first and the bus last, the reverse of the order they start in.
PrivateSecretService::~PrivateSecretService()
{
    stopProcess(m_store);
    stopProcess(m_bus);
}

// The bus must come first: startStore's daemon and probe reach the store through the
// DBUS_SESSION_BUS_ADDRESS that startBus sets.
bool PrivateSecretService::start()
{
    return startBus() && startStore();
}

// Only the keyring daemon stops, and the private bus keeps running.
void PrivateSecretService::stopStore()
{
    stopProcess(m_store);
}

bool PrivateSecretService::startBus()
{
    // A bus of our own without service activation, so nothing starts behind our back.
    const QString config = m_folder + QStringLiteral("/bus.conf");
    // Listens on the socket bus in m_folder with EXTERNAL authentication and a policy allowing any
    // sending and owning; the write itself is not checked.
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:path=%1</listen>"
                              "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                              "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                              "</busconfig>\n")
                   .arg(m_folder + QStringLiteral("/bus"))
                   .toUtf8());
    file.close();
    m_bus = std::make_unique<QProcess>();
    m_bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                  QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_bus->waitForStarted(5000) || !m_bus->waitForReadyRead(10000))
        return false;
    // --print-address=1 makes the daemon print its address as the first stdout line. It is
    // exported for the whole process so later clients and children started here use this bus.
    const QByteArray address = m_bus->readLine().trimmed();
    if (address.isEmpty())
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    return true;
}

bool PrivateSecretService::startStore()
{
    m_store = std::make_unique<QProcess>();
    m_store->setProcessChannelMode(QProcess::MergedChannels);
    // --unlock reads the keyring password from stdin, so it is written and stdin closed right
    // after the start.
    m_store->start(QStringLiteral("gnome-keyring-daemon"),
                   {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_store->waitForStarted(5000))
        return false;
    m_store->write("keyring test password");
    m_store->closeWriteChannel();
    // Ready once the store answers at all.
    KeychainCredentialStore store(std::chrono::seconds(2));
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (store.read(QStringLiteral("probe")).status != CredentialStore::Status::Unreachable)
            return true;
        QThread::msleep(200);
    }
    qWarning("gnome-keyring: %s", m_store->readAll().constData());
    return false;
}

// HOME and the current directory change for the whole process. QFile::copy refuses to overwrite,
// so a second call on the same home returns false once the copies exist.
bool makeWorkingFolderIn(const QString &home)
{
    qputenv("HOME", QFile::encodeName(home));
    QDir::setCurrent(home);
    return QDir().mkpath(workingFolder() + QStringLiteral("/Templates"))
        && QFile::copy(QStringLiteral(QUIRELINE_ASSETS "/header.pdf"), workingFolder() + QStringLiteral("/header.pdf"))
        && QFile::copy(QStringLiteral(QUIRELINE_ASSETS "/Templates/Default.txt"),
                       workingFolder() + QStringLiteral("/Templates/Default.txt"));
}

// Returns the copied bytes, or an empty array on failure, which an empty source file also
// produces.
QByteArray copyTestPdfToWorkingFolder(const QString &dataName, const QString &fileName)
{
    QFile source(QStringLiteral(QUIRELINE_TEST_DATA "/") + dataName);
    if (!source.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = source.readAll();
    QFile target(workingFolder() + u'/' + fileName);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate) || target.write(bytes) != bytes.size())
        return {};
    return bytes;
}

// Passing notices go to window.mailNotice by reference, so the window must outlive this object.
ShownDelivery::ShownDelivery(RecordingWindow &window) : m_window(window)
{
    setPassingNotice([&window](const QString &text) { window.mailNotice(text); });
}

ShownDelivery::ShownDelivery(RecordingWindow &window, CredentialStore &store, const SmtpTimeouts &timeouts)
    : MailDelivery(store, timeouts), m_window(window)
{
    setPassingNotice([&window](const QString &text) { window.mailNotice(text); });
}

// The busy pointer is cleared and the last outcome's notice shown in both the normal and the
// exception path, and the exception is then rethrown. A Warning notice uses Exclamation and any
// other OkOnly, while no notice shows no box.
bool ShownDelivery::shown(const std::function<bool()> &send)
{
    const auto showBox = [this] {
        if (const std::optional<RunNotice> &notice = lastOutcome().notice)
            m_window.messageBox(notice->text,
                                notice->severity == NoticeSeverity::Warning ? MsgStyle::Exclamation : MsgStyle::OkOnly,
                                notice->title);
    };
    m_window.setBusyPointer(true);
    bool result = false;
    try {
        result = send();
    } catch (...) {
        m_window.setBusyPointer(false);
        showBox();
        throw;
    }
    m_window.setBusyPointer(false);
    showBox();
    return result;
}

// Each Send method forwards its arguments by reference to MailDelivery's version inside shown.
bool ShownDelivery::SendMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                             QString &FileName)
{
    return shown([&] { return MailDelivery::SendMail(emailaddress, Name, Subject, body, FileName); });
}

bool ShownDelivery::SendOEMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                               QString &FileName)
{
    return shown([&] { return MailDelivery::SendOEMail(emailaddress, Name, Subject, body, FileName); });
}

bool ShownDelivery::SendSMTPMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                                 QString &FileName)
{
    return shown([&] { return MailDelivery::SendSMTPMail(emailaddress, Name, Subject, body, FileName); });
}

} // namespace quire::test
