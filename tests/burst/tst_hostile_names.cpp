// Reports whose tags a careless author or an attacker chose: keys that name the program's own
// files or each other's, keys too long for a file name, an output that cannot be written.
// Run through quireline-burst; every output is read back and each page's text compared with
// its recipient.

#include "BurstCli.h"
#include "BurstFixture.h"
#include "PdfDocumentData.h" // the source document's pages, to change one behind the engine's back
#include "ProcessingRun.h"
#include "RecipientBurstNames.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

using namespace quire::test;

namespace {

// One page per tag, each headed "Page <n>"; an empty tag gives a page without one. The pages
// are wide enough to hold a tag of 300 characters on one line.
bool makeTaggedReport(const QString &path, const QStringList &tags)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QSizeF(2600, 600), QPageSize::Point));
    writer.setResolution(72);
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(10);
    painter.setFont(font);
    for (qsizetype p = 0; p < tags.size(); ++p) {
        if (p > 0)
            writer.newPage();
        painter.drawText(40, 60, QStringLiteral("Page %1").arg(p + 1));
        if (!tags[p].isEmpty())
            painter.drawText(40, 90, QStringLiteral("quire: ") + tags[p]);
    }
    return painter.end();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString address(int length)
{
    const QString domain = QStringLiteral("@example.com");
    return QString(length - domain.size(), u'a') + domain;
}

// `kept` (the start of the name) followed by the mark of the key it was cut from.
QString cutName(const QString &kept, const QString &key)
{
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    return kept + u'~' + QString::fromLatin1(digest.toHex().left(8)) + QStringLiteral(".pdf");
}

// The name a key too long for a file name is written under (its first dot lies past 180).
QString shortened(const QString &key)
{
    return cutName(key.left(180), key);
}

QString repeated(const QString &text, int times)
{
    return text.repeated(times);
}

QStringList recipientsField(const QJsonObject &root, const QString &name)
{
    QStringList values;
    for (const QJsonValue &v : root.value(QStringLiteral("recipients")).toArray())
        values << v.toObject().value(name).toString();
    return values;
}

} // namespace

class HostileNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void namePlan_data();
    void namePlan();
    void hostileReports_data();
    void hostileReports();
    void pageCheckFailsItsRecipientAlone_data();
    void pageCheckFailsItsRecipientAlone();
    void untaggedPagesAreTold();
    void lookAlikeKeysWarned_data();
    void lookAlikeKeysWarned();
    void staleTemporariesRemoved();
};

