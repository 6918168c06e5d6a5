// The first start: a missing working folder is made from the bundled files, one that exists is
// left alone, and a report named on the command line opens in the viewer once the program is up.

#include "PdfFactory.h"
#include "ProgramStart.h"
#include "UiFixture.h"
#include "ViewerWindows.h"
#include "WorkingFolderSetup.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace quire;
using namespace quire::test;

namespace {

// The source tree's bundled files, taken as the reference copy that a laid folder must match byte
// for byte.
const QString kAssets = QStringLiteral(QUIRELINE_ASSETS);

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written; Truncate drops any earlier
    // content.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Every file and folder under `root`, relative to it, sorted.
QStringList treeOf(const QString &root)
{
    QStringList entries;
    // Hidden and system entries are listed too, so a stray dot file counts as a difference;
    // NoDotAndDotDot keeps "." and ".." out.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(root).relativeFilePath(it.next()));
    // Sorting makes the list independent of directory order; the sort is case-sensitive, so
    // "QUIRELINEHLP.html" and "Templates" come before "header.pdf".
    entries.sort();
    return entries;
}

// HOME pointed at an empty temporary folder for one test.
class EmptyHome
{
public:
    // HOME is saved first and then pointed at the temporary folder; the destructor writes the
    // saved value back.
    EmptyHome() : m_saved(qgetenv("HOME")) { qputenv("HOME", QFile::encodeName(m_dir.path())); }
    ~EmptyHome() { qputenv("HOME", m_saved); }
    // Not copyable, so HOME is restored by exactly one destructor.
    EmptyHome(const EmptyHome &) = delete;
    EmptyHome &operator=(const EmptyHome &) = delete;
    QString path() const { return m_dir.path(); }
    // The working folder the program lays, "quireline" directly under HOME.
    QString work() const { return m_dir.path() + QStringLiteral("/quireline"); }

private:
    // The destructor's body restores HOME before this folder is removed with the member.
    QTemporaryDir m_dir;
    QByteArray m_saved;
};

// The whole expected tree in treeOf's sorted order, with the "Templates" folder as an entry of its
// own.
const QStringList kBundled = {QStringLiteral("QUIRELINEHLP.html"), QStringLiteral("Templates"),
                              QStringLiteral("Templates/Default.txt"), QStringLiteral("header.pdf"),
                              QStringLiteral("sample-report.pdf")};

// Samples every second pixel in both directions, so a 200 by 100 grab checks 100 × 50 = 5000
// points, counting those with gray below 128.
int darkPixels(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    int dark = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    return dark;
}

} // namespace

class FirstStartTest : public QObject
{
    Q_OBJECT
private slots:
    void emptyHomeGetsTheBundledFiles();
    void existingFolderIsNeverTouched_data();
    void existingFolderIsNeverTouched();
    void nothingIsCreatedWhenItCannotBeLaid_data();
    void nothingIsCreatedWhenItCannotBeLaid();
    void bundledFilesAreFoundBesideTheProgram();
    void programLaysTheFolderOnAnEmptyHome();
    void commandLine_data();
    void commandLine();
    void reportOnTheCommandLineOpensInTheViewer();
    void unreadableReportOnTheCommandLineIsReported();
    void answersWithoutADisplay_data();
    void answersWithoutADisplay();
};

void FirstStartTest::emptyHomeGetsTheBundledFiles()
{
    EmptyHome home;
    QString error;
    // Laid with an empty error; any error text is printed if the check fails.
    QCOMPARE(layWorkingFolder(kAssets, &error), FirstStart::Laid);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The bundled files, byte for byte, and nothing else: no folder left behind beside it.
    QCOMPARE(treeOf(home.work()), kBundled);
    for (const QString &name : kBundled) {
        // Folders such as "Templates" are skipped; only files are compared.
        if (QFileInfo(home.work() + u'/' + name).isFile())
            QCOMPARE(readAll(home.work() + u'/' + name), readAll(kAssets + u'/' + name));
    }
    // The filter matches ".new" anywhere in a path, such as "quireline.new/header.pdf", across all
    // of HOME and not only the working folder.
    QCOMPARE(treeOf(home.path()).filter(QStringLiteral(".new")), QStringList());
    // The user's own copies: they can be edited.
    QFile edited(home.work() + QStringLiteral("/Templates/Default.txt"));
    // Opening for append succeeds only if the user may write the copied file.
    QVERIFY(edited.open(QIODevice::Append));
}

