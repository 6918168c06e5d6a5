// Message templates: Default.txt at load and at each reset, and the template list.

#include "UiFixture.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

using namespace quire;
using namespace quire::test;

namespace {
// The subject shown when a template has no subject line or cannot be read.
const QString placeholder = QStringLiteral("Please Enter a Subject");
}

class TemplatesTest : public QObject
{
    Q_OBJECT
private slots:
    void defaultTemplateAtLoad_data();
    void defaultTemplateAtLoad();
    void unreadableDefaultTemplate();
    void chosenTemplate();
    void arrowKeysLoadEachTemplate();
    void vanishedTemplateKeepsBoxes();
    void listRefreshedAtReset();
};

// The rows trace the parsing rules: lines may end in CR LF, LF or a lone CR; a line starting with
// subject: in any case sets the subject to the text after the colon, kept as written; the last
// such line wins; every other line goes to the body with a CR LF ending, added even to a last line
// without one. For example Subject:Invoice, Line one, Line two on LF lines gives Invoice and a
// body of the two lines each ending in CR LF.
void TemplatesTest::defaultTemplateAtLoad_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::newRow("CR LF lines") << QByteArray("Subject: Your statement\r\nDear customer,\r\n\r\nPlease find it attached.")
                                 << " Your statement" << "Dear customer,\r\n\r\nPlease find it attached.\r\n";
    QTest::newRow("LF lines") << QByteArray("Subject:Invoice\nLine one\nLine two\n")
                              << "Invoice" << "Line one\r\nLine two\r\n";
    QTest::newRow("CR lines") << QByteArray("Body first\rsubject:Late\r") << "Late" << "Body first\r\n";
    QTest::newRow("two subject lines, the last wins")
        << QByteArray("SUBJECT:One\r\nText\r\nSubJect:Two\r\n") << "Two" << "Text\r\n";
    // Without the colon, or after a leading blank, the word starts no subject line and the line
    // stays in the body.
    QTest::newRow("no colon, leading blank: body lines")
        << QByteArray("SUBJECT Hello\r\n SUBJECT:Hello\r\n") << placeholder
        << "SUBJECT Hello\r\n SUBJECT:Hello\r\n";
    // An empty subject line gives an empty subject, not the placeholder; a file with no subject
    // line at all gives the placeholder.
    QTest::newRow("empty subject line") << QByteArray("SUBJECT:\r\n") << "" << "";
    QTest::newRow("empty file") << QByteArray() << placeholder << "";
    QTest::newRow("UTF-8") << QByteArray("Subject:R\xc3\xa9sum\xc3\xa9\r\nGr\xc3\xbc\xc3\x9f" "e\r\n")
                           << QString::fromUtf8("R\xc3\xa9sum\xc3\xa9")
                           << QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e\r\n");
    // Bytes that are not valid UTF-8 are read as Windows-1252, as the row name says.
    QTest::newRow("Windows-1252") << QByteArray("Subject:R\xe9sum\xe9 \x80 5\r\nGr\xfc\xdf" "e\r\n")
                                  << QString::fromUtf8("R\xc3\xa9sum\xc3\xa9 \xe2\x82\xac 5")
                                  << QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e\r\n");
}

// writeTemplate replaces the fixture's Default.txt before start-up, so load reads these bytes; a
// readable file must give no message.
void TemplatesTest::defaultTemplateAtLoad()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, subject);
    QFETCH(QString, body);
    UiFixture f;
    QVERIFY(f.writeTemplate(QStringLiteral("Default.txt"), file));
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
    QCOMPARE(w->text(Control::EmailText), subject);
    QCOMPARE(w->text(Control::emailbody), body);
}

void TemplatesTest::unreadableDefaultTemplate()
{
    UiFixture::Options options;
    options.templates = false;
    UiFixture f(options);
    // A directory of that name exists but cannot be read as a file.
    const QString path = f.work() + QStringLiteral("/Templates/Default.txt");
    QVERIFY(QDir().mkpath(path));
    QVERIFY(f.writeTemplate(QStringLiteral("Other.txt"), "Subject:Other\r\n"));
    ui::quiredeskForm *w = f.startProgram();
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].text.contains(path), qPrintable(shown[0].text));
    QCOMPARE(w->text(Control::EmailText), placeholder);
    QCOMPARE(w->text(Control::emailbody), QStringLiteral("enter your e-mail message.\r\n"));
    // The list is still there: the folder and the name exist.
    QVERIFY(f.control<QListWidget>("File1")->isVisibleTo(w));
    // The directory named Default.txt is not listed; only the file Other.txt appears.
    QCOMPARE(w->items(Control::File1), QStringList{QStringLiteral("Other.txt")});
}