void HostileNamesTest::namePlan_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("names"); // per distinct key in order; "" refused

    const QString u = QStringLiteral("\u00FC");          // 2 bytes
    const QString face = QStringLiteral("\U0001F600");   // 4 bytes, two UTF-16 units
    QTest::newRow("plain, print set last") << QStringList{"a@x.com", "print"}
                                           << QStringList{"a@xcom.pdf", "print.pdf"};
    QTest::newRow("the cover page's name three ways")
        << QStringList{"header", "Header", "head.er"}
        << QStringList{"header (2).pdf", "Header (3).pdf", "header (4).pdf"};
    QTest::newRow("the print set's name taken by another key")
        << QStringList{"PR.INT", "print", "Print"}
        << QStringList{"PRINT (2).pdf", "print.pdf", "Print (3).pdf"};
    QTest::newRow("a key that looks like a numbered name")
        << QStringList{"f@x.com", "F@x.com", "f@xcom (2)"}
        << QStringList{"f@xcom.pdf", "F@xcom (2).pdf", "f@xcom (2) (2).pdf"};
    QTest::newRow("a key twice is named once") << QStringList{"a@x.com", "b@x.com", "a@x.com"}
                                               << QStringList{"a@xcom.pdf", "b@xcom.pdf"};
    QTest::newRow("200 bytes stay") << QStringList{repeated("b", 200)}
                                    << QStringList{repeated("b", 200) + ".pdf"};
    QTest::newRow("201 bytes are cut") << QStringList{repeated("b", 201)}
                                       << QStringList{cutName(repeated("b", 180), repeated("b", 201))};
    QTest::newRow("cut between two-byte characters")
        << QStringList{"a" + repeated(u, 150)} << QStringList{cutName("a" + repeated(u, 89), "a" + repeated(u, 150))};
    QTest::newRow("cut before a four-byte character")
        << QStringList{"ab" + repeated(face, 60)} << QStringList{cutName("ab" + repeated(face, 44), "ab" + repeated(face, 60))};
    QTest::newRow("long keys with the same start stay apart")
        << QStringList{repeated("c", 230) + "@one.example", repeated("c", 230) + "@two.example"}
        << QStringList{cutName(repeated("c", 180), repeated("c", 230) + "@one.example"),
                       cutName(repeated("c", 180), repeated("c", 230) + "@two.example")};
    QTest::newRow("254 characters are a name, 255 are refused")
        << QStringList{repeated("d", 254), repeated("e", 255), "f@x.com"}
        << QStringList{cutName(repeated("d", 180), repeated("d", 254)), "", "f@xcom.pdf"};
    QTest::newRow("one address composed and decomposed")
        << QStringList{QString::fromUtf8("jos\u00e9@x.com"), QString::fromUtf8("jose\u0301@x.com")}
        << QStringList{QString::fromUtf8("jos\u00e9@xcom.pdf"), QString::fromUtf8("jose\u0301@xcom (2).pdf")};
    QTest::newRow("the Kelvin sign for a K")
        << QStringList{QStringLiteral("k@x.com"), QString::fromUtf8("\u212a@x.com")}
        << QStringList{QStringLiteral("k@xcom.pdf"), QString::fromUtf8("\u212a@xcom (2).pdf")};
    QTest::newRow("characters, not UTF-16 units, are counted")
        << QStringList{repeated(face, 254), repeated(face, 255)}
        << QStringList{cutName(repeated(face, 45), repeated(face, 254)), ""};
}

void HostileNamesTest::namePlan()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, names);
    const QList<quire::PlannedOutput> plan = quire::planOutputNames(keys);
    QStringList got;
    for (const quire::PlannedOutput &output : plan) {
        got << output.fileName;
        QCOMPARE(output.refused(), !output.refusal.isEmpty());
        QVERIFY(output.fileName.toUtf8().size() <= 200 + 4 + 8);
        QCOMPARE(quire::findPlannedOutput(plan, output.key), &output);
    }
    QCOMPARE(got, names);
}

