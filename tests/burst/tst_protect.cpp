// Recipients' PDFs locked with their own passwords: the recipients file read as RFC 4180
// CSV, each file encrypted with AES-256 and opened by qpdf and poppler's pdftotext with its
// password only, a recipient without a password left without file and mail while the run goes
// on, and the passwords found in no file the run writes.

#include "BurstCli.h"
#include "BurstFixture.h"
#include "CsvReading.h"
#include "MachineSkip.h"
#include "RecipientPasswords.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

using namespace quire;
using namespace quire::test;

namespace {

// Runs a program to its end; its exit status, or -1 when it did not end normally.
int runProgram(const QString &program, const QStringList &arguments, QByteArray *out = nullptr)
{
    // Standard output and standard error are merged, so `out` receives both streams, read in one
    // piece after the process has ended.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A run still going after 60 s, or one that crashed, gives -1 and leaves `out` untouched, so a
    // caller comparing the status with 0 or 2 sees it as a failure.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (out)
        *out = process.readAll();
    return process.exitCode();
}

// The loopback SMTP sink keeping each message as a file in `mailbox`; the fixture's settings
// point at it, with `protect` as their [Protect] section.
bool startSmtpSink(QProcess &server, const WorkingFolderFixture &fixture, const QString &mailbox,
                   const QString &protect = QString())
{
    // The mailbox folder is made before the sink starts, since the sink is handed its path to
    // write messages into.
    if (!QDir().mkpath(mailbox))
        return false;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QUIRELINE_SOURCE_DIR "/tests/burst/smtp_sink.py"), mailbox});
    // The sink's first line of output is its port; up to 30 s are allowed for that line to appear.
    if (!server.waitForStarted() || !server.waitForReadyRead(30000))
        return false;
    // toInt gives 0 for text that is not a number, and the port > 0 test below turns that into a
    // failure rather than a settings file naming port 0.
    const int port = server.readLine().trimmed().toInt();
    // qln.ini is written whole, so earlier settings in the fixture are replaced: SMTP mail to the
    // loopback port with empty user and pass, and `protect` appended after the from line as it
    // stands.
    return port > 0
        && WorkingFolderFixture::writeFile(
               fixture.folder() + QStringLiteral("/qln.ini"),
               QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=127.0.0.1:%1\nuser=\npass=\n"
                              "from=desk@example.com\n%2")
                   .arg(port)
                   .arg(protect)
                   .toUtf8());
}

// The default lets only the owner read and write (mode 0600), so a run gives no warning about
// others reading the passwords unless a test loosens the mode afterwards.
bool writeRecipients(const QString &path, const QByteArray &bytes, QFile::Permissions permissions
                                                                   = QFile::ReadOwner | QFile::WriteOwner)
{
    // Permissions are set after writing; a file that was written but could not be given these
    // permissions still counts as a failure.
    return WorkingFolderFixture::writeFile(path, bytes) && QFile::setPermissions(path, permissions);
}

QJsonObject recipientOf(const QJsonObject &root, const QString &key)
{
    for (const QJsonValue &v : root.value(QStringLiteral("recipients")).toArray()) {
        if (v.toObject().value(QStringLiteral("key")).toString() == key)
            return v.toObject();
    }
    // An empty object for a key the run did not report: its values are undefined, not null, so a
    // test expecting an explicit JSON null fails on it.
    return {};
}

// Every file under `folder` (but `except`) that holds `secret` in UTF-8 or UTF-16.
QStringList filesHolding(const QString &folder, const QString &secret, const QString &except)
{
    const QByteArray utf8 = secret.toUtf8();
    // Each UTF-16 code unit takes two bytes in the machine's byte order, so "a1" gives four bytes
    // here against two in UTF-8, and the letter ä takes two bytes in both.
    const QByteArray utf16(reinterpret_cast<const char *>(secret.utf16()), secret.size() * 2);
    QStringList found;
    // Hidden and system entries are included, so files whose names begin with a dot and special
    // files in any subfolder are searched too.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The recipients file is passed over, since it is the one place the passwords are meant to
        // be.
        if (QFileInfo(path) == QFileInfo(except))
            continue;
        QFile file(path);
        // A file that cannot be opened is passed over without being reported.
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (bytes.contains(utf8) || bytes.contains(utf16))
                found.append(path);
        }
    }
    return found;
}

