// Which words select which pages: turned pages and text drawn turned read as on screen, damaged
// reports read once (both libraries reading qpdf's repaired copy) or refused, and the check
// that every copied page is the page whose words were read.

#include "DamagedPdf.h"
#include "Document.h"
#include "DocumentReading.h"
#include "ObjectTable.h"
#include "OutputsAhead.h"
#include "PageWords.h"
#include "PdfDocumentData.h"
#include "PdfFactory.h"
#include "PopplerMessages.h"
#include "PopplerPageRange.h"

#include <poppler-qt6.h>

#include <Catalog.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>

using namespace quire;

namespace {

const QString CR = QStringLiteral("\r");

const QStringList kLines{QStringLiteral("Page one heading"), QStringLiteral("quire: alice@example.com"),
                         QStringLiteral("closing words here")};
// kLines as the tag scan reads them.
const QStringList kWords{"Page ", "one ", "heading" + CR, "quire: ", "alice@example.com" + CR,
                         "closing ", "words ", "here" + CR};

QStringList pageWords(DocumentScript &script, qint64 page)
{
    QStringList words;
    const qint64 count = script.getPageNumWords(page);
    for (qint64 i = 0; i < count; ++i)
        words << script.getPageNthWord(page, i, false);
    return words;
}

QStringList wordsOf(const PageWords &page)
{
    QStringList words;
    for (qint64 i = 0; i < page.count(); ++i)
        words << page.word(i);
    return words;
}

// Every word of a page of the open document as the engine reads it (the document's script
// keeps only what a run reads of a page): the same reading on the file the document reads.
QStringList readingWords(const PdfDocument &document, int page)
{
    installPopplerMessageHandler();
    const std::unique_ptr<Poppler::Document> poppler = Poppler::Document::load(document.readingPath());
    if (!poppler)
        return {QStringLiteral("<not read>")};
    const std::vector<PageWords> pages = readAllPageWords(*poppler, document.readingPath(), 2);
    return page < static_cast<int>(pages.size()) ? wordsOf(pages[static_cast<std::size_t>(page)]) : QStringList();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The report at `path` written again by qpdf with its page tree reshaped: "inherited" moves
// the first page's media box up to the root (every page inherits it from there), "nested"
// puts the pages under two nodes below the root. False when it cannot be written.
bool reshapePageTree(const QString &path, const QString &shape, const QString &out)
{
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    if (shape == QStringLiteral("inherited")) {
        root.replaceKey("/MediaBox", pages.front().getKey("/MediaBox"));
        for (QPDFObjectHandle &page : pages)
            page.removeKey("/MediaBox");
    } else if (shape == QStringLiteral("nested")) {
        std::vector<QPDFObjectHandle> nodes;
        const std::size_t half = pages.size() / 2;
        for (const auto &[first, last] : {std::pair {std::size_t {0}, half}, std::pair {half, pages.size()}}) {
            QPDFObjectHandle node = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            node.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
            node.replaceKey("/Parent", root);
            node.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>(
                                        pages.begin() + static_cast<std::ptrdiff_t>(first),
                                        pages.begin() + static_cast<std::ptrdiff_t>(last))));
            node.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(last - first)));
            for (std::size_t i = first; i < last; ++i)
                pages[i].replaceKey("/Parent", node);
            nodes.push_back(node);
        }
        root.replaceKey("/Kids", QPDFObjectHandle::newArray(nodes));
    }
    QPDFWriter writer(pdf, QFile::encodeName(out).constData());
    writer.setDeterministicID(true);
    writer.write();
    return QFile::exists(out);
}

// `path` with an update appended, as an editor saves one: page 1's content stream replaced by
// page 8's, in a new cross-reference section that points back to the file's own.
bool appendUpdate(const QString &path, const QString &out)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = in.readAll();
    QPDF pdf;
    pdf.processMemoryFile(path.toStdString().c_str(), bytes.constData(), static_cast<size_t>(bytes.size()));
    std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    QPDFObjectHandle replaced = pages.at(0).getKey("/Contents");
    QPDFObjectHandle source = pages.at(7).getKey("/Contents");
    if (!replaced.isStream() || !source.isStream())
        return false;
    const std::shared_ptr<Buffer> data = source.getRawStreamData();
    QPDFObjectHandle filter = source.getDict().getKey("/Filter");
    const int size = pdf.getTrailer().getKey("/Size").getIntValueAsInt();
    const QPDFObjGen root = pdf.getTrailer().getKey("/Root").getObjGen();
    const auto startxref = [&bytes] {
        const qsizetype at = bytes.lastIndexOf("startxref");
        return bytes.mid(at + 9).trimmed().split('\n').first().trimmed();
    }();
    const qsizetype object = bytes.size() + 1;
    bytes += '\n';
    bytes += QByteArray::number(replaced.getObjGen().getObj()) + ' ' + QByteArray::number(replaced.getObjGen().getGen())
             + " obj\n<< /Length " + QByteArray::number(static_cast<qsizetype>(data->getSize()))
             + (filter.isNull() ? QByteArray() : " /Filter " + QByteArray::fromStdString(filter.unparse()))
             + " >>\nstream\n";
    bytes += QByteArray(reinterpret_cast<const char *>(data->getBuffer()), static_cast<qsizetype>(data->getSize()));
    bytes += "\nendstream\nendobj\n";
    const qsizetype xref = bytes.size();
    bytes += "xref\n" + QByteArray::number(replaced.getObjGen().getObj()) + " 1\n"
             + QByteArray::number(object).rightJustified(10, '0') + ' '
             + QByteArray::number(replaced.getObjGen().getGen()).rightJustified(5, '0') + " n\r\n";
    bytes += "trailer\n<< /Size " + QByteArray::number(size) + " /Root " + QByteArray::number(root.getObj()) + ' '
             + QByteArray::number(root.getGen()) + " R /Prev " + startxref + " >>\nstartxref\n"
             + QByteArray::number(xref) + "\n%%EOF\n";
    QFile file(out);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool run(const QString &program, const QStringList &arguments, const QByteArray &input = {},
         QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted())
        return false;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    // qpdf: 3 is success with warnings.
    return process.exitCode() == 0 || (program == QStringLiteral("qpdf") && process.exitCode() == 3);
}

// The lines through groff, set on an A4 page turned to landscape; `autoRotate` lets Ghostscript
// turn the page (a /Rotate entry) instead of leaving the text running up a portrait page.
bool makeGroffLandscape(const QString &path, const QStringList &lines, bool autoRotate)
{
    const QByteArray source = ".nf\n.ft H\n" + lines.join(u'\n').toLatin1() + '\n';
    QByteArray ps;
    if (!run(QStringLiteral("groff"), {"-Tps", "-P-l", "-P-pa4"}, source, &ps))
        return false;
    QStringList arguments;
    if (!autoRotate)
        arguments << QStringLiteral("-dAutoRotatePages=/None");
    arguments << QStringLiteral("-") << path;
    return run(QStringLiteral("ps2pdf"), arguments, ps) && QFile::exists(path);
}

bool makeQtLandscape(const QString &path, const QStringList &lines)
{
    QPdfWriter writer(path);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF()));
    writer.setResolution(72);
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(12);
    painter.setFont(font);
    int y = 60;
    for (const QString &line : lines) {
        painter.drawText(50, y, line);
        y += 20;
    }
    return painter.end();
}