void HostileNamesTest::hostileReports_data()
{
    QTest::addColumn<QStringList>("tags");       // one page each; "" a page without a tag
    QTest::addColumn<QStringList>("blockers");   // folders standing in the working folder
    QTest::addColumn<QStringList>("files");      // per recipient in run order; "" none
    QTest::addColumn<int>("exitCode");
    // What the plan names where the run finds its way blocked.
    QTest::addColumn<QStringList>("planned");

    QTest::newRow("key header, before and after others")
        << QStringList{"a@x.com", "header", "b@x.com", "header", "c@x.com"} << QStringList{}
        << QStringList{"a@xcom.pdf", "header (2).pdf", "b@xcom.pdf", "c@xcom.pdf"} << 0 << QStringList{};
    QTest::newRow("keys naming the cover page and the sample in other letter case")
        << QStringList{"HEADER", "Sample-Report", "d@x.com"} << QStringList{}
        << QStringList{"HEADER (2).pdf", "Sample-Report (2).pdf", "d@xcom.pdf"} << 0 << QStringList{};
    QTest::newRow("pr.int before the print set")
        << QStringList{"pr.int", "print", "e@x.com"} << QStringList{}
        << QStringList{"print (2).pdf", "print.pdf", "e@xcom.pdf"} << 0 << QStringList{};
    QTest::newRow("pr.int after the print set")
        << QStringList{"print", "e@x.com", "pr.int"} << QStringList{}
        << QStringList{"print.pdf", "e@xcom.pdf", "print (2).pdf"} << 0 << QStringList{};
    QTest::newRow("pr.int without a print set")
        << QStringList{"pr.int", "e@x.com"} << QStringList{}
        << QStringList{"print (2).pdf", "e@xcom.pdf"} << 0 << QStringList{};
    QTest::newRow("first dot: ab@x.com and ab@xc.om")
        << QStringList{"ab@x.com", "ab@xc.om", "ab@x.com"} << QStringList{}
        << QStringList{"ab@xcom.pdf", "ab@xcom (2).pdf"} << 0 << QStringList{};
    QTest::newRow("unsafe character: a/b and a_b")
        << QStringList{"a/b@example.com", "a_b@example.com"} << QStringList{}
        << QStringList{"a_b@examplecom.pdf", "a_b@examplecom (2).pdf"} << 0 << QStringList{};
    QTest::newRow("letter case only, three times")
        << QStringList{"ann@x.com", "Ann@x.com", "ANN@x.com"} << QStringList{}
        << QStringList{"ann@xcom.pdf", "Ann@xcom (2).pdf", "ANN@xcom (3).pdf"} << 0 << QStringList{};
    QTest::newRow("a key equal to the others' name")
        << QStringList{"f@x.com", "F@x.com", "f@xcom"} << QStringList{}
        << QStringList{"f@xcom.pdf", "F@xcom (2).pdf", "f@xcom (3).pdf"} << 0 << QStringList{};
    QTest::newRow("address of 250 characters")
        << QStringList{"g@x.com", address(250), "h@x.com"} << QStringList{}
        << QStringList{"g@xcom.pdf", shortened(address(250)), "h@xcom.pdf"} << 0 << QStringList{};
    QTest::newRow("address of 300 characters")
        << QStringList{"g@x.com", address(300), "h@x.com"} << QStringList{}
        << QStringList{"g@xcom.pdf", "", "h@xcom.pdf"} << 1 << QStringList{};
    QTest::newRow("output blocked by a folder")
        << QStringList{"i@x.com", "j@x.com", "k@x.com"} << QStringList{"j@xcom.pdf"}
        << QStringList{"i@xcom.pdf", "", "k@xcom.pdf"} << 1
        << QStringList{"i@xcom.pdf", "j@xcom.pdf", "k@xcom.pdf"};
}