// The text pdftotext extracts from `pdf` with `password` as its user password, written to standard
// output by the "-" argument.
QString pdfText(const QString &pdf, const QString &password)
{
    QByteArray out;
    const int status = runProgram(QStringLiteral("pdftotext"),
                                  {QStringLiteral("-upw"), password, pdf, QStringLiteral("-")}, &out);
    return status == 0 ? QString::fromUtf8(out).simplified() : QString();
}

} // namespace

// Tests of burst runs that lock each recipient's file: the CSV reader and the recipients-file
// reader are called directly, the rest goes through the burst command line, some runs mailing to a
// loopback sink.
class ProtectTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void csvRecords_data();
    void csvRecords();
    void recipientsFile_data();
    void recipientsFile();
    void lockedFilesOpenWithTheirPasswordOnly();
    void passwordsSetInTheSettings();
    void dryRunNamesWhoHasNoPassword();
    void unreadableRecipientsFileStopsTheRun_data();
    void unreadableRecipientsFileStopsTheRun();
    void recipientsFileOthersCanReadIsWarnedOnce_data();
    void recipientsFileOthersCanReadIsWarnedOnce();
    void lockedFilesDifferOnlyInWhatEncryptionMakesRandom();

private:
    // Path of the report every test bursts, made once in initTestCase.
    QString m_report;
    // Holds the report; it lives as long as the test object, so the report stays in place for
    // every test.
    QTemporaryDir m_reports;
};

void ProtectTest::initTestCase()
{
    // Most tests need both tools; without either one the whole case is skipped on this machine
    // rather than failed.
    for (const char *program : {"qpdf", "pdftotext"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            QUIRE_SKIP_ON_THIS_MACHINE("qpdf and pdftotext (packages qpdf, poppler-utils) are needed");
    }
    // Three recipients and a print set; one recipient's key in capitals on its page.
    m_report = m_reports.filePath(QStringLiteral("payslips.pdf"));
    // Each pair is a page's title and its tag line. Ann's key tags pages 1 and 4, so her file gets
    // two pages; "print" tags the print set, which later tests expect written, never mailed and
    // never locked.
    QVERIFY(makeQtPdf(m_report, {{QStringLiteral("Payslip Ann"), QStringLiteral("quire: ann@example.com")},
                                 {QStringLiteral("Payslip Bob"), QStringLiteral("quire: BOB@Example.com")},
                                 {QStringLiteral("Payslip Cid"), QStringLiteral("quire: cid@example.com")},
                                 {QStringLiteral("Ann page two"), QStringLiteral("quire: ann@example.com")},
                                 {QStringLiteral("Office copy"), QStringLiteral("quire: print")}}));
}

void ProtectTest::csvRecords_data()
{
    // Each row's bytes are either read into records, compared field by field, or refused with an
    // exact reason; a refused row expects no records.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QStringList>>("records"); // when read
    QTest::addColumn<QString>("error");              // when refused

    using Records = QList<QStringList>;
    QTest::newRow("plain, CR LF") << QByteArray("key,password\r\na@x,p1\r\n")
                                  << Records {{"key", "password"}, {"a@x", "p1"}} << QString();
    QTest::newRow("line feeds alone, no last line end") << QByteArray("key,password\na@x,p1")
                                                        << Records {{"key", "password"}, {"a@x", "p1"}} << QString();
    // The leading byte-order mark is dropped, so the first field reads "key" without it.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFkey,password\r\n")
                                     << Records {{"key", "password"}} << QString();
    // Inside quotes a comma, a doubled quote and a CR LF are all kept as data: the second field
    // reads p,"q" then CR LF then r.
    QTest::newRow("quoted comma, quote and line break")
        << QByteArray("key,password\r\n\"a@x\",\"p,\"\"q\"\"\r\nr\"\r\n")
        << Records {{"key", "password"}, {"a@x", "p,\"q\"\r\nr"}} << QString();
    // Fields are not trimmed: " p " keeps its blanks, and the trailing comma makes a last empty
    // field.
    QTest::newRow("empty fields and blanks kept") << QByteArray("key,password,note\r\n, p ,\r\n")
                                                  << Records {{"key", "password", "note"}, {"", " p ", ""}}
                                                  << QString();
    // Blank lines give no record, with either line end, between records or at the end.
    QTest::newRow("empty lines passed over") << QByteArray("key,password\r\n\r\na@x,p1\n\n")
                                             << Records {{"key", "password"}, {"a@x", "p1"}} << QString();
    QTest::newRow("quote inside a field") << QByteArray("key,password\r\na@x,p\"1\r\n") << Records {}
                                          << QStringLiteral("line 2: a double quote stands inside a field "
                                                            "that does not begin with one");
    QTest::newRow("text after a closing quote") << QByteArray("key,password\r\na@x,\"p\"1\r\n") << Records {}
                                                << QStringLiteral("line 2: text follows the closing double "
                                                                  "quote of a field");
    QTest::newRow("quote never closed") << QByteArray("key,password\r\na@x,\"p1\r\nb@x,p2\r\n") << Records {}
                                        << QStringLiteral("line 2: a quoted field is not closed");
    QTest::newRow("carriage return alone") << QByteArray("key,password\ra@x,p1\r\n") << Records {}
                                           << QStringLiteral("line 1: a carriage return is not followed by a "
                                                             "line feed");
    QTest::newRow("a field more") << QByteArray("key,password\r\n\"a\r\nb\",p1\r\nc@x,p2,x\r\n") << Records {}
                                  << QStringLiteral("line 4: 3 fields where the first line has 2");
    // Encoding is checked for the whole text, so this reason carries no line number.
    QTest::newRow("not UTF-8") << QByteArray("key,password\r\na@x,p\xE9\r\n") << Records {}
                               << QStringLiteral("the file is not UTF-8 text");
}

void ProtectTest::csvRecords()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QStringList>, records);
    QFETCH(QString, error);
    QList<CsvRecord> read;
    QString reason;
    // readCsv must return true exactly when no error is expected, and its reason must equal the
    // expected one, empty on success.
    QCOMPARE(readCsv(bytes, &read, &reason), error.isEmpty());
    QCOMPARE(reason, error);
    QList<QStringList> fields;
    // Only the field lists are compared; other members of a record are not checked here.
    for (const CsvRecord &record : read)
        fields.append(record.fields);
    QCOMPARE(fields, records);
}

