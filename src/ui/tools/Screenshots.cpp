// Takes the pictures of the windows for the documentation: the main window with the sample
// report open, its viewer window, the mail setup dialog (password and OAuth2) and the About window. Runs the real
// windows in a private working folder (HOME is pointed at a temporary folder) and saves what
// each window paints. Usage: quireline-screenshots OUTPUT_FOLDER [SUFFIX]
// With a suffix (say "-1024x768") every file name carries it, the windows open where the
// program puts them on the screen it finds, and one more picture shows the whole screen.

#include "Dialogs.h"
#include "ViewerWindows.h"
#include "basSplash.h"
#include "frmAbout.h"
#include "frmSplash.h"
#include "quiredeskForm.h"
#include "SmtpSettings.h"
#include "smtpfrm.h"
#include "DeliveryReportWindow.h"
#include "Journal.h"
#include "ReviewRecipientsWindow.h"

#include <QAction>
#include <QLabel>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cstdio>

namespace {

bool save(QWidget *window, const QString &path)
{
    window->activateWindow();
    window->raise();
    QTest::qWait(300);
    const bool saved = window->grab().save(path);
    std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

bool copy(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/quireline.svg")));
    if (argc < 2) {
        std::fprintf(stderr, "usage: quireline-screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString output = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(output);
    const QString suffix = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const bool asPlaced = !suffix.isEmpty();
    const auto picture = [&output, &suffix](const char *name) {
        return output + u'/' + QLatin1String(name) + suffix + QStringLiteral(".png");
    };

    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QDir::setCurrent(home.path());
    const QString work = home.path() + QStringLiteral("/quireline");
    const QString assets = QStringLiteral(QUIRELINE_SOURCE_DIR "/assets");
    QDir().mkpath(work + QStringLiteral("/Templates"));
    copy(assets + QStringLiteral("/header.pdf"), work + QStringLiteral("/header.pdf"));
    copy(assets + QStringLiteral("/QUIRELINEHLP.html"), work + QStringLiteral("/QUIRELINEHLP.html"));
    for (const QString &name : QDir(assets + QStringLiteral("/Templates")).entryList(QDir::Files))
        copy(assets + QStringLiteral("/Templates/") + name, work + QStringLiteral("/Templates/") + name);
    {
        QFile ini(work + QStringLiteral("/qln.ini"));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[MailClient]\r\nMail=SMTP\r\n[SMTP]\r\nMailServer=smtp.example.net:587\r\n"
                      "user=accounts\r\npass=example-password\r\nfrom=Accounts <accounts@example.net>\r\n");
    }

    // The file dialog is answered with the sample report; any message box is reported here.
    quire::ui::Dialogs::setScripted(true);
    quire::ui::Dialogs::queueFileName(assets + QStringLiteral("/sample-report.pdf"));

    quire::ui::basSplash start;
    start.setProgramEnd([] {});
    start.Main();
    QTest::qWait(300);
    bool ok = save(start.splash(), picture("splash"));
    start.EndSplash();
    quire::ui::quiredeskForm *window = start.mainWindow();
    if (!asPlaced) {
        window->resize(820, 700);
        window->move(0, 0);
    }
    window->OpenFileBtn_Click();
    const QList<quire::ui::ViewerWindowWidget *> viewers = window->viewer().windows();
    if (!viewers.isEmpty()) {
        if (!asPlaced) {
            viewers.first()->resize(860, 900);
            viewers.first()->move(300, 40);
        }
        ok = save(viewers.first(), picture("viewer")) && ok;
    }
    ok = save(window, picture("main-window")) && ok;
    if (asPlaced && window->screen()) {
        // Where the program put the main window and the viewer on this screen: each window
        // drawn at its place, the viewer in front as it opened.
        QPixmap screen(window->screen()->size());
        screen.fill(Qt::black);
        {
            QPainter painter(&screen);
            painter.drawPixmap(window->geometry().topLeft(), window->grab());
            if (!viewers.isEmpty())
                painter.drawPixmap(viewers.first()->geometry().topLeft(), viewers.first()->grab());
        }
        const bool saved = screen.save(picture("desk"));
        std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(picture("desk")));
        ok = saved && ok;
    }

    window->mnuSMTP_Click();
    ok = save(window->mailSetupDialog(), picture("mail-setup")) && ok;
    window->mailSetupDialog()->close();
    QTest::qWait(100);

    // The same dialog set up for the OAuth2 sign-in with Microsoft 365.
    QFile settings(quire::settingsFilePath());
    if (settings.open(QIODevice::WriteOnly)) {
        settings.write("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=smtp.office365.com:587\n"
                       "user=reports@contoso.com\nfrom=Contoso Accounts <reports@contoso.com>\n"
                       "auth=oauth2\n[OAuth2]\nProvider=microsoft\n"
                       "ClientId=3f2b9c4e-8a61-4d0e-9b7a-2c5d1e6f7a80\nTenant=contoso.onmicrosoft.com\n");
        settings.close();
    }
    window->mnuSMTP_Click();
    ok = save(window->mailSetupDialog(), picture("mail-setup-oauth2")) && ok;
    window->mailSetupDialog()->close();

    quire::ui::frmAbout about(window);
    about.show();
    ok = save(&about, picture("about")) && ok;
    about.close();

    // The review of the sample report's recipients, as a run shows it before sending.
    {
        const quire::PdfDocumentRef document = window->desk().sourceDocument;
        if (document && document->isOpen()) {
            quire::ui::ReviewRecipientsWindow review(
                quire::ui::buildReviewPlan(*document, {}, quire::Journal::defaultPath()),
                quire::ui::ReviewRecipientsWindow::Purpose::BeforeSending, window);
            const QSize room = window->screen() ? window->screen()->availableSize() - QSize(24, 48) : QSize(1000, 620);
            review.resize(QSize(1000, 620).boundedTo(room));
            review.show();
            ok = save(&review, picture("review")) && ok;
            review.close();
        }
    }

    // A run of the sample report in progress: mail through a sendmail that takes its time.
    {
        QFile ini(quire::settingsFilePath());
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[MailClient]\r\nMail=OL\r\n");
        ini.close();
        const QString bin = home.path() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        QFile sendmail(bin + QStringLiteral("/sendmail"));
        if (sendmail.open(QIODevice::WriteOnly)) {
            sendmail.write("#!/bin/sh\ncat > /dev/null\nsleep 1\n");
            sendmail.close();
            sendmail.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
        window->Form_Load();
        window->setIdleCommandState();
        quire::ui::Dialogs::queueFileName(assets + QStringLiteral("/sample-report.pdf"));
        window->OpenFileBtn_Click();
        window->findChild<QAction *>(QStringLiteral("mnuProcess"))->trigger();
        QTest::qWaitFor([window] { return window->findChild<QLabel *>(QStringLiteral("runProgressText"))
                                              ->text().startsWith(QStringLiteral("Recipient 2")); },
                        20000);
        ok = save(window, picture("run-progress")) && ok;
        quire::ui::Dialogs::queueAnswer(quire::MsgAnswer::Yes); // "Stop sending? ..."
        window->StopBtn_Click();
        QTest::qWaitFor([window] { return !window->runInProgress(); }, 20000);
    }

    // The delivery report of that run, as the journal holds it.
    window->mnuDeliveryReport_Click();
    if (window->deliveryReportWindow()) {
        window->deliveryReportWindow()->resize(980, 360);
        ok = save(window->deliveryReportWindow(), picture("delivery-report")) && ok;
        window->deliveryReportWindow()->close();
    }

    for (const quire::ui::ShownMessage &message : quire::ui::Dialogs::takeShownMessages())
        std::fprintf(stderr, "message: %s\n", qPrintable(message.text));
    window->Form_Unload(0);
    return ok ? 0 : 1;
}