void FirstStartTest::existingFolderIsNeverTouched_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("edited template, deleted cover page") << "edited";
    QTest::newRow("empty folder") << "empty";
    QTest::newRow("link to a missing folder") << "dangling link";
}

void FirstStartTest::existingFolderIsNeverTouched()
{
    QFETCH(QString, state);
    EmptyHome home;
    QString error;
    // Laid once normally, then one template changed and one file deleted, so a second lay that
    // refilled the folder would show.
    if (state == QLatin1String("edited")) {
        QCOMPARE(layWorkingFolder(kAssets, &error), FirstStart::Laid);
        QVERIFY(writeAll(home.work() + QStringLiteral("/Templates/Default.txt"), "Subject: Mine\n"));
        QVERIFY(QFile::remove(home.work() + QStringLiteral("/header.pdf")));
    } else if (state == QLatin1String("empty")) {
        QVERIFY(QDir().mkdir(home.work()));
    } else {
        // QFile::link(target, link) makes the working folder's name a link to "elsewhere", which
        // does not exist; the link alone must count as the folder being there.
        QVERIFY(QFile::link(home.path() + QStringLiteral("/elsewhere"), home.work()));
    }
    // The whole home tree, link included, is compared after the second call.
    const QStringList before = treeOf(home.path());

    QCOMPARE(layWorkingFolder(kAssets, &error), FirstStart::AlreadyThere);
    QCOMPARE(treeOf(home.path()), before);
    if (state == QLatin1String("edited")) {
        QCOMPARE(readAll(home.work() + QStringLiteral("/Templates/Default.txt")),
                 QByteArray("Subject: Mine\n"));
        QVERIFY(!QFile::exists(home.work() + QStringLiteral("/header.pdf")));
    }
}

void FirstStartTest::nothingIsCreatedWhenItCannotBeLaid_data()
{
    QTest::addColumn<QString>("bundled");
    QTest::addColumn<QString>("homeBelow"); // HOME is this folder below the temporary one
    // An empty bundle path.
    QTest::newRow("no bundled files") << QString() << QString();
    // Holds header.pdf but no Templates/Default.txt.
    QTest::newRow("bundle without the default template") << "partial" << QString();
    // HOME names a folder two levels below the temporary one that does not exist; nothing may be
    // created there either.
    QTest::newRow("home that does not exist") << kAssets << "missing/home";
}

void FirstStartTest::nothingIsCreatedWhenItCannotBeLaid()
{
    QFETCH(QString, bundled);
    QFETCH(QString, homeBelow);
    EmptyHome home;
    // Kept outside HOME, so its copy of header.pdf never shows in the home tree.
    QTemporaryDir partial;
    if (bundled == QLatin1String("partial")) {
        QVERIFY(QFile::copy(kAssets + QStringLiteral("/header.pdf"), partial.path() + QStringLiteral("/header.pdf")));
        bundled = partial.path();
    }
    if (!homeBelow.isEmpty())
        qputenv("HOME", QFile::encodeName(home.path() + u'/' + homeBelow));

    QString error;
    QCOMPARE(layWorkingFolder(bundled, &error), FirstStart::Failed);
    QVERIFY(!error.isEmpty());
    // An empty tree also proves that the missing HOME was not made on the way.
    QCOMPARE(treeOf(home.path()), QStringList());
}