void ProtectTest::recipientsFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("password"); // null: none
    // The problem is compared with the end of the reason, so the reason's start, which names the
    // file, may be anything.
    QTest::addColumn<QString>("problem");  // the problem's end, when the file is refused

    // Columns are found by name in any letter case ("Key", "PASSWORD"), others are passed over,
    // and the byte-order mark is removed first.
    const QByteArray file = "\xEF\xBB\xBF" "Name,Key,Department,PASSWORD\r\n"
                            "Ann,ann@example.com,Sales,s3cret\r\n"
                            "Bob, Bob@Example.COM ,Sales,\"with,comma\"\r\n"
                            "Cid,cid@example.com,Sales,\r\n";
    QTest::newRow("exact key") << file << "ann@example.com" << "s3cret" << QString();
    QTest::newRow("letter case and blanks of keys") << file << "bob@example.com" << "with,comma" << QString();
    QTest::newRow("key in capitals on the page") << file << "ANN@EXAMPLE.COM" << "s3cret" << QString();
    // An empty password field counts as no password, not as an empty password.
    QTest::newRow("empty password is none") << file << "cid@example.com" << QString() << QString();
    QTest::newRow("key not in the file") << file << "dan@example.com" << QString() << QString();
    // One key twice with one password is accepted; with two passwords (next row) the whole file is
    // refused, and the message names the key as written on the later line.
    QTest::newRow("same password twice") << QByteArray("key,password\r\na@x,p\r\nA@X,p\r\n") << "a@x" << "p"
                                         << QString();
    QTest::newRow("two passwords for one key")
        << QByteArray("key,password\r\na@x,p\r\nA@X,q\r\n") << "a@x" << QString()
        << QStringLiteral("gives A@X two different passwords (lines 2 and 3). No recipient's file is written "
                          "without its password.");
    QTest::newRow("no password column") << QByteArray("key,pass\r\na@x,p\r\n") << "a@x" << QString()
                                        << QStringLiteral("has no column \"password\" in its first line. No "
                                                          "recipient's file is written without its password.");
    QTest::newRow("two key columns") << QByteArray("key,password,Key\r\na@x,p,b@x\r\n") << "a@x" << QString()
                                     << QStringLiteral("has two columns \"key\" in its first line. No "
                                                       "recipient's file is written without its password.");
    // An empty file has no first line, so it is refused with the columns it needs rather than read
    // as a list of no recipients.
    QTest::newRow("empty file") << QByteArray() << "a@x" << QString()
                                << QStringLiteral("is empty: its first line names the columns key and password. "
                                                  "No recipient's file is written without its password.");
    // The CSV reader's reason is quoted in parentheses; the unclosed field holds "secret", which
    // that reason must not repeat.
    QTest::newRow("not CSV") << QByteArray("key,password\r\na@x,\"secret\r\n") << "a@x" << QString()
                             << QStringLiteral("is not a CSV file as expected (line 2: a quoted field is not "
                                               "closed). No recipient's file is written without its password.");
}

