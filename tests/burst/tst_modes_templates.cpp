// Manual and automatic modes through the headless window, and message templates.

#include "BurstFixture.h"
#include "ModeSwitch.h"
#include "Templates.h"
#include "WorkingFolder.h"

#include <QFileInfo>
#include <QTest>

using namespace quire;
using namespace quire::test;

namespace {

// Four one-line pages: anna's address twice, bob's once and one print tag. A manual list built
// from them should hold two distinct addresses in first-seen order, without "print".
const QList<QStringList> kReport = {
    {"quire: anna@example.com"}, {"quire: print"}, {"quire: bob@example.org"}, {"quire: anna@example.com"}};

} // namespace

// Drives mode switching and template loading through the headless window and the free click
// handlers. Each test builds its own working folder fixture, so no state passes from one test to
// the next.
class ModesTemplatesTest : public QObject
{
    Q_OBJECT

private slots:
    void manualOnAndOff();
    void manualWhileManualRebuildsOnce();
    void automaticWhileAutomatic();
    void manualOnDocumentWithoutTags();
    void parseTemplate_data();
    void parseTemplate();
    void defaultTemplateAtLoad();
    void missingTemplates_data();
    void missingTemplates();
    void unreadableDefaultTemplate();
};

void ModesTemplatesTest::manualOnAndOff()
{
    WorkingFolderFixture fixture;
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(pdf, kReport));
    auto window = openWindow(pdf);
    QVERIFY(window->isEnabled(Control::printpdf));

    mnuManual_Click(*window);
    QCOMPARE(window->value(Control::Email_check), 1);
    // The second anna page adds no entry and the print tag adds none, so the list is anna then
    // bob, in the order the pages first carry them.
    QCOMPARE(window->items(Control::emaillist), (QStringList{"anna@example.com", "bob@example.org"}));
    QVERIFY(window->isEnabled(Control::InputText));
    QVERIFY(window->isEnabled(Control::emaillist));
    // In manual mode the list and the text field report different system colour indexes. Switching
    // back to automatic below gives the list the text field's index again.
    QCOMPARE(window->systemBackColor(Control::emaillist), 9);
    QCOMPARE(window->systemBackColor(Control::InputText), 10);
    QVERIFY(!window->isEnabled(Control::printpdf));
    QCOMPARE(window->focus(), std::optional<Control>(Control::emaillist));
    QCOMPARE(window->text(Control::manualLabel), QStringLiteral("Manual Process ON"));
    QCOMPARE(window->value(Control::mnuManual), 1);
    QCOMPARE(window->value(Control::mnuAutomatic), 0);
    QVERIFY(window->isEnabled(Control::mnuPrint)); // only the hidden button is disabled

    // Automatic undoes each manual change: the check, the list contents, the enabled states, the
    // label (a single blank, not empty) and both menu ticks.
    mnuAutomatic_Click(*window);
    QCOMPARE(window->value(Control::Email_check), 0);
    QVERIFY(window->items(Control::emaillist).isEmpty());
    QVERIFY(!window->isEnabled(Control::emaillist));
    QCOMPARE(window->systemBackColor(Control::emaillist), 10);
    QVERIFY(!window->isEnabled(Control::InputText));
    QVERIFY(window->isEnabled(Control::printpdf));
    QCOMPARE(window->text(Control::manualLabel), QStringLiteral(" "));
    QCOMPARE(window->value(Control::mnuManual), 0);
    QCOMPARE(window->value(Control::mnuAutomatic), 1);

    // Entering manual a second time rebuilds the same two entries from the document's tags,
    // neither empty nor doubled.
    mnuManual_Click(*window);
    QCOMPARE(window->items(Control::emaillist), (QStringList{"anna@example.com", "bob@example.org"}));
}

// A manual click while already in manual mode rebuilds the list from the tags. The hand-added
// address is dropped and each document address appears once. This test uses the groff producer.
void ModesTemplatesTest::manualWhileManualRebuildsOnce()
{
    WorkingFolderFixture fixture;
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeGroffPdf(pdf, kReport));
    auto window = openWindow(pdf);
    mnuManual_Click(*window);
    window->addItem(Control::emaillist, QStringLiteral("typed@example.com"));
    mnuManual_Click(*window);
    QCOMPARE(window->items(Control::emaillist), (QStringList{"anna@example.com", "bob@example.org"}));
    QCOMPARE(window->text(Control::manualLabel), QStringLiteral("Manual Process ON"));
}

