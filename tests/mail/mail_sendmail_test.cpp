// SendMail ("OL") and SendOEMail ("OE") over the system's sendmail: msmtp relaying to a
// loopback aiosmtpd server, and small sendmail scripts for the failures.

#include "Delivery.h"
#include "MailDelivery.h"
#include "MailTestSupport.h"
#include "PrintableText.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace quire;
using namespace quire::test;

namespace {

// The attachment's file name: initTestCase copies the test PDF into the working folder under this
// name, and the OL test checks that the received attachment carries it.
const QString kPdfName = QStringLiteral("bob@examplecom.pdf");
const QString kApplicationTitle; // an empty title shows the application's title

// Selects the entry point send() calls: OL goes to SendMail, OE goes to SendOEMail, with the same
// five arguments.
enum class Path { OL, OE };

// Holds what one send left behind: the boxes and busy changes the window recorded, SendMail's or
// SendOEMail's return value, and the text of any DeliveryError, so that a test can check all three
// after the delivery object is gone.
struct Outcome
{
    // The window the ShownDelivery in send() is built on; it lives in the Outcome so that its
    // boxes and busy state can still be read after send() returns.
    RecordingWindow window;
    bool result = false;
    QString raised; // a DeliveryError that reached the caller
};

// `places`: where sendmail is looked for when PATH has none; by default nowhere, so that only
// the sendmail on the search path the test sets is run, never the machine's own.
void send(Outcome &outcome, Path path, QString address, QString subject, QString body,
          QString file = kPdfName, const QStringList &places = {})
{
    // A fresh store and delivery for each call, so no state from one send is carried into the
    // next; only the window survives the call.
    MemoryStore store;
    ShownDelivery delivery(outcome.window, store);
    delivery.setSendmailPlaces(places);
    // The display name is the address itself, as in the status test's sendThrough.
    QString name = address;
    // Only DeliveryError is turned into text here; any other exception leaves send() and reaches
    // the test.
    try {
        outcome.result = path == Path::OL ? delivery.SendMail(address, name, subject, body, file)
                                          : delivery.SendOEMail(address, name, subject, body, file);
    } catch (const DeliveryError &error) {
        outcome.raised = QString::fromStdString(error.what());
    }
}

// Builds the five-line box text the address errors show, with lines split by a lone CR: the
// header, the check line, the invalid line, the address passed through printableText, and the
// description. For example, addressMessage("print", "Invalid e-mail address format") ends in "is :
// print\rError Description is : Invalid e-mail address format".
QString addressMessage(const QString &address, const QString &description)
{
    return QStringLiteral("Quireline cannot send email!\rPlease check the email address being processed\r"
                          "Email address may be Invalid\rEmail Address being processed is : ")
           + printableText(address) + QStringLiteral("\rError Description is : ") + description;
}

// Notes, at each call, how many bytes sendmail had read by then; throws when told to.
class InputHook : public HandOverHook
{
public:
    // m_input is the file the sendmail script writes its standard input to, so its size tells how
    // much sendmail had read.
    explicit InputHook(const QString &input) : m_input(input) {}
    // One entry per handingOver call, in call order. QFileInfo gives 0 for a file that does not
    // exist yet, so an absent input file and an empty one both read as 0.
    QList<qint64> inputAtCall;
    bool refuse = false;
    void handingOver() override
    {
        // The size is recorded before the throw, so a refusing hook still counts as called once.
        inputAtCall.append(QFileInfo(m_input).size());
        if (refuse)
            throw std::runtime_error("the journal could not be written");
    }

private:
    QString m_input;
};

} // namespace

// Needed so that QTest::addColumn and QFETCH can carry Path and SendState values in the data rows.
Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(quire::SendState)

class MailSendmailTest : public QObject
{
    Q_OBJECT

private:
    // The temporary home for the whole test case: HOME, the working folder, the server's folder
    // and every bin- folder all lie inside it.
    QTemporaryDir m_home;
    // The bytes of the copied PDF, compared with the attachment the server decodes.
    QByteArray m_pdf;
    // One loopback SMTP server serves every test. Because its message list only grows, each test
    // counts the messages before sending and expects exactly one more.
    SmtpTestServer m_server;
    // Folder with a sendmail that relays through msmtp to m_server, put on the search path by the
    // tests that should really deliver.
    QString m_msmtpBin;
    QString m_scriptBin;