// The keys of a document's tags page by page ("-" for a page without one), as the run reads
// them: the word after "quire: ", separator taken off.
QStringList tagsOf(DocumentScript &script)
{
    QStringList tags;
    for (qint64 page = 0; page < script.numPages(); ++page) {
        const QStringList words = pageWords(script, page);
        const qsizetype at = words.indexOf(QStringLiteral("quire: "));
        tags << (at >= 0 && at + 1 < words.size() ? words[at + 1].trimmed() : QStringLiteral("-"));
    }
    return tags;
}

} // namespace

// A page of a poppler core document as its words show it: each word with its box, and the
// raw bytes of its content streams.
QStringList coreReading(PDFDoc &document, int page)
{
    QStringList reading;
    Page *core = document.getCatalog()->getPage(page);
    if (!core)
        return {QStringLiteral("no page")};
    TextOutputDev output(nullptr, false, 0, false, false);
    core->displaySlice(&output, 72, 72, 0, false, false, -1, -1, -1, -1, false);
    const std::unique_ptr<TextWordList> list = output.makeWordList();
    for (int i = 0; list && i < list->getLength(); ++i) {
        const TextWord &word = *list->get(i);
        double xMin = 0;
        double yMin = 0;
        double xMax = 0;
        double yMax = 0;
        word.getBBox(&xMin, &yMin, &xMax, &yMax);
        const std::unique_ptr<GooString> text(word.getText());
        reading << QStringLiteral("%1 %2 %3 %4 %5").arg(QString::fromUtf8(text->c_str())).arg(xMin).arg(yMin).arg(xMax).arg(yMax);
    }
    Object contents = core->getContents();
    const auto addRaw = [&reading](Object &content) {
        if (!content.isStream())
            return;
        Stream *raw = content.getStream()->getUndecodedStream();
        raw->reset();
        QByteArray bytes;
        for (int c = raw->getChar(); c != EOF; c = raw->getChar())
            bytes.append(static_cast<char>(c));
        raw->close();
        reading << QString::fromLatin1(bytes.toHex());
    };
    if (contents.isArray()) {
        for (int i = 0; i < contents.arrayGetLength(); ++i) {
            Object content = contents.arrayGet(i);
            addRaw(content);
        }
    } else {
        addRaw(contents);
    }
    return reading;
}

class EnginePagesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void turnedPagesAndText_data();
    void turnedPagesAndText();
    void twoDirectionsOnOnePage();
    void landscapeReports_data();
    void landscapeReports();

    void damagedReports_data();
    void damagedReports();
    void copyIsGoneWithTheDocument();

    void pageCheckFailsOnMismatch_data();
    void pageCheckFailsOnMismatch();
    void pageCheckPassesEveryRoute();

    void releasedAndSharedReportsCopyTheSamePages_data();
    void releasedAndSharedReportsCopyTheSamePages();
    void pageOutOfReachIsNeverCopied();
    void ownTableListsWhatThePagesReach_data();
    void longReportOpensWithItsPagesAlone();
    void ownTableListsWhatThePagesReach();
    void compactRangeReadsAsTheReport_data();
    void compactRangeReadsAsTheReport();
    void longReportReadInCompactRanges();

private:
    QTemporaryDir m_dir;
    QString m_cover;
    QString file(const QString &name) const { return m_dir.filePath(name); }
    // A three-page report (alice, bob, alice) written by hand; page i's content is object 5 + 2i.
    QString threePageReport(const QString &name, const QByteArray &extraObjects = {});
};

void EnginePagesTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_cover = file(QStringLiteral("cover.pdf"));
    QVERIFY(test::makeQtPdf(m_cover, {{QStringLiteral("COVER")}}));
}

QString EnginePagesTest::threePageReport(const QString &name, const QByteArray &extraObjects)
{
    QList<test::HandPage> pages;
    for (const char *key : {"alice@example.com", "bob@example.com", "alice@example.com"})
        pages << test::HandPage {test::textContent({QStringLiteral("Statement"), QStringLiteral("quire: ") + key}, 0, 72, 700)};
    const QString path = file(name);
    return test::writeHandPdf(path, pages, extraObjects) ? path : QString();
}

void EnginePagesTest::turnedPagesAndText_data()
{
    QTest::addColumn<int>("rotate");    // the page's /Rotate
    QTest::addColumn<int>("angle");     // the text's angle on the page, counterclockwise
    QTest::addColumn<QPointF>("start"); // where the first line starts
    QTest::addColumn<QByteArray>("mediaBox");

    const QByteArray portrait = "0 0 612 792";
    QTest::newRow("upright") << 0 << 0 << QPointF(72, 700) << portrait;
    QTest::newRow("page /Rotate 90") << 90 << 0 << QPointF(72, 700) << portrait;
    QTest::newRow("page /Rotate 180") << 180 << 0 << QPointF(72, 700) << portrait;
    QTest::newRow("page /Rotate 270") << 270 << 0 << QPointF(72, 700) << portrait;
    QTest::newRow("text at 90") << 0 << 90 << QPointF(300, 100) << portrait;
    QTest::newRow("text at 180") << 0 << 180 << QPointF(500, 100) << portrait;
    QTest::newRow("text at 270") << 0 << 270 << QPointF(300, 700) << portrait;
    QTest::newRow("/Rotate 90, text at 90: upright on screen") << 90 << 90 << QPointF(500, 72) << portrait;
    QTest::newRow("/Rotate 90, text at 270: upside down on screen") << 90 << 270 << QPointF(300, 700) << portrait;
    QTest::newRow("landscape media box") << 0 << 0 << QPointF(72, 500) << QByteArray("0 0 792 612");
}

void EnginePagesTest::turnedPagesAndText()
{
    QFETCH(int, rotate);
    QFETCH(int, angle);
    QFETCH(QPointF, start);
    QFETCH(QByteArray, mediaBox);
    const QString path = file(QStringLiteral("turned-%1-%2-%3.pdf").arg(rotate).arg(angle).arg(mediaBox.size()));
    const test::HandPage page {test::textContent(kLines, angle, start.x(), start.y()), rotate, mediaBox};
    QVERIFY(test::writeHandPdf(path, {page, test::HandPage {test::textContent({"second page"}, 0, 72, 700)}}));

    PdfDocument document;
    QVERIFY(document.openDocument(path));
    QCOMPARE(readingWords(document, 0), kWords);
    QCOMPARE(readingWords(document, 1), (QStringList{"second ", "page" + CR}));
    QCOMPARE(tagsOf(*document.scriptObject()), (QStringList{"alice@example.com", "-"}));

    // The page by page route (poppler-qt6, which does not tell a word's direction) reads the
    // same.
    installPopplerMessageHandler();
    const std::unique_ptr<Poppler::Document> poppler = Poppler::Document::load(path);
    QVERIFY(poppler);
    QCOMPARE(wordsOf(readPageWords(*poppler, 0)), kWords);
}

