// The processing run, the recipient burst and the print run over real PDFs, through the
// headless window: messages, run log, files written and read back, delivery calls.

#include "BurstFixture.h"
#include "MailTestSupport.h"
#include "ModeSwitch.h"
#include "PrintRun.h"
#include "ProcessingRun.h"
#include "RecipientBurst.h"
#include "TagScan.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace quire;
using namespace quire::test;

namespace {

// Returns an empty array when the file cannot be opened. A file the sendmail script never wrote
// then compares as empty instead of failing here.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The closing question of a run without problems. Runs with unsent recipients show kProblems and
// the counts before kExitQuestion instead.
const QString kPrompt = QStringLiteral("Your Processing has been Completed.") + CR
    + QStringLiteral("Would you like to Exit?");
// The end-of-run box of a run that left recipients not sent: the truth first, no "Completed".
const QString kProblems = QStringLiteral("Finished with problems.") + CR;
const QString kExitQuestion = QStringLiteral("Would you like to Exit?");
// The subject as the fixture's template yields it: the blank after "Subject:" is kept, as
// parseTemplate keeps it.
const QString kSubject = QStringLiteral(" Your statement");
const QString kBody = QStringLiteral("Dear customer,\r\n\r\nPlease find it attached.\r\n");

// Three addresses, one print page, one page without a tag.
const QList<QStringList> kReport = {
    {"Statement one", "quire: anna@example.com"},
    {"Statement two", "quire: bob.smith@example.org"},
    {"Print copy", "quire: print"},
    {"Statement three", "quire: anna@example.com"},
    {"Notes without a tag"},
    {"Statement four", "quire: Carl@example.net"},
};

// Keys of the recorded bursts, in the order the run made them.
QStringList burstKeys(const HeadlessWindow &window)
{
    QStringList keys;
    for (const BurstRecord &b : window.bursts())
        keys << b.key;
    return keys;
}

// Texts of all recorded message boxes, in the order they were shown.
QStringList messageTexts(const HeadlessWindow &window)
{
    QStringList texts;
    for (const RecordedMessage &m : window.messages())
        texts << m.text;
    return texts;
}

// The first line of each page of an output, to tell which source page it is.
QStringList pageHeads(const QString &pdf)
{
    QStringList heads;
    for (const QString &page : pageTexts(pdf))
        heads << page.section(QStringLiteral(" quire:"), 0, 0);
    return heads;
}

} // namespace

// Runs PDFs from two producers through FindBtn_Click and printpdf_Click, then checks messages,
// bursts, delivery calls, the run log and the output files. Answers to message boxes are queued,
// or set as a default, before each click, in the order the boxes will appear.
class ProcessingRunTest : public QObject
{
    Q_OBJECT

private slots:
    void automaticRun_data();
    void automaticRun();
    void deliveryParametersAndErrorBox();
    void manualRun();
    void manualRunWithoutAddress();
    void printRun();
    void printRunInManualMode();
    void stops_data();
    void stops();
    void secondRunReplacesLog();
    void mendReportStartingWithTextlessPages();
    void mendUntaggedPageNeverSelected();
    void mendPrintModeClearedAfterStop_data();
    void mendPrintModeClearedAfterStop();
    void mendOutputNameStaysInFolder();
    void coverPageReadOnceBeforeTheFirstBurst();
    void outputBaseName_data();
    void outputBaseName();
    void keyMatchingNoPage();
    void unreadablePageStopsBeforeAnyOutput_data();
    void unreadablePageStopsBeforeAnyOutput();
    void failingSaveIsReported();
    void missingCoverAtBurstIsReported();
    void endOfRunAnswers();
};

// Each producer, with and without the cover page, so the scan is exercised on both PDF writers'
// text.
void ProcessingRunTest::automaticRun_data()
{
    QTest::addColumn<int>("producer");
    QTest::addColumn<bool>("cover");
    QTest::newRow("qt, no header") << int(Producer::Qt) << false;
    QTest::newRow("qt, cover page") << int(Producer::Qt) << true;
    QTest::newRow("groff, no header") << int(Producer::Groff) << false;
    QTest::newRow("groff, cover page") << int(Producer::Groff) << true;
}