    // Gives bin-<name> under the home folder and creates it if needed. The same name gives the
    // same folder, so files a script wrote in an earlier row are still there unless a test removes
    // them.
    QString scriptFolder(const QString &name)
    {
        const QString folder = m_home.filePath(QStringLiteral("bin-") + name);
        QDir().mkpath(folder);
        return folder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // HOME is pointed at the temporary folder first, ahead of making the working folder and
        // copying the PDF into it.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        QVERIFY(QDir().mkpath(workingFolder()));
        // Returns the copied bytes; an empty result means the copy failed, and the case stops
        // here.
        m_pdf = copyTestPdfToWorkingFolder(QStringLiteral("payslips-office.pdf"), kPdfName);
        QVERIFY(!m_pdf.isEmpty());
        QVERIFY(m_server.start({.refusedRecipients = {QStringLiteral("gone@example.com")}},
                               m_home.filePath(QStringLiteral("server"))));
        m_msmtpBin = m_home.filePath(QStringLiteral("bin-msmtp"));
        installMsmtpSendmail(m_msmtpBin, m_server.port(), QStringLiteral("desk@quireline.test"));
    }

    void olSendsThePaddedNoteWithTheAttachment()
    {
        // The guard puts the msmtp folder on the search path for this scope only.
        const PathGuard path(m_msmtpBin);
        // messages(before + 1) below asks for one more than were there, so the new mail is the
        // last in the list.
        const int before = m_server.messages().size();
        Outcome outcome;
        send(outcome, Path::OL, QStringLiteral("  bob@example.com  "), QStringLiteral("  March payslip "),
             QStringLiteral("  Dear Bob,\nyour payslip.\n.\nBye  "));
        QVERIFY(outcome.result);
        QVERIFY(outcome.raised.isEmpty());
        QVERIFY(outcome.window.boxes.isEmpty());
        // Busy was turned on once and off once, in that order.
        QCOMPARE(outcome.window.busyChanges, (QList<bool>{true, false}));

        const QList<ReceivedMail> mails = m_server.messages(before + 1);
        QCOMPARE(mails.size(), before + 1);
        const ReceivedMail &mail = mails.last();
        QCOMPARE(mail.rcptTos, QStringList{QStringLiteral("bob@example.com")});
        QCOMPARE(mail.mailFrom, QStringLiteral("desk@quireline.test")); // the mail facility's own
        QCOMPARE(mail.header(QStringLiteral("To")), QStringList{QStringLiteral("bob@example.com")});
        QCOMPARE(mail.header(QStringLiteral("Subject")), QStringList{QStringLiteral("March payslip")});
        // Trimmed, then one blank, CR LF, CR LF and eight blanks of room for the attachment,
        // which follows the text.
        QCOMPARE(mail.bodyText(), QStringLiteral("Dear Bob,\nyour payslip.\n.\nBye \n\n        "));
        // OL puts the text part first and the PDF second; the OE test expects the opposite order.
        QCOMPARE(mail.partTypes(), (QStringList{QStringLiteral("text/plain"), QStringLiteral("application/pdf")}));
        QCOMPARE(mail.attachmentName(), kPdfName);
        QCOMPARE(mail.attachmentData(), m_pdf);
    }

    // Unlike OL, OE trims the subject, here " March " to "March", but sends the body exactly as
    // passed, blanks included.
    void oeSendsTheBodyAsPassedWithTheAttachmentFirst()
    {
        const PathGuard path(m_msmtpBin);
        const int before = m_server.messages().size();
        Outcome outcome;
        send(outcome, Path::OE, QStringLiteral(" bob@example.com "), QStringLiteral(" March "),
             QStringLiteral("  Dear Bob,\n\nyour payslip.  "));
        QVERIFY(outcome.result);
        QVERIFY(outcome.raised.isEmpty());
        QVERIFY(outcome.window.boxes.isEmpty());
        // Only the final busy state is checked here, not the sequence of changes.
        QVERIFY(!outcome.window.busy);

        // value(before) yields an empty ReceivedMail if no new mail came, so the comparisons below
        // fail instead of indexing past the end.
        const ReceivedMail mail = m_server.messages(before + 1).value(before);
        QCOMPARE(mail.rcptTos, QStringList{QStringLiteral("bob@example.com")});
        QCOMPARE(mail.header(QStringLiteral("Subject")), QStringList{QStringLiteral("March")});
        QCOMPARE(mail.bodyText(), QStringLiteral("  Dear Bob,\n\nyour payslip.  "));
        QCOMPARE(mail.partTypes(), (QStringList{QStringLiteral("application/pdf"), QStringLiteral("text/plain")}));
        QCOMPARE(mail.attachmentData(), m_pdf);
    }