void EnginePagesTest::twoDirectionsOnOnePage()
{
    // A line drawn up the margin beside upright lines: no word of one runs into the other.
    const QByteArray content = test::textContent({"quire: alice@example.com", "Dear customer"}, 0, 72, 700)
        + '\n' + test::textContent({"Approved copy"}, 90, 40, 300);
    const QString path = file(QStringLiteral("two-directions.pdf"));
    QVERIFY(test::writeHandPdf(path, {test::HandPage {content}}));
    PdfDocument document;
    QVERIFY(document.openDocument(path));
    QStringList lines = readingWords(document, 0).join(QString()).split(CR, Qt::SkipEmptyParts);
    lines.sort();
    QCOMPARE(lines, (QStringList{"Approved copy", "Dear customer", "quire: alice@example.com"}));
}

void EnginePagesTest::landscapeReports_data()
{
    QTest::addColumn<QString>("producer");
    QTest::newRow("groff, page turned by /Rotate") << QStringLiteral("groff-rotate");
    QTest::newRow("groff, text running up a portrait page") << QStringLiteral("groff-portrait");
    QTest::newRow("Qt, landscape page") << QStringLiteral("qt");
}

void EnginePagesTest::landscapeReports()
{
    // A report printed in landscape reads as the same report printed upright.
    QFETCH(QString, producer);
    const QStringList first{"Invoice 12", "quire: alice@example.com", "Total due 12.50"};
    const QString upright = file(QStringLiteral("upright-%1.pdf").arg(producer));
    const QString landscape = file(QStringLiteral("landscape-%1.pdf").arg(producer));
    if (producer == QStringLiteral("qt")) {
        QVERIFY(test::makeQtPdf(upright, {first}));
        QVERIFY(makeQtLandscape(landscape, first));
    } else {
        QVERIFY(test::makeGroffPdf(upright, {first}));
        QVERIFY(makeGroffLandscape(landscape, first, producer == QStringLiteral("groff-rotate")));
    }
    PdfDocument uprightDocument;
    QVERIFY(uprightDocument.openDocument(upright));
    PdfDocument landscapeDocument;
    QVERIFY(landscapeDocument.openDocument(landscape));
    const QStringList expected = readingWords(uprightDocument, 0);
    QVERIFY(expected.contains(QStringLiteral("quire: ")));
    QCOMPARE(readingWords(landscapeDocument, 0), expected);
    QCOMPARE(tagsOf(*landscapeDocument.scriptObject()), QStringList{"alice@example.com"});
}

void EnginePagesTest::damagedReports_data()
{
    // Each report: three pages tagged alice, bob, alice, damaged as the row says. Either it
    // opens and is read as `tags` (the plan both libraries agree on), or it is refused.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("tags"); // empty: refused as damaged

    const QStringList plan{"alice@example.com", "bob@example.com", "alice@example.com"};
    QTest::newRow("sound file") << QStringLiteral("none") << plan;
    QTest::newRow("every offset shifted") << QStringLiteral("shift") << plan;
    QTest::newRow("table keyword broken") << QStringLiteral("keyword") << plan;
    // A later copy of page 2's content (object 7) carrying alice's tag: with the table broken,
    // both libraries take the later copy, words and page alike.
    QTest::newRow("duplicated content object, table broken")
        << QStringLiteral("duplicate") << QStringList{"alice@example.com", "alice@example.com", "alice@example.com"};
    // The same with a higher generation: poppler takes it (and then finds no content for
    // "7 0 R": a blank page), qpdf keeps "7 0" (bob's page). Read from qpdf's copy.
    QTest::newRow("duplicated object of a higher generation, table broken")
        << QStringLiteral("generation") << plan;
    // A higher-generation copy of page 2's dictionary itself: poppler loses page 2.
    QTest::newRow("duplicated page object of a higher generation, table broken")
        << QStringLiteral("page-generation") << plan;
    // Page counts that lie: poppler believes /Count, qpdf walks the tree.
    QTest::newRow("page tree count too high") << QStringLiteral("count-high") << plan;
    QTest::newRow("page tree count too low") << QStringLiteral("count-low") << plan;
    // Part of page 2's dictionary cut out (its content reference): both read a page without
    // content, which carries no tag.
    QTest::newRow("page object damaged") << QStringLiteral("pagedict")
                                         << QStringList{"alice@example.com", "-", "alice@example.com"};
    // Page 2's dictionary holding an array nested 600 deep before its content: qpdf gives up
    // on the dictionary, poppler reads past it; the copy still holds no page 2 for poppler.
    QTest::newRow("page dictionary nested too deeply") << QStringLiteral("deep") << QStringList();
    // Objects in object streams, the table's start wrong: neither library finds a trailer.
    QTest::newRow("object streams, table start wrong") << QStringLiteral("objstm-startxref") << QStringList();
    // Objects in object streams with a page-2 dictionary after the end of the file, listed
    // nowhere: both ignore it.
    QTest::newRow("object streams, unlisted page object after the end")
        << QStringLiteral("objstm-after-end") << plan;
}