void ProcessingRunTest::automaticRun()
{
    QFETCH(int, producer);
    QFETCH(bool, cover);
    WorkingFolderFixture fixture;
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makePdf(Producer(producer), pdf, kReport));
    // The cover file's bytes are kept so the test can later confirm the run left the file
    // unchanged.
    QFile headerFile(fixture.output(QStringLiteral("header.pdf")));
    QVERIFY(headerFile.open(QIODevice::ReadOnly));
    const QByteArray coverBytes = headerFile.readAll();
    headerFile.close();

    auto window = openWindow(pdf);
    QCOMPARE(window->text(Control::EmailText), kSubject);
    // After load nohdrcheck is 1, so no cover is used. Setting it to 0 puts the cover page in
    // front of every output.
    QCOMPARE(window->value(Control::nohdrcheck), 1);
    if (cover)
        window->setValue(Control::nohdrcheck, 0);
    window->clearMessages();
    // Only the closing question is expected. No keeps the application running and resets it.
    window->queueAnswer(MsgAnswer::No);
    FindBtn_Click(*window);

    QCOMPARE(messageTexts(*window), QStringList{kPrompt});
    QCOMPARE(window->messages().first().style, MsgStyle::YesNo);
    // anna's two pages give one burst and the untagged page gives none, so six pages yield four
    // bursts in order of first appearance.
    QCOMPARE(burstKeys(*window), (QStringList{"anna@example.com", "bob.smith@example.org",
                                              "print", "Carl@example.net"}));

    const QStringList log = fixture.runLogLines();
    // Seven lines: three opening lines, then one "Email Processed" line per burst, the print set
    // included.
    QCOMPARE(log.size(), 7);
    QVERIFY(log[1].startsWith(QStringLiteral("Time :")));
    // "Time :" has six characters, so index 6 is the first after the colon. The time must follow
    // it with no blank.
    QVERIFY(log[1].size() > 10 && log[1][6] != u' ');
    QCOMPARE(log.mid(3), (QStringList{"*** Email Processed **** ----->anna@example.com",
                                      "*** Email Processed **** ----->bob.smith@example.org",
                                      "*** Email Processed **** ----->print",
                                      "*** Email Processed **** ----->Carl@example.net"}));

    QCOMPARE(fixture.outputs(), (QStringList{"Carl@examplenet.pdf", "anna@examplecom.pdf",
                                             "bobsmith@example.org.pdf", "print.pdf"}));
    // With the cover, each output starts with the cover page, followed by the key's pages in
    // document order. anna gets "Statement one" and "Statement three", source pages one and four.
    const QStringList coverHead = cover ? QStringList{kCoverText} : QStringList{};
    QCOMPARE(pageHeads(fixture.output(QStringLiteral("anna@examplecom.pdf"))),
             coverHead + QStringList({"Statement one", "Statement three"}));
    QCOMPARE(pageHeads(fixture.output(QStringLiteral("bobsmith@example.org.pdf"))),
             coverHead + QStringList{"Statement two"});
    QCOMPARE(pageHeads(fixture.output(QStringLiteral("print.pdf"))), coverHead + QStringList{"Print copy"});
    QCOMPARE(pageHeads(fixture.output(QStringLiteral("Carl@examplenet.pdf"))),
             coverHead + QStringList{"Statement four"});

    // The mail path code names no path: files written, nothing sent, nothing said.
    QVERIFY(window->recordingDelivery().calls().isEmpty());

    // The cover page file stays as it was.
    QVERIFY(headerFile.open(QIODevice::ReadOnly));
    QCOMPARE(headerFile.readAll(), coverBytes);

    // Answered No: back to the state without a document, loaded again.
    QCOMPARE(window->loadCount(), 2);
    QVERIFY(!window->isEnabled(Control::FindBtn));
    QVERIFY(!window->isEnabled(Control::printpdf));
    QVERIFY(!window->isEnabled(Control::mnuProcess));
    QVERIFY(!window->isEnabled(Control::ToolbarProcess));
    QVERIFY(window->isEnabled(Control::mnuOpen));
    // The page table, the document path and the viewer windows are cleared. The reload brings the
    // subject back from the template.
    QCOMPARE(window->desk().pageTags->Count(), 0);
    QCOMPARE(window->desk().documentPath, QString());
    QCOMPARE(window->text(Control::EmailText), kSubject);
    QCOMPARE(window->text(Control::pdfName), QStringLiteral("<None>"));
    QCOMPARE(window->desk().viewerApp->countViewerWindows(), 0);
    QVERIFY(!window->desk().printMode);
}

