// The details a user meets around a run: the viewer's page number and keys and where it opens,
// "current file processing" following the active viewer window, Tab in the body box, the open
// dialog's folder, a PDF dropped on the window, and a PDF without pages.

#include "UiFixture.h"

#include "ViewerWindows.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <QUrl>

using namespace quire;
using namespace quire::test;

namespace {

QList<QStringList> numberedPages(int count)
{
    QList<QStringList> pages;
    for (int i = 1; i <= count; ++i)
        pages.append({QStringLiteral("Page text %1").arg(i), QStringLiteral("quire: p%1@example.com").arg(i)});
    return pages;
}

QString pageNumberText(ui::ViewerWindowWidget *viewer)
{
    return viewer->findChild<QLabel *>(QStringLiteral("pageNumber"))->text();
}

// Drops the files on the window as a drag from the file manager would.
bool dropFiles(QWidget *window, const QStringList &paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data.setUrls(urls);
    const QPoint at = window->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

} // namespace

class DeskDetailsTest : public QObject
{
    Q_OBJECT
private slots:
    void viewerPageNumberAndKeys();
    void viewerShowsTheRepairedReport();
    void viewerOpensBesideAndLeavesFocus();
    void currentFileFollowsActiveViewer();
    void tabLeavesBodyCtrlTabTypesTab();
    void openDialogStartsInLastFolder();
    void droppedPdfOpens();
    void fileDroppedOnBodyOpensReport();
    void pdfWithoutPages();
};

void DeskDetailsTest::viewerPageNumberAndKeys()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"), numberedPages(5))));
    ui::ViewerWindowWidget *viewer = w->viewer().windows().constFirst();
    viewer->resize(500, 400);
    QApplication::setActiveWindow(viewer);
    QVERIFY(QTest::qWaitForWindowActive(viewer));
    QCOMPARE(pageNumberText(viewer), QStringLiteral("Page 1 of 5"));
    QScrollBar *bar = viewer->findChild<QScrollArea *>(QStringLiteral("pageScroll"))->verticalScrollBar();

    struct Step
    {
        Qt::Key key;
        int page; // shown afterwards, from 1
    };
    const QList<Step> steps {{Qt::Key_PageDown, 2}, {Qt::Key_PageDown, 3}, {Qt::Key_PageUp, 2},
                             {Qt::Key_End, 5},      {Qt::Key_PageDown, 5}, {Qt::Key_Home, 1},
                             {Qt::Key_PageUp, 1}};
    for (const Step &step : steps) {
        QTest::keyClick(viewer, step.key);
        QCOMPARE(pageNumberText(viewer), QStringLiteral("Page %1 of 5").arg(step.page));
        QCOMPARE(viewer->currentPage(), step.page - 1);
    }
    QCOMPARE(bar->value(), 0);

    // Ctrl+G asks for the page; a cancelled question changes nothing.
    ui::Dialogs::queuePageNumber(4);
    QTest::keyClick(viewer, Qt::Key_G, Qt::ControlModifier);
    QCOMPARE(pageNumberText(viewer), QStringLiteral("Page 4 of 5"));
    QCOMPARE(bar->value(), viewer->pageView()->pageTop(3) - 10);
    QTest::keyClick(viewer, Qt::Key_G, Qt::ControlModifier);
    QCOMPARE(pageNumberText(viewer), QStringLiteral("Page 4 of 5"));

    // Scrolling by hand follows too.
    bar->setValue(viewer->pageView()->pageTop(1));
    QCOMPARE(pageNumberText(viewer), QStringLiteral("Page 2 of 5"));
    bar->setValue(bar->maximum());
    QCOMPARE(pageNumberText(viewer), QStringLiteral("Page 5 of 5"));
}

// A report whose page tree lies about its page count (3 pages, /Count 2) is read from its
// repaired copy; the viewer shows that copy, so it shows every page the burst sends.
void DeskDetailsTest::viewerShowsTheRepairedReport()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    const QString path = f.makeReport(QStringLiteral("lying.pdf"), numberedPages(3));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    QCOMPARE(bytes.count("/Count 3"), 1);
    bytes.replace("/Count 3", "/Count 2");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();

    QVERIFY(f.openThroughMenu(path));
    QCOMPARE(w->desk().sourceDocument->pageCount(), 3);
    ui::ViewerWindowWidget *viewer = w->viewer().windows().constFirst();
    QCOMPARE(pageNumberText(viewer), QStringLiteral("Page 1 of 3"));
}