    void keepsLineBreaksOutOfTheHeaders_data()
    {
        QTest::addColumn<Path>("path");
        QTest::newRow("OL") << Path::OL;
        QTest::newRow("OE") << Path::OE;
    }
    void keepsLineBreaksOutOfTheHeaders()
    {
        QFETCH(Path, path);
        const PathGuard guard(m_msmtpBin);
        const int before = m_server.messages().size();
        Outcome outcome;
        send(outcome, path, QStringLiteral("bob@example.com"),
             QStringLiteral("Payslip\r\nBcc: eve@evil.test\nX-Injected: 1"), QStringLiteral("Hi"));
        QVERIFY(outcome.window.boxes.isEmpty());
        const ReceivedMail mail = m_server.messages(before + 1).value(before);
        QCOMPARE(mail.rcptTos, QStringList{QStringLiteral("bob@example.com")});
        QCOMPARE(mail.header(QStringLiteral("Subject")),
                 QStringList{QStringLiteral("Payslip  Bcc: eve@evil.test X-Injected: 1")});
        QVERIFY(mail.header(QStringLiteral("Bcc")).isEmpty());
        QVERIFY(mail.header(QStringLiteral("X-Injected")).isEmpty());
    }

    void runsSendmailWithTheAddressAsItsOnlyArgument()
    {
        // A sendmail that records its arguments and its input.
        const QString folder = scriptFolder(QStringLiteral("record"));
        // %1 is the script's own folder, quoted, so the recorded args and input files land beside
        // it. Each argument is written on its own line.
        installSendmailScript(folder, QStringLiteral("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1/args'\n"
                                                     "cat > '%1/input'")
                                          .arg(folder));
        const PathGuard path(folder);
        Outcome outcome;
        send(outcome, Path::OL, QStringLiteral("-oQ/tmp/x@example.com"), QStringLiteral("S"),
             QStringLiteral("B"));
        QVERIFY(outcome.window.boxes.isEmpty());
        QFile args(folder + QStringLiteral("/args"));
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(args.readAll(), QByteArray("-i\n--\n-oQ/tmp/x@example.com\n"));
        QFile input(folder + QStringLiteral("/input"));
        QVERIFY(input.open(QIODevice::ReadOnly));
        const QByteArray message = input.readAll();
        QVERIFY(message.startsWith("To: -oQ/tmp/x@example.com\n"));
        QVERIFY(!message.contains('\r')); // sendmail gets the system's line ends
        // No From header is written; the sender is left to the sendmail program, as the OL test's
        // MAIL FROM check shows.
        QVERIFY(!message.contains("\nFrom:"));
    }