void ProcessingRunTest::deliveryParametersAndErrorBox()
{
    // SMTP towards a loopback port where nothing listens: the first delivery fails for real,
    // and a server that cannot be reached is one error, not one per recipient: the others are
    // not tried, and one message says how many were not sent.
    WorkingFolderFixture fixture;
    // The ini selects SMTP, points it at port 9 on loopback where nothing listens, and sets
    // Retries=0 so the failure comes at once.
    WorkingFolderFixture::writeFile(fixture.folder() + QStringLiteral("/qln.ini"),
                                    "[MailClient]\r\nMail=SMTP\r\n[SMTP]\r\nMailServer=127.0.0.1:9\r\n"
                                    "user=\r\npass=\r\nfrom=desk@example.com\r\n"
                                    "[Delivery]\r\nRetries=0\r\n"); // no waits between retries
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(pdf, kReport));
    auto window = openWindow(pdf);
    QCOMPARE(window->desk().mailClientCode, QStringLiteral("SMTP"));
    window->clearMessages();
    // The three answers follow the order of the boxes: the delivery error, the count of untried
    // recipients, then No to the closing question.
    window->queueAnswer(MsgAnswer::Ok);
    window->queueAnswer(MsgAnswer::Ok);
    window->queueAnswer(MsgAnswer::No);
    FindBtn_Click(*window);

    const QList<HeadlessDelivery::Call> &calls = window->recordingDelivery().calls();
    // Only anna's delivery is tried. After the server proves unreachable, bob and Carl are
    // deferred, and print is never mailed.
    QCOMPARE(calls.size(), 1);
    const QString key = QStringLiteral("anna@example.com");
    QCOMPARE(calls[0].path, QStringLiteral("SMTP"));
    QCOMPARE(calls[0].emailaddress, key);
    QCOMPARE(calls[0].name, key);
    QCOMPARE(calls[0].subject, kSubject);
    QCOMPARE(calls[0].body, kBody);
    QCOMPARE(calls[0].fileName, QStringLiteral("anna@examplecom.pdf"));
    QCOMPARE(calls[0].outcome, QStringLiteral("failed"));

    // The delivery error box for the first address, the count of the others, the prompt.
    QCOMPARE(window->messages().size(), 3);
    const RecordedMessage &m = window->messages()[0];
    // The error box is OK-only with an extra stop-sending button, and it has no title.
    QCOMPARE(m.style, MsgStyle::OkOnly | MsgStyle::StopSendingButton);
    QCOMPARE(m.title, QString());
    const QString head = QStringLiteral("Quireline Mail Error:") + CR
        + QStringLiteral("Please check if your Mail Client is running") + CR + CR
        + QStringLiteral("Quireline will be unable to send an email for this email: ") + key + CR;
    QVERIFY2(m.text.startsWith(head), qPrintable(m.text));
    QVERIFY(m.text.size() > head.size());
    QVERIFY(!m.text.endsWith(CR));
    // The whole text must equal what deliveryErrorMessage builds from the key and the recorded
    // error. This keeps the check independent of the socket error's wording.
    QCOMPARE(m.text, deliveryErrorMessage(key, calls[0].error));
    QCOMPARE(window->messages()[1].text,
             QStringLiteral("2 other recipients were not sent. Run the report again to send them."));
    // The end-of-run box says the run had problems and counts what was not sent.
    QCOMPARE(window->messages().last().text,
             kProblems + QStringLiteral("Sent: 0. Already sent: 0. Not sent: 3 (failed 1, unknown 0, "
                            "deferred 2, skipped 0).")
                 + CR + CR + kExitQuestion);
    // The saved files stay although their mail failed or was not tried.
    QCOMPARE(fixture.outputs().size(), 4);
}

void ProcessingRunTest::manualRun()
{
    WorkingFolderFixture fixture;
    // The OE code selects the system mail path, which the fake sendmail below answers.
    fixture.setMailCode(QStringLiteral("OE"));
    // The system mail path runs the test's own sendmail, first on the search path: it keeps
    // its arguments and the message in the test's folder and reaches no mail system.
    const QString kept = fixture.path(QStringLiteral("sendmail-kept"));
    QVERIFY(QDir().mkpath(kept));
    installSendmailScript(fixture.path(QStringLiteral("bin")),
                          QStringLiteral("printf '%s\\n' \"$@\" > '%1/arguments' && /bin/cat > '%1/message'").arg(kept));
    const PathGuard onPath(fixture.path(QStringLiteral("bin")));
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeGroffPdf(pdf, kReport));
    auto window = openWindow(pdf);
    mnuManual_Click(*window);
    QCOMPARE(window->items(Control::emaillist),
             (QStringList{"anna@example.com", "bob.smith@example.org", "Carl@example.net"}));
    // Choosing bob in manual mode limits the run to that one key.
    window->setText(Control::emaillist, QStringLiteral("bob.smith@example.org"));
    window->clearMessages();
    // The default answer No covers every box, the closing question included.
    window->setDefaultAnswer(MsgAnswer::No);
    FindBtn_Click(*window);

    QCOMPARE(burstKeys(*window), QStringList{"bob.smith@example.org"});
    QCOMPARE(fixture.outputs(), QStringList{"bobsmith@example.org.pdf"});
    // Three log lines, against seven for the four-burst automatic run.
    QCOMPARE(fixture.runLogLines().size(), 3);
    QCOMPARE(window->recordingDelivery().calls().size(), 1);
    QCOMPARE(window->recordingDelivery().calls().first().path, QStringLiteral("OE"));
    QCOMPARE(window->recordingDelivery().calls().first().outcome, QStringLiteral("sent"));
    // sendmail gets -i, the end-of-options marker "--" and then the one address. An address
    // starting with a dash is therefore never read as an option.
    QCOMPARE(fileBytes(kept + QStringLiteral("/arguments")), QByteArray("-i\n--\nbob.smith@example.org\n"));
    const QByteArray message = fileBytes(kept + QStringLiteral("/message"));
    // The message must carry the attachment's file name. On failure its first 2000 bytes are
    // printed.
    QVERIFY2(message.contains("bobsmith@example.org.pdf"), message.left(2000).constData());
    // A clean run shows the sent count first, then kPrompt with its "Completed" line.
    QCOMPARE(window->messages().last().text, QStringLiteral("Sent: 1.") + CR + kPrompt);

    // After No: automatic mode again, print button disabled by the load procedure.
    QCOMPARE(window->value(Control::Email_check), 0);
    QCOMPARE(window->value(Control::mnuAutomatic), 1);
    QCOMPARE(window->value(Control::mnuManual), 0);
    // After the reload the label is empty, not the single blank that mnuAutomatic_Click writes.
    QCOMPARE(window->text(Control::manualLabel), QString());
    QVERIFY(!window->isEnabled(Control::printpdf));
    QVERIFY(window->items(Control::emaillist).isEmpty());
}

