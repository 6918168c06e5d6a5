#pragma once

// Fixtures of the mail tests: a loopback SMTP server (smtp_server.py on Debian's aiosmtpd), a
// test certificate authority made with openssl, msmtp as the sendmail, a main window that
// records its message boxes, and credential stores for the store's two answers.

#include "CredentialStore.h"
#include "MailSettings.h"
#include "MailDelivery.h"
#include "MainWindow.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace quire::test {

// One message as the server received it.
struct ReceivedMail
{
    QString mailFrom;
    QStringList rcptTos;
    bool tls = false;
    QString login;
    int connection = 0;   // the server's number of the connection it came on (from 1)
    bool dropped = false; // the server closed the connection instead of answering it
    QByteArray raw;
    QList<QPair<QString, QString>> headers; // decoded, in order
    QJsonArray parts() const { return json.value(QStringLiteral("parts")).toArray(); }
    QStringList header(const QString &name) const;
    QString bodyText() const;                    // the text/plain part
    QByteArray attachmentData() const;           // the application/pdf part
    QString attachmentName() const;
    QStringList partTypes() const;               // content types, in order
    QJsonObject json;
};

class SmtpTestServer
{
public:
    struct Options
    {
        bool startTls = false;       // offer STARTTLS with the test certificate
        QString user{};              // require login as this user
        QString password{};
        QStringList refusedRecipients{};
        bool stall = false;          // accept connections and never answer
        bool offerAuth = true;       // advertise AUTH (aiosmtpd does even without a user)
        bool implicitTls = false;    // TLS from the first byte (with startTls's certificate)
        int port = 0;                // 0: any free port
        QStringList extraArguments{}; // further options of smtp_server.py (--bearer-file, ...)
        QStringList faults{};        // "WHEN:ADDRESS:TIMES:REPLY" (see smtp_server.py)
        int closeAfter = 0;          // close each connection after this many messages (0: never)
        int sizeLimit = -1;          // the SIZE named in the EHLO reply (0: none; -1: aiosmtpd's own)
    };

    ~SmtpTestServer();
    // Starts the server; certificates are made in certDir when startTls is asked for.
    bool start(const Options &options, const QString &folder, const QString &certDir = QString());
    void stop();
    int port() const { return m_port; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString localhostAddress() const { return QStringLiteral("localhost:%1").arg(m_port); }
    // The messages received so far, in order; waits up to timeoutMs for at least count.
    QList<ReceivedMail> messages(int count = 0, int timeoutMs = 10000) const;
    // What the server noted, one line each: "connect N", "auth N USER", "message N ADDRESSES".
    QStringList events() const;
    // Lines of events() that start with the word given ("connect", "auth", "message").
    qsizetype eventCount(const QString &word) const;

private:
    std::unique_ptr<QProcess> m_process;
    QString m_folder;
    int m_port = 0;
};

// hostile_smtp.py on loopback in one of its modes ("echo-plain", "echo-login", ...), with
// STARTTLS on the test certificates in certDir: a server that refuses every login, some by
// quoting it back.
class HostileSmtpServer
{
public:
    ~HostileSmtpServer();
    bool start(const QString &mode, const QString &certDir);
    int port() const { return m_port; }

private:
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
};

// What must never be shown of a password login: the password, its base64, and the base64 of
// the PLAIN forms with and without the user name.
QList<QByteArray> loginForms(const QString &user, const QString &password);

// Makes ca.pem, server.pem and server.key in folder (server certificate for localhost and
// 127.0.0.1, signed by the test authority). True on success.
bool makeTestCertificates(const QString &folder);

// Puts a "sendmail" on PATH in binFolder: msmtp with a configuration for the loopback server
// at port. Returns the wrapper's path.
QString installMsmtpSendmail(const QString &binFolder, int port, const QString &from);
// Puts a "sendmail" script with the given shell body on PATH in binFolder.
QString installSendmailScript(const QString &binFolder, const QString &script);

// Prepends folder to PATH for this process (and restores PATH when the guard ends).
class PathGuard
{
public:
    explicit PathGuard(const QString &onlyFolder, bool keepRest = true);
    ~PathGuard();

private:
    QByteArray m_saved;
};

// A main window that records its message boxes and pointer changes.
class RecordingWindow : public MainWindow
{
public:
    struct Box
    {
        QString text;
        int style = 0;
        QString title;
    };
    QList<Box> boxes;
    QStringList notices; // the mail path's notices, in order (not the empty ones that end them)
    QList<bool> busyChanges;
    bool busy = false;
    Delivery *deliveryPath = nullptr;