    void refusesAKeyThatIsNotOneAddress_data()
    {
        QTest::addColumn<Path>("path");
        QTest::addColumn<QString>("address");
        // Seven bad keys for each path, fourteen rows in all, each tagged with its path first.
        for (const auto &[tag, path] : {std::pair{"OL", Path::OL}, std::pair{"OE", Path::OE}}) {
            QTest::addRow("%s two addresses", tag) << path << "a@x.com,b@y.com";
            QTest::addRow("%s semicolon", tag) << path << "a@x.com;b@y.com";
            QTest::addRow("%s blank inside", tag) << path << " a@x.com b@y.com ";
            QTest::addRow("%s line break", tag) << path << "a@x.com\nb@y.com";
            QTest::addRow("%s angle brackets", tag) << path << "<a@x.com>";
            QTest::addRow("%s no at sign", tag) << path << "print";
            QTest::addRow("%s two at signs", tag) << path << "a@b@y.com";
        }
    }
    void refusesAKeyThatIsNotOneAddress()
    {
        QFETCH(Path, path);
        QFETCH(QString, address);
        const PathGuard guard(m_msmtpBin);
        const int before = m_server.messages().size();
        Outcome outcome;
        // Each of these keys contains an "@" and more, a separator, or no "@" at all, so none is a
        // single plain address.
        send(outcome, path, address, QStringLiteral("S"), QStringLiteral("B"));
        // The refusal returns false with a style-0 address box and no exception, and nothing
        // reaches the server.
        QVERIFY(!outcome.result);
        QVERIFY(outcome.raised.isEmpty());
        QCOMPARE(outcome.window.boxes.size(), 1);
        QCOMPARE(outcome.window.boxes.first().text,
                 addressMessage(address, QStringLiteral("Invalid e-mail address format")));
        QCOMPARE(outcome.window.boxes.first().style, 0);
        QCOMPARE(outcome.window.boxes.first().title, kApplicationTitle);
        QVERIFY(!outcome.window.busy);
        QCOMPARE(m_server.messages().size(), before);
    }

    void olReportsABlankAddressBeforeAnySession()
    {
        // The search path is an empty folder, and no places are given, so no sendmail can be
        // found.
        const PathGuard path(scriptFolder(QStringLiteral("empty")), false);
        Outcome outcome;
        // A blank-only address gets the short style-48 box titled "Cannot Send E-Mail", not the
        // five-line address box.
        send(outcome, Path::OL, QStringLiteral("   "), QStringLiteral("S"), QStringLiteral("B"));
        QVERIFY(!outcome.result);
        QCOMPARE(outcome.window.boxes.size(), 1);
        QCOMPARE(outcome.window.boxes.first().title, QStringLiteral("Cannot Send E-Mail"));
        QCOMPARE(outcome.window.boxes.first().style, 48);
        QCOMPARE(outcome.window.boxes.first().text, QStringLiteral("There is no recipient address to send to"));
        QVERIFY(!outcome.window.busy);
    }

    void olReportsAMissingSendmailAsALogonFailure()
    {
        const PathGuard path(scriptFolder(QStringLiteral("empty")), false);
        Outcome outcome;
        send(outcome, Path::OL, QStringLiteral("bob@example.com"), QStringLiteral("S"), QStringLiteral("B"));
        QVERIFY(!outcome.result);
        QVERIFY(outcome.raised.isEmpty());
        QCOMPARE(outcome.window.boxes.size(), 1);
        QCOMPARE(outcome.window.boxes.first().text,
                 QStringLiteral("Error logging into messaging software. (127)"));
        QCOMPARE(outcome.window.boxes.first().title, QStringLiteral("Cannot Send E-Mail"));
        QCOMPARE(outcome.window.boxes.first().style, 48);
        // Busy is switched on before the missing sendmail is found and switched off afterwards.
        QCOMPARE(outcome.window.busyChanges, (QList<bool>{true, false}));
    }

    // With no sendmail on PATH the first runnable one of the places is used: here the second,
    // the first being no file.
    void olFallsBackToTheFirstSendmailFoundOutsidePath_data()
    {
        QTest::addColumn<Path>("path");
        QTest::newRow("OL") << Path::OL;
        QTest::newRow("OE") << Path::OE;
    }

    void olFallsBackToTheFirstSendmailFoundOutsidePath()
    {
        QFETCH(Path, path);
        const PathGuard onPath(scriptFolder(QStringLiteral("empty")), false);
        const int before = m_server.messages().size();
        Outcome outcome;
        // The places are only looked at because the empty folder on the search path has no
        // sendmail. The first place does not exist, so the msmtp sendmail, the second, must be the
        // one that delivered.
        send(outcome, path, QStringLiteral("bob@example.com"), QStringLiteral("S"), QStringLiteral("B"), kPdfName,
             {m_home.filePath(QStringLiteral("nowhere/sendmail")), m_msmtpBin + QStringLiteral("/sendmail")});
        QVERIFY(outcome.result);
        QVERIFY(outcome.window.boxes.isEmpty());
        const QList<ReceivedMail> mails = m_server.messages(before + 1);
        QCOMPARE(mails.size(), before + 1);
        QCOMPARE(mails.last().rcptTos, QStringList{QStringLiteral("bob@example.com")});
    }

