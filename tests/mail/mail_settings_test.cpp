// The settings file qln.ini: the profile reader's rules, rewrites that keep the user's own
// content, failing writes, and the SMTP password in the credential store.

#include "MailSettings.h"
#include "MailTestSupport.h"
#include "ProfileFile.h"
#include "SmtpSettings.h"
#include "TextEncoding.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace quire;
using namespace quire::test;

namespace {

// Checks qln.ini through its public readers and writers: readIni for the path code,
// readSmtpSettings for the SMTP keys, writeIni, and LoadIniSettings into a RecordingView. The
// write() helper passes copies of its arguments to writeIni and uses a fresh MemoryStore when none
// is given. Each case starts in an emptied working folder under the temporary HOME set by
// initTestCase and init. It writes raw bytes with writeSettingsFile, then compares what the
// readers return or the exact bytes left on disk. A MemoryStore shows where a password went; an
// UnreachableStore forces the password into the file.
bool write(const QString &code, const QString &server = QString(), const QString &user = QString(),
           const QString &password = QString(), const QString &from = QString(),
           CredentialStore *store = nullptr, IniWriteNotes *notes = nullptr)
{
    // writeIni gets copies, so whatever it does with its arguments leaves the caller's values as
    // they were.
    QString s = server, u = user, p = password, f = from, c = code;
    // Used when no store is passed. It lives only for this call, so a password written to it is
    // lost.
    MemoryStore fallback;
    return writeIni(s, u, p, f, c, notes, store ? *store : fallback);
}

// The settings below in a file of the given encoding and line end.
QByteArray encodedSettings(TextEncoding encoding, const QString &lineEnd)
{
    // The trailing empty string makes the text end with a line end. ü, ä and € make the bytes
    // differ between encodings; in Windows-1252 the € becomes the single byte checked later.
    const QString text = QStringList{QStringLiteral("[MailClient]"), QStringLiteral("Mail=SMTP"),
                                     QStringLiteral("[SMTP]"), QStringLiteral("MailServer=mail.example.com"),
                                     QStringLiteral("user=m\u00fcller"), QStringLiteral("pass=p\u00e4ss\u20ac"),
                                     QStringLiteral("from=desk@example.com"), QString()}
                             .join(lineEnd);
    return encodeText(text, encoding);
}

} // namespace