// An automatic click while already automatic leaves the list alone, so the hand-added entry
// survives. The label and both ticks still take their automatic values.
void ModesTemplatesTest::automaticWhileAutomatic()
{
    WorkingFolderFixture fixture;
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(pdf, kReport));
    auto window = openWindow(pdf);
    window->addItem(Control::emaillist, QStringLiteral("kept@example.com"));
    mnuAutomatic_Click(*window);
    QCOMPARE(window->items(Control::emaillist), QStringList{QStringLiteral("kept@example.com")});
    QCOMPARE(window->text(Control::manualLabel), QStringLiteral(" "));
    QCOMPARE(window->value(Control::mnuAutomatic), 1);
    QCOMPARE(window->value(Control::mnuManual), 0);
}

// Without any quire tag the manual list stays empty, but it is still enabled so an address can be
// typed.
void ModesTemplatesTest::manualOnDocumentWithoutTags()
{
    WorkingFolderFixture fixture;
    const QString pdf = fixture.path(QStringLiteral("plain.pdf"));
    QVERIFY(makeQtPdf(pdf, {{"nothing tagged here"}}));
    auto window = openWindow(pdf);
    mnuManual_Click(*window);
    QVERIFY(window->items(Control::emaillist).isEmpty());
    QVERIFY(window->isEnabled(Control::emaillist));
}

// The rows pin the parsing rules. A line starting with "subject:" in any letter case, with nothing
// before it, sets the subject to everything after the colon, blanks included, and the last such
// line wins. Every other line joins the body with CRLF after it. LF, CR or CRLF each end a line,
// and a final line end adds no empty line.
void ModesTemplatesTest::parseTemplate_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("hasSubject");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");

    // Worked: the body lines "Dear customer,", "" and "Please find it attached." each get CRLF, so
    // the last line gains one the input did not have.
    QTest::newRow("subject and body lines")
        << QByteArray("Subject: Your statement\r\nDear customer,\r\n\r\nPlease find it attached.")
        << true << " Your statement" << "Dear customer,\r\n\r\nPlease find it attached.\r\n";
    QTest::newRow("lower case, no blank") << QByteArray("subject:Hello") << true << "Hello" << "";
    QTest::newRow("keyword alone gives an empty subject") << QByteArray("SUBJECT:\r\n") << true
                                                          << "" << "";
    // The keyword counts only at the very start and with its colon: "SUBJECT Hello", "
    // SUBJECT:Hello" and "SUBJ" all stay body lines.
    QTest::newRow("no colon is a body line") << QByteArray("SUBJECT Hello") << false << ""
                                             << "SUBJECT Hello\r\n";
    QTest::newRow("leading blank is a body line") << QByteArray(" SUBJECT:Hello") << false << ""
                                                  << " SUBJECT:Hello\r\n";
    QTest::newRow("short line") << QByteArray("SUBJ") << false << "" << "SUBJ\r\n";
    QTest::newRow("last subject wins") << QByteArray("Subject:One\r\nBody\r\nSUBJECT:Two\r\n")
                                       << true << "Two" << "Body\r\n";
    QTest::newRow("empty file") << QByteArray() << false << "" << "";
    QTest::newRow("line feeds alone end lines") << QByteArray("Subject: A\nLine 1\n\nLine 2\n")
                                                << true << " A" << "Line 1\r\n\r\nLine 2\r\n";
    QTest::newRow("carriage returns alone end lines") << QByteArray("Subject: A\rB\rC") << true
                                                      << " A" << "B\r\nC\r\n";
    // Valid UTF-8 is read as UTF-8. The next row spells the same words in single-byte
    // Windows-1252, curly quotes included, and must give the same text.
    QTest::newRow("UTF-8") << QByteArray("Subject: Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\r\nText")
                           << true << QStringLiteral(" Grüße €") << "Text\r\n";
    QTest::newRow("Windows-1252") << QByteArray("Subject: Gr\xfc\xdf" "e \x80\r\n\x93quoted\x94")
                                  << true << QStringLiteral(" Grüße €")
                                  << QStringLiteral("\u201Cquoted\u201D\r\n");
    // A byte-order mark says the encoding and is not part of the first line.
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xef\xbb\xbfSubject: Gr\xc3\xbc\xc3\x9f" "e\r\nText")
                                    << true << QStringLiteral(" Grüße") << "Text\r\n";
    // The length 30 is passed because the UTF-16 bytes contain zero bytes, and constructing from a
    // bare char pointer would stop at the first of them.
    QTest::newRow("UTF-16 LE with BOM")
        << QByteArray("\xff\xfeS\0u\0b\0j\0e\0c\0t\0:\0 \0\xac\x20\r\0\n\0T\0\xfc\0", 30)
        << true << QStringLiteral(" €") << QStringLiteral("Tü\r\n");
}