void EnginePagesTest::damagedReports()
{
    QFETCH(QString, damage);
    QFETCH(QStringList, tags);

    QByteArray extra;
    if (damage == QStringLiteral("duplicate"))
        extra = test::streamObject(7, 0, test::textContent({"Statement", "quire: alice@example.com"}, 0, 72, 700));
    else if (damage == QStringLiteral("generation"))
        extra = test::streamObject(7, 1, test::textContent({"Statement", "quire: alice@example.com"}, 0, 72, 700));
    else if (damage == QStringLiteral("page-generation"))
        extra = "6 1 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Resources << /Font << /F1 3 0 R >> >> "
                "/Contents 5 0 R >>\nendobj\n";
    const QString whole = threePageReport(QStringLiteral("report-%1-whole.pdf").arg(damage), extra);
    QVERIFY(!whole.isEmpty());
    QByteArray bytes = readFile(whole);
    const auto breakTable = [&bytes] {
        const qsizetype at = bytes.lastIndexOf("\nxref\n");
        bytes.replace(at + 1, 4, "xrex");
    };
    const auto pageObject = [&bytes](int number) { return bytes.indexOf("\n" + QByteArray::number(number) + " 0 obj"); };
    if (damage == QStringLiteral("shift")) {
        bytes.insert(bytes.indexOf('\n') + 1, "% a comment line added by hand, which moves every object\n");
    } else if (damage == QStringLiteral("keyword") || damage == QStringLiteral("duplicate")
               || damage == QStringLiteral("generation") || damage == QStringLiteral("page-generation")) {
        breakTable();
    } else if (damage == QStringLiteral("count-high")) {
        bytes.replace("/Count 3", "/Count 4");
    } else if (damage == QStringLiteral("count-low")) {
        bytes.replace("/Count 3", "/Count 1");
    } else if (damage == QStringLiteral("pagedict")) {
        bytes.remove(bytes.indexOf("/Contents", pageObject(6)), 12);
    } else if (damage == QStringLiteral("deep")) {
        const qsizetype at = bytes.indexOf("/Contents", pageObject(6));
        bytes.insert(at, "/Deep " + QByteArray(600, '[') + QByteArray(600, ']') + ' ');
    } else if (damage.startsWith(QStringLiteral("objstm"))) {
        const QString packed = file(QStringLiteral("report-%1-packed.pdf").arg(damage));
        QVERIFY(run(QStringLiteral("qpdf"), {"--object-streams=generate", "--compress-streams=n", whole, packed}));
        bytes = readFile(packed);
        if (damage == QStringLiteral("objstm-startxref")) {
            bytes = bytes.left(bytes.lastIndexOf("startxref")) + "startxref\n999999\n%%EOF\n";
        } else {
            // Which object is page 2 in the packed file: qpdf renumbers.
            QPDF pdf;
            pdf.processFile(packed.toLocal8Bit().constData());
            QPDFObjectHandle second = pdf.getAllPages().at(1);
            QPDFObjectHandle firstPage = pdf.getAllPages().at(0);
            const QPDFObjectHandle firstContent = firstPage.getKey("/Contents");
            bytes += QByteArray::number(second.getObjectID()) + " 0 obj\n<< /Type /Page /Parent "
                + QByteArray::number(second.getKey("/Parent").getObjectID()) + " 0 R /MediaBox [ 0 0 612 792 ] /Contents "
                + QByteArray::number(firstContent.getObjectID()) + " 0 R >>\nendobj\n";
        }
    }
    const QString path = file(QStringLiteral("report-%1.pdf").arg(damage));
    QVERIFY(writeFile(path, bytes));

    auto source = std::make_shared<PdfDocument>();
    QString why;
    const bool opened = source->openDocument(path, &why);
    if (tags.isEmpty()) {
        QVERIFY(!opened);
        QCOMPARE(why, QStringLiteral("The file is damaged and cannot be repaired."));
        return;
    }
    QVERIFY2(opened, qPrintable(why));
    const auto script = source->scriptObject();
    QCOMPARE(tagsOf(*script), tags);

    // Burst as the run does, behind the cover page; every page read back from every output
    // carries its own recipient's tag.
    QMap<QString, QList<qint64>> plan;
    for (qint64 page = 0; page < tags.size(); ++page) {
        if (tags[page] != QStringLiteral("-"))
            plan[tags[page]] << page;
    }
    for (auto it = plan.cbegin(); it != plan.cend(); ++it) {
        PdfDocument work;
        QVERIFY(work.openDocument(m_cover));
        for (const qint64 page : it.value())
            work.insertPages(work.pageCount() - 1, *source, page, 1, 0);
        const QString out = file(QStringLiteral("out-%1-%2.pdf").arg(damage, it.key()));
        QVERIFY(work.saveDocument(33, out));
        const QStringList texts = test::pdfPageTexts(out);
        QCOMPARE(texts.size(), it.value().size() + 1);
        QVERIFY(texts[0].contains(QStringLiteral("COVER")));
        for (qsizetype i = 1; i < texts.size(); ++i)
            QVERIFY2(texts[i].contains(QStringLiteral("quire: ") + it.key()), qPrintable(texts[i]));
    }
}

void EnginePagesTest::copyIsGoneWithTheDocument()
{
    // The repaired copy is read through its open file and never shows in the folder of
    // temporary files.
    const QString whole = threePageReport(QStringLiteral("copy-whole.pdf"));
    QByteArray bytes = readFile(whole);
    bytes.insert(bytes.indexOf('\n') + 1, "% moved\n");
    const QString path = file(QStringLiteral("copy-shifted.pdf"));
    QVERIFY(writeFile(path, bytes));
    QTemporaryDir temp;
    {
        // The folder of temporary files is this case's alone, however the case ends.
        const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
        const QByteArray oldTemp = qgetenv("TMPDIR");
        const auto restoreTemp = qScopeGuard([&] {
            if (hadTemp)
                qputenv("TMPDIR", oldTemp);
            else
                qunsetenv("TMPDIR");
        });
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        PdfDocument document;
        QVERIFY(document.openDocument(path));
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(tagsOf(*document.scriptObject()), (QStringList{"alice@example.com", "bob@example.com", "alice@example.com"}));
        // A viewer in this process reads the copy under the name the document gives.
        QVERIFY(document.readingPath() != path);
        const std::unique_ptr<Poppler::Document> viewed = Poppler::Document::load(document.readingPath());
        QVERIFY(viewed);
        QCOMPARE(viewed->numPages(), 3);
        PdfDocument sound;
        QVERIFY(sound.openDocument(whole));
        QVERIFY(sound.readingPath() != document.readingPath());
    }
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void EnginePagesTest::pageCheckFailsOnMismatch_data()
{
    QTest::addColumn<QString>("change");
    // The words kept, or let go after the scan as a run of a report it opened lets them go:
    // the identities the check needs stay either way.
    QTest::addColumn<bool>("wordsLetGo");
    // After the words were read, qpdf's page 2 changes under the engine: its content stream
    // is replaced, or another page object stands in its place.
    // A copy of page 2 with the very same content streams stands in its place: only the
    // object's number, or only its generation, tells it from the page whose words were read.
    const QList<std::pair<const char *, QString>> changes = {
        {"content replaced", QStringLiteral("content")},
        {"content array with one more stream", QStringLiteral("array")},
        {"another page object", QStringLiteral("object")},
        {"same content under a new object number", QStringLiteral("number")},
        {"same content under a new generation", QStringLiteral("generation")},
    };
    for (const auto &[name, change] : changes) {
        QTest::newRow(name) << change << false;
        QTest::addRow("%s, words let go", name) << change << true;
    }
}

void EnginePagesTest::pageCheckFailsOnMismatch()
{
    QFETCH(QString, change);
    QFETCH(bool, wordsLetGo);
    const QString path = threePageReport(QStringLiteral("check-%1-%2.pdf").arg(change).arg(wordsLetGo));
    PdfDocument source;
    QVERIFY(source.openDocument(path));
    QCOMPARE(tagsOf(*source.scriptObject()).at(1), QStringLiteral("bob@example.com"));
    if (wordsLetGo) {
        source.letWordsGo();
        // No word reads as empty once they are gone: asking is an error.
        QVERIFY_THROWS_EXCEPTION(EngineError, source.scriptObject()->getPageNthWord(1, 0, false));
        QVERIFY_THROWS_EXCEPTION(EngineError, source.scriptObject()->getPageNumWords(0));
    }

    std::vector<QPDFObjectHandle> &pages = source.data().pages;
    if (change == QStringLiteral("content")) {
        pages[1].getKey("/Contents").replaceStreamData(test::textContent({"quire: alice@example.com"}, 0, 72, 700).toStdString(),
                                                       QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    } else if (change == QStringLiteral("array")) {
        QPDFObjectHandle contents = pages[1].getKey("/Contents");
        QPDFObjectHandle extra = QPDFObjectHandle::newStream(source.data().qpdf.get(), std::string("0 0 m"));
        pages[1].replaceKey("/Contents", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{contents, extra}));
    } else if (change == QStringLiteral("number")) {
        const QPDFObjGen before = pages[1].getObjGen();
        pages[1] = source.data().qpdf->makeIndirectObject(pages[1].shallowCopy());
        QVERIFY(pages[1].getObjectID() != before.getObj());
        QCOMPARE(pages[1].getGeneration(), before.getGen());
    } else if (change == QStringLiteral("generation")) {
        const QPDFObjGen before = pages[1].getObjGen();
        const QPDFObjGen next(before.getObj(), before.getGen() + 1);
        source.data().qpdf->replaceObject(next, pages[1].shallowCopy());
        pages[1] = source.data().qpdf->getObject(next);
        QCOMPARE(pages[1].getObjectID(), before.getObj());
        QCOMPARE(pages[1].getGeneration(), before.getGen() + 1);
    } else {
        pages[1] = pages[0];
    }
    // Every change leaves page 2 a page.
    QVERIFY(pages[1].isDictionary());

    PdfDocument work;
    QVERIFY(work.openDocument(m_cover));
    work.insertPages(0, source, 0, 1, 0); // page 1 is as read
    try {
        work.insertPages(1, source, 1, 1, 0);
        QFAIL("page 2 was copied unchecked");
    } catch (const PageCheckError &error) {
        QCOMPARE(error.page(), 1);
        QVERIFY2(QString::fromStdString(error.what()).startsWith(QStringLiteral("Page 2 ")), error.what());
    }
    // Nothing of the failed copy went in; the pages as read still go out.
    QCOMPARE(work.pageCount(), 2);
    work.insertPages(1, source, 2, 1, 0);
    const QString out = file(QStringLiteral("check-%1-%2-out.pdf").arg(change).arg(wordsLetGo));
    QVERIFY(work.saveDocument(33, out));
    const QStringList texts = test::pdfPageTexts(out);
    QCOMPARE(texts.size(), 3);
    QVERIFY(texts[1].contains(QStringLiteral("quire: alice@example.com")));
    QVERIFY(texts[2].contains(QStringLiteral("quire: alice@example.com")));
}

void EnginePagesTest::pageCheckPassesEveryRoute()
{
    // Pages whose words were read pass the check on every way the engine copies them: from
    // a repaired copy, from an encrypted report, with a content array, and on from a document
    // that holds them to a third one.
    const QString plain = threePageReport(QStringLiteral("routes-plain.pdf"));
    QByteArray shifted = readFile(plain);
    shifted.insert(shifted.indexOf('\n') + 1, "% moved\n");
    const QString repaired = file(QStringLiteral("routes-shifted.pdf"));
    QVERIFY(writeFile(repaired, shifted));
    const QString encrypted = file(QStringLiteral("routes-encrypted.pdf"));
    QVERIFY(run(QStringLiteral("qpdf"), {"--encrypt", "", "owner", "256", "--", plain, encrypted}));
    // Every page's content as an array of two streams, the first one empty.
    const QString split = file(QStringLiteral("routes-split.pdf"));
    {
        QPDF pdf;
        pdf.processFile(plain.toLocal8Bit().constData());
        for (QPDFObjectHandle page : pdf.getAllPages()) {
            const QPDFObjectHandle empty = QPDFObjectHandle::newStream(&pdf, std::string());
            page.replaceKey("/Contents", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{empty, page.getKey("/Contents")}));
        }
        const QByteArray splitName = QFile::encodeName(split); // qpdf keeps the pointer
        QPDFWriter writer(pdf, splitName.constData());
        writer.write();
    }

    for (const QString &path : {plain, repaired, encrypted, split}) {
        PdfDocument source;
        QVERIFY2(source.openDocument(path), qPrintable(path));
        QCOMPARE(tagsOf(*source.scriptObject()), (QStringList{"alice@example.com", "bob@example.com", "alice@example.com"}));
        PdfDocument middle;
        QVERIFY(middle.openDocument(m_cover));
        middle.insertPages(0, source, 1, 2, 0);
        PdfDocument work;
        QVERIFY(work.openDocument(m_cover));
        work.insertPages(0, middle, 1, 2, 0);
        const QString out = file(QStringLiteral("routes-out.pdf"));
        QVERIFY(work.saveDocument(33, out));
        const QStringList texts = test::pdfPageTexts(out);
        QCOMPARE(texts.size(), 3);
        QVERIFY2(texts[1].contains(QStringLiteral("quire: bob@example.com")), qPrintable(path));
        QVERIFY2(texts[2].contains(QStringLiteral("quire: alice@example.com")), qPrintable(path));
    }
}