void ProtectTest::recipientsFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, key);
    QFETCH(QString, password);
    QFETCH(QString, problem);
    // Each row gets its own folder, so the file is always named recipients.csv, the name
    // missingMessage quotes.
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("recipients.csv"));
    QVERIFY(writeRecipients(path, bytes));
    RecipientPasswords passwords;
    QString reason;
    QString warning;
    // read returns true only for rows with no problem; reason and warning are filled through the
    // pointers.
    QCOMPARE(passwords.read(path, &reason, &warning), problem.isEmpty());
    QVERIFY2(reason.endsWith(problem), qPrintable(reason));
    // The file is written with mode 0600, so no warning about others reading it is expected.
    QVERIFY(warning.isEmpty());
    // No problem ever quotes a password.
    for (const char *secret : {"s3cret", "with,comma", "secret"})
        QVERIFY(!reason.contains(QLatin1String(secret)));
    // passwordFor gives the password as UTF-8 bytes, and no value for a key not in the file, an
    // empty password or a refused file.
    const std::optional<QByteArray> found = passwords.passwordFor(key);
    QCOMPARE(found.has_value(), !password.isNull());
    if (found)
        QCOMPARE(QString::fromUtf8(*found), password);
    // The message names the key as given and the file by its name alone, whether the file was read
    // or refused.
    QCOMPARE(passwords.missingMessage(key),
             QStringLiteral("No password for %1 in recipients.csv; the file was not written.").arg(key));
}