// Each row goes straight to quire::parseTemplate, with no window, and all three fields must match.
void ModesTemplatesTest::parseTemplate()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, hasSubject);
    QFETCH(QString, subject);
    QFETCH(QString, body);
    const TemplateText text = quire::parseTemplate(bytes);
    QCOMPARE(text.hasSubject, hasSubject);
    QCOMPARE(text.subject, subject);
    QCOMPARE(text.body, body);
}

// A Default.txt without a subject line leaves the subject field at its prompt text and shows no
// message. It loads the body with LF turned into CRLF, shows File1 and leaves nohdrcheck at 1.
void ModesTemplatesTest::defaultTemplateAtLoad()
{
    WorkingFolderFixture fixture;
    WorkingFolderFixture::writeFile(fixture.folder() + QStringLiteral("/Templates/Default.txt"),
                                    "Dear customer,\nno subject here.\n");
    // An empty path opens no document, so only the start-up template loading runs.
    auto window = openWindow(QString());
    QVERIFY(window->messages().isEmpty());
    QCOMPARE(window->text(Control::EmailText), QStringLiteral("Please Enter a Subject"));
    QCOMPARE(window->text(Control::emailbody), QStringLiteral("Dear customer,\r\nno subject here.\r\n"));
    QVERIFY(window->isVisible(Control::File1));
    QCOMPARE(window->value(Control::nohdrcheck), 1);
}

// Each row removes one thing from the fixture's working folder: either only the default template
// or the whole Templates folder.
void ModesTemplatesTest::missingTemplates_data()
{
    QTest::addColumn<QString>("remove");
    QTest::newRow("no Default.txt") << "Templates/Default.txt";
    QTest::newRow("no folder") << "Templates";
}

void ModesTemplatesTest::missingTemplates()
{
    QFETCH(QString, remove);
    WorkingFolderFixture fixture;
    const QString path = fixture.folder() + u'/' + remove;
    // A folder needs removeRecursively and a file needs QFile::remove. Either must succeed, or the
    // test would check nothing.
    QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
    auto window = openWindow(QString());
    // Both cases give one OK-only warning naming the expected path. File1 is hidden, and the
    // subject and body fall back to the prompt and the built-in text.
    QCOMPARE(window->messages().size(), 1);
    const RecordedMessage &m = window->messages().first();
    QCOMPARE(m.title, QStringLiteral("Warning - Quireline Version 2.00 For Linux"));
    QCOMPARE(m.style, MsgStyle::OkOnly);
    QCOMPARE(m.text, QStringLiteral("You are missing Templates directory or Default.txt File.") + CR
                         + QStringLiteral("Please check to see if you have the following path and file:")
                         + CR + QStringLiteral("*** ") + displayWorkingFolder()
                         + QStringLiteral("/Templates/Default.txt ***") + CR
                         + QStringLiteral("Without these files, no templates can be selected."));
    QVERIFY(!window->isVisible(Control::File1));
    QCOMPARE(window->text(Control::EmailText), QStringLiteral("Please Enter a Subject"));
    QCOMPARE(window->text(Control::emailbody), QStringLiteral("enter your e-mail message.\r\n"));
}

// A folder where Default.txt should be gives one warning naming Default.txt. Unlike a missing
// file, it leaves File1 visible, while the body still falls back to the built-in text.
void ModesTemplatesTest::unreadableDefaultTemplate()
{
    // A folder where Default.txt should be: it exists, but cannot be read.
    WorkingFolderFixture fixture;
    const QString path = fixture.folder() + QStringLiteral("/Templates/Default.txt");
    // The fixture provides Default.txt, so the file is removed first and a folder of the same name
    // is made with mkpath.
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkpath(path));
    auto window = openWindow(QString());
    QCOMPARE(window->messages().size(), 1);
    QVERIFY2(window->messages().first().text.contains(QStringLiteral("Default.txt")),
             qPrintable(window->messages().first().text));
    QVERIFY(window->isVisible(Control::File1));
    QCOMPARE(window->text(Control::emailbody), QStringLiteral("enter your e-mail message.\r\n"));
}

QTEST_MAIN(ModesTemplatesTest)
#include "tst_modes_templates.moc"