void DeskDetailsTest::viewerOpensBesideAndLeavesFocus()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    w->setGeometry(20, 40, 500, 500);
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"), numberedPages(2))));
    ui::ViewerWindowWidget *viewer = w->viewer().windows().constFirst();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    QTest::qWait(50);
    // The offscreen platform makes every window it shows active; a real one leaves the focus.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QVERIFY(viewer->testAttribute(Qt::WA_ShowWithoutActivating));
    else
        QCOMPARE(QApplication::activeWindow(), w);
    // Beside the main window where the screen has room for it, else below it, else against
    // the screen's edge under the main window's toolbar; wholly on the screen in every case.
    const QRect screen = w->screen()->availableGeometry();
    if (screen.right() - w->frameGeometry().right() >= 400) {
        QVERIFY(!viewer->frameGeometry().intersects(w->frameGeometry()));
    } else if (screen.bottom() - w->frameGeometry().bottom() >= 250) {
        QVERIFY(viewer->frameGeometry().top() > w->frameGeometry().bottom());
    } else {
        QCOMPARE(viewer->frameGeometry().right(), screen.right());
        const QToolBar *toolbar = w->findChild<QToolBar *>();
        QVERIFY(viewer->frameGeometry().top() >= toolbar->mapToGlobal(QPoint(0, toolbar->height())).y());
    }
    QVERIFY(viewer->frameGeometry().bottom() <= screen.bottom());
    auto *pageNumber = viewer->findChild<QLabel *>(QStringLiteral("pageNumber"));
    QVERIFY(screen.contains(pageNumber->mapToGlobal(pageNumber->rect().center())));
}