void ProtectTest::lockedFilesOpenWithTheirPasswordOnly()
{
    // A mailing run with --encrypt: Ann's and Bob's files locked with their own passwords and
    // mailed, Cid (not in the file) neither written nor mailed while the run goes on, the print
    // set written as it is. The passwords show nowhere the run writes.
    WorkingFolderFixture fixture;
    const QString mailbox = fixture.path(QStringLiteral("mailbox"));
    QProcess server;
    QVERIFY(startSmtpSink(server, fixture, mailbox));
    // Ann's password holds a non-ASCII letter, a blank and double quotes; in the CSV below its
    // quotes are doubled inside a quoted field.
    const QString annPassword = QStringLiteral("Ann-p\u00e4ss \"1\"");
    const QString bobPassword = QStringLiteral("bob,Secret-2");
    const QString recipients = fixture.output(QStringLiteral("recipients.csv"));
    // Ann's key is in capitals here and in lower case on her page, so the lookup ignoring letter
    // case is exercised; Cid has no line.
    QVERIFY(writeRecipients(recipients, (QStringLiteral("key,password\r\nANN@example.com,\"Ann-p\u00e4ss \"\"1\"\"\"\r\n"
                                                        "bob@example.com,\"bob,Secret-2\"\r\n"))
                                            .toUtf8()));

    // --json puts the run's result on standard output; --cover adds a cover page, later checked to
    // sit inside each lock.
    const CliResult run = runBurstCli(fixture, {QStringLiteral("--encrypt"), QStringLiteral("--cover"),
                                                QStringLiteral("--json"), m_report});
    // The sink gets its end of input and up to 30 s to stop before the mailbox is counted.
    server.closeWriteChannel();
    server.waitForFinished(30000);
    // Exit 1: the run went on and sent the others although one recipient got nothing.
    QCOMPARE(run.exitCode, 1); // Cid got nothing
    const QJsonObject result = run.json();
    QCOMPARE(recipientOf(result, QStringLiteral("ann@example.com")).value(QStringLiteral("delivery")).toString(),
             QStringLiteral("sent"));
    QCOMPARE(recipientOf(result, QStringLiteral("BOB@Example.com")).value(QStringLiteral("delivery")).toString(),
             QStringLiteral("sent"));
    const QJsonObject cid = recipientOf(result, QStringLiteral("cid@example.com"));
    // The file must be an explicit JSON null; an absent value would not pass.
    QVERIFY(cid.value(QStringLiteral("file")).isNull());
    QCOMPARE(cid.value(QStringLiteral("error")).toString(),
             QStringLiteral("No password for cid@example.com in recipients.csv; the file was not written."));
    QVERIFY2(run.err.contains(QStringLiteral("No password for cid@example.com in recipients.csv; the file was "
                                             "not written.")),
             qPrintable(run.err));
    // No file for Cid, and Bob's file name keeps the letter case of the key on his page.
    QCOMPARE(fixture.outputs(),
             (QStringList {"BOB@Examplecom.pdf", "ann@examplecom.pdf", "print.pdf"}));
    // Two messages, Ann's and Bob's; neither Cid nor the print set is mailed.
    QCOMPARE(QDir(mailbox).entryList({QStringLiteral("*.eml")}, QDir::Files).size(), 2);

    // One locked file: its name, its password, and the tag line and page titles its text must
    // hold.
    struct Locked
    {
        QString file;
        QString password;
        QString tag;
        QStringList pages;
    };
    for (const Locked &locked : {Locked {"ann@examplecom.pdf", annPassword, "quire: ann@example.com",
                                         {"Payslip Ann", "Ann page two"}},
                                 Locked {"BOB@Examplecom.pdf", bobPassword, "quire: BOB@Example.com",
                                         {"Payslip Bob"}}}) {
        const QString pdf = fixture.output(locked.file);
        // Encrypted, and a password is needed to open it.
        QCOMPARE(runProgram(QStringLiteral("qpdf"), {QStringLiteral("--requires-password"), pdf}), 0);
        QByteArray shown;
        // Given the recipient's password, qpdf prints the file's encryption details, checked line
        // by line below.
        QCOMPARE(runProgram(QStringLiteral("qpdf"),
                            {QStringLiteral("--show-encryption"), QStringLiteral("--password=") + locked.password, pdf},
                            &shown),
                 0);
        // R = 6 with AESv3 for streams, strings and files is the AES-256 handler; the password
        // given must be the user password; printing at high resolution is allowed and changes are
        // not.
        for (const char *line : {"R = 6", "Supplied password is user password", "print high resolution: allowed",
                                 "modify anything: not allowed", "stream encryption method: AESv3",
                                 "string encryption method: AESv3", "file encryption method: AESv3"})
            QVERIFY2(shown.contains(line), shown.constData());
        // The pages with their password, the cover page inside the lock; nothing without it.
        const QString text = pdfText(pdf, locked.password);
        // kCoverText is the cover page's text; it comes first and is readable only with the
        // password.
        QVERIFY2(text.startsWith(kCoverText), qPrintable(text));
        QVERIFY2(text.contains(locked.tag), qPrintable(text));
        for (const QString &page : locked.pages)
            QVERIFY2(text.contains(page), qPrintable(text));
        // With no password or a wrong one pdftotext fails, and pdfText gives an empty string.
        QVERIFY(pdfText(pdf, QString()).isEmpty());
        QVERIFY(pdfText(pdf, QStringLiteral("wrong")).isEmpty());
    }
    // Each file takes its own password only.
    QVERIFY(pdfText(fixture.output(QStringLiteral("ann@examplecom.pdf")), bobPassword).isEmpty());
    // The print set is never locked.
    QCOMPARE(runProgram(QStringLiteral("qpdf"), {QStringLiteral("--requires-password"), fixture.output("print.pdf")}),
             2);

    // The delivery report as CSV, beside what the run wrote; then no file but the recipients
    // file holds a password, nor what the program printed.
    const CliResult csv = runBurstCli(fixture, {QStringLiteral("--history"), QStringLiteral("--csv"),
                                                QString::number(result.value(QStringLiteral("run")).toInt())});
    // The delivery history of the run whose number the JSON gave, as CSV; Cid's reason must appear
    // in it.
    QCOMPARE(csv.exitCode, 0);
    QVERIFY(csv.out.contains("No password for cid@example.com"));
    // The report, the JSON and standard error are saved into the fixture, so the scan below covers
    // what the program printed as well as what it wrote.
    QVERIFY(WorkingFolderFixture::writeFile(fixture.path(QStringLiteral("report.csv")), csv.out));
    QVERIFY(WorkingFolderFixture::writeFile(fixture.path(QStringLiteral("run.json")), run.out));
    QVERIFY(WorkingFolderFixture::writeFile(fixture.path(QStringLiteral("run.err")), run.err.toUtf8()));
    // The journal and the run log must exist, so the scan has them to search and finding no
    // password does not come from their absence.
    QVERIFY(QFileInfo::exists(fixture.output(QStringLiteral("journal.sqlite"))));
    QVERIFY(QFileInfo::exists(fixture.runLogPath()));
    // "Secret-2" is the part of Bob's password after its comma, so that part is caught even where
    // it stands alone; only recipients.csv may hold any of these.
    for (const QString &password : {annPassword, bobPassword, QStringLiteral("Secret-2")})
        QCOMPARE(filesHolding(fixture.root(), password, recipients), QStringList());
}