// Cases share the temporary home. init empties the working folder before each one, so no case sees
// another's file.
class MailSettingsTest : public QObject
{
    Q_OBJECT

private:
    // HOME for the run; the working folder is its quireline subfolder.
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        // Checked once, so every later path lies inside the temporary home.
        QCOMPARE(workingFolder(), m_home.path() + QStringLiteral("/quireline"));
    }

    void init()
    {
        // Both calls are needed: a case may leave the working folder as a directory, or as a plain
        // file as reportsAWriteThatFails does. Each call removes one of the two.
        QDir(workingFolder()).removeRecursively();
        QFile::remove(workingFolder());
        // Recreated empty, so each case starts with no qln.ini.
        QVERIFY(QDir().mkpath(workingFolder()));
    }

    // OL is the result when there is no file, no MailClient section or no Mail key. A value
    // present in the file, even empty or in lower case, is returned as it is and not replaced by
    // OL.
    void readsTheMailPathCode_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("code");
        QTest::newRow("no file") << false << QByteArray() << "OL";
        QTest::newRow("SMTP") << true << QByteArray("[MailClient]\nMail=SMTP\n") << "SMTP";
        QTest::newRow("names in any case") << true << QByteArray("[mailclient]\nMAIL=OE\n") << "OE";
        QTest::newRow("empty value") << true << QByteArray("[MailClient]\nMail=\n") << "";
        // Section and key names match in any case, but the value's case is kept.
        QTest::newRow("lower-case code kept") << true << QByteArray("[MailClient]\nMail=ol\n") << "ol";
        // Blanks around brackets, names and values are dropped, and so is one pair of matching
        // quotes around the value.
        QTest::newRow("blanks and quotes dropped")
            << true << QByteArray("  [ MailClient ]  \n\t Mail \t=  \"OE\"  \n") << "OE";
        QTest::newRow("single quotes") << true << QByteArray("[MailClient]\nMail='SMTP'\n") << "SMTP";
        QTest::newRow("empty quotes") << true << QByteArray("[MailClient]\nMail=\"\"\n") << "";
        // A lone quote is not a pair and stays in the value.
        QTest::newRow("unpaired quote kept") << true << QByteArray("[MailClient]\nMail=\"OE\n") << "\"OE";
        // Mail in another section does not count.
        QTest::newRow("no section") << true << QByteArray("[SMTP]\nMail=OE\n") << "OL";
        QTest::newRow("key missing") << true << QByteArray("[MailClient]\nOther=OE\n") << "OL";
        // With duplicate keys or sections, the first value read wins.
        QTest::newRow("first key wins") << true << QByteArray("[MailClient]\nMail=OE\nMail=SMTP\n") << "OE";
        QTest::newRow("first section wins")
            << true << QByteArray("[MailClient]\nMail=OE\n[MailClient]\nMail=SMTP\n") << "OE";
        QTest::newRow("CR LF lines") << true << QByteArray("[MailClient]\r\nMail=SMTP\r\n") << "SMTP";
        // A line starting with ';' is a comment.
        QTest::newRow("commented out") << true << QByteArray("[MailClient]\n;Mail=OE\n") << "OL";
        QTest::newRow("no final line end") << true << QByteArray("[MailClient]\nMail=OE") << "OE";
        // An empty file reads like a missing one.
        QTest::newRow("empty file") << true << QByteArray() << "OL";
    }
    void readsTheMailPathCode()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, content);
        QFETCH(QString, code);
        if (present)
            QVERIFY(writeSettingsFile(content));
        // Without arguments, readIni returns only the code.
        QCOMPARE(readIni(), code);
    }

    // The 3000 x's come back as 2047, and a value of exactly 2047 is kept whole.
    void cutsLongValuesAt2047Characters()
    {
        const QByteArray server(3000, 'x');
        QVERIFY(writeSettingsFile("[SMTP]\nMailServer=" + server + "\nuser=" + QByteArray(2047, 'u') + '\n'));
        const SmtpSettings settings = readSmtpSettings();
        QCOMPARE(settings.mailServer, QString(2047, u'x'));
        QCOMPARE(settings.user, QString(2047, u'u'));
        // The file has no pass key, so the password reads as an empty string.
        QCOMPARE(settings.pass, QString());
    }

    void writesTheSmtpChoice()
    {
        MemoryStore store;
        IniWriteNotes notes;
        // The server keeps its blanks at both ends, in the file and in the store key; the writer
        // does not trim.
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral(" mail.example.com:587 "),
                      QStringLiteral("mailer"), QStringLiteral("s3cret pass"),
                      QStringLiteral("reports@example.com"), &store, &notes));
        // With a reachable store the password is not kept in the file.
        QVERIFY(!notes.passwordKeptInFile);
        // The layout of the file; the password went to the store, pass is written empty.
        QCOMPARE(readSettingsFile(), QByteArray("[MailClient]\nMail=SMTP\n\n[SMTP]\n"
                                                "MailServer= mail.example.com:587 \nuser=mailer\n"
                                                "pass=\nfrom=reports@example.com\n"));
        // The store key is made from the server exactly as written, blanks included, and the user.
        QCOMPARE(store.entries.value(credentialKey(QStringLiteral(" mail.example.com:587 "),
                                                   QStringLiteral("mailer"))),
                 QStringLiteral("s3cret pass"));
        // No copy of the password may appear anywhere in the file.
        QVERIFY(!readSettingsFile().contains("s3cret"));
        QCOMPARE(readIni(), QStringLiteral("SMTP"));
    }

    void writesOutlookChoicesWithEmptySmtpKeys_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("OL") << "OL";
        QTest::newRow("OE") << "OE";
    }
    void writesOutlookChoicesWithEmptySmtpKeys()
    {
        QFETCH(QString, code);
        MemoryStore store;
        // An SMTP write first, so there is a stored password to remove.
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("srv"), QStringLiteral("u"),
                      QStringLiteral("pw"), QStringLiteral("f@x.org"), &store));
        // One entry: the password for srv and u.
        QCOMPARE(store.entries.size(), 1);
        // The same values with an Outlook code: all four SMTP keys are written empty.
        QVERIFY(write(code, QStringLiteral("srv"), QStringLiteral("u"), QStringLiteral("pw"),
                      QStringLiteral("f@x.org"), &store));
        QCOMPARE(readSettingsFile(), QByteArray("[MailClient]\nMail=" + code.toLatin1()
                                                + "\n\n[SMTP]\nMailServer=\nuser=\npass=\nfrom=\n"));
        QVERIFY(store.entries.isEmpty()); // the old password went with the SMTP settings

        RecordingView view;
        // An Outlook code selects its own option and fills no box.
        LoadIniSettings(view, store);
        QCOMPARE(view.selected, QList<MailOption>{code == u"OL" ? MailOption::Outlook : MailOption::Express});
        QVERIFY(view.boxes.isEmpty());
    }

    // Codes are matched in exact case, so "smtp" is refused like an unknown code.
    void refusesAnUnknownCode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("empty") << "";
        QTest::newRow("lower case") << "smtp";
        QTest::newRow("other") << "MAPI";
    }
    void refusesAnUnknownCode()
    {
        QFETCH(QString, code);
        // The refusal comes before anything is written: no settings file is created.
        QVERIFY(!write(code, QStringLiteral("srv")));
        QVERIFY(!QFile::exists(settingsFilePath()));
    }

    void keepsTheUsersOwnContent()
    {
        // A file edited by hand, with comments, CR LF ends, other sections and names in other
        // cases.
        const QByteArray before = "; Quireline settings, edited by hand\r\n"
                                  "[Printer]\r\nName=Office\r\n\r\n"
                                  "[MAILCLIENT]\r\n; the path\r\nmail = OL\r\nExtra=1\r\n\r\n"
                                  "[smtp]\r\nmailserver=old\r\nPort=25 ; kept\r\n\r\n"
                                  "[Last]\r\nKey=Value\r\n";
        QVERIFY(writeSettingsFile(before));
        MemoryStore store;
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("new.example.com"),
                      QStringLiteral("me"), QString(), QStringLiteral("me@example.com"), &store));
        // Mail and MailServer keep their lines but take the writer's spelling of the key. The
        // missing user, pass and from are added at the end of the smtp section, before its blank
        // line. Every other line is unchanged, including the comment inside MAILCLIENT, Extra, the
        // trailing comment on Port and the CR LF ends.
        QCOMPARE(readSettingsFile(),
                 QByteArray("; Quireline settings, edited by hand\r\n"
                            "[Printer]\r\nName=Office\r\n\r\n"
                            "[MAILCLIENT]\r\n; the path\r\nMail=SMTP\r\nExtra=1\r\n\r\n"
                            "[smtp]\r\nMailServer=new.example.com\r\nPort=25 ; kept\r\n"
                            "user=me\r\npass=\r\nfrom=me@example.com\r\n\r\n"
                            "[Last]\r\nKey=Value\r\n"));
        // Nothing but the file itself is left in the folder (the rewrite went through a
        // temporary file that was renamed over it).
        QCOMPARE(QDir(workingFolder()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("qln.ini")});
    }

    void reportsAWriteThatFails_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("SMTP") << "SMTP";
        QTest::newRow("OL") << "OL";
    }
    void reportsAWriteThatFails()
    {
        QFETCH(QString, code);
        // The working folder is a regular file: nothing can be written below it, not even
        // by root.
        QVERIFY(QDir(workingFolder()).removeRecursively());
        // The folder was removed first, so open creates a plain file where the folder should be.
        QFile blocker(workingFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Fails for an SMTP code and for an Outlook code alike.
        QVERIFY(!write(code, QStringLiteral("srv"), QStringLiteral("u"), QString(),
                       QStringLiteral("f@x.org")));
        // readIni finds no settings file below the blocking file and gives the default OL.
        QCOMPARE(readIni(), QStringLiteral("OL"));
    }

    void reportsAMissingFolder()
    {
        // With no working folder the write fails and leaves no settings file.
        QVERIFY(QDir(workingFolder()).removeRecursively());
        QVERIFY(!write(QStringLiteral("OE")));
        QVERIFY(!QFile::exists(settingsFilePath()));
    }

    // Each value holds a line break that would start a new line in the file. A server such as
    // "srv\n[MailClient]\nMail=OE" would add a section that changes the path.
    void refusesValuesThatWouldBreakTheFile_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("user");
        QTest::newRow("line break in server") << "srv\n[MailClient]\nMail=OE" << "u";
        QTest::newRow("carriage return in user") << "srv" << "u\rpass=x";
    }
    void refusesValuesThatWouldBreakTheFile()
    {
        QFETCH(QString, server);
        QFETCH(QString, user);
        // Written first, so the check below shows the file left byte for byte.
        QVERIFY(writeSettingsFile("[MailClient]\nMail=OL\n"));
        QVERIFY(!write(QStringLiteral("SMTP"), server, user));
        // The refused write leaves the earlier content as it was.
        QCOMPARE(readSettingsFile(), QByteArray("[MailClient]\nMail=OL\n"));
    }

    void keepsThePasswordInTheFileWhenTheStoreIsUnreachable()
    {
        QVERIFY(writeSettingsFile("[MailClient]\nMail=OL\n")); // readable by everyone so far
        // Every store call fails, so the password must go into the file.
        UnreachableStore store;
        IniWriteNotes notes;
        // The password holds '=', ';' and quotes; it must read back exactly after pass=.
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("srv"), QStringLiteral("u"),
                      QStringLiteral("pw=1;\"x\""), QStringLiteral("f@x.org"), &store, &notes));
        QVERIFY(notes.passwordKeptInFile);
        QVERIFY(readSettingsFile().contains("pass=pw=1;\"x\"\n"));
        // With a password in the file, the group and others may neither read nor write it, and the
        // owner may not execute it. This holds even though the file was readable by all before the
        // write.
        QCOMPARE(QFileInfo(settingsFilePath()).permissions()
                     & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                        | QFileDevice::WriteOther | QFileDevice::ExeOwner),
                 QFileDevice::Permissions());
        QCOMPARE(readSmtpSettings().pass, QStringLiteral("pw=1;\"x\""));

        // The dialog shows it from the file; the next save with a store moves it there.
        RecordingView view;
        // With the unreachable store, the password box is filled from the file.
        LoadIniSettings(view, store);
        QCOMPARE(view.boxes.value(MailBox::txtmailpassword), QStringLiteral("pw=1;\"x\""));
        MemoryStore reachable;
        // Saving the box's value with a reachable store empties pass in the file and puts the
        // password under srv and u. notes is reused, and its flag must turn false.
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("srv"), QStringLiteral("u"),
                      view.boxes.value(MailBox::txtmailpassword), QStringLiteral("f@x.org"),
                      &reachable, &notes));
        QVERIFY(!notes.passwordKeptInFile);
        QVERIFY(readSettingsFile().contains("pass=\n"));
        QCOMPARE(reachable.entries.value(credentialKey(QStringLiteral("srv"), QStringLiteral("u"))),
                 QStringLiteral("pw=1;\"x\""));
    }

    // The reader drops outer blanks and a matching pair of quotes, as readsTheMailPathCode shows.
    // These passwords must still read back unchanged once written to the file.
    void keepsAPasswordInTheFileExactly_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("blanks at the ends") << "  two blanks each side  ";
        QTest::newRow("tab at the end") << "tab\t";
        QTest::newRow("enclosed in quotes") << "\"quoted\"";
        QTest::newRow("enclosed in single quotes") << "'single'";
        QTest::newRow("one quote") << "\"open";
        QTest::newRow("plain") << "plain";
    }
    void keepsAPasswordInTheFileExactly()
    {
        QFETCH(QString, password);
        UnreachableStore store;
        IniWriteNotes notes;
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("srv"), QStringLiteral("u"), password,
                      QString(), &store, &notes));
        QVERIFY(notes.passwordKeptInFile);
        QCOMPARE(readSmtpSettings().pass, password);
    }

    void loadsTheDialog_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<MailOption>>("selected");
        QTest::addColumn<QStringList>("boxes"); // server, user, password, from; empty: untouched
        QTest::addColumn<QString>("result");
        const QList<MailOption> none;
        // No file: Outlook is selected, OL is returned, and no box is touched.
        QTest::newRow("no file") << false << QByteArray() << QList<MailOption>{MailOption::Outlook}
                                 << QStringList() << "OL";
        // An empty or lower-case code selects no option and is returned as read.
        QTest::newRow("empty code") << true << QByteArray("[MailClient]\nMail=\n") << none
                                    << QStringList() << "";
        QTest::newRow("lower case") << true << QByteArray("[MailClient]\nMail=ol\n") << none
                                    << QStringList() << "ol";
        // OE fills no box even though MailServer is set.
        QTest::newRow("OE") << true << QByteArray("[MailClient]\nMail=OE\n[SMTP]\nMailServer=x\n")
                            << QList<MailOption>{MailOption::Express} << QStringList() << "OE";
        QTest::newRow("SMTP complete")
            << true
            << QByteArray("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=mx:25\nuser=u\npass=p\nfrom=f@x.org\n")
            << QList<MailOption>{MailOption::Smtp} << QStringList{"mx:25", "u", "p", "f@x.org"} << "SMTP";
        // SMTP fills all four boxes, with empty text for each missing key.
        QTest::newRow("SMTP without section")
            << true << QByteArray("[MailClient]\nMail=SMTP\n") << QList<MailOption>{MailOption::Smtp}
            << QStringList{"", "", "", ""} << "SMTP";
        QTest::newRow("SMTP some keys missing")
            << true << QByteArray("[MailClient]\nMail=SMTP\n[SMTP]\nuser=u\n")
            << QList<MailOption>{MailOption::Smtp} << QStringList{"", "u", "", ""} << "SMTP";
        // pass is empty, so the password box is filled from the store entry for mx and stored,
        // which the test method adds.
        QTest::newRow("SMTP password in the store")
            << true << QByteArray("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=mx\nuser=stored\npass=\nfrom=\n")
            << QList<MailOption>{MailOption::Smtp} << QStringList{"mx", "stored", "from-store", ""}
            << "SMTP";
    }
    void loadsTheDialog()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, content);
        QFETCH(QList<MailOption>, selected);
        QFETCH(QStringList, boxes);
        QFETCH(QString, result);
        if (present)
            QVERIFY(writeSettingsFile(content));
        // The entry exists in every row, but only the row whose server and user are mx and stored
        // reaches it.
        MemoryStore store;
        store.entries.insert(credentialKey(QStringLiteral("mx"), QStringLiteral("stored")),
                             QStringLiteral("from-store"));
        RecordingView view;
        QCOMPARE(LoadIniSettings(view, store), result);
        QCOMPARE(view.selected, selected);
        // An empty list means no box may be set at all, which differs from four empty boxes.
        if (boxes.isEmpty()) {
            QVERIFY(view.boxes.isEmpty());
        } else {
            QCOMPARE(view.boxes.value(MailBox::txtmailserver), boxes[0]);
            QCOMPARE(view.boxes.value(MailBox::txtmailuser), boxes[1]);
            QCOMPARE(view.boxes.value(MailBox::txtmailpassword), boxes[2]);
            QCOMPARE(view.boxes.value(MailBox::txtmailfrom), boxes[3]);
        }
    }

    void clearsTheStoredPasswordWhenTheBoxIsEmptied()
    {
        MemoryStore store;
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("srv"), QStringLiteral("u"),
                      QStringLiteral("pw"), QString(), &store));
        // An empty password removes the stored entry rather than storing an empty one.
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("srv"), QStringLiteral("u"), QString(),
                      QString(), &store));
        QVERIFY(store.entries.isEmpty());
        // A new server or user moves the password to a new entry; the old one goes.
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("srv"), QStringLiteral("u"),
                      QStringLiteral("pw"), QString(), &store));
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("srv2"), QStringLiteral("u"),
                      QStringLiteral("pw2"), QString(), &store));
        // Exactly one key is left, so the srv entry is gone.
        QCOMPARE(store.entries.keys(), QStringList{credentialKey(QStringLiteral("srv2"), QStringLiteral("u"))});
    }
    // Files as other editors save them: each reads as the same settings, and a rewrite keeps
    // the encoding and the line ends.
    void readsAndRewritesEveryEncoding_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QString>("lineEnd");
        // CR-only line ends appear in UTF-8 and Windows-1252. Each row must read correctly and
        // survive a rewrite unchanged.
        QTest::newRow("UTF-8, CR only") << int(TextEncoding::Utf8) << "\r";
        QTest::newRow("UTF-8 with BOM, CR LF") << int(TextEncoding::Utf8WithBom) << "\r\n";
        QTest::newRow("UTF-16 LE with BOM, CR LF") << int(TextEncoding::Utf16LE) << "\r\n";
        QTest::newRow("UTF-16 BE with BOM, LF") << int(TextEncoding::Utf16BE) << "\n";
        QTest::newRow("Windows-1252, CR LF") << int(TextEncoding::Windows1252) << "\r\n";
        QTest::newRow("Windows-1252, CR only") << int(TextEncoding::Windows1252) << "\r";
    }
    void readsAndRewritesEveryEncoding()
    {
        QFETCH(int, encoding);
        QFETCH(QString, lineEnd);
        const auto wanted = TextEncoding(encoding);
        const QByteArray bytes = encodedSettings(wanted, lineEnd);
        // Guards the row: a Windows-1252 file must hold one byte each for ä and €.
        if (wanted == TextEncoding::Windows1252)
            QVERIFY(bytes.contains("pass=p\xe4ss\x80")); // not UTF-8: one byte per character
        QVERIFY(writeSettingsFile(bytes));

        // Whatever the encoding, the readers return the same decoded text.
        QCOMPARE(readIni(), QStringLiteral("SMTP"));
        const SmtpSettings read = readSmtpSettings();
        QCOMPARE(read.mailServer, QStringLiteral("mail.example.com"));
        QCOMPARE(read.user, QStringLiteral("m\u00fcller"));
        QCOMPARE(read.pass, QStringLiteral("p\u00e4ss\u20ac"));
        QCOMPARE(read.from, QStringLiteral("desk@example.com"));

        // Rewritten with the password kept in the file: byte for byte what the editor wrote.
        UnreachableStore store;
        // The same values written back with the password kept in the file. Nothing changed, so the
        // bytes must match exactly, byte-order mark and line ends included.
        QVERIFY(write(QStringLiteral("SMTP"), read.mailServer, read.user, read.pass, read.from, &store));
        QCOMPARE(readSettingsFile(), bytes);

        // A changed value is written in the same encoding and with the same line ends.
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("smtp.example.org"), read.user, read.pass,
                      read.from, &store));
        const QByteArray after = readSettingsFile();
        // Read directly, to check the encoding and line end it detected in the rewritten file.
        const ProfileFile reread(settingsFilePath());
        QCOMPARE(int(reread.encoding()), encoding);
        QCOMPARE(reread.lineEnd(), lineEnd);
        QCOMPARE(reread.value(QStringLiteral("SMTP"), QStringLiteral("MailServer"), QString()),
                 QStringLiteral("smtp.example.org"));
        QCOMPARE(readSmtpSettings().pass, QStringLiteral("p\u00e4ss\u20ac"));
        // Both server names have 16 characters, so in every encoding the expected growth is 0
        // bytes. Nothing else may be added or changed by the rewrite.
        QCOMPARE(after.size() - bytes.size(),
                 encodeText(QStringLiteral("smtp.example.org"), wanted).size()
                     - encodeText(QStringLiteral("mail.example.com"), wanted).size());
    }

    // Windows-1252 files whose rewrite, in Windows-1252, would read back as other text: the
    // rewrite is UTF-8 and every setting reads back as it was.
    void rewritesWindows1252ThatWouldReadAsOtherText_data()
    {
        // head goes before the settings, pass holds the password's raw bytes, and readPass is what
        // the reader makes of them as Windows-1252.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("pass");
        QTest::addColumn<QString>("readPass");
        // Only the "ü" of the user name makes the file invalid UTF-8; once the user name is
        // changed, the password's bytes C3 A9 would read as the UTF-8 of one "é".
        QTest::newRow("rewrite would be valid UTF-8")
            << QByteArray() << QByteArray("\xc3\xa9t\xc3\xa9") << QStringLiteral("\u00c3\u00a9t\u00c3\u00a9");
        // Read as Windows-1252 after a UTF-8 byte-order mark; its first characters "þÿ" in
        // Windows-1252 are the UTF-16 BE byte-order mark.
        QTest::newRow("rewrite would begin like UTF-16")
            << QByteArray("\xef\xbb\xbf\xfe\xff notes\r\n") << QByteArray("p\xe4ss")
            << QStringLiteral("p\u00e4ss");
    }
    void rewritesWindows1252ThatWouldReadAsOtherText()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, pass);
        QFETCH(QString, readPass);
        // The lone FC byte in the user name is not valid UTF-8, so the whole file reads as
        // Windows-1252, one character per byte.
        QVERIFY(writeSettingsFile(head + "[MailClient]\r\nMail=SMTP\r\n[SMTP]\r\nMailServer=mail.example.com\r\n"
                                  "user=m\xfcller\r\npass=" + pass + "\r\nfrom=desk@example.com\r\n"));
        const SmtpSettings read = readSmtpSettings();
        QCOMPARE(read.user, QStringLiteral("m\u00fcller"));
        QCOMPARE(read.pass, readPass);

        UnreachableStore store;
        // The user changes to plain ASCII while the password's characters stay the same.
        QVERIFY(write(QStringLiteral("SMTP"), read.mailServer, QStringLiteral("mueller"), read.pass,
                      read.from, &store));
        QCOMPARE(readIni(), QStringLiteral("SMTP"));
        const SmtpSettings again = readSmtpSettings();
        QCOMPARE(again.user, QStringLiteral("mueller"));
        // The password reads as the same characters as before the rewrite, not as what its old
        // bytes would make in UTF-8.
        QCOMPARE(again.pass, readPass);
        QCOMPARE(again.mailServer, QStringLiteral("mail.example.com"));
        QCOMPARE(again.from, QStringLiteral("desk@example.com"));
    }

    // A file that is there but cannot be read or decoded is never taken as absent: no mail
    // path comes from it, a message names it, and it is not written over.
    void reportsAnUnreadableFileByName_data()
    {
        QTest::addColumn<QString>("kind");
        // fifo and folder put something other than a regular file at the path; the other three
        // rows are files whose bytes do not decode.
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("UTF-16 of odd length") << "odd-utf16";
        QTest::newRow("UTF-16 without BOM (NUL bytes)") << "nul";
        QTest::newRow("UTF-16 with a lone surrogate") << "lone-surrogate";
    }
    void reportsAnUnreadableFileByName()
    {
        QFETCH(QString, kind);
        const QString path = settingsFilePath();
        const QByteArray native = QFile::encodeName(path);
        // A blocking open of a FIFO for reading waits for a writer. This row only completes if the
        // reader does not open it that way.
        if (kind == u"fifo")
            QCOMPARE(::mkfifo(native.constData(), 0644), 0);
        else if (kind == u"folder")
            QVERIFY(QDir().mkpath(path));
        else if (kind == u"odd-utf16")
            QVERIFY(writeSettingsFile(encodedSettings(TextEncoding::Utf16LE, QStringLiteral("\r\n")) + 'x'));
        else if (kind == u"lone-surrogate") // U+DC00 with no high surrogate before it
            QVERIFY(writeSettingsFile(encodedSettings(TextEncoding::Utf16LE, QStringLiteral("\r\n"))
                                          .insert(2, QByteArray("\x00\xdc", 2))));
        else
            QVERIFY(writeSettingsFile(QStringEncoder(QStringEncoder::Utf16LE)
                                          .encode(QStringLiteral("[MailClient]\r\nMail=SMTP\r\n"))));

        // notes receives the problem and any warning; the warning must stay empty here.
        IniNotes notes;
        // The code is empty, not the OL of a missing file.
        QCOMPARE(readIni(&notes), QString());
        QVERIFY2(notes.problem.contains(QDir::toNativeSeparators(path)), qPrintable(notes.problem));
        QVERIFY(notes.warning.isEmpty());
        SmtpSettings settings;
        QString problem;
        // readSmtpSettings fails with the same problem text, so both readers report the file
        // alike.
        QVERIFY(!readSmtpSettings(&settings, &problem));
        QCOMPARE(problem, notes.problem);

        // The mail setup dialog cannot save over it.
        QVERIFY(!write(QStringLiteral("OE")));
        // A regular file is still there afterwards, while the FIFO and the folder are still not
        // regular files, so nothing replaced them.
        QCOMPARE(QFileInfo(path).isFile(), kind != u"fifo" && kind != u"folder");
    }

    // A warning comes only when the file holds a password and the group or others may read it:
    // 0644 and 0640 warn, while 0600 or an empty pass do not.
    void warnsOfAPasswordOthersCanRead_data()
    {
        QTest::addColumn<QByteArray>("pass");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("warned");
        QTest::newRow("password, readable by all") << QByteArray("s3cret") << 0644 << true;
        QTest::newRow("password, readable by the group") << QByteArray("s3cret") << 0640 << true;
        QTest::newRow("password, owner only") << QByteArray("s3cret") << 0600 << false;
        QTest::newRow("no password, readable by all") << QByteArray() << 0644 << false;
    }
    void warnsOfAPasswordOthersCanRead()
    {
        QFETCH(QByteArray, pass);
        QFETCH(int, mode);
        QFETCH(bool, warned);
        QVERIFY(writeSettingsFile("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=srv\nuser=u\npass=" + pass + "\n"));
        // Gives the written file the row's mode; chmod must return 0.
        QCOMPARE(::chmod(QFile::encodeName(settingsFilePath()).constData(), mode_t(mode)), 0);

        RecordingWindow window;
        // With a window, readIni still returns the code and shows any warning as a message box.
        QCOMPARE(readIni(window), QStringLiteral("SMTP"));
        QCOMPARE(window.boxes.size(), warned ? 1 : 0);
        if (warned) {
            QVERIFY(window.boxes[0].text.contains(QDir::toNativeSeparators(settingsFilePath())));
            QVERIFY(window.boxes[0].text.contains(QStringLiteral("chmod 600")));
            // The box names the file and chmod 600 but does not quote the password.
            QVERIFY(!window.boxes[0].text.contains(QString::fromUtf8(pass)));
        }
    }
};

// GUI-less main: the cases need an event loop but no display.
QTEST_GUILESS_MAIN(MailSettingsTest)
#include "mail_settings_test.moc"