void HostileNamesTest::hostileReports()
{
    QFETCH(QStringList, tags);
    QFETCH(QStringList, blockers);
    QFETCH(QStringList, files);
    QFETCH(int, exitCode);
    QFETCH(QStringList, planned);
    if (planned.isEmpty())
        planned = files;
    WorkingFolderFixture fixture;
    const QString report = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeTaggedReport(report, tags));
    for (const QString &blocker : blockers)
        QVERIFY(QDir(fixture.folder()).mkdir(blocker));
    const QString coverPath = fixture.output(QStringLiteral("header.pdf"));
    const QByteArray coverBytes = fileBytes(coverPath);
    const QString samplePath = fixture.output(QStringLiteral("sample-report.pdf"));
    QVERIFY(QFile::copy(report, samplePath));
    const QByteArray sampleBytes = fileBytes(samplePath);

    // The plan names the files the run then writes.
    const CliResult plan = runBurstCli(fixture, {QStringLiteral("--dry-run"), QStringLiteral("--json"), report});
    QCOMPARE(plan.exitCode, planned.contains(QString()) ? 1 : 0);
    QCOMPARE(recipientsField(QJsonDocument::fromJson(plan.out).object(), QStringLiteral("file")), planned);

    const CliResult run = runBurstCli(fixture, {QStringLiteral("--no-mail"), QStringLiteral("--cover"),
                                        QStringLiteral("--json"), report});
    QCOMPARE(run.exitCode, exitCode);
    const QJsonObject done = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(recipientsField(done, QStringLiteral("file")), files);

    const QStringList source = pageTexts(report);
    QStringList written;
    const QJsonArray recipients = done.value(QStringLiteral("recipients")).toArray();
    QCOMPARE(recipients.size(), files.size());
    for (qsizetype i = 0; i < recipients.size(); ++i) {
        const QJsonObject r = recipients[i].toObject();
        const QString key = r.value(QStringLiteral("key")).toString();
        const QJsonArray pages = r.value(QStringLiteral("pages")).toArray();
        QVERIFY2(!pages.isEmpty(), qPrintable(key));
        if (files[i].isEmpty()) {
            // This recipient failed alone, and said why.
            QVERIFY2(!r.value(QStringLiteral("error")).toString().isEmpty(), qPrintable(key));
            QCOMPARE(r.value(QStringLiteral("delivery")).toString(), QStringLiteral("none"));
            continue;
        }
        QVERIFY(r.value(QStringLiteral("error")).isNull());
        written << files[i];
        // The cover page, then exactly this recipient's pages, each carrying its tag.
        QStringList wanted{kCoverText};
        for (const QJsonValue &p : pages) {
            const QString page = source.value(p.toInt() - 1);
            QVERIFY2(page.contains(QStringLiteral("quire: ") + key), qPrintable(page));
            wanted << page;
        }
        QCOMPARE(pageTexts(fixture.output(files[i])), wanted);
    }
    // Nothing else written, and nothing overwritten that is not a recipient's.
    written << QStringLiteral("sample-report.pdf");
    written.sort();
    QStringList outputs = fixture.outputs();
    for (const QString &blocker : blockers)
        outputs.removeAll(blocker);
    outputs.sort();
    QCOMPARE(outputs, written);
    QCOMPARE(fileBytes(coverPath), coverBytes);
    QCOMPARE(fileBytes(samplePath), sampleBytes);
    const QStringList leftOver = QDir(fixture.folder()).entryList({QStringLiteral("*.part")},
                                                                   QDir::Files | QDir::Hidden);
    QVERIFY2(leftOver.isEmpty(), qPrintable(leftOver.join(u' ')));
}

void HostileNamesTest::pageCheckFailsItsRecipientAlone_data()
{
    QTest::addColumn<bool>("onDisk");
    QTest::addColumn<QByteArray>("threads");
    // The document's own qpdf reading changed: the run's own thread copies from it.
    QTest::newRow("changed in the open document") << false << QByteArray("1");
    // The file changed in place: read again by the threads that write ahead, or by the run's
    // own thread.
    QTest::newRow("file changed, one thread") << true << QByteArray("1");
    QTest::newRow("file changed, writing ahead") << true << QByteArray("2");
}

