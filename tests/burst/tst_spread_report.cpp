// A long report whose recipients' pages are spread through it (a statement run sorted by
// date): quireline-burst writes the same files on one thread and on several, and every page
// of every file is one of its recipient's pages, in the report's order.

#include "BurstCli.h"
#include "BurstFixture.h"

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <poppler-qt6.h>

#include <memory>

using namespace quire;
using namespace quire::test;

namespace {

constexpr int kPages = 3000;
constexpr int kRecipients = 700;

QString addressOf(int recipient)
{
    return QStringLiteral("user%1@example.com").arg(recipient);
}

// Page p (from 0) belongs to recipient p % kRecipients: each recipient's pages are spread over
// the whole report, none next to another.
QList<QStringList> spreadPages()
{
    QList<QStringList> pages;
    pages.reserve(kPages);
    for (int page = 0; page < kPages; ++page) {
        pages.append({QStringLiteral("Statement page %1").arg(page + 1),
                      QStringLiteral("Account %1 balance %2.00").arg(page % kRecipients).arg(page * 7 % 1000),
                      QStringLiteral("quire: ") + addressOf(page % kRecipients)});
    }
    return pages;
}

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QMap<QString, QByteArray> files;
};

Run burst(const QString &report, const QString &threads)
{
    WorkingFolderFixture fixture;
    Run run;
    QProcess process;
    prepareBurstCli(process, fixture);
    QProcessEnvironment env = process.processEnvironment();
    env.insert(QStringLiteral("QUIRELINE_THREADS"), threads);
    process.setProcessEnvironment(env);
    process.start(burstCliPath(), {QStringLiteral("--no-mail"), QStringLiteral("--json"), report});
    if (!process.waitForFinished(240000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.out.replace(fixture.root().toUtf8(), "HOME"); // each run has a working folder of its own
    for (const QString &name : fixture.outputs()) {
        QFile file(fixture.output(name));
        if (file.open(QIODevice::ReadOnly))
            run.files.insert(name, file.readAll());
    }
    return run;
}

// The text of every page of a PDF held in memory, read by poppler.
QStringList pageTextsOf(const QByteArray &pdf)
{
    QStringList texts;
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    if (!document)
        return texts;
    for (int page = 0; page < document->numPages(); ++page) {
        const std::unique_ptr<Poppler::Page> popplerPage = document->page(page);
        texts.append(popplerPage ? popplerPage->text(QRectF()).simplified() : QString());
    }
    return texts;
}

} // namespace

class SpreadReportTest : public QObject
{
    Q_OBJECT

private slots:
    void everyThreadCountWritesTheSameFiles();
};

void SpreadReportTest::everyThreadCountWritesTheSameFiles()
{
    const QTemporaryDir reports;
    const QString report = reports.filePath(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(report, spreadPages()));

    const Run one = burst(report, QStringLiteral("1"));
    QCOMPARE(one.exitCode, 0);
    QCOMPARE(one.files.size(), kRecipients);

    // Each file holds its recipient's pages and no other, in the report's order.
    const QRegularExpression statement(QStringLiteral("Statement page (\\d+) "));
    for (int recipient = 0; recipient < kRecipients; ++recipient) {
        const QString address = addressOf(recipient);
        const QString name = QStringLiteral("user%1@examplecom.pdf").arg(recipient);
        QVERIFY2(one.files.contains(name), qPrintable(name));
        const QStringList texts = pageTextsOf(one.files.value(name));
        QList<int> expected;
        for (int page = recipient; page < kPages; page += kRecipients)
            expected.append(page + 1);
        QCOMPARE(texts.size(), expected.size());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            QVERIFY2(texts[i].endsWith(QStringLiteral("quire: ") + address), qPrintable(name + u' ' + texts[i]));
            const QRegularExpressionMatch match = statement.match(texts[i]);
            QVERIFY2(match.hasMatch() && match.captured(1).toInt() == expected[i], qPrintable(name + u' ' + texts[i]));
        }
    }

    const Run four = burst(report, QStringLiteral("4"));
    QCOMPARE(four.exitCode, one.exitCode);
    QCOMPARE(four.out, one.out);
    QCOMPARE(four.files.keys(), one.files.keys());
    for (auto file = one.files.cbegin(); file != one.files.cend(); ++file)
        QVERIFY2(four.files.value(file.key()) == file.value(), qPrintable(file.key()));
}

QTEST_MAIN(SpreadReportTest)
#include "tst_spread_report.moc"
