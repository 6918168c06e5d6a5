// "Protect PDFs with Passwords" in the window: the option kept in qln.ini, the review naming
// the recipient without a password before anything is written, the files locked, and that
// recipient alone failing.

#include "UiFixture.h"

#include "HeldSendmail.h"
#include "MachineSkip.h"
#include "ProfileFile.h"
#include "ReviewRecipientsWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

using namespace quire;
using namespace quire::test;

namespace {

// Returns the first visible top-level ReviewRecipientsWindow, or null while none is shown. A
// review that exists but is hidden does not count, so polling this waits for the review of the run
// just started.
ui::ReviewRecipientsWindow *openReview()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *review = qobject_cast<ui::ReviewRecipientsWindow *>(widget); review && review->isVisible())
            return review;
    return nullptr;
}

// Finds a recipient's row by exact, case-sensitive match of its key in column 0 of the
// "recipients" tree. Returns null when no row has that key, and callers use the result directly,
// so the key must be present.
QTreeWidgetItem *rowOf(ui::ReviewRecipientsWindow *review, const QString &key)
{
    auto *list = review->findChild<QTreeWidget *>(QStringLiteral("recipients"));
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == key)
            return list->topLevelItem(i);
    return nullptr;
}

// Runs qpdf --requires-password on one file and returns its exit code; the test takes 0 as
// "locked".
int qpdfRequiresPassword(const QString &pdf)
{
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--requires-password"), pdf});
    // Gives qpdf one minute. When it does not finish or cannot start, -1 is returned, which fails
    // the comparisons with 0 below.
    return qpdf.waitForFinished(60000) ? qpdf.exitCode() : -1;
}

} // namespace

// Holds one test slot, run by QTEST_MAIN at the end of the file.
class ProtectWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void reviewNamesWhoHasNoPasswordAndTheRunLocksTheRest();
};

// Runs the whole path with protection on. The option is switched on through the menu and read back
// from disk. The review shows r2 as unwritable before any file exists. Send then writes and mails
// only r1 and r3, both locked, and the run ends with a problem report.
void ProtectWindowTest::reviewNamesWhoHasNoPasswordAndTheRunLocksTheRest()
{
    // The locking checks at the end call qpdf, so without it on the PATH the test is skipped
    // rather than failed.
    if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty())
        QUIRE_SKIP_ON_THIS_MACHINE("qpdf (package qpdf) is needed");
    UiFixture f;
    // Set up before the program starts so every mail of the run is recorded; sent() is compared at
    // the end.
    HeldSendmail sendmail(f.home());
    {
        // Kept in its own block so the file is saved before startProgram reads qln.ini.
        ProfileFile ini(f.work() + QStringLiteral("/qln.ini"));
        // With the review on, Process stops at the review window and nothing is written until Send
        // is clicked.
        ini.setValue(QStringLiteral("Quireline"), QStringLiteral("ReviewBeforeSending"), QStringLiteral("1"));
        QVERIFY(ini.save());
    }
    // Readable by others: one warning when the run reads it.
    const QString recipients = f.work() + QStringLiteral("/recipients.csv");
    QVERIFY(WorkingFolderFixture::writeFile(recipients, "key,password\r\nR1@example.com,Secret-One-1\r\nr3@example.com,Secret-Three-3\r\n"));
    QVERIFY(QFile::setPermissions(recipients, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

    ui::quiredeskForm *w = f.startProgram();
    QAction *option = f.action("mnuProtectPdfs");
    // Starts unchecked because qln.ini has no Protect section yet.
    QVERIFY(option && option->isCheckable() && !option->isChecked());
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"),
                                           {{QStringLiteral("One"), QStringLiteral("quire: r1@example.com")},
                                            {QStringLiteral("Two"), QStringLiteral("quire: r2@example.com")},
                                            {QStringLiteral("Three"), QStringLiteral("quire: r3@example.com")}})));
    // Toggling the checkable item both checks it and writes Protect/Encrypt=1.
    QVERIFY(f.clickMenuItem("mnuProcessPDF", "mnuProtectPdfs"));
    QVERIFY(option->isChecked());
    // A fresh ProfileFile rereads qln.ini from disk, so this checks what was saved, not state held
    // by the open window.
    QCOMPARE(ProfileFile(f.work() + QStringLiteral("/qln.ini")).value(QStringLiteral("Protect"), QStringLiteral("Encrypt"), QString()),
             QStringLiteral("1"));

    QVERIFY(f.clickMenuItem("mnuFile", "mnuProcess"));
    QTRY_VERIFY_WITH_TIMEOUT(openReview(), 20000);
    ui::ReviewRecipientsWindow *review = openReview();
    QCOMPARE(rowOf(review, QStringLiteral("r1@example.com"))->text(2), QStringLiteral("r1@examplecom.pdf"));
    QCOMPARE(rowOf(review, QStringLiteral("r2@example.com"))->text(2), QStringLiteral("not written: no password"));
    auto *warnings = review->findChild<QTreeWidget *>(QStringLiteral("warnings"));
    QCOMPARE(warnings->topLevelItem(0)->text(0),
             QStringLiteral("1 key has no password in the recipients file: not written, not mailed"));
    QCOMPARE(warnings->topLevelItem(0)->child(0)->text(0),
             QStringLiteral("No password for r2@example.com in recipients.csv: its file will not be written and it "
                            "will not be mailed."));
    // While the review is open nothing matching r*.pdf exists in the work folder: the missing
    // password is reported before any file is written.
    QVERIFY(QDir(f.work()).entryList({QStringLiteral("r*.pdf")}, QDir::Files).isEmpty());
    QTest::mouseClick(review->findChild<QPushButton *>(QStringLiteral("send")), Qt::LeftButton);
    QVERIFY(f.waitForRun());

    // Only the two keys with passwords are mailed, in page order; r2 is left out.
    QCOMPARE(sendmail.sent(), (QStringList {QStringLiteral("r1@example.com"), QStringLiteral("r3@example.com")}));
    QCOMPARE(qpdfRequiresPassword(f.work() + QStringLiteral("/r1@examplecom.pdf")), 0);
    QCOMPARE(qpdfRequiresPassword(f.work() + QStringLiteral("/r3@examplecom.pdf")), 0);
    QVERIFY(!QFile::exists(f.work() + QStringLiteral("/r2@examplecom.pdf")));

    // Drains every message box recorded during the run.
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QStringList texts;
    for (const ui::ShownMessage &message : shown)
        texts.append(message.text);
    const QString all = texts.join(u'\n');
    // Exactly one permissions warning although the file serves two recipients.
    QCOMPARE(all.count(QStringLiteral("others can read it. Make it readable by its owner only: chmod 600")), 1);
    QVERIFY2(all.contains(QStringLiteral("No password for r2@example.com in recipients.csv; the file was not written.")),
             qPrintable(all));
    // Unlike an unticked recipient in tst_review, a key without a password makes the run end with
    // problems.
    QVERIFY2(texts.constLast().startsWith(QStringLiteral("Finished with problems.")), qPrintable(texts.constLast()));
    // No shown message may leak either password from recipients.csv.
    for (const char *password : {"Secret-One-1", "Secret-Three-3"})
        QVERIFY(!all.contains(QLatin1String(password)));
    QVERIFY(w->desk().recipientPasswords == nullptr); // kept no longer than the run
}

// Supplies main(), creating the application object the widgets need before running the slot.
QTEST_MAIN(ProtectWindowTest)
#include "tst_protect_window.moc"