void DeskDetailsTest::currentFileFollowsActiveViewer()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("first.pdf"), numberedPages(1))));
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("second.pdf"), numberedPages(1))));
    QCOMPARE(w->text(Control::pdfName), QStringLiteral("second.pdf"));
    ui::ViewerWindowWidget *first = f.viewerOf(QStringLiteral("first.pdf"));
    QVERIFY(first);
    QApplication::setActiveWindow(first);
    QTRY_COMPARE(w->text(Control::pdfName), QStringLiteral("first.pdf"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Quireline - first.pdf")); // the title follows it
    // The run would burst that document.
    QCOMPARE(w->desk().viewerApp->activeViewerWindow()->windowDocument()->documentFileName(),
             QStringLiteral("first.pdf"));
    // Its window closed: the other is the one.
    QVERIFY(first->close());
    QTRY_COMPARE(w->text(Control::pdfName), QStringLiteral("second.pdf"));
    QVERIFY(w->viewer().windows().constFirst()->close());
    QTRY_COMPARE(w->text(Control::pdfName), QStringLiteral("<None>"));
    QVERIFY(!w->windowTitle().startsWith(QStringLiteral("Quireline - ")));
}

void DeskDetailsTest::tabLeavesBodyCtrlTabTypesTab()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    auto *body = f.control<QPlainTextEdit>("emailbody");
    body->setPlainText(QStringLiteral("Dear customer,"));
    body->setFocus();
    body->moveCursor(QTextCursor::End);
    QTRY_VERIFY(body->hasFocus());

    QTest::keyClick(body, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(body->toPlainText(), QStringLiteral("Dear customer,\t"));
    QVERIFY(body->hasFocus());

    QTest::keyClick(body, Qt::Key_Tab);
    QVERIFY(!body->hasFocus());
    QCOMPARE(body->toPlainText(), QStringLiteral("Dear customer,\t"));

    body->setFocus();
    QTRY_VERIFY(body->hasFocus());
    QTest::keyClick(body, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(!body->hasFocus());
    QCOMPARE(body->toPlainText(), QStringLiteral("Dear customer,\t"));
}

void DeskDetailsTest::openDialogStartsInLastFolder()
{
    UiFixture f;
    f.startProgram();
    QVERIFY(QDir(f.home()).mkpath(QStringLiteral("reports/march")));
    const QString path = f.makeReport(QStringLiteral("reports/march/r.pdf"), numberedPages(1));
    QVERIFY(f.openThroughMenu(path));
    // The first time in the working folder, where the sample report is.
    QCOMPARE(QDir(ui::Dialogs::lastDialogFolder()).canonicalPath(), QDir(f.work()).canonicalPath());
    QVERIFY(f.openThroughMenu(QString())); // cancelled: the folder stays
    QCOMPARE(ui::Dialogs::lastDialogFolder(), f.home() + QStringLiteral("/reports/march"));
    QVERIFY(f.clickMenuItem("mnuFile", "mnuOpen"));
    QCOMPARE(ui::Dialogs::lastDialogFolder(), f.home() + QStringLiteral("/reports/march"));
}

void DeskDetailsTest::droppedPdfOpens()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    const QString path = f.makeReport(QStringLiteral("dropped.pdf"), numberedPages(2));
    const QString other = f.makeReport(QStringLiteral("other.pdf"), numberedPages(1));
    QFile notes(f.home() + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("not a report\n") > 0);
    notes.close();

    // Not a PDF, or more than one file: refused.
    QVERIFY(!dropFiles(w, {f.home() + QStringLiteral("/notes.txt")}));
    QVERIFY(!dropFiles(w, {path, other}));
    QCOMPARE(w->desk().viewerApp->countViewerWindows(), 0L);

    QVERIFY(dropFiles(w, {path}));
    QCOMPARE(w->desk().documentPath, path);
    QCOMPARE(w->text(Control::pdfName), QStringLiteral("dropped.pdf"));
    QCOMPARE(w->desk().viewerApp->countViewerWindows(), 1L);
    QVERIFY(f.action("mnuProcess")->isEnabled());
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
    QCOMPARE(ui::Dialogs::fileDialogsShown(), 0);
}

// A file dropped on "Email Body" opens as a report and leaves the body as it was; a file that
// is no report is refused there too; text dropped on it is typed in.
void DeskDetailsTest::fileDroppedOnBodyOpensReport()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    auto *body = f.control<QPlainTextEdit>("emailbody");
    body->setPlainText(QStringLiteral("Dear customer,"));
    const QString path = f.makeReport(QStringLiteral("dropped.pdf"), numberedPages(2));
    QFile notes(f.home() + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("not a report\n") > 0);
    notes.close();

    QVERIFY(!dropFiles(body->viewport(), {notes.fileName()}));
    QCOMPARE(body->toPlainText(), QStringLiteral("Dear customer,"));
    QCOMPARE(w->desk().viewerApp->countViewerWindows(), 0L);

    QVERIFY(dropFiles(body->viewport(), {path}));
    QCOMPARE(body->toPlainText(), QStringLiteral("Dear customer,"));
    QCOMPARE(w->desk().documentPath, path);
    QCOMPARE(w->text(Control::pdfName), QStringLiteral("dropped.pdf"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Quireline - dropped.pdf"));
    QCOMPARE(w->desk().viewerApp->countViewerWindows(), 1L);

    QMimeData text;
    text.setText(QStringLiteral(" Kind regards"));
    body->moveCursor(QTextCursor::End);
    const QPoint at = body->cursorRect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(body->viewport(), &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(body->viewport(), &drop);
    QVERIFY(body->toPlainText().contains(QStringLiteral("Kind regards")));
    QCOMPARE(w->desk().viewerApp->countViewerWindows(), 1L);
}

void DeskDetailsTest::pdfWithoutPages()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    const QString path = f.home() + QStringLiteral("/empty.pdf");
    QCOMPARE(QProcess::execute(QStringLiteral("qpdf"), {QStringLiteral("--empty"), path}), 0);
    QVERIFY(f.openThroughMenu(path));
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("The PDF file has no pages."));
    QCOMPARE(w->desk().viewerApp->countViewerWindows(), 0L);
    QVERIFY(!f.action("mnuProcess")->isEnabled());
}

QTEST_MAIN(DeskDetailsTest)
#include "tst_desk_details.moc"