// Manual mode with no address stops at once. One message is shown, focus goes to the list, no file
// is written and there is no reload.
void ProcessingRunTest::manualRunWithoutAddress()
{
    WorkingFolderFixture fixture;
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(pdf, kReport));
    auto window = openWindow(pdf);
    mnuManual_Click(*window);
    window->clearMessages();
    FindBtn_Click(*window);
    QCOMPARE(messageTexts(*window),
             QStringList{QStringLiteral("Please Select an email address or type an email")});
    QCOMPARE(window->focus(), std::optional<Control>(Control::emaillist));
    QVERIFY(fixture.outputs().isEmpty());
    QCOMPARE(window->loadCount(), 1);
    // The run's page table stays.
    QCOMPARE(window->desk().pageTagKeys.size(), 6);
}

// The print button bursts only the "print" key and mails nothing, even with SMTP configured. It
// ends with the plain closing question.
void ProcessingRunTest::printRun()
{
    WorkingFolderFixture fixture;
    fixture.setMailCode(QStringLiteral("SMTP"));
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(pdf, kReport));
    auto window = openWindow(pdf);
    window->clearMessages();
    printpdf_Click(*window);
    QCOMPARE(messageTexts(*window), QStringList{kPrompt});
    QCOMPARE(burstKeys(*window), QStringList{"print"});
    QCOMPARE(fixture.outputs(), QStringList{"print.pdf"});
    QCOMPARE(pageHeads(fixture.output(QStringLiteral("print.pdf"))), QStringList{"Print copy"});
    QVERIFY(window->recordingDelivery().calls().isEmpty());
    QCOMPARE(fixture.runLogLines().size(), 3);
}

// In manual mode printpdf is disabled, yet calling its handler directly bursts the selected
// address instead of "print". anna's file is written and nothing is mailed.
void ProcessingRunTest::printRunInManualMode()
{
    WorkingFolderFixture fixture;
    fixture.setMailCode(QStringLiteral("SMTP"));
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(pdf, kReport));
    auto window = openWindow(pdf);
    mnuManual_Click(*window);
    QVERIFY(!window->isEnabled(Control::printpdf));
    window->setText(Control::emaillist, QStringLiteral("anna@example.com"));
    window->clearMessages();
    printpdf_Click(*window);
    QCOMPARE(burstKeys(*window), QStringList{"anna@example.com"});
    QCOMPARE(fixture.outputs(), QStringList{"anna@examplecom.pdf"});
    QVERIFY(window->recordingDelivery().calls().isEmpty());
    QCOMPARE(window->text(Control::EmailText), kSubject); // reloaded after the prompt
}

// Each row names a check that stops the run before any output. stops() replaces %FOLDER% with the
// displayed working folder, %PATH% with the PDF path and \r with CR. A logLines value of -1 means
// the earlier log is untouched.
void ProcessingRunTest::stops_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("logLines"); // -1: no log written
    QTest::addColumn<bool>("prompt");

    // Only the no-document stop goes on to the closing question. The other stops end with their
    // single OK-only box.
    QTest::newRow("no document open") << "no document" << "Please open a PDF file." << -1 << true;
    QTest::newRow("subject still the placeholder")
        << "placeholder" << "Please Enter a Subject Heading before Processing" << -1 << false;
    QTest::newRow("cover page missing")
        << "no cover"
        << "Please ensure that you have HEADER.pdf in %FOLDER% folder." << 1 << false;
    QTest::newRow("no tags") << "no tags"
                             << "Cannot Process %PATH%.\rFile contains no valid quire tags." << 3
                             << false;
}