void EnginePagesTest::releasedAndSharedReportsCopyTheSamePages_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("dropCover");
    QTest::addColumn<QString>("tree"); // the report's page tree: flat, inherited or nested
    QTest::newRow("plain, cover page") << false << false << QStringLiteral("flat");
    QTest::newRow("plain, no cover page") << false << true << QStringLiteral("flat");
    QTest::newRow("encrypted") << true << false << QStringLiteral("flat");
    QTest::newRow("media box inherited from the root") << false << false << QStringLiteral("inherited");
    QTest::newRow("pages in two nodes below the root") << false << false << QStringLiteral("nested");
    // A flat tree read with the file's own table of objects; an updated file with its newest
    // objects; a table qpdf reads in its place (object streams).
    QTest::newRow("updated once") << false << false << QStringLiteral("updated");
    QTest::newRow("updated once, no cover page") << false << true << QStringLiteral("updated");
    QTest::newRow("objects in object streams") << false << false << QStringLiteral("object streams");
}

void EnginePagesTest::releasedAndSharedReportsCopyTheSamePages()
{
    // A long report's qpdf objects are let go while its words are read and read again for the
    // copies, and renewed while output threads copy from it: every output holds the same pages
    // (for a plain report the same bytes) as one made from the report as opened, even after
    // another file was saved under the report's name.
    QFETCH(bool, encrypted);
    QFETCH(bool, dropCover);
    QFETCH(QString, tree);
    QList<QStringList> pages;
    for (int page = 0; page < 30; ++page)
        pages.append({QStringLiteral("Statement page %1").arg(page + 1),
                      QStringLiteral("quire: user%1@example.com").arg(page % 7)});
    const QString name = encrypted ? QStringLiteral("long-encrypted.pdf") : QStringLiteral("long.pdf");
    const QString report = file(name);
    if (encrypted) {
        const QString plain = file(QStringLiteral("long-plain.pdf"));
        QVERIFY(test::makeQtPdf(plain, pages));
        QVERIFY(run(QStringLiteral("qpdf"), {"--encrypt", "", "owner", "256", "--", plain, report}));
    } else if (tree == QStringLiteral("updated")) {
        const QString flat = file(QStringLiteral("long-flat.pdf"));
        QVERIFY(test::makeQtPdf(flat, pages));
        QVERIFY(appendUpdate(flat, report));
    } else if (tree == QStringLiteral("object streams")) {
        const QString flat = file(QStringLiteral("long-flat.pdf"));
        QVERIFY(test::makeQtPdf(flat, pages));
        QVERIFY(run(QStringLiteral("qpdf"), {"--object-streams=generate", flat, report}));
    } else if (tree != QStringLiteral("flat")) {
        const QString flat = file(QStringLiteral("long-flat.pdf"));
        QVERIFY(test::makeQtPdf(flat, pages));
        QVERIFY(reshapePageTree(flat, tree, report));
    } else {
        QVERIFY(test::makeQtPdf(report, pages));
    }
    QList<OutputsAhead::Job> jobs;
    for (int user = 0; user < 7; ++user) {
        QList<qint64> selected;
        for (qint64 page = user; page < 30; page += 7)
            selected << page;
        jobs.append({QStringLiteral("user%1@example.com").arg(user), selected, QString(), std::nullopt});
    }
    // Each output as the burst makes it on the run's own thread.
    const auto make = [&](PdfDocument &source, const OutputsAhead::Job &job, const QString &path) {
        PdfDocument work;
        QVERIFY(work.openDocument(m_cover));
        for (const qint64 page : job.pages)
            work.insertPages(work.pageCount() - 1, source, page, 1, 0);
        if (dropCover)
            work.deletePages(0, 0);
        QVERIFY(work.saveDocument(33, path));
    };
    const auto outputName = [&](const QString &route, int user) {
        return file(QStringLiteral("%1-%2-%3.pdf").arg(name, route).arg(user));
    };

    PdfDocument opened;
    QVERIFY(opened.openDocument(report));
    opened.scriptObject()->getPageNumWords(0);
    // Only a flat tree whose pages inherit nothing is read with some pages in reach.
    QCOMPARE(opened.readsPagesInReach(), tree != QStringLiteral("inherited") && tree != QStringLiteral("nested"));
    for (int user = 0; user < 7; ++user)
        make(opened, jobs[user], outputName(QStringLiteral("opened"), user));

    PdfDocument released;
    QVERIFY(released.openDocument(report));
    released.scriptObject()->getPageNumWords(0);
    released.releasePageObjects();
    QCOMPARE(released.pageCount(), 30);
    // Saved under its name as every program saves: a new file renamed over it.
    const QString other = file(QStringLiteral("other.pdf"));
    QVERIFY(test::makeQtPdf(other, {{QStringLiteral("quire: someone-else@example.com")}}));
    QCOMPARE(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(report).constData()), 0);
    for (int user = 0; user < 7; ++user)
        make(released, jobs[user], outputName(QStringLiteral("released"), user));

    for (OutputsAhead::Job &job : jobs)
        job.outputPath = outputName(QStringLiteral("shared"), static_cast<int>(&job - jobs.data()));
    released.releasePageObjects();
    {
        OutputsAhead ahead(released, m_cover, true, dropCover, jobs, 2, 3); // renewed every 3 pages
        for (const OutputsAhead::Job &job : jobs) {
            const OutputsAhead::Result result = ahead.take(job.key);
            QVERIFY(result.prepared);
            QVERIFY(!result.thrown);
            QCOMPARE(result.failure, QString());
            QCOMPARE(result.pagesInserted, job.pages.size());
        }
    }

    // Each output thread with a reading of its own (renewed for every 2,500 pages' outputs).
    for (OutputsAhead::Job &job : jobs)
        job.outputPath = outputName(QStringLiteral("own"), static_cast<int>(&job - jobs.data()));
    {
        OutputsAhead ahead(released, m_cover, true, dropCover, jobs, 2);
        for (const OutputsAhead::Job &job : jobs) {
            const OutputsAhead::Result result = ahead.take(job.key);
            QVERIFY(result.prepared);
            QVERIFY(!result.thrown);
            QCOMPARE(result.failure, QString());
            QCOMPARE(result.pagesInserted, job.pages.size());
        }
    }

    for (int user = 0; user < 7; ++user) {
        const QString expected = outputName(QStringLiteral("opened"), user);
        const QStringList wanted(jobs[user].pages.size(), QStringLiteral("quire: user%1@example.com").arg(user));
        for (const QString &route : {QStringLiteral("released"), QStringLiteral("shared"), QStringLiteral("own")}) {
            const QString made = outputName(route, user);
            const QStringList texts = test::pdfPageTexts(made);
            QCOMPARE(texts.size(), wanted.size() + (dropCover ? 0 : 1));
            for (qsizetype i = 0; i < wanted.size(); ++i)
                QVERIFY2(texts[i + (dropCover ? 0 : 1)].contains(wanted[i]), qPrintable(made));
            if (!encrypted)
                QVERIFY2(readFile(made) == readFile(expected), qPrintable(made));
        }
    }
}

