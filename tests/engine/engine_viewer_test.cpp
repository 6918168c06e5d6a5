// The headless viewer application: its list of windows, which one is active, and the
// signals the visible viewer follows.

#include "Document.h"
#include "PdfFactory.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quire;

class EngineViewerTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every test function; the PDF it writes is shared by all of them and lives
    // as long as m_dir.
    void initTestCase();
    void activeWindow_data();
    void activeWindow();
    void signalsFollowTheWindows();
    void closeAllKeepsDocumentsOpen();
    void exitClosesEverything();

private:
    QTemporaryDir m_dir;
    QString m_pdf;
};

void EngineViewerTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_pdf = m_dir.filePath(QStringLiteral("doc.pdf"));
    // One page with one line of text; closeAllKeepsDocumentsOpen later reads its first word back
    // as "quire: ".
    QVERIFY(test::makeQtPdf(m_pdf, {{QStringLiteral("quire: a@example.com")}}));
}

void EngineViewerTest::activeWindow_data()
{
    // The word before the first space picks the action and the rest is the title; "closeAll" takes
    // no title.
    QTest::addColumn<QStringList>("steps");   // "show X", "activate X", "close X", "closeAll"
    QTest::addColumn<QString>("active");      // title of the active window, empty for none
    QTest::addColumn<QStringList>("windows"); // titles, oldest first

    QTest::newRow("none") << QStringList{} << QString() << QStringList{};
    QTest::newRow("last shown is active") << QStringList{"show a", "show b", "show c"} << "c"
                                          << QStringList{"a", "b", "c"};
    // Activating moves the window to the end of the list, so in every row with an active window
    // that window is the last title.
    QTest::newRow("activated one comes first") << QStringList{"show a", "show b", "show c", "activate a"}
                                               << "a" << QStringList{"b", "c", "a"};
    QTest::newRow("closing the active one") << QStringList{"show a", "show b", "close b"} << "a"
                                            << QStringList{"a"};
    QTest::newRow("closing another one") << QStringList{"show a", "show b", "close a"} << "b"
                                         << QStringList{"b"};
    // "z" is never shown, so find hands in the stranger window that the app does not hold; both
    // calls must leave "a" as it was.
    QTest::newRow("unknown window ignored") << QStringList{"show a", "activate z", "close z"} << "a"
                                            << QStringList{"a"};
    QTest::newRow("shown after activation") << QStringList{"show a", "show b", "activate a", "show c"}
                                            << "c" << QStringList{"b", "a", "c"};
    QTest::newRow("all closed") << QStringList{"show a", "show b", "closeAll"} << QString() << QStringList{};
}

void EngineViewerTest::activeWindow()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, active);
    QFETCH(QStringList, windows);

    // A fresh app for each row, so no window carries over between rows.
    ViewerApp app;
    const auto document = std::make_shared<PdfDocument>();
    QVERIFY(document->openDocument(m_pdf));
    // A window made outside the app, so find always has a non-null pointer to pass for a title the
    // app lacks.
    ViewerWindow stranger(document, QStringLiteral("z"));
    // Returns the first window whose title matches, in list order; with no match it returns the
    // stranger.
    const auto find = [&app, &stranger](const QString &title) -> const ViewerWindow * {
        for (const ViewerWindowRef &w : app.windows()) {
            if (w->windowTitle() == title)
                return w.get();
        }
        return &stranger;
    };
    for (const QString &step : steps) {
        // section(u' ', 1) is the text after the first space: "activate a" gives "a", "closeAll"
        // gives an empty title that is not used.
        const QString title = step.section(u' ', 1);
        // Anything that is not show, activate or close falls to the last branch and closes all
        // windows.
        if (step.startsWith(QStringLiteral("show ")))
            app.showInViewer(document, title);
        else if (step.startsWith(QStringLiteral("activate ")))
            app.activateWindow(find(title));
        else if (step.startsWith(QStringLiteral("close ")))
            app.closeWindow(find(title));
        else
            app.closeAllViewerWindows();
    }
    QCOMPARE(app.countViewerWindows(), windows.size());
    QStringList titles;
    for (const ViewerWindowRef &w : app.windows())
        titles << w->windowTitle();
    QCOMPARE(titles, windows);
    if (active.isEmpty()) {
        QCOMPARE(app.activeViewerWindow(), nullptr);
    } else {
        QVERIFY(app.activeViewerWindow());
        QCOMPARE(app.activeViewerWindow()->windowTitle(), active);
        // Each window shown here was given the same document, so the active one must hold it.
        QCOMPARE(app.activeViewerWindow()->windowDocument(), document);
    }
}