void ProcessingRunTest::stops()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    QFETCH(int, logLines);
    QFETCH(bool, prompt);

    WorkingFolderFixture fixture;
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(pdf, situation == QStringLiteral("no tags") ? QList<QStringList>{{"plain"}, {"text"}}
                                                                 : kReport));
    // An earlier log lets the test tell a stop before logging (file unchanged) from a stop after
    // it (file replaced).
    WorkingFolderFixture::writeFile(fixture.runLogPath(), "earlier log\r\n");
    auto window = openWindow(situation == QStringLiteral("no document") ? QString() : pdf);
    if (situation == QStringLiteral("placeholder"))
        window->setText(Control::EmailText, QStringLiteral("Please Enter a Subject"));
    if (situation == QStringLiteral("no cover"))
        QVERIFY(QFile::remove(fixture.output(QStringLiteral("header.pdf"))));
    window->clearMessages();
    window->setDefaultAnswer(MsgAnswer::No);
    FindBtn_Click(*window);

    message.replace(QStringLiteral("%FOLDER%"), displayWorkingFolder());
    message.replace(QStringLiteral("%PATH%"), pdf);
    message.replace(u'\r', CR);
    QStringList expected{message};
    if (prompt)
        expected << kPrompt;
    QCOMPARE(messageTexts(*window), expected);
    QCOMPARE(window->messages().first().style, MsgStyle::OkOnly);
    QVERIFY(fixture.outputs().isEmpty());
    if (logLines < 0)
        QCOMPARE(fixture.runLogLines(), QStringList{QStringLiteral("earlier log")});
    else
        QCOMPARE(fixture.runLogLines().size(), logLines);

    if (situation == QStringLiteral("placeholder"))
        QCOMPARE(window->focus(), std::optional<Control>(Control::EmailText));
    // With no tag found, the page table is emptied and LabelInfo reports it.
    if (situation == QStringLiteral("no tags")) {
        QCOMPARE(window->desk().pageTags->Count(), 0);
        QCOMPARE(window->text(Control::LabelInfo), QStringLiteral("Not found in the document"));
    }
    if (situation == QStringLiteral("no document"))
        QCOMPARE(window->loadCount(), 2); // answered No: reset and loaded again
    else
        QCOMPARE(window->loadCount(), 1);
}

// A second run, this time with one manual key, leaves three log lines instead of adding to the
// earlier seven. Three CRLF pairs and three LFs show that every line ends in CRLF and none in a
// bare LF.
void ProcessingRunTest::secondRunReplacesLog()
{
    WorkingFolderFixture fixture;
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(pdf, kReport));
    auto window = openWindow(pdf);
    FindBtn_Click(*window);
    QCOMPARE(fixture.runLogLines().size(), 7);
    // The same PDF is opened again so the second run starts from a loaded document.
    QVERIFY(window->OpenFileBtn_Click(pdf));
    mnuManual_Click(*window);
    window->setText(Control::emaillist, QStringLiteral("Carl@example.net"));
    FindBtn_Click(*window);
    QCOMPARE(fixture.runLogLines().size(), 3);
    QFile log(fixture.runLogPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray bytes = log.readAll();
    QCOMPARE(bytes.count("\r\n"), 3);
    QCOMPARE(bytes.count('\n'), 3);
}

void ProcessingRunTest::mendReportStartingWithTextlessPages()
{
    // Pages without text words at the start are missing from the page table, so positions in
    // the snapshot no longer equal page numbers; every page must still reach its recipient.
    WorkingFolderFixture fixture;
    const QString pdf = fixture.path(QStringLiteral("scanned.pdf"));
    QVERIFY(makeQtPdf(pdf, {{}, {}, {"Page C", "quire: a@x.com"}, {"Page D", "quire: b@x.com"},
                            {"Page E", "quire: a@x.com"}}));
    auto window = openWindow(pdf);
    FindBtn_Click(*window);
    // Keys are page numbers counted from zero. Pages 0 and 1 have no words and are absent, so the
    // keys start at 2 while positions in the table start at 0.
    QCOMPARE(window->desk().pageTagKeys, (QList<qint64>{2, 3, 4}));
    QCOMPARE(fixture.outputs(), (QStringList{"a@xcom.pdf", "b@xcom.pdf"}));
    QCOMPARE(pageHeads(fixture.output(QStringLiteral("a@xcom.pdf"))), (QStringList{"Page C", "Page E"}));
    QCOMPARE(pageHeads(fixture.output(QStringLiteral("b@xcom.pdf"))), QStringList{"Page D"});
    // The first burst lists pages 2 and 4 by page number, not by their positions 0 and 2 in the
    // table.
    QCOMPARE(window->bursts().first().pages, (QList<qint64>{2, 4}));
}

void ProcessingRunTest::mendUntaggedPageNeverSelected()
{
    // Page 2 has no tag and is entered with word index 1; the words after its word 1 spell an
    // address, which must not send the page there.
    WorkingFolderFixture fixture;
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(pdf, {{"Page A", "quire: a@x.com"}, {"Forward to a@x.com today"}}));
    auto window = openWindow(pdf);
    FindBtn_Click(*window);
    QCOMPARE(window->desk().pageTagItems, (QList<qint64>{2, 1}));
    QCOMPARE(fixture.outputs(), QStringList{"a@xcom.pdf"});
    QCOMPARE(pageHeads(fixture.output(QStringLiteral("a@xcom.pdf"))), QStringList{"Page A"});
}