void EnginePagesTest::pageOutOfReachIsNeverCopied()
{
    // A reading with only some pages of the report in reach copies those, and refuses any other
    // page rather than copying something else in its place; after the run's outputs the
    // report reads whole again.
    QList<QStringList> pages;
    for (int page = 0; page < 12; ++page)
        pages.append({QStringLiteral("quire: reach%1@example.com").arg(page)});
    const QString report = file(QStringLiteral("reach.pdf"));
    QVERIFY(test::makeQtPdf(report, pages));
    PdfDocument opened;
    QVERIFY(opened.openDocument(report));
    opened.scriptObject()->getPageNumWords(0);
    QVERIFY(opened.readsPagesInReach());
    QVERIFY(opened.renewPageObjects(std::vector<qint64> {3, 10}));

    PdfDocument work;
    QVERIFY(work.openDocument(m_cover));
    work.insertPages(0, opened, 10, 1, 0);
    QVERIFY_THROWS_EXCEPTION(EngineError, work.insertPages(1, opened, 4, 1, 0));
    work.insertPages(1, opened, 3, 1, 0);
    QCOMPARE(work.pageCount(), 3);
    const QString out = file(QStringLiteral("reach-out.pdf"));
    QVERIFY(work.saveDocument(33, out));
    const QStringList texts = test::pdfPageTexts(out);
    QCOMPARE(texts.size(), 3);
    QVERIFY(texts[1].contains(QStringLiteral("quire: reach10@example.com")));
    QVERIFY(texts[2].contains(QStringLiteral("quire: reach3@example.com")));

    // Let go, the report reads whole again for anything else.
    opened.releasePageObjects();
    PdfDocument other;
    QVERIFY(other.openDocument(m_cover));
    other.insertPages(0, opened, 4, 1, 0);
    QCOMPARE(other.pageCount(), 2);
}

void EnginePagesTest::ownTableListsWhatThePagesReach_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("ownTable"); // the file's own table is read
    QTest::newRow("as written") << QStringLiteral("plain") << true;
    QTest::newRow("updated once") << QStringLiteral("updated") << true;
    QTest::newRow("object streams") << QStringLiteral("object streams") << false;
    QTest::newRow("encrypted") << QStringLiteral("encrypted") << false;
    QTest::newRow("entries of 19 bytes") << QStringLiteral("short entries") << false;
}