    void oePassesAFailedSignOffToTheCaller()
    {
        const PathGuard path(scriptFolder(QStringLiteral("empty")), false);
        Outcome outcome;
        // The address keeps its leading blank in the box text, so OE reports the address as it was
        // passed.
        send(outcome, Path::OE, QStringLiteral(" bob@example.com"), QStringLiteral("S"), QStringLiteral("B"));
        // The five-line box names the failure; closing the session that never opened fails
        // too, and that failure reaches the caller.
        QCOMPARE(outcome.window.boxes.size(), 1);
        QVERIFY(outcome.window.boxes.first().text.startsWith(
            addressMessage(QStringLiteral(" bob@example.com"), QStringLiteral("No sendmail program was found"))));
        QVERIFY2(outcome.raised.contains(QStringLiteral("no session was open")), qPrintable(outcome.raised));
        QVERIFY(!outcome.window.busy);
    }

    void tellsWhatBecameOfTheMessage_data()
    {
        QTest::addColumn<Path>("path");
        // The script text keeps %1 until the test fills in the folder; each script first writes
        // what it reads to the input file.
        QTest::addColumn<QString>("script"); // %1: the folder for the input
        QTest::addColumn<bool>("hookRefuses");
        QTest::addColumn<SendState>("state");
        const QString keep = QStringLiteral("cat > '%1/input'");
        for (const Path path : {Path::OL, Path::OE}) {
            const char *name = path == Path::OL ? "OL" : "OE";
            QTest::addRow("%s sent", name) << path << keep << false << SendState::Sent;
            // The script read the whole message, then ended with 75, which counts as refused, so
            // the message is Failed.
            QTest::addRow("%s refused", name) << path << keep + QStringLiteral("; exit 75") << false
                                              << SendState::Failed;
            // It read the message and then died: it may or may not have passed it on.
            QTest::addRow("%s killed after reading", name) << path << keep + QStringLiteral("; kill -KILL $$")
                                                           << false << SendState::Unknown;
            // The script would succeed, but the hook throws before any sendmail starts, so the
            // outcome is still Failed.
            QTest::addRow("%s hook refuses", name) << path << keep << true << SendState::Failed;
        }
    }
    void tellsWhatBecameOfTheMessage()
    {
        QFETCH(Path, path);
        QFETCH(QString, script);
        QFETCH(bool, hookRefuses);
        QFETCH(SendState, state);
        const QString folder = scriptFolder(QStringLiteral("outcome"));
        const QString input = folder + QStringLiteral("/input");
        // The outcome folder is shared by every row, so the previous row's input file is removed;
        // otherwise the missing-file check for the refusing hook could not hold.
        QFile::remove(input);
        installSendmailScript(folder, script.arg(folder));
        const PathGuard guard(folder);

        RecordingWindow window;
        MemoryStore store;
        ShownDelivery delivery(window, store);
        InputHook hook(input);
        hook.refuse = hookRefuses;
        delivery.setHandOverHook(&hook);
        // The fixed Message-ID is checked in the written input below.
        delivery.setNextMessageId(QStringLiteral("run1.bob@quireline.test"));
        QString address = QStringLiteral("bob@example.com");
        QString name = address, subject = QStringLiteral("S"), body = QStringLiteral("B"), file = kPdfName;
        QString passedOn;
        // std::runtime_error is caught so that the hook's exception can be compared with its own
        // text.
        try {
            path == Path::OL ? delivery.SendMail(address, name, subject, body, file)
                             : delivery.SendOEMail(address, name, subject, body, file);
        } catch (const std::runtime_error &error) {
            passedOn = QString::fromUtf8(error.what());
        }
        QCOMPARE(delivery.lastOutcome().state, state);
        QCOMPARE(delivery.lastOutcome().attempts, 1);
        QCOMPARE(hook.inputAtCall.size(), 1);
        // At or below zero means the hook ran before sendmail had written any input, that is,
        // before anything was handed on.
        QVERIFY(hook.inputAtCall.first() <= 0); // told before anything was written
        if (hookRefuses) {
            // The hook's failure reaches the caller as it is, with no box, and nothing went:
            // no sendmail was started at all (the script would have made its input file).
            QCOMPARE(passedOn, QStringLiteral("the journal could not be written"));
            QVERIFY(window.boxes.isEmpty());
            QVERIFY(!QFile::exists(input));
            return;
        }
        QVERIFY(passedOn.isEmpty());
        // A box appears for every state but Sent, Unknown included.
        QCOMPARE(window.boxes.isEmpty(), state == SendState::Sent);
        QFile written(input);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Even the refused and killed rows wrote the message first, so the Message-ID is in the
        // input in every row that reaches here.
        QVERIFY(written.readAll().contains("\nMessage-ID: <run1.bob@quireline.test>\n"));
    }