void ProcessingRunTest::mendPrintModeClearedAfterStop_data()
{
    QTest::addColumn<QString>("stop");
    QTest::newRow("cover page missing") << "no cover";
    QTest::newRow("manual mode without address") << "no address";
}

void ProcessingRunTest::mendPrintModeClearedAfterStop()
{
    QFETCH(QString, stop);
    WorkingFolderFixture fixture;
    fixture.setMailCode(QStringLiteral("SMTP"));
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(pdf, kReport));
    const QString cover = fixture.output(QStringLiteral("header.pdf"));
    auto window = openWindow(pdf);
    if (stop == QStringLiteral("no cover"))
        QVERIFY(QFile::rename(cover, cover + QStringLiteral(".away")));
    else
        mnuManual_Click(*window);
    printpdf_Click(*window);
    QVERIFY(window->bursts().isEmpty());
    // A stopped print run must not leave printMode set.
    QVERIFY(!window->desk().printMode);

    // The next "Process PDF" is an ordinary run: every address is mailed.
    if (stop == QStringLiteral("no cover"))
        QVERIFY(QFile::rename(cover + QStringLiteral(".away"), cover));
    else
        mnuAutomatic_Click(*window);
    window->setText(Control::EmailText, QStringLiteral("Statements"));
    FindBtn_Click(*window);
    // Four bursts but three delivery calls: every address is mailed and print is only written, so
    // this is an ordinary run.
    QCOMPARE(burstKeys(*window),
             (QStringList{"anna@example.com", "bob.smith@example.org", "print", "Carl@example.net"}));
    QCOMPARE(window->recordingDelivery().calls().size(), 3);
}

void ProcessingRunTest::mendOutputNameStaysInFolder()
{
    WorkingFolderFixture fixture;
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    // Keys that hold path separators must still produce a file inside the working folder.
    QVERIFY(makeQtPdf(pdf, {{"Page A", "quire: ../../escape@x.com"}, {"Page B", "quire: a\\b@x.com"}}));
    auto window = openWindow(pdf);
    FindBtn_Click(*window);
    QCOMPARE(fixture.outputs(), (QStringList{"._.._escape@x.com.pdf", "a_b@xcom.pdf"}));
    // Nothing is written two levels up, where the raw key would point.
    QVERIFY(!QFileInfo::exists(fixture.root() + QStringLiteral("/escape@x.com.pdf")));
    QCOMPARE(pageHeads(fixture.output(QStringLiteral("._.._escape@x.com.pdf"))), QStringList{"Page A"});
}

void ProcessingRunTest::coverPageReadOnceBeforeTheFirstBurst()
{
    // The bursts of a run start from the cover page as the run read it, whatever happens to
    // the file after that; the run's copy goes with the run.
    WorkingFolderFixture fixture;
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(pdf, kReport));
    auto window = openWindow(pdf);
    DeskState &desk = window->desk();
    // The steps of a run are done by hand: take the viewer's document, scan its tags into
    // recipients, and copy the page table's keys and items into the desk, where bursting reads
    // them.
    desk.sourceDocument = desk.viewerApp->activeViewerWindow()->windowDocument();
    OrderedTable<QString, bool> recipients;
    WindowRunSteps scanSteps(*window);
    runScan(scanSteps.context, desk.sourceDocument->scriptObject(), recipients);
    desk.pageTagKeys = desk.pageTags->keys();
    desk.pageTagItems = desk.pageTags->Items();
    // Zero turns the cover page on for every burst.
    window->setValue(Control::nohdrcheck, 0);
    const QString cover = fixture.output(QStringLiteral("header.pdf"));
    {
        // The run reads the cover when it is constructed. Overwriting the file straight after must
        // not change what the bursts use.
        const BurstRun run(cover, recipients.keys());
        QVERIFY(makeQtPdf(cover, {{"ANOTHER COVER"}}));
        WindowRunSteps steps(*window);
        for (const QString &key : recipients.keys()) {
            window->setText(Control::InputText, key);
            BurstRecipient(steps.context, key, run);
        }
    }
    // The block has ended, destroying the run and its steps. Each output still starts with the
    // original cover text, and no "*.part" file, hidden ones included, is left behind.
    QCOMPARE(fixture.outputs().size(), 4);
    for (const QString &output : fixture.outputs())
        QCOMPARE(pageHeads(fixture.output(output)).first(), kCoverText);
    QCOMPARE(QDir(fixture.folder()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden),
             QStringList{});
}

