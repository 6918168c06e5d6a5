// The settings file qln.ini: the profile reader's rules, rewrites that keep the user's own
// content, failing writes, and the SMTP password in the credential store.

#include "MailSettings.h"
#include "MailTestSupport.h"
#include "ProfileFile.h"
#include "SmtpSettings.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace quire;
using namespace quire::test;

namespace {

bool write(const QString &code, const QString &server = QString(), const QString &user = QString(),
           const QString &password = QString(), const QString &from = QString(),
           CredentialStore *store = nullptr, IniWriteNotes *notes = nullptr)
{
    QString s = server, u = user, p = password, f = from, c = code;
    MemoryStore fallback;
    return writeIni(s, u, p, f, c, notes, store ? *store : fallback);
}

} // namespace

class MailSettingsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        QCOMPARE(workingFolder(), m_home.path() + QStringLiteral("/quireline"));
    }

    void init()
    {
        QDir(workingFolder()).removeRecursively();
        QFile::remove(workingFolder());
        QVERIFY(QDir().mkpath(workingFolder()));
    }

    void readsTheMailPathCode_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("code");
        QTest::newRow("no file") << false << QByteArray() << "OL";
        QTest::newRow("SMTP") << true << QByteArray("[MailClient]\nMail=SMTP\n") << "SMTP";
        QTest::newRow("names in any case") << true << QByteArray("[mailclient]\nMAIL=OE\n") << "OE";
        QTest::newRow("empty value") << true << QByteArray("[MailClient]\nMail=\n") << "";
        QTest::newRow("lower-case code kept") << true << QByteArray("[MailClient]\nMail=ol\n") << "ol";
        QTest::newRow("blanks and quotes dropped")
            << true << QByteArray("  [ MailClient ]  \n\t Mail \t=  \"OE\"  \n") << "OE";
        QTest::newRow("single quotes") << true << QByteArray("[MailClient]\nMail='SMTP'\n") << "SMTP";
        QTest::newRow("empty quotes") << true << QByteArray("[MailClient]\nMail=\"\"\n") << "";
        QTest::newRow("unpaired quote kept") << true << QByteArray("[MailClient]\nMail=\"OE\n") << "\"OE";
        QTest::newRow("no section") << true << QByteArray("[SMTP]\nMail=OE\n") << "OL";
        QTest::newRow("key missing") << true << QByteArray("[MailClient]\nOther=OE\n") << "OL";
        QTest::newRow("first key wins") << true << QByteArray("[MailClient]\nMail=OE\nMail=SMTP\n") << "OE";
        QTest::newRow("first section wins")
            << true << QByteArray("[MailClient]\nMail=OE\n[MailClient]\nMail=SMTP\n") << "OE";
        QTest::newRow("CR LF lines") << true << QByteArray("[MailClient]\r\nMail=SMTP\r\n") << "SMTP";
        QTest::newRow("commented out") << true << QByteArray("[MailClient]\n;Mail=OE\n") << "OL";
        QTest::newRow("no final line end") << true << QByteArray("[MailClient]\nMail=OE") << "OE";
        QTest::newRow("empty file") << true << QByteArray() << "OL";
    }
    void readsTheMailPathCode()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, content);
        QFETCH(QString, code);
        if (present)
            QVERIFY(writeSettingsFile(content));
        QCOMPARE(readIni(), code);
    }

    void cutsLongValuesAt2047Characters()
    {
        const QByteArray server(3000, 'x');
        QVERIFY(writeSettingsFile("[SMTP]\nMailServer=" + server + "\nuser=" + QByteArray(2047, 'u') + '\n'));
        const SmtpSettings settings = readSmtpSettings();
        QCOMPARE(settings.mailServer, QString(2047, u'x'));
        QCOMPARE(settings.user, QString(2047, u'u'));
        QCOMPARE(settings.pass, QString());
    }

    void writesTheSmtpChoice()
    {
        MemoryStore store;
        IniWriteNotes notes;
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral(" mail.example.com:587 "),
                      QStringLiteral("mailer"), QStringLiteral("s3cret pass"),
                      QStringLiteral("reports@example.com"), &store, &notes));
        QVERIFY(!notes.passwordKeptInFile);
        // The layout of the file; the password went to the store, pass is written empty.
        QCOMPARE(readSettingsFile(), QByteArray("[MailClient]\nMail=SMTP\n\n[SMTP]\n"
                                                "MailServer= mail.example.com:587 \nuser=mailer\n"
                                                "pass=\nfrom=reports@example.com\n"));
        QCOMPARE(store.entries.value(credentialKey(QStringLiteral(" mail.example.com:587 "),
                                                   QStringLiteral("mailer"))),
                 QStringLiteral("s3cret pass"));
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
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("srv"), QStringLiteral("u"),
                      QStringLiteral("pw"), QStringLiteral("f@x.org"), &store));
        QCOMPARE(store.entries.size(), 1);
        QVERIFY(write(code, QStringLiteral("srv"), QStringLiteral("u"), QStringLiteral("pw"),
                      QStringLiteral("f@x.org"), &store));
        QCOMPARE(readSettingsFile(), QByteArray("[MailClient]\nMail=" + code.toLatin1()
                                                + "\n\n[SMTP]\nMailServer=\nuser=\npass=\nfrom=\n"));
        QVERIFY(store.entries.isEmpty()); // the old password went with the SMTP settings

        RecordingView view;
        LoadIniSettings(view, store);
        QCOMPARE(view.selected, QList<MailOption>{code == u"OL" ? MailOption::Outlook : MailOption::Express});
        QVERIFY(view.boxes.isEmpty());
    }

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
        QVERIFY(!write(code, QStringLiteral("srv")));
        QVERIFY(!QFile::exists(settingsFilePath()));
    }

    void keepsTheUsersOwnContent()
    {
        const QByteArray before = "; Quireline settings, edited by hand\r\n"
                                  "[Printer]\r\nName=Office\r\n\r\n"
                                  "[MAILCLIENT]\r\n; the path\r\nmail = OL\r\nExtra=1\r\n\r\n"
                                  "[smtp]\r\nmailserver=old\r\nPort=25 ; kept\r\n\r\n"
                                  "[Last]\r\nKey=Value\r\n";
        QVERIFY(writeSettingsFile(before));
        MemoryStore store;
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("new.example.com"),
                      QStringLiteral("me"), QString(), QStringLiteral("me@example.com"), &store));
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
        QFile blocker(workingFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!write(code, QStringLiteral("srv"), QStringLiteral("u"), QString(),
                       QStringLiteral("f@x.org")));
        QCOMPARE(readIni(), QStringLiteral("OL"));
    }

    void reportsAMissingFolder()
    {
        QVERIFY(QDir(workingFolder()).removeRecursively());
        QVERIFY(!write(QStringLiteral("OE")));
        QVERIFY(!QFile::exists(settingsFilePath()));
    }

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
        QVERIFY(writeSettingsFile("[MailClient]\nMail=OL\n"));
        QVERIFY(!write(QStringLiteral("SMTP"), server, user));
        QCOMPARE(readSettingsFile(), QByteArray("[MailClient]\nMail=OL\n"));
    }

    void keepsThePasswordInTheFileWhenTheStoreIsUnreachable()
    {
        QVERIFY(writeSettingsFile("[MailClient]\nMail=OL\n")); // readable by everyone so far
        UnreachableStore store;
        IniWriteNotes notes;
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("srv"), QStringLiteral("u"),
                      QStringLiteral("pw=1;\"x\""), QStringLiteral("f@x.org"), &store, &notes));
        QVERIFY(notes.passwordKeptInFile);
        QVERIFY(readSettingsFile().contains("pass=pw=1;\"x\"\n"));
        QCOMPARE(QFileInfo(settingsFilePath()).permissions()
                     & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                        | QFileDevice::WriteOther | QFileDevice::ExeOwner),
                 QFileDevice::Permissions());
        QCOMPARE(readSmtpSettings().pass, QStringLiteral("pw=1;\"x\""));

        // The dialog shows it from the file; the next save with a store moves it there.
        RecordingView view;
        LoadIniSettings(view, store);
        QCOMPARE(view.boxes.value(MailBox::txtmailpassword), QStringLiteral("pw=1;\"x\""));
        MemoryStore reachable;
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("srv"), QStringLiteral("u"),
                      view.boxes.value(MailBox::txtmailpassword), QStringLiteral("f@x.org"),
                      &reachable, &notes));
        QVERIFY(!notes.passwordKeptInFile);
        QVERIFY(readSettingsFile().contains("pass=\n"));
        QCOMPARE(reachable.entries.value(credentialKey(QStringLiteral("srv"), QStringLiteral("u"))),
                 QStringLiteral("pw=1;\"x\""));
    }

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
        QTest::newRow("no file") << false << QByteArray() << QList<MailOption>{MailOption::Outlook}
                                 << QStringList() << "OL";
        QTest::newRow("empty code") << true << QByteArray("[MailClient]\nMail=\n") << none
                                    << QStringList() << "";
        QTest::newRow("lower case") << true << QByteArray("[MailClient]\nMail=ol\n") << none
                                    << QStringList() << "ol";
        QTest::newRow("OE") << true << QByteArray("[MailClient]\nMail=OE\n[SMTP]\nMailServer=x\n")
                            << QList<MailOption>{MailOption::Express} << QStringList() << "OE";
        QTest::newRow("SMTP complete")
            << true
            << QByteArray("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=mx:25\nuser=u\npass=p\nfrom=f@x.org\n")
            << QList<MailOption>{MailOption::Smtp} << QStringList{"mx:25", "u", "p", "f@x.org"} << "SMTP";
        QTest::newRow("SMTP without section")
            << true << QByteArray("[MailClient]\nMail=SMTP\n") << QList<MailOption>{MailOption::Smtp}
            << QStringList{"", "", "", ""} << "SMTP";
        QTest::newRow("SMTP some keys missing")
            << true << QByteArray("[MailClient]\nMail=SMTP\n[SMTP]\nuser=u\n")
            << QList<MailOption>{MailOption::Smtp} << QStringList{"", "u", "", ""} << "SMTP";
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
        MemoryStore store;
        store.entries.insert(credentialKey(QStringLiteral("mx"), QStringLiteral("stored")),
                             QStringLiteral("from-store"));
        RecordingView view;
        QCOMPARE(LoadIniSettings(view, store), result);
        QCOMPARE(view.selected, selected);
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
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("srv"), QStringLiteral("u"), QString(),
                      QString(), &store));
        QVERIFY(store.entries.isEmpty());
        // A new server or user moves the password to a new entry; the old one goes.
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("srv"), QStringLiteral("u"),
                      QStringLiteral("pw"), QString(), &store));
        QVERIFY(write(QStringLiteral("SMTP"), QStringLiteral("srv2"), QStringLiteral("u"),
                      QStringLiteral("pw2"), QString(), &store));
        QCOMPARE(store.entries.keys(), QStringList{credentialKey(QStringLiteral("srv2"), QStringLiteral("u"))});
    }
};

QTEST_GUILESS_MAIN(MailSettingsTest)
#include "mail_settings_test.moc"