void HostileNamesTest::pageCheckFailsItsRecipientAlone()
{
    // Bob's page as qpdf would copy it is no longer the page whose words were read (its content
    // changed after the file was opened): Bob gets no file and one box naming the page; the
    // recipients before and after him get theirs.
    QFETCH(bool, onDisk);
    QFETCH(QByteArray, threads);
    const QByteArray oldThreads = qgetenv("QUIRELINE_THREADS");
    qputenv("QUIRELINE_THREADS", threads);
    const auto restoreThreads = qScopeGuard([&] { qputenv("QUIRELINE_THREADS", oldThreads); });
    WorkingFolderFixture fixture;
    const QString report = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(report, {{"Page A", "quire: anna@example.com"},
                               {"Page B", "quire: bob@example.com"},
                               {"Page C", "quire: carl@example.com"}}));
    const QStringList source0 = pageTexts(report);
    auto window = openWindow(report);
    quire::PdfDocument &source = *window->desk().viewerApp->activeViewerWindow()->windowDocument();
    QPDFObjectHandle contents = source.data().pages[1].getKey("/Contents");
    source.scriptObject()->getPageNumWords(0); // the words are read now, from the file as it is
    if (onDisk) {
        // One byte of page 2's content stream changed in the file itself (same length, same
        // file): what qpdf reads from it from now on is not what poppler read.
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const qsizetype object = bytes.indexOf(QByteArray::number(contents.getObjectID()) + " 0 obj");
        QVERIFY(object >= 0);
        const qsizetype stream = bytes.indexOf("stream", object);
        QVERIFY(stream >= 0);
        const qsizetype at = stream + 12;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
    } else {
        contents.replaceStreamData(textContent({"Page B", "quire: anna@example.com"}, 0, 72, 700).toStdString(),
                                   QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    }
    window->clearMessages();
    window->setDefaultAnswer(quire::MsgAnswer::No);
    quire::FindBtn_Click(*window);

    QCOMPARE(window->messages().size(), 2);
    const quire::RecordedMessage &failed = window->messages().first();
    QCOMPARE(failed.style, quire::MsgStyle::Exclamation);
    QVERIFY2(failed.text.contains(QStringLiteral("bob@example.com")), qPrintable(failed.text));
    QVERIFY2(failed.text.contains(QStringLiteral("Page 2")), qPrintable(failed.text));
    QCOMPARE(window->messages().last().style & 0xF, quire::MsgStyle::YesNo); // the run ended as usual

    QCOMPARE(fixture.outputs(), (QStringList{"anna@examplecom.pdf", "carl@examplecom.pdf"}));
    QCOMPARE(pageTexts(fixture.output(QStringLiteral("anna@examplecom.pdf"))), QStringList{source0[0]});
    QCOMPARE(pageTexts(fixture.output(QStringLiteral("carl@examplecom.pdf"))), QStringList{source0[2]});
}

void HostileNamesTest::untaggedPagesAreTold()
{
    WorkingFolderFixture fixture;
    const QString report = fixture.path(QStringLiteral("report.pdf"));
    // A leading page without text, a tagged page, a page of notes, the print page.
    QVERIFY(makeQtPdf(report, {{}, {"Statement", "quire: a@x.com"}, {"Notes without a tag"},
                               {"Print copy", "quire: print"}}));
    const CliResult plan = runBurstCli(fixture, {QStringLiteral("--dry-run"), QStringLiteral("--json"), report});
    QCOMPARE(plan.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(plan.out).object().value(QStringLiteral("untagged")).toArray(),
             (QJsonArray{1, 3}));

    const CliResult run = runBurstCli(fixture, {QStringLiteral("--no-mail"), report});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.last().endsWith(QStringLiteral(": 2")), qPrintable(lines.last()));

    // Every page tagged: an empty list, and the text says 0.
    QVERIFY(makeQtPdf(report, {{"Statement", "quire: a@x.com"}}));
    const CliResult all = runBurstCli(fixture, {QStringLiteral("--dry-run"), QStringLiteral("--json"), report});
    QCOMPARE(QJsonDocument::fromJson(all.out).object().value(QStringLiteral("untagged")).toArray(),
             QJsonArray{});
    const CliResult allText = runBurstCli(fixture, {QStringLiteral("--dry-run"), report});
    QVERIFY2(QString::fromUtf8(allText.out).trimmed().endsWith(QStringLiteral(": 0")), allText.out.constData());
}

void HostileNamesTest::staleTemporariesRemoved()
{
    WorkingFolderFixture fixture;
    const QString report = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(report, {{"Statement", "quire: a@x.com"}}));

    // A process that has ended: its id names nobody any more.
    QProcess ended;
    ended.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
    QVERIFY(ended.waitForFinished());
    const qint64 gone = ended.readAllStandardOutput().trimmed().toLongLong();
    QVERIFY(gone > 0);
    const QString stale = QStringLiteral(".quireline-%1-1a2b3c4d.part").arg(gone);
    // This test's own process is running while the run is made.
    const QString live = QStringLiteral(".quireline-%1-1a2b3c4d.part").arg(QCoreApplication::applicationPid());
    const QString other = QStringLiteral(".someone-else.part");
    for (const QString &name : {stale, live, other})
        QVERIFY(WorkingFolderFixture::writeFile(fixture.output(name), "partial"));

    const CliResult run = runBurstCli(fixture, {QStringLiteral("--no-mail"), report});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!QFileInfo::exists(fixture.output(stale)));
    QVERIFY(QFileInfo::exists(fixture.output(live)));
    QVERIFY(QFileInfo::exists(fixture.output(other)));
    QCOMPARE(fixture.outputs(), QStringList{"a@xcom.pdf"});
}