// Rules traced row by row: blanks at both ends are trimmed and the first dot of the key is
// dropped. Each slash, backslash, control character or invisible character becomes one "_".
// Letters of other scripts stay.
void ProcessingRunTest::outputBaseName_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::newRow("dot in the mailbox") << "maria.lopez@acme.example" << "marialopez@acme.example";
    QTest::newRow("first dot of the domain") << "tom@acme.example" << "tom@acmeexample";
    QTest::newRow("print") << "print" << "print";
    QTest::newRow("blanks at both ends") << "  a.b@c.d  " << "ab@c.d";
    QTest::newRow("slashes") << "../x/y@z.com" << "._x_y@z.com";
    QTest::newRow("backslash") << "a\\b@c.com" << "a_b@ccom";
    QTest::newRow("control characters") << QStringLiteral("a\tb\x01@c.com") << "a_b_@ccom";
    // Characters that do not show: one that turns the rest of the name around, a zero-width
    // space, a tag character beyond the first plane (one "_" for the whole character), and
    // half a character that no file name can hold.
    QTest::newRow("right-to-left override") << QStringLiteral("invoice\u202Efdp.exe@x.com") << "invoice_fdpexe@x.com";
    QTest::newRow("zero-width space") << QStringLiteral("a\u200Bb@x.com") << "a_b@xcom";
    // The character beyond the first plane takes two UTF-16 units but yields a single "_".
    QTest::newRow("tag character") << QStringLiteral("a\U000E0041b@x.com") << "a_b@xcom";
    QTest::newRow("lone surrogate") << (QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b@x.com")) << "a_b@xcom";
    QTest::newRow("letters of other scripts stay") << QStringLiteral("j\u00F6rg.m@b\u00FCro.de") << QStringLiteral("j\u00F6rgm@b\u00FCro.de");
}

void ProcessingRunTest::outputBaseName()
{
    QFETCH(QString, key);
    QFETCH(QString, name);
    QCOMPARE(quire::outputBaseName(key), name);
}

void ProcessingRunTest::keyMatchingNoPage()
{
    // A typed address the document does not carry, and one differing only in letter case.
    WorkingFolderFixture fixture;
    fixture.setMailCode(QStringLiteral("SMTP"));
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(pdf, kReport));
    for (const QString &typed : {QStringLiteral("nobody@example.com"), QStringLiteral("Anna@example.com")}) {
        // A fresh window for each typed address, since a Yes answer unloads the window.
        auto window = openWindow(pdf);
        mnuManual_Click(*window);
        window->setText(Control::emaillist, typed);
        window->setDefaultAnswer(MsgAnswer::Yes);
        // No cover is used, so only the lack of matching pages decides the outcome.
        window->setValue(Control::nohdrcheck, 1);
        FindBtn_Click(*window);
        QCOMPARE(window->bursts().size(), 1);
        QVERIFY(window->bursts().first().pages.isEmpty());
        QCOMPARE(window->text(Control::LabelInfo), QStringLiteral("Not found in the document"));
        QVERIFY(window->unloaded());
        QVERIFY(window->recordingDelivery().calls().isEmpty());
    }
    QVERIFY(fixture.outputs().isEmpty());
}

void ProcessingRunTest::unreadablePageStopsBeforeAnyOutput_data()
{
    QTest::addColumn<int>("producer");
    QTest::newRow("qt") << int(Producer::Qt);
    QTest::newRow("groff") << int(Producer::Groff);
}

void ProcessingRunTest::unreadablePageStopsBeforeAnyOutput()
{
    QFETCH(int, producer);
    WorkingFolderFixture fixture;
    fixture.setMailCode(QStringLiteral("SMTP"));
    const QString whole = fixture.path(QStringLiteral("whole.pdf"));
    QList<QStringList> pages;
    // Four pages, each with a tag and several lines of words for the text reader.
    for (int i = 0; i < 4; ++i)
        pages.append({QStringLiteral("Statement %1 with some text to read").arg(i + 1),
                      QStringLiteral("quire: r%1@example.com").arg(i + 1),
                      QStringLiteral("Amount due 100.00 and more words on this line")});
    QVERIFY(makePdf(Producer(producer), whole, pages));
    const QString cut = fixture.path(QStringLiteral("cut.pdf"));
    // The cut copy still opens, as checked below, while the text of its third page cannot be read.
    QVERIFY(writeCutCopy(whole, 2, cut));

    auto window = openWindow(cut);
    QVERIFY(window->desk().sourceDocument->isOpen());
    window->clearMessages();
    FindBtn_Click(*window);
    // The run stops with one message naming the file and page 3, before any file, delivery or
    // burst. The log keeps its three opening lines.
    QCOMPARE(messageTexts(*window),
             QStringList{QStringLiteral("Cannot Process ") + cut + QStringLiteral(".") + CR
                         + QStringLiteral("The text of page 3 cannot be read reliably.")});
    QVERIFY(fixture.outputs().isEmpty());
    QVERIFY(window->recordingDelivery().calls().isEmpty());
    QVERIFY(window->bursts().isEmpty());
    QCOMPARE(fixture.runLogLines().size(), 3);
}