void EnginePagesTest::ownTableListsWhatThePagesReach()
{
    // qpdf reading a file through its own table of objects, narrowed to some pages, holds only
    // what those pages reach, and reads each of them as its reading of the whole file does: for
    // an updated file, the newest. A file whose table is not plain is left to qpdf.
    QFETCH(QString, form);
    QFETCH(bool, ownTable);
    QList<QStringList> pages;
    for (int page = 0; page < 12; ++page)
        pages.append({QStringLiteral("Statement page %1").arg(page + 1), QStringLiteral("quire: own%1@example.com").arg(page)});
    const QString plain = file(QStringLiteral("own-source.pdf"));
    QVERIFY(test::makeQtPdf(plain, pages));
    const QString report = file(QStringLiteral("own-%1.pdf").arg(form));
    if (form == QStringLiteral("plain")) {
        QVERIFY(QFile::copy(plain, report));
    } else if (form == QStringLiteral("updated")) {
        QVERIFY(appendUpdate(plain, report));
    } else if (form == QStringLiteral("object streams")) {
        QVERIFY(run(QStringLiteral("qpdf"), {"--object-streams=generate", plain, report}));
    } else if (form == QStringLiteral("encrypted")) {
        QVERIFY(run(QStringLiteral("qpdf"), {"--encrypt", "", "owner", "256", "--", plain, report}));
    } else {
        // Entries ended by a line feed alone, as some writers make them: qpdf copes, this
        // reading does not try.
        QFile in(plain);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray bytes = in.readAll();
        const qsizetype xref = bytes.lastIndexOf("\nxref") + 1;
        const qsizetype trailer = bytes.indexOf("trailer", xref);
        QByteArray table = bytes.mid(xref, trailer - xref);
        table.replace(" \r\n", "\n").replace(" \n", "\n").replace("\r\n", "\n");
        bytes = bytes.left(xref) + table + bytes.mid(trailer);
        const qsizetype startxref = bytes.lastIndexOf("startxref");
        bytes = bytes.left(startxref) + "startxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        QFile out(report);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    }

    QPDF whole;
    whole.processFile(QFile::encodeName(report).constData(), form == QStringLiteral("encrypted") ? "" : nullptr);
    std::vector<QPDFObjectHandle> wholePages = whole.getAllPages();
    QCOMPARE(wholePages.size(), std::size_t {12});
    const std::shared_ptr<const ObjectTable> table = ObjectTable::read(report);
    QCOMPARE(table != nullptr, ownTable);
    if (!table)
        return;

    const QPDFObjGen root = whole.getRoot().getKey("/Pages").getObjGen();
    const std::vector<QPDFObjGen> wanted {wholePages[0].getObjGen(), wholePages[9].getObjGen()};
    QPDF narrowed;
    narrowed.processInputSource(table->narrowedInput(report, wanted, root));
    QVERIFY(narrowed.getWarnings().empty());
    // The catalog, the document information, the tree's root, and the two pages with their
    // contents and resources; not the other ten pages.
    const auto listed = narrowed.getXRefTable();
    QVERIFY2(listed.size() < whole.getXRefTable().size() / 2, qPrintable(QString::number(listed.size())));
    for (const QPDFObjGen &page : wanted) {
        QVERIFY(listed.count(page));
        QPDFObjectHandle there = narrowed.getObject(page);
        QPDFObjectHandle here = whole.getObject(page);
        QCOMPARE(there.getKey("/Contents").getObjGen(), here.getKey("/Contents").getObjGen());
        QCOMPARE(there.getKey("/Contents").getRawStreamData()->getSize(), here.getKey("/Contents").getRawStreamData()->getSize());
        QVERIFY(std::memcmp(there.getKey("/Contents").getRawStreamData()->getBuffer(),
                            here.getKey("/Contents").getRawStreamData()->getBuffer(),
                            here.getKey("/Contents").getRawStreamData()->getSize()) == 0);
        QCOMPARE(there.getKey("/Resources").unparseResolved(), here.getKey("/Resources").unparseResolved());
    }
    QVERIFY(!listed.count(wholePages[5].getObjGen()));
    if (form == QStringLiteral("updated")) {
        // Page 1 shows what the update put there: page 8's contents.
        QCOMPARE(narrowed.getObject(wanted[0]).getKey("/Contents").getRawStreamData()->getSize(),
                 wholePages[7].getKey("/Contents").getRawStreamData()->getSize());
    }
}

void EnginePagesTest::longReportOpensWithItsPagesAlone()
{
    // A long report in a plain flat tree is opened with qpdf holding its catalog, tree and
    // pages alone (the reading is let go at once): the same pages as the whole reading, and
    // no sign of damage. Anything that reads amiss is read whole.
    QList<QStringList> pages;
    for (int page = 0; page < 20; ++page)
        pages.append({QStringLiteral("quire: open%1@example.com").arg(page)});
    const QString report = file(QStringLiteral("open-narrowed.pdf"));
    QVERIFY(test::makeQtPdf(report, pages));

    const FileReading whole = readWithBothLibraries(report);
    QVERIFY(!whole.narrowed);
    QVERIFY(whole.flatTree);
    QVERIFY(whole.objectTable);
    const FileReading narrowed = readWithBothLibraries(report, 20);
    QVERIFY(narrowed.narrowed);
    QVERIFY(narrowed.damage.isEmpty());
    QCOMPARE(narrowed.pages.size(), whole.pages.size());
    for (std::size_t i = 0; i < whole.pages.size(); ++i)
        QCOMPARE(QPDFObjectHandle(narrowed.pages[i]).getObjGen(), QPDFObjectHandle(whole.pages[i]).getObjGen());
    // The catalog, the document information, the tree's root and the 20 pages: nothing they
    // reach.
    QVERIFY2(narrowed.qpdf->getXRefTable().size() <= 24, qPrintable(QString::number(narrowed.qpdf->getXRefTable().size())));
    QVERIFY(whole.qpdf->getXRefTable().size() > 60);
    QVERIFY(!readWithBothLibraries(report, 21).narrowed); // fewer pages than that

    // A file whose trailer counts more objects than it lists: qpdf's whole reading warns of it,
    // so it is read whole, and the warning stands.
    QFile in(report);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    const qsizetype size = bytes.lastIndexOf("/Size ");
    QVERIFY(size > 0);
    const qsizetype end = bytes.indexOf(' ', size + 6) < 0 ? -1 : bytes.indexOf(' ', size + 6);
    QVERIFY(end > 0);
    bytes.replace(size + 6, end - size - 6, QByteArray::number(bytes.mid(size + 6, end - size - 6).toInt() + 5));
    const QString miscounted = file(QStringLiteral("open-miscounted.pdf"));
    QFile out(miscounted);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    out.close();
    const FileReading counted = readWithBothLibraries(miscounted, 20);
    QVERIFY(!counted.narrowed);
    QVERIFY(!counted.objectTable);
    QVERIFY2(counted.damage.join(u' ').contains(QStringLiteral("reported number of objects")), qPrintable(counted.damage.join(u'\n')));
}

void EnginePagesTest::compactRangeReadsAsTheReport_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("made by Qt") << QStringLiteral("qt");
    QTest::newRow("updated once") << QStringLiteral("updated");
    QTest::newRow("media box inherited from the root") << QStringLiteral("inherited");
    QTest::newRow("made by groff") << QStringLiteral("groff");
    // Lengths of streams in objects of their own.
    QTest::newRow("LibreOffice payslips") << QStringLiteral(QUIRELINE_TEST_DATA "/payslips-office.pdf");
    QTest::newRow("groff invoices") << QStringLiteral(QUIRELINE_TEST_DATA "/invoices-groff.pdf");
    // Refused: the range is read from the report as before.
    QTest::newRow("a stream longer than its length") << QStringLiteral("short length");
}