void FirstStartTest::bundledFilesAreFoundBesideTheProgram()
{
    // Installed: <prefix>/bin and <prefix>/share/quireline.
    QTemporaryDir prefix;
    QVERIFY(QDir().mkpath(prefix.path() + QStringLiteral("/bin")));
    QVERIFY(QDir().mkpath(prefix.path() + QStringLiteral("/share/quireline/Templates")));
    const QString share = prefix.path() + QStringLiteral("/share/quireline");
    // With only empty folders under share/quireline, no bundle is found.
    QCOMPARE(bundledFilesFolder(prefix.path() + QStringLiteral("/bin")), QString());
    QVERIFY(QFile::copy(kAssets + QStringLiteral("/header.pdf"), share + QStringLiteral("/header.pdf")));
    QVERIFY(QFile::copy(kAssets + QStringLiteral("/Templates/Default.txt"),
                        share + QStringLiteral("/Templates/Default.txt")));
    QCOMPARE(bundledFilesFolder(prefix.path() + QStringLiteral("/bin")), share);
    // Only files are named, relative to the bundle; the Templates folder itself is not listed.
    QCOMPARE(bundledFileNames(share),
             QStringList({QStringLiteral("header.pdf"), QStringLiteral("Templates/Default.txt")}));

    // Run from the build folder: the source tree's files.
    QCOMPARE(QDir(bundledFilesFolder(QStringLiteral(QUIRELINE_BINARY_DIR "/src/ui"))).canonicalPath(),
             QDir(kAssets).canonicalPath());
}

void FirstStartTest::programLaysTheFolderOnAnEmptyHome()
{
    EmptyHome home;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    // The program's output is passed straight to the test's own output.
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(QUIRELINE_BINARY_DIR "/src/ui/quireline"), {});
    QVERIFY(program.waitForStarted());
    // The folder appears whole (it is renamed into place); the program keeps running.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.work()), 30000);
    // Checked as soon as the folder exists, so it has to be complete at that moment.
    QCOMPARE(treeOf(home.work()), kBundled);
    QCOMPARE(program.state(), QProcess::Running);
    // The program does not end on its own, so it is killed.
    program.kill();
    program.waitForFinished();
}

void FirstStartTest::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("report"); // relative to the current directory
    // end true means the program stops at once with exitCode instead of starting.
    QTest::addColumn<bool>("end");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("no report") << QStringList() << QString() << false << 0;
    QTest::newRow("a report") << QStringList({QStringLiteral("r.pdf")}) << "r.pdf" << false << 0;
    QTest::newRow("two reports") << QStringList({QStringLiteral("a.pdf"), QStringLiteral("b.pdf")})
                                 << QString() << true << 2;
    QTest::newRow("unknown option") << QStringList({QStringLiteral("--frobnicate")}) << QString()
                                    << true << 2;
    QTest::newRow("version") << QStringList({QStringLiteral("--version")}) << QString() << true << 0;
}

void FirstStartTest::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, report);
    QFETCH(bool, end);
    QFETCH(int, exitCode);
    const ui::StartRequest request =
        ui::readCommandLine(QStringList({QStringLiteral("quireline")}) + arguments);
    QCOMPARE(request.end, end);
    QCOMPARE(request.exitCode, exitCode);
    // A relative report name is made absolute against the current directory: "r.pdf" becomes
    // "<current>/r.pdf".
    QCOMPARE(request.report, report.isEmpty() ? QString() : QDir::current().absoluteFilePath(report));
}