void EngineViewerTest::signalsFollowTheWindows()
{
    ViewerApp app;
    QSignalSpy shown(&app, &ViewerApp::viewerShown);
    QSignalSpy opened(&app, &ViewerApp::windowOpened);
    QSignalSpy activated(&app, &ViewerApp::windowActivated);
    QSignalSpy closed(&app, &ViewerApp::windowClosed);

    app.showViewer();
    // After both calls only one viewerShown is counted.
    app.setViewerWindowState(1);
    QCOMPARE(shown.count(), 1);

    const auto first = std::make_shared<PdfDocument>();
    const auto second = std::make_shared<PdfDocument>();
    QVERIFY(first->openDocument(m_pdf));
    QVERIFY(second->openDocument(m_pdf));
    // Each showInViewer emits windowOpened and windowActivated once, so two calls give two of
    // each, the last naming "second".
    app.showInViewer(first, QStringLiteral("first"));
    app.showInViewer(second, QStringLiteral("second"));
    QCOMPARE(opened.count(), 2);
    QCOMPARE(activated.count(), 2);
    QCOMPARE(activated.last().at(0).value<ViewerWindowRef>()->windowTitle(), QStringLiteral("second"));

    // front() is the oldest window; "second" was shown and activated after it, so this is "first".
    const ViewerWindowRef firstWindow = app.windows().front();
    app.activateWindow(firstWindow.get());
    QCOMPARE(activated.count(), 3);
    QCOMPARE(activated.last().at(0).value<ViewerWindowRef>(), firstWindow);

    // Closing the active window makes the one behind it active.
    app.closeWindow(firstWindow.get());
    QCOMPARE(closed.count(), 1);
    // windowClosed carries a raw const ViewerWindow pointer, so it is compared with the address
    // the ref held before the close.
    QCOMPARE(closed.last().at(0).value<const ViewerWindow *>(), firstWindow.get());
    // Closing the active window counts one more windowActivated, for the window that takes its
    // place.
    QCOMPARE(activated.count(), 4);
    QCOMPARE(activated.last().at(0).value<ViewerWindowRef>()->windowTitle(), QStringLiteral("second"));
}

void EngineViewerTest::closeAllKeepsDocumentsOpen()
{
    ViewerApp app;
    QSignalSpy closed(&app, &ViewerApp::windowClosed);
    const auto document = std::make_shared<PdfDocument>();
    QVERIFY(document->openDocument(m_pdf));
    // Two windows on one document, so closing both must not close the document they share.
    app.showInViewer(document, QStringLiteral("one"));
    app.showInViewer(document, QStringLiteral("two"));
    app.closeAllViewerWindows();
    QCOMPARE(app.countViewerWindows(), 0);
    QCOMPARE(closed.count(), 2);
    QVERIFY(document->isOpen());
    // The document still answers text queries after every window on it has gone.
    QCOMPARE(document->scriptObject()->getPageNthWord(0, 0, false), QStringLiteral("quire: "));
    app.closeAllViewerWindows(); // nothing left: no more signals
    QCOMPARE(closed.count(), 2);
}

void EngineViewerTest::exitClosesEverything()
{
    ViewerApp app;
    QSignalSpy closed(&app, &ViewerApp::windowClosed);
    QSignalSpy exited(&app, &ViewerApp::viewerExited);
    const auto document = std::make_shared<PdfDocument>();
    QVERIFY(document->openDocument(m_pdf));
    app.showInViewer(document, QStringLiteral("one"));
    // The single window is closed with its own windowClosed before the one viewerExited.
    app.exitViewer();
    QCOMPARE(app.countViewerWindows(), 0);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(exited.count(), 1);
}

QTEST_MAIN(EngineViewerTest)
#include "engine_viewer_test.moc"