void ProtectTest::passwordsSetInTheSettings()
{
    // [Protect] Encrypt=1 and RecipientsFile in qln.ini lock the files without --encrypt; the
    // message names that file.
    WorkingFolderFixture fixture;
    const QString mailbox = fixture.path(QStringLiteral("mailbox"));
    QProcess server;
    // The [Protect] section turns locking on and names staff.csv; no --encrypt is given below.
    QVERIFY(startSmtpSink(server, fixture, mailbox, QStringLiteral("[Protect]\nEncrypt=1\nRecipientsFile=staff.csv\n")));
    QVERIFY(writeRecipients(fixture.output(QStringLiteral("staff.csv")),
                            "key,password\nann@example.com,a1\nbob@example.com,b2\ncid@example.com,c3\n"));
    // recipients.csv holds only a header, so a run reading it instead of staff.csv would find no
    // password for anyone.
    QVERIFY(writeRecipients(fixture.output(QStringLiteral("recipients.csv")), "key,password\n"));
    const CliResult run = runBurstCli(fixture, {QStringLiteral("--json"), m_report});
    server.closeWriteChannel();
    server.waitForFinished(30000);
    // Exit 0 and three messages: every recipient had a password, so each file was written and
    // mailed.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QDir(mailbox).entryList({QStringLiteral("*.eml")}, QDir::Files).size(), 3);
    // Cid's file opens with c3 and holds his one page, its title and tag line joined by one space;
    // no --cover was given.
    QCOMPARE(pdfText(fixture.output(QStringLiteral("cid@examplecom.pdf")), QStringLiteral("c3")),
             QStringLiteral("Payslip Cid quire: cid@example.com"));
    QCOMPARE(runProgram(QStringLiteral("qpdf"),
                        {QStringLiteral("--requires-password"), fixture.output(QStringLiteral("cid@examplecom.pdf"))}),
             0);

    // Without the password in that file: the message names it.
    QVERIFY(writeRecipients(fixture.output(QStringLiteral("staff.csv")), "key,password\nann@example.com,a1\n"));
    // A dry run after staff.csv lost Cid's line: the plan reports his error naming staff.csv, the
    // file the settings gave.
    const CliResult plan = runBurstCli(fixture, {QStringLiteral("--dry-run"), QStringLiteral("--json"), m_report});
    QCOMPARE(recipientOf(plan.json(), QStringLiteral("cid@example.com")).value(QStringLiteral("error")).toString(),
             QStringLiteral("No password for cid@example.com in staff.csv; the file was not written."));
}

void ProtectTest::dryRunNamesWhoHasNoPassword()
{
    // The plan says who would get no file before anything is written; --recipients names the
    // file; without --encrypt it is refused, as it would lock nothing.
    WorkingFolderFixture fixture;
    // The name holds a blank and the file lies in the fixture's folder, not its output folder;
    // --recipients below names it without a path.
    const QString recipients = fixture.path(QStringLiteral("staff list.csv"));
    QVERIFY(writeRecipients(recipients, "key,password\nann@example.com,a1\n"));
    const CliResult plan = runBurstCli(fixture, {QStringLiteral("--dry-run"), QStringLiteral("--encrypt"),
                                                 QStringLiteral("--recipients"), QStringLiteral("staff list.csv"),
                                                 QStringLiteral("--json"), m_report});
    // Exit 1 because two recipients would get no file, although the plan itself was made.
    QCOMPARE(plan.exitCode, 1);
    const QJsonObject root = plan.json();
    QCOMPARE(recipientOf(root, QStringLiteral("ann@example.com")).value(QStringLiteral("file")).toString(),
             QStringLiteral("ann@examplecom.pdf"));
    // The print set gets its file; it is never locked, so it needs no password.
    QCOMPARE(recipientOf(root, QStringLiteral("print")).value(QStringLiteral("file")).toString(),
             QStringLiteral("print.pdf"));
    // Bob's key is reported as on his page; neither Bob nor Cid has a line in the file.
    for (const QString &key : {QStringLiteral("BOB@Example.com"), QStringLiteral("cid@example.com")}) {
        const QJsonObject r = recipientOf(root, key);
        QVERIFY(r.value(QStringLiteral("file")).isNull());
        QCOMPARE(r.value(QStringLiteral("error")).toString(),
                 QStringLiteral("No password for %1 in staff list.csv; the file was not written.").arg(key));
    }
    // The dry run wrote nothing.
    QVERIFY(fixture.outputs().isEmpty());

    // This time the full path is given and --encrypt left out: exit 2 and nothing written.
    const CliResult unlocked = runBurstCli(fixture, {QStringLiteral("--recipients"), recipients, m_report});
    QCOMPARE(unlocked.exitCode, 2);
    QVERIFY2(unlocked.err.contains(QStringLiteral("no file would be locked")), qPrintable(unlocked.err));
    QVERIFY(fixture.outputs().isEmpty());
}