void ProcessingRunTest::failingSaveIsReported()
{
    // A folder standing where one output file should go: that recipient gets one box naming
    // the file and no mail; everyone before and after it gets their file and their mail.
    WorkingFolderFixture fixture;
    fixture.setMailCode(QStringLiteral("SMTP"));
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(pdf, kReport));
    // A folder named like bob's output makes saving his file fail.
    QVERIFY(QDir(fixture.folder()).mkdir(QStringLiteral("bobsmith@example.org.pdf")));
    auto window = openWindow(pdf);
    window->clearMessages();
    window->queueAnswer(MsgAnswer::Ok); // anna's delivery error (no server)
    window->queueAnswer(MsgAnswer::Ok); // bob's file
    window->queueAnswer(MsgAnswer::Ok); // Carl's delivery error
    window->queueAnswer(MsgAnswer::No);
    FindBtn_Click(*window);

    QStringList mailed;
    for (const HeadlessDelivery::Call &call : window->recordingDelivery().calls())
        mailed << call.emailaddress;
    // Only anna and Carl are mailed, since bob has no file to send.
    QCOMPARE(mailed, (QStringList{"anna@example.com", "Carl@example.net"}));
    QCOMPARE(window->messages().size(), 4);
    QVERIFY(window->messages()[0].text.startsWith(QStringLiteral("Quireline Mail Error:")));
    const RecordedMessage &failed = window->messages()[1];
    // The save error box is Exclamation style. Its first line matches that of
    // recipientFileErrorMessage for bob, and it names the blocked path.
    QCOMPARE(failed.style, MsgStyle::Exclamation);
    QVERIFY2(failed.text.startsWith(recipientFileErrorMessage(QStringLiteral("bob.smith@example.org"), QString())
                                        .section(CR, 0, 0)),
             qPrintable(failed.text));
    QVERIFY2(failed.text.contains(fixture.output(QStringLiteral("bobsmith@example.org.pdf"))),
             qPrintable(failed.text));
    QVERIFY(window->messages()[2].text.startsWith(QStringLiteral("Quireline Mail Error:")));
    // Three failures (the print set is no mail recipient), counted in the closing box.
    QCOMPARE(window->messages()[3].text,
             kProblems + QStringLiteral("Sent: 0. Already sent: 0. Not sent: 3 (failed 3, unknown 0, deferred 0, "
                            "skipped 0).")
                 + CR + CR + kExitQuestion);

    QCOMPARE(burstKeys(*window),
             (QStringList{"anna@example.com", "bob.smith@example.org", "print", "Carl@example.net"}));
    // bob's burst is still recorded, with no file path and with an error text.
    QVERIFY(window->bursts()[1].filePath.isEmpty());
    QVERIFY(!window->bursts()[1].error.isEmpty());
    QCOMPARE(fixture.outputs(), (QStringList{"Carl@examplenet.pdf", "anna@examplecom.pdf", "print.pdf"}));
    QCOMPARE(pageHeads(fixture.output(QStringLiteral("Carl@examplenet.pdf"))), QStringList{"Statement four"});
    // The blocking folder is left as it was.
    QVERIFY(QFileInfo(fixture.output(QStringLiteral("bobsmith@example.org.pdf"))).isDir());
    QCOMPARE(window->loadCount(), 2); // the prompt was reached and answered No
}

void ProcessingRunTest::missingCoverAtBurstIsReported()
{
    // A cover page that is present but cannot be opened: nothing is assembled without it.
    WorkingFolderFixture fixture;
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(pdf, kReport));
    // header.pdf exists but holds bytes that are not a PDF.
    WorkingFolderFixture::writeFile(fixture.output(QStringLiteral("header.pdf")), "not a PDF");
    auto window = openWindow(pdf);
    window->clearMessages();
    FindBtn_Click(*window);
    // One box names header.pdf and no output is written, although nohdrcheck keeps its loaded
    // value.
    QCOMPARE(window->messages().size(), 1);
    QVERIFY2(window->messages().first().text.contains(QStringLiteral("header.pdf")),
             qPrintable(window->messages().first().text));
    QVERIFY(fixture.outputs().isEmpty());
}

void ProcessingRunTest::endOfRunAnswers()
{
    WorkingFolderFixture fixture;
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(pdf, kReport));
    auto window = openWindow(pdf);
    // Yes to the closing question unloads the window instead of reloading it, so the load count
    // stays 1.
    window->queueAnswer(MsgAnswer::Yes);
    FindBtn_Click(*window);
    QVERIFY(window->unloaded());
    // The label and the input field keep the last burst's values: Carl, with one page.
    QCOMPARE(window->text(Control::LabelInfo), QStringLiteral("Total found: 1")); // Carl's page
    QCOMPARE(window->text(Control::InputText), QStringLiteral("Carl@example.net"));
    // The viewer and the source document are released, while documentOpen stays true.
    QVERIFY(!window->desk().viewerApp);
    QVERIFY(!window->desk().sourceDocument);
    QVERIFY(window->desk().documentOpen);
    QCOMPARE(window->loadCount(), 1);
}

QTEST_MAIN(ProcessingRunTest)
#include "tst_processingrun.moc"