// Files starting with a dot are left out of the list; choosing Reminder.txt replaces what the user
// typed, and its body keeps the lines before and after the subject line, in order, without the
// subject line.
void TemplatesTest::chosenTemplate()
{
    UiFixture f;
    QVERIFY(f.writeTemplate(QStringLiteral("Reminder.txt"), "Second notice\nSubject:Payment reminder\nPlease pay.\n"));
    QVERIFY(f.writeTemplate(QStringLiteral(".hidden.txt"), "Subject:Hidden\r\n"));
    ui::quiredeskForm *w = f.startProgram();
    QCOMPARE(w->items(Control::File1), (QStringList{QStringLiteral("Default.txt"), QStringLiteral("Reminder.txt")}));
    w->setText(Control::EmailText, QStringLiteral("typed by the user"));
    auto *list = f.control<QListWidget>("File1");
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // The click goes to the list's viewport at the item's centre, since the viewport receives the
    // mouse events.
    const QRect place = list->visualItemRect(list->item(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
    QCOMPARE(w->text(Control::EmailText), QStringLiteral("Payment reminder"));
    QCOMPARE(w->text(Control::emailbody), QStringLiteral("Second notice\r\nPlease pay.\r\n"));
    // The subject box is disabled while no document is open, but the choice fills it.
    QVERIFY(!f.control<QLineEdit>("EmailText")->isEnabled());
}

void TemplatesTest::arrowKeysLoadEachTemplate()
{
    UiFixture f;
    QVERIFY(f.writeTemplate(QStringLiteral("A.txt"), "Subject:From A\r\nA body\r\n"));
    QVERIFY(f.writeTemplate(QStringLiteral("B.txt"), "B body only\r\n"));
    ui::quiredeskForm *w = f.startProgram();
    auto *list = f.control<QListWidget>("File1");
    QCOMPARE(w->items(Control::File1).first(), QStringLiteral("A.txt"));
    list->setFocus();
    // Setting the current row loads the template without any click, so loading follows the current
    // row and the Down key loads the next one.
    list->setCurrentRow(0);
    QCOMPARE(w->text(Control::EmailText), QStringLiteral("From A"));
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentItem()->text(), QStringLiteral("B.txt"));
    // A template without a subject line puts the placeholder back.
    QCOMPARE(w->text(Control::EmailText), placeholder);
    QCOMPARE(w->text(Control::emailbody), QStringLiteral("B body only\r\n"));
}

// The file is removed after the list was built; choosing it shows one message naming its path and
// leaves both boxes as they were.
void TemplatesTest::vanishedTemplateKeepsBoxes()
{
    UiFixture f;
    QVERIFY(f.writeTemplate(QStringLiteral("Gone.txt"), "Subject:Gone\r\n"));
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(QFile::remove(f.work() + QStringLiteral("/Templates/Gone.txt")));
    w->setText(Control::emailbody, QStringLiteral("my own words\r\n"));
    const QString subject = w->text(Control::EmailText);
    auto *list = f.control<QListWidget>("File1");
    list->setCurrentRow(w->items(Control::File1).indexOf(QStringLiteral("Gone.txt")));
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].text.contains(f.work() + QStringLiteral("/Templates/Gone.txt")), qPrintable(shown[0].text));
    QCOMPARE(w->text(Control::EmailText), subject);
    QCOMPARE(w->text(Control::emailbody), QStringLiteral("my own words\r\n"));
}

// The list is read only at Form_Load: a file written afterwards stays unlisted until the next
// reset, which also reloads Default.txt over the changed subject.
void TemplatesTest::listRefreshedAtReset()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QCOMPARE(w->items(Control::File1).size(), 1);
    QVERIFY(f.writeTemplate(QStringLiteral("New.txt"), "Subject:New\r\n"));
    QCOMPARE(w->items(Control::File1).size(), 1);
    w->setText(Control::EmailText, QStringLiteral("changed"));
    w->Form_Load();
    QCOMPARE(w->items(Control::File1), (QStringList{QStringLiteral("Default.txt"), QStringLiteral("New.txt")}));
    QCOMPARE(w->text(Control::EmailText), QStringLiteral(" Your monthly statement"));
}

QTEST_MAIN(TemplatesTest)
#include "tst_templates.moc"