void EnginePagesTest::compactRangeReadsAsTheReport()
{
    // A range of pages read from a file of its own (its objects numbered anew, the streams'
    // bytes the report's) reads as the range read from the report: the same words in the same
    // places, the same content bytes, and nothing for poppler to complain of; poppler's table
    // holds the range's objects alone. A report it cannot carry over as it is gives none.
    QFETCH(QString, form);
    installPopplerMessageHandler();
    QList<QStringList> pages;
    for (int page = 0; page < 12; ++page)
        pages.append({QStringLiteral("Statement page %1").arg(page + 1), QStringLiteral("quire: range%1@example.com").arg(page)});
    QString report = file(QStringLiteral("compact-%1.pdf").arg(form.section(u'/', -1)));
    const QString plain = file(QStringLiteral("compact-source.pdf"));
    if (form.startsWith(u'/')) {
        report = form;
    } else if (form == QStringLiteral("qt")) {
        QVERIFY(test::makeQtPdf(report, pages));
    } else if (form == QStringLiteral("groff")) {
        QVERIFY(test::makeGroffPdf(report, pages));
    } else if (form == QStringLiteral("updated")) {
        QVERIFY(test::makeQtPdf(plain, pages));
        QVERIFY(appendUpdate(plain, report));
    } else if (form == QStringLiteral("inherited")) {
        QVERIFY(test::makeQtPdf(plain, pages));
        QVERIFY(reshapePageTree(plain, form, report));
    } else {
        // Page 2's content stream a byte longer than its length says: poppler finds no
        // endstream there.
        QVERIFY(test::makeQtPdf(plain, pages));
        QPDF pdf;
        pdf.processFile(QFile::encodeName(plain).constData());
        std::vector<QPDFObjectHandle> all = pdf.getAllPages();
        QPDFObjectHandle contents = all[1].getKey("/Contents");
        const std::string data = contents.getRawStreamData()->getSize() ? std::string(
            reinterpret_cast<const char *>(contents.getRawStreamData()->getBuffer()), contents.getRawStreamData()->getSize()) : std::string();
        QByteArray bytes = readFile(plain);
        const qsizetype at = bytes.indexOf(QByteArray::fromStdString(data));
        QVERIFY(at > 0 && bytes.mid(at + qsizetype(data.size()), 1) == "\n");
        bytes.insert(at + qsizetype(data.size()), 'x');
        QVERIFY(writeFile(report, bytes));
    }

    const PopplerParamsHold params;
    PopplerMessageScope messages;
    PDFDoc whole(std::make_unique<GooString>(QFile::encodeName(report).toStdString()));
    QVERIFY(whole.isOk());
    const std::optional<FlatPageTree> tree = flatPageTree(whole);
    QVERIFY(tree);
    const int total = static_cast<int>(tree->pages.size());
    QVERIFY(total >= 3);
    const std::shared_ptr<const ObjectTable> table = ObjectTable::read(report);
    QVERIFY(table);
    const int first = 0;
    const int count = 2;
    const std::unique_ptr<PDFDoc> compact = openCompactPageRange(report, *table, *tree, first, count);
    if (form == QStringLiteral("short length")) {
        QVERIFY(!compact);
        return;
    }
    QVERIFY(compact);
    const std::unique_ptr<PDFDoc> ranged = openPageRange(report, *tree, first, count);
    QVERIFY(ranged);
    QVERIFY2(compact->getXRef()->getNumObjects() * 2 < whole.getXRef()->getNumObjects(),
             qPrintable(QStringLiteral("%1 of %2").arg(compact->getXRef()->getNumObjects()).arg(whole.getXRef()->getNumObjects())));
    for (int page = 1; page <= count; ++page) {
        const QStringList there = coreReading(*compact, page);
        QVERIFY(there.size() > 2);
        QCOMPARE(there, coreReading(*ranged, page));
        QCOMPARE(compact->getCatalog()->getPage(page)->getMediaBox()->x2, ranged->getCatalog()->getPage(page)->getMediaBox()->x2);
    }
    QVERIFY2(messages.messages().isEmpty(), qPrintable(messages.messages().join(u'\n')));
    if (form == QStringLiteral("updated")) // page 1 shows what the update put there
        QVERIFY(coreReading(*compact, 1).join(u' ').contains(QStringLiteral("range7@example.com")));

    // More objects than the pages may reach: none.
    std::vector<QPDFObjGen> wanted {QPDFObjGen(tree->pages[1].num, tree->pages[1].gen)};
    QVERIFY(table->compactFile(report, wanted, QPDFObjGen(tree->root.num, tree->root.gen), 1000));
    QVERIFY(!table->compactFile(report, wanted, QPDFObjGen(tree->root.num, tree->root.gen), 3));
}

void EnginePagesTest::longReportReadInCompactRanges()
{
    // A report of more than one range is read a range at a time from files of its own: every
    // page's words and identity (its number in the report) as the report gives them, and a
    // page poppler complains of read again from the report, so that what poppler says (with
    // its place in the file) is what it says of the report.
    installPopplerMessageHandler();
    QList<QStringList> pages;
    for (int page = 0; page < 2600; ++page)
        pages.append({QStringLiteral("Page %1").arg(page + 1), QStringLiteral("quire: long%1@example.com").arg(page % 7)});
    const QString plain = file(QStringLiteral("long-compact-source.pdf"));
    QVERIFY(test::makeQtPdf(plain, pages));
    const QString report = file(QStringLiteral("long-compact.pdf"));
    const int damaged = 2550;
    {
        // Page 2551 begins with an uncompressed stream of an operator poppler does not know.
        QPDF pdf;
        pdf.processFile(QFile::encodeName(plain).constData());
        std::vector<QPDFObjectHandle> all = pdf.getAllPages();
        QPDFObjectHandle page = all[damaged];
        const QPDFObjectHandle stray = QPDFObjectHandle::newStream(&pdf, std::string("q strayop Q\n"));
        page.replaceKey("/Contents", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{stray, page.getKey("/Contents")}));
        const QByteArray name = QFile::encodeName(report); // qpdf keeps the pointer
        QPDFWriter writer(pdf, name.constData());
        writer.setCompressStreams(false);
        writer.write();
    }
    QVERIFY(ObjectTable::read(report));

    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(report);
    QVERIFY(document);
    const std::vector<PageWords> words = readAllPageWords(*document, report, 2);
    QCOMPARE(words.size(), std::size_t {2600});
    std::optional<FlatPageTree> tree;
    {
        PDFDoc whole(std::make_unique<GooString>(QFile::encodeName(report).toStdString()));
        tree = flatPageTree(whole);
    }
    QVERIFY(tree);
    for (const int page : {0, 1, 2499, 2500, 2549, damaged, 2551, 2599}) {
        const PageWords &read = words[static_cast<std::size_t>(page)];
        QCOMPARE(wordsOf(read), (QStringList{QStringLiteral("Page "), QStringLiteral("%1").arg(page + 1) + CR,
                                             QStringLiteral("quire: "), QStringLiteral("long%1@example.com").arg(page % 7) + CR}));
        QVERIFY(read.identity);
        QCOMPARE(read.identity->objectNumber, tree->pages[static_cast<std::size_t>(page)].num);
        QCOMPARE(read.identity->generation, tree->pages[static_cast<std::size_t>(page)].gen);
        if (page != damaged)
            QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    }
    const PageWords asQt = readPageWords(*document, damaged);
    QVERIFY(!asQt.error.isEmpty());
    QCOMPARE(words[damaged].error, asQt.error);
}

QTEST_MAIN(EnginePagesTest)
#include "engine_pages_test.moc"