void FirstStartTest::reportOnTheCommandLineOpensInTheViewer()
{
    UiFixture f;
    // Two pages with one line each; an empty returned path fails the check.
    QVERIFY(f.makeReport(QStringLiteral("statements.pdf"),
                         {{QStringLiteral("quire: a@example.com")}, {QStringLiteral("quire: b@example.com")}})
                .size());
    // The name as a file manager or a shell gives it: relative to the current directory.
    const ui::StartRequest request =
        ui::readCommandLine({QStringLiteral("quireline"), QStringLiteral("statements.pdf")});
    QVERIFY(!request.end);
    // The splash is up at once and the main window shows later, so the check waits up to six
    // seconds.
    ui::startProgram(f.start(), request);
    QVERIFY(f.start().splash());
    QTRY_VERIFY_WITH_TIMEOUT(f.window() && f.window()->isVisible(), 6000);

    ui::quiredeskForm *w = f.window();
    // The relative name given on the command line ends up as an absolute path inside f.home().
    QCOMPARE(w->desk().documentPath, f.home() + QStringLiteral("/statements.pdf"));
    QCOMPARE(w->text(Control::pdfName), QStringLiteral("statements.pdf"));
    QVERIFY(f.control<QPushButton>("FindBtn")->isEnabled());
    QVERIFY(f.action("mnuClose")->isEnabled());
    const QList<ui::ViewerWindowWidget *> windows = w->viewer().windows();
    QCOMPARE(windows.size(), 1);
    QVERIFY(QTest::qWaitForWindowExposed(windows[0]));
    QVERIFY(windows[0]->windowTitle().contains(QStringLiteral("statements.pdf")));
    // One page view for both pages of the report.
    QCOMPARE(windows[0]->pageView()->pageCount(), 2);
    // More than 50 dark samples show that the page was drawn and not left blank.
    QVERIFY(darkPixels(windows[0]->pageView()) > 50);
    // A report that opens shows no message.
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
}

void FirstStartTest::unreadableReportOnTheCommandLineIsReported()
{
    UiFixture f;
    // Named like a PDF but holding plain text, so opening it fails.
    QVERIFY(writeAll(f.home() + QStringLiteral("/notes.pdf"), "not a PDF\n"));
    f.start().setStartReport(f.home() + QStringLiteral("/notes.pdf"));
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(w && w->isVisible());
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    // Exactly one message, and it asks for a valid PDF.
    QVERIFY(shown[0].text.startsWith(QStringLiteral("Please make sure to select a valid PDF file.")));
    // The program stays up in its idle state.
    QVERIFY(!f.control<QPushButton>("FindBtn")->isEnabled());
    QVERIFY(f.action("mnuOpen")->isEnabled());
    QVERIFY(w->viewer().windows().isEmpty());
}

void FirstStartTest::answersWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // The exact line built from the version macros; its trailing newline makes the check at 688 an
    // exact match.
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                             << QStringLiteral("quireline %1.%2.%3\n")
                                    .arg(QUIRELINE_VERSION_MAJOR)
                                    .arg(QUIRELINE_VERSION_MINOR)
                                    .arg(QUIRELINE_VERSION_PATCH)
                             << QString();
    // No trailing newline, so help only has to contain "REPORT.pdf".
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << "REPORT.pdf" << QString();
    // A report without a display ends with code 1, the one line on standard error and nothing on
    // standard output.
    QTest::newRow("a report") << QStringList{QStringLiteral("statements.pdf")} << 1 << QString()
                              << "quireline: No display found (DISPLAY or WAYLAND_DISPLAY is not set). To burst "
                                 "without windows use quireline-burst; see quireline-burst --help.\n";
    QTest::newRow("nothing") << QStringList() << 1 << QString()
                             << "quireline: No display found (DISPLAY or WAYLAND_DISPLAY is not set). To burst "
                                "without windows use quireline-burst; see quireline-burst --help.\n";
}

// Over ssh or in a container: help and version answer before any window system is touched,
// and a start without a display ends with one line that names the command without windows.
void FirstStartTest::answersWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    EmptyHome home;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    // QT_QPA_PLATFORM is removed too, so no platform named in the test's own environment lets the
    // program start.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QUIRELINE_BINARY_DIR "/src/ui/quireline"), arguments);
    // A program that waits for a display instead of ending fails here after 30 seconds.
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    const QString printed = QString::fromUtf8(program.readAllStandardOutput());
    // An expected text that ends in a newline must match the output exactly; otherwise the output
    // only has to contain it.
    QVERIFY2(out.endsWith(u'\n') ? printed == out : printed.contains(out), qPrintable(printed));
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()), err);
    // Even the runs that end early must not lay a working folder under the empty HOME.
    QCOMPARE(treeOf(home.path()), QStringList()); // no working folder laid
}

QTEST_MAIN(FirstStartTest)
#include "tst_firststart.moc"