// Keys that pass as one plain address but read like another: not in Unicode's composed form
// (NFC), or holding an invisible (format) character. The plan warns of each, and names that
// are the same after NFC get " (2)".
void HostileNamesTest::lookAlikeKeysWarned_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("warning"); // "" none
    QTest::addColumn<QString>("file");    // the key's file, after "jos\u00e9@x.com" and "k@x.com"
    // (An invisible character is no character of a file name: it becomes "_".)

    QTest::newRow("plain") << "ann@x.com" << "" << "ann@xcom.pdf";
    QTest::newRow("zero-width space") << QString::fromUtf8("an\u200bn@x.com")
                                      << "\"an\\u{200B}n@x.com\" holds an invisible character (U+200B)"
                                      << QStringLiteral("an_n@xcom.pdf");
    QTest::newRow("soft hyphen") << QString::fromUtf8("an\u00adn@x.com")
                                 << "\"an\\u{00AD}n@x.com\" holds an invisible character (U+00AD)"
                                 << QStringLiteral("an_n@xcom.pdf");
    QTest::newRow("byte-order mark inside") << QString::fromUtf8("an\ufeffn@x.com")
                                            << "\"an\\u{FEFF}n@x.com\" holds an invisible character (U+FEFF)"
                                            << QStringLiteral("an_n@xcom.pdf");
    QTest::newRow("decomposed") << QString::fromUtf8("jose\u0301@x.com")
                                << QString::fromUtf8("\"jose\u0301@x.com\" looks like another key")
                                << QString::fromUtf8("jose\u0301@xcom (2).pdf");
    QTest::newRow("Kelvin sign") << QString::fromUtf8("\u212a@x.com")
                                 << QString::fromUtf8("\"\u212a@x.com\" looks like another key")
                                 << QString::fromUtf8("\u212a@xcom (2).pdf");
}

void HostileNamesTest::lookAlikeKeysWarned()
{
    QFETCH(QString, key);
    QFETCH(QString, warning);
    QFETCH(QString, file);
    WorkingFolderFixture fixture;
    const QString report = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeRawTextPdf(report, {{QString::fromUtf8("quire: jos\u00e9@x.com")},
                                    {QStringLiteral("quire: k@x.com")},
                                    {QStringLiteral("quire: ") + key}}));
    const CliResult plan = runBurstCli(fixture, {QStringLiteral("--dry-run"), QStringLiteral("--json"), report});
    QCOMPARE(plan.exitCode, 0);
    const QJsonObject root = QJsonDocument::fromJson(plan.out).object();
    QCOMPARE(recipientsField(root, QStringLiteral("key")).value(2), key);
    QCOMPARE(recipientsField(root, QStringLiteral("file")).value(2), file);
    const QJsonArray warnings = root.value(QStringLiteral("warnings")).toArray();
    if (warning.isEmpty()) {
        QVERIFY2(warnings.isEmpty(), plan.out.constData());
    } else {
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().toString().startsWith(warning), plan.out.constData());
    }
    // The text form tells the same on standard error.
    const CliResult text = runBurstCli(fixture, {QStringLiteral("--dry-run"), report});
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(text.err.count(QStringLiteral("quireline-burst: warning: ")), warning.isEmpty() ? 0 : 1);
}

QTEST_MAIN(HostileNamesTest)
#include "tst_hostile_names.moc"