void ProtectTest::unreadableRecipientsFileStopsTheRun_data()
{
    QTest::addColumn<QByteArray>("bytes"); // empty: no file
    QTest::addColumn<QString>("problem");
    // A row with empty bytes writes no file, so recipients.csv is not there at all.
    QTest::newRow("missing") << QByteArray() << QStringLiteral("recipients.csv is not there.");
    QTest::newRow("no key column") << QByteArray("email,password\nann@example.com,a1\n")
                                   << QStringLiteral("has no column \"key\" in its first line.");
    // The CSV reader's reason is quoted in parentheses at the end of the message.
    QTest::newRow("broken quotes") << QByteArray("key,password\nann@example.com,\"a1\n")
                                   << QStringLiteral("(line 2: a quoted field is not closed).");
}

void ProtectTest::unreadableRecipientsFileStopsTheRun()
{
    // Nothing is written nor mailed while the passwords cannot be read.
    QFETCH(QByteArray, bytes);
    QFETCH(QString, problem);
    WorkingFolderFixture fixture;
    if (!bytes.isEmpty())
        QVERIFY(writeRecipients(fixture.output(QStringLiteral("recipients.csv")), bytes));
    // A dry run and a run without mail must both stop before anything is written.
    for (const QStringList &options : {QStringList {"--dry-run"}, QStringList {"--no-mail"}}) {
        const CliResult run = runBurstCli(fixture, options + QStringList {QStringLiteral("--encrypt"), m_report});
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(problem), qPrintable(run.err));
        // The one password in the rows, "a1", is never quoted back, even in the row where its
        // field is the one refused.
        QVERIFY(!run.err.contains(QStringLiteral("a1")));
        QVERIFY(fixture.outputs().isEmpty());
    }
}

void ProtectTest::recipientsFileOthersCanReadIsWarnedOnce_data()
{
    // Unix permission bits in octal: 0600 lets the owner alone read and write, 0640 adds reading
    // by the group, 0644 by anyone.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("warned");
    QTest::newRow("owner only") << 0600 << false;
    QTest::newRow("group") << 0640 << true;
    QTest::newRow("anyone") << 0644 << true;
}

void ProtectTest::recipientsFileOthersCanReadIsWarnedOnce()
{
    QFETCH(int, mode);
    QFETCH(bool, warned);
    WorkingFolderFixture fixture;
    const QString recipients = fixture.output(QStringLiteral("recipients.csv"));
    QVERIFY(writeRecipients(recipients, "key,password\nann@example.com,a1\nbob@example.com,b2\ncid@example.com,c3\n"));
    // chmod sets the exact mode, replacing the 0600 writeRecipients left.
    QVERIFY(::chmod(QFile::encodeName(recipients).constData(), static_cast<mode_t>(mode)) == 0);
    // The expected warning names the file's full path twice, the second time in the chmod command
    // it suggests.
    const QString warning = QStringLiteral("The recipients file %1 keeps passwords and others can read it. Make it "
                                           "readable by its owner only: chmod 600 %1")
                                .arg(recipients);
    for (const QStringList &options : {QStringList {"--dry-run"}, QStringList {"--no-mail"}}) {
        const CliResult run = runBurstCli(fixture, options + QStringList {QStringLiteral("--encrypt"), m_report});
        QCOMPARE(run.exitCode, 0);
        // Each run warns exactly once when group or others can read the file and not at all at
        // 0600, and the run still succeeds.
        QCOMPARE(run.err.count(warning), warned ? 1 : 0);
    }
    // The dry run writes nothing, so the four files (three recipients and the print set) all come
    // from the --no-mail run.
    QCOMPARE(fixture.outputs().size(), 4);
}