    void reportsASendmailThatFails_data()
    {
        QTest::addColumn<Path>("path");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        // For the same exit 75, OL shows only the status in brackets, while OE shows the five-line
        // address box with sendmail's standard error text after the status.
        QTest::newRow("OL exit 75") << Path::OL << "cat >/dev/null; echo 'queue full' >&2; exit 75"
                                    << "bob@example.com" << "Error sending message. (75)";
        QTest::newRow("OE exit 75") << Path::OE << "cat >/dev/null; echo 'queue full' >&2; exit 75"
                                    << "bob@example.com"
                                    << addressMessage("bob@example.com",
                                                      "sendmail ended with exit status 75: queue full");
        // An empty script means the real msmtp sendmail is used against the server, which refuses
        // this address; only a prefix is expected because the exit status is not pinned.
        QTest::newRow("OL refused by the server") << Path::OL << "" << "gone@example.com"
                                                  << "Error sending message. (";
        QTest::newRow("OE refused by the server") << Path::OE << "" << "gone@example.com"
                                                  << addressMessage("gone@example.com",
                                                                    "sendmail ended with exit status ");
    }
    void reportsASendmailThatFails()
    {
        QFETCH(Path, path);
        QFETCH(QString, script);
        QFETCH(QString, address);
        QFETCH(QString, expected);
        // The msmtp folder is the default; a script replaces it only when the row gives one.
        QString folder = m_msmtpBin;
        if (!script.isEmpty()) {
            folder = scriptFolder(QStringLiteral("fail"));
            installSendmailScript(folder, script);
        }
        const PathGuard guard(folder);
        Outcome outcome;
        send(outcome, path, address, QStringLiteral("S"), QStringLiteral("B"));
        QVERIFY(!outcome.result);
        QVERIFY(outcome.raised.isEmpty());
        QCOMPARE(outcome.window.boxes.size(), 1);
        QVERIFY2(outcome.window.boxes.first().text.startsWith(expected),
                 qPrintable(outcome.window.boxes.first().text));
        // OL titles its box "Cannot Send E-Mail"; OE uses the application title.
        QCOMPARE(outcome.window.boxes.first().title,
                 path == Path::OL ? QStringLiteral("Cannot Send E-Mail") : kApplicationTitle);
        QVERIFY(!outcome.window.busy);
    }

    void reportsAnAttachmentThatCannotBeRead_data()
    {
        QTest::addColumn<Path>("path");
        QTest::newRow("OL") << Path::OL;
        QTest::newRow("OE") << Path::OE;
    }
    void reportsAnAttachmentThatCannotBeRead()
    {
        QFETCH(Path, path);
        const PathGuard guard(m_msmtpBin);
        Outcome outcome;
        // missing.pdf was never copied into the working folder, so the attachment cannot be read;
        // the box must name it.
        send(outcome, path, QStringLiteral("bob@example.com"), QStringLiteral("S"), QStringLiteral("B"),
             QStringLiteral("missing.pdf"));
        QVERIFY(!outcome.result);
        QVERIFY(outcome.raised.isEmpty());
        QCOMPARE(outcome.window.boxes.size(), 1);
        QVERIFY(outcome.window.boxes.first().text.contains(QStringLiteral("missing.pdf could not be read")));
    }

    // Stops the shared server once, after every test has run.
    void cleanupTestCase() { m_server.stop(); }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication; the boxes are only recorded by
// RecordingWindow.
QTEST_GUILESS_MAIN(MailSendmailTest)
#include "mail_sendmail_test.moc"