    DeskState &desk() override { return m_desk; }
    Delivery &delivery() override { return *deliveryPath; }
    QString text(Control control) const override { return m_texts.value(control); }
    void setText(Control control, const QString &text) override { m_texts[control] = text; }
    int value(Control) const override { return 0; }
    void setValue(Control, int) override {}
    bool isEnabled(Control) const override { return true; }
    void setEnabled(Control, bool) override {}
    QStringList items(Control) const override { return {}; }
    void clearItems(Control) override {}
    void addItem(Control, const QString &) override {}
    void setFocus(Control) override {}
    void repaint(Control) override {}
    void setSystemBackColor(Control, int) override {}
    int messageBox(const QString &text, int style, const QString &title) override
    {
        boxes.append({text, style, title});
        return MsgAnswer::Ok;
    }
    void mailNotice(const QString &text) override
    {
        if (!text.isEmpty())
            notices.append(text);
    }
    void setBusyPointer(bool on) override
    {
        busy = on;
        busyChanges.append(on);
    }
    void Form_Load() override {}
    void Form_Unload(int) override {}

private:
    DeskState m_desk;
    QMap<Control, QString> m_texts;
};

// The mail paths as a run uses them, shown in a recording window: the busy pointer on while a
// message is with its path, the box a path asks for shown once the call is back (also when it
// throws), and the path's passing notices told to the window.
class ShownDelivery : public MailDelivery
{
public:
    explicit ShownDelivery(RecordingWindow &window);
    ShownDelivery(RecordingWindow &window, CredentialStore &store, const SmtpTimeouts &timeouts = SmtpTimeouts());

    bool SendMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                  QString &FileName) override;
    bool SendOEMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                    QString &FileName) override;
    bool SendSMTPMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                      QString &FileName) override;

private:
    bool shown(const std::function<bool()> &send);
    RecordingWindow &m_window;
};

// A credential store kept in memory (the reachable store of most tests).
class MemoryStore : public CredentialStore
{
public:
    QMap<QString, QString> entries;
    int reads = 0;
    ReadResult read(const QString &key) override;
    Status write(const QString &key, const QString &secret) override;
    Status remove(const QString &key) override;
};

// A store that cannot be reached, as on a machine without a desktop session.
class UnreachableStore : public CredentialStore
{
public:
    int calls = 0;
    ReadResult read(const QString &) override;
    Status write(const QString &, const QString &) override;
    Status remove(const QString &) override;
};

// Writes text as the settings file qln.ini of the working folder.
// A Secret Service of the tests' own: a session bus without service activation and
// gnome-keyring's secret store on it, both kept under `folder`. start() points
// DBUS_SESSION_BUS_ADDRESS at the bus and returns once the store answers; stopStore() takes the
// store away (the bus stays); the destructor stops both.
class PrivateSecretService
{
public:
    explicit PrivateSecretService(const QString &folder) : m_folder(folder) {}
    ~PrivateSecretService();
    PrivateSecretService(const PrivateSecretService &) = delete;
    PrivateSecretService &operator=(const PrivateSecretService &) = delete;

    bool start();
    void stopStore();

private:
    bool startBus();
    bool startStore();

    QString m_folder;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_store;
};

// The mail setup dialog as LoadIniSettings sees it, recording what it was told.
class RecordingView : public MailSetupView
{
public:
    QList<MailOption> selected;
    QMap<MailBox, QString> boxes;
    void selectOption(MailOption option) override { selected.append(option); }
    void setBoxText(MailBox box, const QString &text) override { boxes[box] = text; }
};

// Copies the test PDF `dataName` (tests/data) into the working folder as `fileName` and returns
// its bytes; empty when it cannot be read or written.
QByteArray copyTestPdfToWorkingFolder(const QString &dataName, const QString &fileName);

// Makes `home` the home folder and the current folder (where the run log goes) and gives it a
// working folder with the bundled cover page and default template; false when a copy fails.
bool makeWorkingFolderIn(const QString &home);

bool writeSettingsFile(const QByteArray &text);
QByteArray readSettingsFile();

} // namespace quire::test