void ProtectTest::lockedFilesDifferOnlyInWhatEncryptionMakesRandom()
{
    // Two runs of one report with the same passwords, one on a single thread: each file has
    // the same length and layout, and decrypted the same bytes but for the trailer's /ID. What
    // differs is what the encryption draws at random (key, salts, initialisation vectors) and
    // what follows from it, and the /ID, which qpdf makes fresh for a file it encrypts.
    const auto burst = [&](const QString &threads) {
        // Each run has its own fixture and recipients file, so the two runs share nothing on disk.
        WorkingFolderFixture fixture;
        writeRecipients(fixture.output(QStringLiteral("recipients.csv")),
                        "key,password\nann@example.com,a1\nbob@example.com,b2\ncid@example.com,c3\n");
        QProcess process;
        // prepareBurstCli readies the process for this fixture; its environment is then extended
        // with the thread count.
        prepareBurstCli(process, fixture);
        QProcessEnvironment env = process.processEnvironment();
        env.insert(QStringLiteral("QUIRELINE_THREADS"), threads);
        process.setProcessEnvironment(env);
        process.start(burstCliPath(), {QStringLiteral("--encrypt"), QStringLiteral("--no-mail"), m_report});
        // Up to 120 s for the whole burst; its results are read from the files it wrote.
        process.waitForFinished(120000);
        QMap<QString, std::pair<QByteArray, QByteArray>> files; // name -> file, decrypted
        for (const QString &name : fixture.outputs()) {
            QFile file(fixture.output(name));
            file.open(QIODevice::ReadOnly);
            // Chosen by the name's first letter: "ann…" gets a1, "BOB…" b2, and anything else c3,
            // which covers Cid's file and the print set.
            const QString password = name.startsWith(u'a') ? QStringLiteral("a1")
                : name.startsWith(u'B')                     ? QStringLiteral("b2")
                                                            : QStringLiteral("c3");
            // One plain.pdf is reused for every file; each decryption is read back before the next
            // overwrites it.
            const QString plain = fixture.path(QStringLiteral("plain.pdf"));
            // qpdf decrypts with the password, and --deterministic-id makes the trailer's /ID from
            // the content.
            runProgram(QStringLiteral("qpdf"), {QStringLiteral("--password=") + password, QStringLiteral("--decrypt"),
                                                QStringLiteral("--deterministic-id"), fixture.output(name), plain});
            QFile decrypted(plain);
            decrypted.open(QIODevice::ReadOnly);
            QByteArray bytes = decrypted.readAll();
            // The last /ID in the decrypted bytes is taken as the trailer's.
            const qsizetype id = bytes.lastIndexOf("/ID [<");
            // Six characters for "/ID [<", 32 digits, two for "><", 32 more and two for ">]" make
            // 74; only a span ending in ">]" is replaced by the fixed text.
            if (id >= 0 && bytes.mid(id, 74).endsWith(">]")) // "/ID [<" 32 digits "><" 32 digits ">]"
                bytes.replace(id, 74, "/ID (the file's own)");
            // The file was opened before decryption and is read only here, giving the bytes
            // exactly as the run wrote them.
            files.insert(name, {file.readAll(), bytes});
        }
        return files;
    };
    // The first run on a single thread, the second on two.
    const auto one = burst(QStringLiteral("1"));
    const auto two = burst(QStringLiteral("2"));
    // QMap keeps its keys sorted by UTF-16 code units, so "BOB…" with its capital B comes before
    // "ann…", then "cid…" and "print.pdf".
    QCOMPARE(one.keys(), (QStringList {"BOB@Examplecom.pdf", "ann@examplecom.pdf", "cid@examplecom.pdf", "print.pdf"}));
    QCOMPARE(two.keys(), one.keys());
    for (const QString &name : one.keys()) {
        const auto &[file, plain] = one.value(name);
        const auto &[otherFile, otherPlain] = two.value(name);
        // Two empty decryptions would compare equal; this keeps a failed decryption from passing
        // the comparison below.
        QVERIFY(!plain.isEmpty());
        QVERIFY2(plain == otherPlain, qPrintable(name));
        // Encryption changes the bytes but not the size: each file keeps its length across both
        // runs.
        QCOMPARE(file.size(), otherFile.size());
        // The print set is not encrypted, so its bytes match exactly, while each locked file must
        // differ.
        if (name == QLatin1String("print.pdf"))
            QVERIFY(file == otherFile); // not locked: the same bytes
        else
            QVERIFY(file != otherFile);
    }
}

QTEST_MAIN(ProtectTest)
#include "tst_protect.moc"
