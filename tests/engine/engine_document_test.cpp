// The document engine on real PDFs: words and their separators from several producers, page
// assembly and saving, encryption kept, bad and damaged documents.

#include "DamagedPdf.h"
#include "Document.h"
#include "PageWords.h"
#include "PdfFactory.h"
#include "PopplerMessages.h"
#include "QpdfFileInput.h"

#include <poppler-qt6.h>

// Defined before the first qpdf header, because those headers read it as they are included; moving
// it below them would leave it without effect.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace quire;

// Registers the list of pages as a QTest data type, so data functions can use it as a column
// (wordsAndSeparators_data passes each page's lines this way).
Q_DECLARE_METATYPE(QList<QStringList>)

namespace {

// The separator the engine puts after the last word of a line or page; expected words are written
// as text plus CR, while words inside a line end in a blank.
const QString CR = QStringLiteral("\r");

// Data columns hold this as an int (0 for Qt, 1 for Groff) and the test functions cast it back, so
// rows such as "qt: wide gaps inside lines" depend on this order of the enumerators.
enum class Producer { Qt, Groff };

bool makePdf(Producer producer, const QString &path, const QList<QStringList> &pages)
{
    // Qt and groff build the same lines differently (spacing, tabs, kerning), so rows that must
    // hold for both run once per producer through this one call.
    return producer == Producer::Qt ? test::makeQtPdf(path, pages) : test::makeGroffPdf(path, pages);
}

// Reads a page through the script as a run would: the count first, then each word by index. Words
// the script does not keep come back empty, and a damaged page throws PageTextError from the count
// call.
QStringList pageWords(DocumentScript &script, qint64 page)
{
    QStringList words;
    const qint64 count = script.getPageNumWords(page);
    for (qint64 i = 0; i < count; ++i)
        words << script.getPageNthWord(page, i, false);
    return words;
}

// Every word of every page of the open document as the engine reads it (the document's script
// keeps only what a run reads of a page): the same reading on the file the document reads.
QList<QStringList> readingWords(const PdfDocument &document)
{
    // Installed before the load so that anything poppler reports while opening goes through the
    // handler, as it does in the engine.
    installPopplerMessageHandler();
    // Loads the document's reading path, so this full reading works on the same file the script
    // was built from.
    const std::unique_ptr<Poppler::Document> poppler = Poppler::Document::load(document.readingPath());
    // A load failure yields one page holding a marker word, so a comparison with the expected
    // words fails and shows why, instead of matching an empty list.
    if (!poppler)
        return {{QStringLiteral("<not read>")}};
    QList<QStringList> pages;
    // Same whole-document reading the engine uses, but every word is kept, unlike the script,
    // which blanks the words a run does not need.
    for (const PageWords &page : readAllPageWords(*poppler, document.readingPath(), 2)) {
        QStringList words;
        for (qint64 i = 0; i < page.count(); ++i)
            words << page.word(i);
        // A page that failed keeps whatever words were read, followed by an error marker, so the
        // error text shows up in a failing comparison.
        if (!page.error.isEmpty())
            words << QStringLiteral("<error: %1>").arg(page.error);
        pages << words;
    }
    return pages;
}

// Flattens the reading into one list with "<page end>" after each page; an empty page thus gives
// two markers in a row, as the "empty page" rows expect.
QStringList allWords(const QString &path)
{
    PdfDocument document;
    // A file that does not open gives a single marker rather than an empty list, so a test
    // expecting words fails visibly.
    if (!document.openDocument(path))
        return {QStringLiteral("<not opened>")};
    QStringList words;
    for (const QStringList &page : readingWords(document))
        words << page << QStringLiteral("<page end>");
    return words;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file reads as an empty array rather than raising an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written; a short write counts as a
    // failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs qpdf with the arguments; true when it succeeded (warnings included).
bool runQpdf(const QStringList &arguments)
{
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), arguments);
    // Waits at most one minute (60000 ms); a qpdf still running by then counts as a failure, as
    // does any exit code other than 0 or 3.
    return qpdf.waitForFinished(60000) && (qpdf.exitCode() == 0 || qpdf.exitCode() == 3);
}

// Pages "Page N" (N from 1) with a few lines each, made with Qt.
QList<QStringList> numberedPages(int count)
{
    QList<QStringList> pages;
    for (int i = 1; i <= count; ++i)
        pages << QStringList{QStringLiteral("Page %1").arg(i), QStringLiteral("Some text on page %1").arg(i),
                             QStringLiteral("quire: user%1@example.com").arg(i)};
    return pages;
}

// The first line of each page of a PDF as pdftotext reads it.
QStringList pageHeadlines(const QString &path)
{
    QStringList heads;
    // An empty page's text trims to nothing and gives an empty headline; otherwise the first line
    // of the trimmed text.
    for (const QString &text : test::pdfPageTexts(path))
        heads << text.trimmed().section(u'\n', 0, 0).trimmed();
    return heads;
}

// The encryption facts compared between a source and its output: whether a file is encrypted, plus
// the revision and permission values filled in by qpdf.
struct EncryptionInfo
{
    bool encrypted = false;
    int revision = 0;
    int permissions = 0;
};

EncryptionInfo encryptionOf(const QString &path)
{
    QPDF pdf;
    // Keeps qpdf quiet on files it has to repair or that carry warnings, so the test output holds
    // only test results.
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.toLocal8Bit().constData());
    EncryptionInfo info;
    // This overload of isEncrypted writes the revision and permission values into the two fields;
    // encryptionKept compares both between the source and the output.
    info.encrypted = pdf.isEncrypted(info.revision, info.permissions);
    return info;
}

} // namespace

class EngineDocumentTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void wordsAndSeparators_data();
    void wordsAndSeparators();
    void sampleReportsGiveTagAndAddress_data();
    void sampleReportsGiveTagAndAddress();
    void readingRoutesAgree_data();
    void readingRoutesAgree();
    void wordsPastTheEnd_data();
    void wordsPastTheEnd();
    void manyPagesReadInParallel();
    void wholeDocumentOnlyForPagesLeftToIt();
    void scriptKeepsWhatARunReads();
    void scriptObjectLivesWithTheDocument();

    void assemblePages_data();
    void assemblePages();
    void badRangesThrow_data();
    void badRangesThrow();
    void burstFromSourceBehindCover();
    void coverReadOnceGivesTheSameFiles_data();
    void coverReadOnceGivesTheSameFiles();
    void sourceMayCloseBeforeSave();
    void pagesOfAnUnsavedDocument();
    void editAfterSave();

    void encryptionKept_data();
    void encryptionKept();
    void plainSourceGivesPlainOutput();
    void protectedDocumentStaysProtected();

    void saveIsAtomic();
    void saveIntoMissingFolderFails();
    void saveOverItsOwnFile();

    void badDocuments_data();
    void badDocuments();
    void ownerPasswordOnlyOpens();
    void damagedPageContentThrows_data();
    void damagedPageContentThrows();
    void repairedXrefReadsFine_data();
    void repairedXrefReadsFine();
    void popplerMessagesStayQuiet();

    void fileReadInBlocksAsInMemory();
    void fileCutShortWhileRead();

private:
    // Holds every file the tests make; it is removed together with the test object, so names may
    // be reused across tests but not counted on across runs.
    QTemporaryDir m_dir;
    // One-page Qt PDF whose only text is "COVER", made once in initTestCase and opened afresh by
    // every test that builds output from it.
    QString m_cover;
    QString m_source; // numberedPages(6), Qt
    // Joins a name onto the test directory; it neither checks nor creates anything.
    QString file(const QString &name) const { return m_dir.filePath(name); }
};

void EngineDocumentTest::initTestCase()
{
    // Everything else depends on the directory; a failure here stops the whole test case before
    // any file is made.
    QVERIFY(m_dir.isValid());
    m_cover = file(QStringLiteral("cover.pdf"));
    // Later tests expect the cover to have exactly one page headed "COVER": badRangesThrow counts
    // on one page, and the headline comparisons on that text.
    QVERIFY(test::makeQtPdf(m_cover, {{QStringLiteral("COVER")}}));
    m_source = file(QStringLiteral("source.pdf"));
    QVERIFY(test::makeQtPdf(m_source, numberedPages(6)));
}

void EngineDocumentTest::wordsAndSeparators_data()
{
    QTest::addColumn<int>("producer");
    QTest::addColumn<QList<QStringList>>("pages");
    QTest::addColumn<QStringList>("words"); // every page's words, "<page end>" after each page
    // The word where the address of the first tag begins; empty for a report without one.
    QTest::addColumn<QString>("address");

    // Must match the marker allWords appends after each page.
    const QString end = QStringLiteral("<page end>");
    for (const Producer producer : {Producer::Qt, Producer::Groff}) {
        const char *name = producer == Producer::Qt ? "qt" : "groff";
        // The producer goes into the row as an int, since the column type is int.
        const int p = static_cast<int>(producer);
        // A blank inside a line ends "alpha " with a blank; the ends of lines and pages end words
        // with CR, so "beta", "gamma" and "delta" all carry CR.
        QTest::addRow("%s: blank, line end, page end", name)
            << p << QList<QStringList>{{"alpha beta", "gamma"}, {"delta"}}
            << QStringList{"alpha ", "beta" + CR, "gamma" + CR, end, "delta" + CR, end} << QString();
        QTest::addRow("%s: punctuation stays with the word", name)
            << p << QList<QStringList>{{"Total: 12.50, due (now)."}}
            << QStringList{"Total: ", "12.50, ", "due ", "(now)." + CR, end} << QString();
        // The address sits in the middle of its line, so the word that begins it keeps a trailing
        // blank rather than CR, and the expected address includes that blank.
        QTest::addRow("%s: tag keyword and address are words of their own", name)
            << p << QList<QStringList>{{"Deliver to quire: first.last@sub.example.org by mail"}}
            << QStringList{"Deliver ", "to ", "quire: ", "first.last@sub.example.org ", "by ", "mail" + CR, end}
            << QStringLiteral("first.last@sub.example.org ");
        // With the tag value alone on its line, the address word is "print" plus CR; addressStart
        // must still point at it.
        QTest::addRow("%s: tag on a line of its own", name)
            << p << QList<QStringList>{{"quire: print", "next"}}
            << QStringList{"quire: ", "print" + CR, "next" + CR, end}
            << "print" + CR;
        QTest::addRow("%s: kerned capitals stay whole words", name)
            << p << QList<QStringList>{{"AVAVA Tower WAVE LTA"}}
            << QStringList{"AVAVA ", "Tower ", "WAVE ", "LTA" + CR, end} << QString();
        QTest::addRow("%s: ligatures written out", name)
            << p << QList<QStringList>{{"office efficient affluent waffle fjord"}}
            << QStringList{"office ", "efficient ", "affluent ", "waffle ", "fjord" + CR, end} << QString();
        // The middle page has no words at all: two page-end markers follow each other, and the
        // third page's word still ends in CR.
        QTest::addRow("%s: empty page", name)
            << p << QList<QStringList>{{"first"}, {}, {"third"}}
            << QStringList{"first" + CR, end, end, "third" + CR, end} << QString();
    }
    // Qt leaves runs of spaces out of the text and just moves on: a wide gap with no space.
    QTest::addRow("qt: wide gaps inside lines")
        << 0 << QList<QStringList>{{"Invoice 12", "Name:          Value here", "a plain line after it",
                                    "quire:        user@example.com", "closing words"}}
        << QStringList{"Invoice ", "12" + CR, "Name: ", "Value ", "here" + CR, "a ", "plain ", "line ",
                       "after ", "it" + CR, "quire: ", "user@example.com" + CR, "closing ", "words" + CR, end}
        << "user@example.com" + CR;
    // groff sets tabs as plain moves.
    QTest::addRow("groff: tab gaps inside lines")
        << 1 << QList<QStringList>{{"Invoice 12", "Col\tumn\ttab", "a plain line after it",
                                    "quire:\tuser@example.com", "closing words"}}
        << QStringList{"Invoice ", "12" + CR, "Col ", "umn ", "tab" + CR, "a ", "plain ", "line ",
                       "after ", "it" + CR, "quire: ", "user@example.com" + CR, "closing ", "words" + CR, end}
        << "user@example.com" + CR;
    // Only these two lines, both with a gap at the same place: poppler takes the labels and the
    // values for two columns and reads the labels first, so the keyword is followed by "Value".
    // The keyword does not end its line, though: its address begins with the word beside it.
    QTest::addRow("qt: label and value columns")
        << 0 << QList<QStringList>{{"Name:          Value here", "quire:        user@example.com"}}
        << QStringList{"Name:" + CR, "quire: ", "Value ", "here" + CR, "user@example.com" + CR, end}
        << "user@example.com" + CR;
    // Each presentation-form ligature character comes out as its separate letters, as the expected
    // words show; both of the last two forms give "st".
    QTest::addRow("qt: ligature characters in the text")
        << 0 << QList<QStringList>{{QString::fromUtf8("\uFB01nance \uFB02ow \uFB00 \uFB03 \uFB04 \uFB05 \uFB06")}}
        << QStringList{"finance ", "flow ", "ff ", "ffi ", "ffl ", "st ", "st" + CR, end} << QString();
}

void EngineDocumentTest::wordsAndSeparators()
{
    QFETCH(int, producer);
    QFETCH(QList<QStringList>, pages);
    QFETCH(QStringList, words);
    QFETCH(QString, address);
    // The data tag names the file, with colons replaced so that the row's name is usable as a file
    // name.
    const QString path = file(QStringLiteral("words-%1.pdf").arg(QTest::currentDataTag()).replace(u':', u'-'));
    QVERIFY(makePdf(static_cast<Producer>(producer), path, pages));
    // First the full reading, word by word with separators; then the address lookup on the
    // document's own script.
    QCOMPARE(allWords(path), words);

    PdfDocument document;
    QVERIFY(document.openDocument(path));
    const std::shared_ptr<DocumentScript> script = document.scriptObject();
    // Indexes the flattened list, which equals the word index on page 0 only because every row
    // with a tag has it on its first page.
    const qsizetype keyword = words.indexOf(QStringLiteral("quire: "));
    QCOMPARE(keyword < 0 ? QString() : script->getPageNthWord(0, script->addressStart(0, keyword), false), address);
}

void EngineDocumentTest::sampleReportsGiveTagAndAddress_data()
{
    QTest::addColumn<QString>("name");
    // Each name stands for a PDF and a JSON plan with the same base name in the test data folder.
    QTest::newRow("LibreOffice payslips") << QStringLiteral("payslips-office");
    QTest::newRow("groff invoices") << QStringLiteral("invoices-groff");
}

void EngineDocumentTest::sampleReportsGiveTagAndAddress()
{
    QFETCH(QString, name);
    const QString dataDir = QStringLiteral(QUIRELINE_TEST_DATA);
    // The plan lists recipients, each with a key and its pages, plus the document's page count.
    const QJsonObject plan = QJsonDocument::fromJson(readFile(dataDir + u'/' + name + QStringLiteral(".json"))).object();
    QMap<int, QString> keyOfPage; // counted from 1
    for (const QJsonValue &recipient : plan.value(QStringLiteral("recipients")).toArray()) {
        for (const QJsonValue &page : recipient.toObject().value(QStringLiteral("pages")).toArray())
            keyOfPage[page.toInt()] = recipient.toObject().value(QStringLiteral("key")).toString();
    }

    PdfDocument document;
    QVERIFY(document.openDocument(dataDir + u'/' + name + QStringLiteral(".pdf")));
    const auto script = document.scriptObject();
    QCOMPARE(script->numPages(), plan.value(QStringLiteral("pages")).toInt());
    // The full reading is needed because the script blanks every word a run does not read; only
    // kept words can be compared directly.
    const QList<QStringList> reading = readingWords(document);
    for (qint64 page = 0; page < script->numPages(); ++page) {
        const QStringList words = reading.value(page);
        // The script's count is of all words, including those it blanks, so it must equal the full
        // reading's count.
        QCOMPARE(script->getPageNumWords(page), words.size());
        // Matches the whole word "quire: " with its trailing blank, in any case; a keyword that
        // ends its line (with CR) does not match and counts as no tag.
        const qsizetype tag = words.indexOf(QRegularExpression(QStringLiteral("^quire: $"),
                                                               QRegularExpression::CaseInsensitiveOption));
        // Plan pages are counted from 1, the script's from 0.
        const QString key = keyOfPage.value(static_cast<int>(page + 1));
        if (key.isEmpty()) { // a page without a tag
            QCOMPARE(tag, -1);
            continue;
        }
        QVERIFY2(tag >= 0, qPrintable(words.join(u'|')));
        // The script keeps the tag and the words after it as read.
        QCOMPARE(script->getPageNthWord(page, tag, false), words.value(tag));
        QCOMPARE(script->getPageNthWord(page, tag + 1, false), words.value(tag + 1));
        QString address = words.value(tag + 1);
        // The PDF may write "print" in any case, so only that key is compared in lower case;
        // addresses must match exactly.
        if (key == QStringLiteral("print"))
            address = address.toLower();
        // The address word ends in CR when it closes its line, or in a blank when text follows it.
        QVERIFY2(address == key + CR || address == key + u' ', qPrintable(address));
        QVERIFY(words.last().endsWith(CR));
        // Every word carries its separator: a word without a trailing blank or CR would mean two
        // words were run together.
        for (const QString &word : words)
            QVERIFY2(word.endsWith(u' ') || word.endsWith(CR), qPrintable(word));
    }
}

void EngineDocumentTest::readingRoutesAgree_data()
{
    QTest::addColumn<QString>("path");
    const QString dataDir = QStringLiteral(QUIRELINE_TEST_DATA);
    QTest::newRow("LibreOffice payslips") << dataDir + QStringLiteral("/payslips-office.pdf");
    QTest::newRow("groff invoices") << dataDir + QStringLiteral("/invoices-groff.pdf");
    // The bundled sample report from the assets folder is read as well as the two test data
    // reports.
    QTest::newRow("bundled sample") << QStringLiteral(QUIRELINE_ASSETS "/sample-report.pdf");
    // One document that combines label and value columns, an empty page, kerned capitals with
    // ligatures and a print tag, made by each producer.
    const QList<QStringList> mixed{{"Name:          Value here", "quire:        user@example.com"},
                                   {},
                                   {"AVAVA office efficient affluent", "quire: print"},
                                   {QString::fromUtf8("\uFB01nance \uFB02ow \uFB03 \uFB06")}};
    for (const Producer producer : {Producer::Qt, Producer::Groff}) {
        const QString name = producer == Producer::Qt ? QStringLiteral("qt") : QStringLiteral("groff");
        const QString mixedPath = file(QStringLiteral("routes-mixed-%1.pdf").arg(name));
        QVERIFY(makePdf(producer, mixedPath, mixed));
        QTest::newRow(qPrintable(name + QStringLiteral(": columns, empty page, ligatures"))) << mixedPath;
        // A chunk cut from the second page's content: both routes must report the same
        // complaint for that page and read the others alike.
        const QString whole = file(QStringLiteral("routes-whole-%1.pdf").arg(name));
        QVERIFY(makePdf(producer, whole, numberedPages(64))); // read on two threads
        const QString cut = file(QStringLiteral("routes-cut-%1.pdf").arg(name));
        // Copies the whole document with a chunk cut from the content of page index 1, i.e. the
        // second page.
        QVERIFY(test::writeCutCopy(whole, 1, cut));
        QTest::newRow(qPrintable(name + QStringLiteral(": damaged content on page 2"))) << cut;
    }
}

void EngineDocumentTest::readingRoutesAgree()
{
    // The engine reads the words on a poppler document of each reading thread's own, and falls
    // back to poppler-qt6's page by page reading for a file it cannot open again cleanly: both
    // must give the same words, separators and complaints for every page.
    QFETCH(QString, path);
    installPopplerMessageHandler();
    const auto load = [&path] {
        // Keeps what poppler reports while opening within this scope, so the two loads leave the
        // test output as quiet as the engine does.
        PopplerMessageScope openMessages;
        return Poppler::Document::load(path);
    };
    const std::unique_ptr<Poppler::Document> pageByPage = load();
    // Separate documents for the two routes: since poppler reports a page's faults only once,
    // sharing one document would leave the second route without the complaint.
    const std::unique_ptr<Poppler::Document> spread = load(); // poppler reports a page's faults once
    QVERIFY(pageByPage && spread && !pageByPage->isLocked());
    // The threaded reading of every page, to be compared with poppler-qt6's page-by-page reading
    // in the loop below.
    const std::vector<PageWords> fresh = readAllPageWords(*spread, path, 2);
    QCOMPARE(static_cast<int>(fresh.size()), pageByPage->numPages());
    for (int page = 0; page < pageByPage->numPages(); ++page) {
        const PageWords expected = readPageWords(*pageByPage, page);
        const PageWords &got = fresh[static_cast<std::size_t>(page)];
        QCOMPARE(got.error, expected.error);
        // Both the error text and the flag for damaged structure must agree, not just the words.
        QCOMPARE(got.structureDamaged, expected.structureDamaged);
        QCOMPARE(got.count(), expected.count());
        for (qint64 i = 0; i < expected.count(); ++i)
            QCOMPARE(got.word(i), expected.word(i));
    }
    // Without this, the damaged rows could agree merely because neither route noticed the damage;
    // page index 1 must report an error.
    if (QByteArray(QTest::currentDataTag()).contains("damaged"))
        QVERIFY(!fresh[1].error.isEmpty());
}

void EngineDocumentTest::wordsPastTheEnd_data()
{
    QTest::addColumn<qint64>("page");
    QTest::addColumn<qint64>("word");
    // Every row reads m_source, whose pages each have nine words (see numberedPages), while any
    // page outside 0 to 5 has none.
    QTest::addColumn<qint64>("pageWords"); // expected getPageNumWords(page)

    // numberedPages: "Page 1" / "Some text on page 1" / "quire: user1@example.com": 9 words.
    QTest::newRow("one past the last word") << qint64(0) << qint64(9) << qint64(9);
    QTest::newRow("far past the last word") << qint64(5) << qint64(40000) << qint64(9);
    QTest::newRow("negative word") << qint64(0) << qint64(-1) << qint64(9);
    QTest::newRow("page past the end") << qint64(6) << qint64(0) << qint64(0);
    // A page number too large for 16 bits still gives no words and no error, like any other page
    // past the end.
    QTest::newRow("page beyond 16 bits") << qint64(70000) << qint64(0) << qint64(0);
    QTest::newRow("negative page") << qint64(-1) << qint64(0) << qint64(0);
}

void EngineDocumentTest::wordsPastTheEnd()
{
    QFETCH(qint64, page);
    QFETCH(qint64, word);
    QFETCH(qint64, pageWords);
    PdfDocument document;
    QVERIFY(document.openDocument(m_source));
    const auto script = document.scriptObject();
    // Out-of-range pages give a count of zero and out-of-range words give an empty text; neither
    // throws.
    QCOMPARE(script->getPageNumWords(page), pageWords);
    QCOMPARE(script->getPageNthWord(page, word, false), QString());
}

void EngineDocumentTest::manyPagesReadInParallel()
{
    // Enough pages for the reading to be spread over threads: every page must still get
    // its own words.
    const QString path = file(QStringLiteral("many.pdf"));
    QVERIFY(test::makeQtPdf(path, numberedPages(64)));
    PdfDocument document;
    QVERIFY(document.openDocument(path));
    const auto script = document.scriptObject();
    // 64 pages, the same count readingRoutesAgree uses for reading on two threads.
    QCOMPARE(script->numPages(), 64);
    const QList<QStringList> reading = readingWords(document);
    // Checked from the last page down; each page names its own number, so a page that got another
    // page's words fails at once.
    for (qint64 page = 63; page >= 0; --page) {
        const QString n = QString::number(page + 1);
        QCOMPARE(reading.value(page),
                 (QStringList{"Page ", n + CR, "Some ", "text ", "on ", "page ", n + CR, "quire: ",
                              "user" + n + "@example.com" + CR}));
        // The script keeps what a run reads: the tag and the words after it.
        QCOMPARE(pageWords(*script, page),
                 (QStringList{"", "", "", "", "", "", "", "quire: ", "user" + n + "@example.com" + CR}));
    }
}

void EngineDocumentTest::wholeDocumentOnlyForPagesLeftToIt()
{
    // The reading threads open the file themselves; poppler-qt6's document of the whole file
    // is asked for once, and only when they cannot read a page (here: the name they are given
    // opens nothing). Without it those pages are errors, never empty pages.
    const QString path = file(QStringLiteral("left.pdf"));
    QVERIFY(test::makeQtPdf(path, numberedPages(40)));
    installPopplerMessageHandler();
    // The whole document, read normally first, gives the expected words and serves as the fallback
    // the callback hands out.
    const std::shared_ptr<const Poppler::Document> whole = Poppler::Document::load(path);
    QVERIFY(whole);
    const std::vector<PageWords> expected = readAllPageWords(*whole, path, 2);
    const QString nowhere = file(QStringLiteral("no-such-file.pdf"));

    int asked = 0;
    // This overload takes the page count, a callback giving the whole document, and a path for the
    // threads; a path that opens nothing sends every page to the fallback.
    const std::vector<PageWords> fallen = readAllPageWords(40, [&]() -> const Poppler::Document * {
        ++asked;
        return whole.get();
    }, nowhere, 2);
    // Forty pages fall back but the callback is called once: the whole document is asked for at
    // most once per reading.
    QCOMPARE(asked, 1);
    QCOMPARE(fallen.size(), expected.size());
    for (std::size_t page = 0; page < expected.size(); ++page) {
        QCOMPARE(fallen[page].count(), expected[page].count());
        for (qint64 i = 0; i < expected[page].count(); ++i)
            QCOMPARE(fallen[page].word(i), expected[page].word(i));
        QVERIFY(fallen[page].error.isEmpty());
    }

    asked = 0;
    // A callback returning null leaves the fallen pages unread: each of the 40 must carry an error
    // instead of reading as an empty page.
    const std::vector<PageWords> none = readAllPageWords(40, [&]() -> const Poppler::Document * {
        ++asked;
        return nullptr;
    }, nowhere, 2);
    QCOMPARE(asked, 1);
    QCOMPARE(none.size(), std::size_t(40));
    for (const PageWords &page : none)
        QVERIFY(!page.error.isEmpty());

    // Nothing is asked of it when the threads read every page.
    asked = 0;
    // With the real path, the threads open the file themselves and the callback must not be called
    // at all.
    readAllPageWords(40, [&]() -> const Poppler::Document * {
        ++asked;
        return whole.get();
    }, path, 2);
    QCOMPARE(asked, 0);
}

void EngineDocumentTest::scriptKeepsWhatARunReads()
{
    // A document's script keeps of each page its number of words, every tag keyword (the
    // burst tests the recorded word) and the 16 words after it (the most a tag's reading
    // takes); every other word reads as the empty text.
    const QString path = file(QStringLiteral("kept.pdf"));
    // Page 1 has 23 words with the tag at word 4; page 2 has three words and no tag; page 3 has 22
    // words with keywords at 0 and 20.
    QVERIFY(test::makeQtPdf(path, {{"Dear customer, see below", "quire: alice@example.com",
                                    "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17"},
                                   {"Note: nothing here"},
                                   {"QUIRE: bob@example.com", "a b c d e f g h i j k l m n o p q r",
                                    "quire: carol@example.com"}}));
    PdfDocument document;
    QVERIFY(document.openDocument(path));
    const QList<QStringList> reading = readingWords(document);
    QCOMPARE(reading.size(), 3);
    // Builds a list the length of a page's full reading with every word empty, except the index
    // ranges given, which are copied from the reading.
    const auto expected = [&reading](int page, const QList<std::pair<int, int>> &keptRanges) {
        QStringList words(reading[page].size());
        for (const auto &[first, last] : keptRanges) {
            for (int i = first; i <= last; ++i)
                words[i] = reading[page][i];
        }
        return words;
    };
    const auto script = document.scriptObject();
    // Page 1: "Dear customer, see below" then the tag at word 4: words 4 to 20 kept, the
    // last two ("16 17") not.
    QCOMPARE(reading[0].size(), 23);
    QCOMPARE(reading[0][4], QStringLiteral("quire: "));
    QCOMPARE(pageWords(*script, 0), expected(0, {{4, 20}}));
    // Page 2: a word with a colon that is not the keyword: nothing kept.
    QCOMPARE(pageWords(*script, 1), QStringList(3));
    // Page 3: a keyword in capitals at word 0 and another at word 20: words 0 to 16 and from
    // 20 on kept; "p", "q", "r" (17 to 19) not.
    QCOMPARE(reading[2].size(), 22);
    QCOMPARE(reading[2][20], QStringLiteral("quire: "));
    QCOMPARE(pageWords(*script, 2), expected(2, {{0, 16}, {20, 21}}));
}

void EngineDocumentTest::scriptObjectLivesWithTheDocument()
{
    PdfDocument document;
    // A document that was never opened has no script.
    QCOMPARE(document.scriptObject(), nullptr);
    QVERIFY(document.openDocument(m_source));
    const auto script = document.scriptObject();
    QVERIFY(script);
    // Repeated calls return the same shared script object rather than building a new one.
    QCOMPARE(document.scriptObject(), script);
    QCOMPARE(script->getPageNthWord(2, 8, false), "user3@example.com" + CR);
    document.closeDocument();
    QVERIFY(!document.isOpen());
    // Closing drops the document's own reference; the script fetched above still answers, as the
    // next check shows.
    QCOMPARE(document.scriptObject(), nullptr);
    // A script still held elsewhere keeps answering from what it read.
    QCOMPARE(script->getPageNthWord(2, 8, false), "user3@example.com" + CR);
    QVERIFY(document.openDocument(m_cover));
    // Opening another file gives a script of its own, not the one held from before.
    QVERIFY(document.scriptObject() != script);
}

void EngineDocumentTest::assemblePages_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("pages");

    // Steps on a document opened from the one-page cover, with the six-page source:
    // "+N" appends source page N (from 0) at the end, "A:N:C" inserts C pages from N after
    // page A, "-F:L" deletes pages F to L, "self:A:N[:C]" copies the document's own pages.
    QTest::newRow("append in order") << QStringList{"+0", "+3", "+5"}
                                     << QStringList{"COVER", "Page 1", "Page 4", "Page 6"};
    // "-0:0" deletes the cover at index 0 after the appends, leaving only the two appended pages.
    QTest::newRow("append then drop the cover") << QStringList{"+1", "+2", "-0:0"}
                                                << QStringList{"Page 2", "Page 3"};
    QTest::newRow("insert after the cover") << QStringList{"+0", "0:4:1"}
                                            << QStringList{"COVER", "Page 5", "Page 1"};
    // Starts with '-' but has three parts, so assemblePages takes it as an insert with after = -1,
    // which puts the page before the cover.
    QTest::newRow("insert before the first page") << QStringList{"-1:0:1"} << QStringList{"Page 1", "COVER"};
    QTest::newRow("a range of pages") << QStringList{"0:2:3"}
                                      << QStringList{"COVER", "Page 3", "Page 4", "Page 5"};
    // "0:0:6" puts all six source pages behind the cover (COVER, Page 1 to Page 6); "-2:4" then
    // deletes indices 2 to 4, Pages 2 to 4, leaving COVER, Page 1, Page 5, Page 6.
    QTest::newRow("delete a middle range") << QStringList{"0:0:6", "-2:4"}
                                           << QStringList{"COVER", "Page 1", "Page 5", "Page 6"};
    QTest::newRow("the same page twice") << QStringList{"+2", "+2"}
                                         << QStringList{"COVER", "Page 3", "Page 3"};
    QTest::newRow("own page copied") << QStringList{"+1", "self:1:1"}
                                     << QStringList{"COVER", "Page 2", "Page 2"};
    // After "+1" the document is COVER, Page 2; copying its own pages 0 and 1 to before the first
    // page gives COVER, Page 2, COVER, Page 2.
    QTest::newRow("own pages copied to the front") << QStringList{"+1", "self:-1:0:2"}
                                                   << QStringList{"COVER", "Page 2", "COVER", "Page 2"};
}

void EngineDocumentTest::assemblePages()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, pages);
    PdfDocument source;
    QVERIFY(source.openDocument(m_source));
    PdfDocument work;
    QVERIFY(work.openDocument(m_cover));
    for (const QString &step : steps) {
        // Drops the leading sign character, so "+3" gives parts {"3"} and "-2:4" gives {"2", "4"};
        // the insert branch below splits the whole step instead.
        const QStringList parts = step.mid(1).split(u':');
        // Appending means inserting after the current last page, whose index is pageCount() - 1.
        if (step.startsWith(u'+'))
            work.insertPages(work.pageCount() - 1, source, parts[0].toLongLong(), 1, 0);
        else if (step.startsWith(u'-') && parts.size() == 2)
            work.deletePages(parts[0].toLongLong(), parts[1].toLongLong());
        else if (step.startsWith(QStringLiteral("self"))) // self:after:first[:count]
            work.insertPages(step.split(u':')[1].toLongLong(), work, step.split(u':')[2].toLongLong(),
                             step.split(u':').value(3, QStringLiteral("1")).toLongLong(), 0);
        else {
            const QStringList all = step.split(u':');
            // The plain insert form has no sign to drop, so the whole step is split; "-1:0:1" gets
            // here too and inserts before the first page.
            work.insertPages(all[0].toLongLong(), source, all[1].toLongLong(), all[2].toLongLong(), 0);
        }
    }
    // Counted once in memory and once on the saved file with a separate reader, then compared page
    // by page via the headlines.
    QCOMPARE(work.pageCount(), pages.size());
    const QString out = file(QStringLiteral("assembled.pdf"));
    QVERIFY(work.saveDocument(33, out));
    QCOMPARE(test::pdfPageCount(out), pages.size());
    QCOMPARE(pageHeadlines(out), pages);
}

void EngineDocumentTest::badRangesThrow_data()
{
    QTest::addColumn<QString>("call");
    // Every row acts on the one-page cover as work and the six-page source: after page 5 of a
    // one-page document, source page 6 of pages 0 to 5, source pages 4 to 6, and so on.
    QTest::newRow("insert after a missing page") << QStringLiteral("insert 5 0 1");
    QTest::newRow("insert a missing source page") << QStringLiteral("insert 0 6 1");
    QTest::newRow("insert past the source's end") << QStringLiteral("insert 0 4 3");
    QTest::newRow("insert a negative page") << QStringLiteral("insert 0 -1 1");
    QTest::newRow("delete a missing page") << QStringLiteral("delete 1 1");
    QTest::newRow("delete backwards") << QStringLiteral("delete 1 0");
    // Deleting the cover's only page would leave the document without pages, which is refused like
    // a bad range.
    QTest::newRow("delete every page") << QStringLiteral("delete 0 0");
    QTest::newRow("insert into a closed document") << QStringLiteral("closed insert");
    QTest::newRow("count pages of a closed document") << QStringLiteral("closed count");
}

void EngineDocumentTest::badRangesThrow()
{
    QFETCH(QString, call);
    PdfDocument source;
    QVERIFY(source.openDocument(m_source));
    PdfDocument work;
    // The "closed" rows leave work unopened, so the call inside must throw on a document that is
    // not open.
    if (!call.startsWith(QStringLiteral("closed")))
        QVERIFY(work.openDocument(m_cover));
    const QStringList a = call.split(u' ');
    // Chooses the call from the row's words: insert and delete take their numbers from the row,
    // and "closed insert" or "closed count" call on the unopened work.
    QVERIFY_THROWS_EXCEPTION(EngineError, {
        if (a[0] == QStringLiteral("insert"))
            work.insertPages(a[1].toLongLong(), source, a[2].toLongLong(), a[3].toLongLong(), 0);
        else if (a[0] == QStringLiteral("delete"))
            work.deletePages(a[1].toLongLong(), a[2].toLongLong());
        else if (a[1] == QStringLiteral("insert"))
            work.insertPages(-1, source, 0, 1, 0);
        else
            work.pageCount();
    });
    // A refused call must change nothing: the open work document still has its single cover page.
    if (work.isOpen())
        QCOMPARE(work.pageCount(), 1);
}

void EngineDocumentTest::burstFromSourceBehindCover()
{
    // As one run does it: one source, a fresh document from the cover per recipient, the
    // recipient's pages appended one by one behind the cover.
    PdfDocument source;
    QVERIFY(source.openDocument(m_source));
    // Three recipients sharing the six source pages: {0, 2, 4}, {1} and {3, 5}, by index from 0.
    const QList<QList<int>> recipients{{0, 2, 4}, {1}, {3, 5}};
    for (qsizetype r = 0; r < recipients.size(); ++r) {
        PdfDocument work;
        QVERIFY(work.openDocument(m_cover));
        QStringList expected{QStringLiteral("COVER")};
        for (int page : recipients[r]) {
            // Appended behind the last page, so each recipient's pages follow the cover in the
            // order listed.
            work.insertPages(work.pageCount() - 1, source, page, 1, 0);
            expected << QStringLiteral("Page %1").arg(page + 1);
        }
        const QString out = file(QStringLiteral("recipient%1.pdf").arg(r));
        QVERIFY(work.saveDocument(33, out));
        // Closed before checking, so the saved file has to stand alone.
        work.closeDocument();
        QCOMPARE(pageHeadlines(out), expected);
    }
    // The cover page file is left as it was.
    QCOMPARE(pageHeadlines(m_cover), QStringList{QStringLiteral("COVER")});
}

void EngineDocumentTest::coverReadOnceGivesTheSameFiles_data()
{
    // How the cover page file is made, and whether it can be read once for every output.
    QTest::addColumn<QString>("made");
    QTest::addColumn<bool>("readOnce");
    // readOnce is what keepAsCover must answer for a cover page file made this way; the rows
    // marked false stop after that check.
    QTest::newRow("one page (Qt)") << "qt" << true;
    QTest::newRow("two pages (Qt)") << "qt two" << true;
    QTest::newRow("the bundled cover page") << "bundled" << true;
    QTest::newRow("groff") << "groff" << true;
    QTest::newRow("objects in object streams") << "object streams" << false;
    QTest::newRow("encrypted, no user password") << "encrypted" << false;
    QTest::newRow("viewer preferences in the catalog") << "viewer preferences" << true;
    QTest::newRow("a page tree of two levels") << "two levels" << false;
    QTest::newRow("an outline to its page") << "outline" << false;
}

void EngineDocumentTest::coverReadOnceGivesTheSameFiles()
{
    // Outputs made on a cover page read once (as every output thread does) are the bytes of
    // outputs made on the cover page file opened for each (as the run's own thread does): with
    // the cover page kept and taken out again, one output after the other. A cover page file
    // for which that would not hold is read for each output instead.
    QFETCH(QString, made);
    QFETCH(bool, readOnce);
    // Spaces in the row's name become dashes in the file name.
    const QString cover = file(QStringLiteral("cover-%1.pdf").arg(QString(made).replace(u' ', u'-')));
    // The Qt cover page with its catalog and page tree changed by `change`.
    const auto changed = [&](const std::function<void(QPDF &)> &change) {
        const QByteArray from = m_cover.toLocal8Bit();
        const QByteArray to = cover.toLocal8Bit(); // the writer keeps the name, not a copy
        QPDF pdf;
        pdf.processFile(from.constData());
        change(pdf);
        QPDFWriter writer(pdf, to.constData());
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.write();
    };
    if (made == QLatin1String("qt")) {
        QVERIFY(QFile::copy(m_cover, cover));
    } else if (made == QLatin1String("qt two")) {
        QVERIFY(test::makeQtPdf(cover, {{QStringLiteral("COVER")}, {QStringLiteral("TERMS")}}));
    } else if (made == QLatin1String("bundled")) {
        QVERIFY(QFile::copy(QStringLiteral(QUIRELINE_SOURCE_DIR "/assets/header.pdf"), cover));
    } else if (made == QLatin1String("groff")) {
        QVERIFY(test::makeGroffPdf(cover, {{QStringLiteral("COVER")}}));
    } else if (made == QLatin1String("object streams")) {
        // The same cover rewritten by qpdf with its objects packed into object streams.
        QVERIFY(runQpdf({QStringLiteral("--object-streams=generate"), m_cover, cover}));
    } else if (made == QLatin1String("encrypted")) {
        // Encrypted with an empty user password, so it opens without one; the expected answer from
        // keepAsCover is false.
        QVERIFY(runQpdf({QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"), QStringLiteral("256"),
                         QStringLiteral("--"), m_cover, cover}));
    } else if (made == QLatin1String("two levels")) {
        changed([](QPDF &pdf) {
            // The root holds a node over the page.
            QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
            QPDFObjectHandle page = pdf.getAllPages().front();
            // A new intermediate node with a count of 1; the root keeps its own count of 1, so the
            // page total stays correct with two levels.
            QPDFObjectHandle node = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Count 1 >>"));
            node.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{page}));
            node.replaceKey("/Parent", root);
            // The page's parent is switched to the new node and the root's only kid becomes that
            // node, making the chain root, node, page.
            page.replaceKey("/Parent", node);
            root.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{node}));
        });
    } else if (made == QLatin1String("outline")) {
        changed([](QPDF &pdf) {
            // One outline item pointing at the cover page with a /Fit view; it is both the first
            // and the last entry of the outlines.
            QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 1 >>"));
            QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Cover) >>"));
            item.replaceKey("/Parent", outlines);
            item.replaceKey("/Dest", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                         pdf.getAllPages().front(), QPDFObjectHandle::newName("/Fit")}));
            outlines.replaceKey("/First", item);
            outlines.replaceKey("/Last", item);
            pdf.getRoot().replaceKey("/Outlines", outlines);
        });
    } else if (made == QLatin1String("viewer preferences")) {
        changed([](QPDF &pdf) {
            // Only catalog entries that do not refer to pages; this cover is still expected to be
            // read once.
            pdf.getRoot().replaceKey("/ViewerPreferences", QPDFObjectHandle::parse("<< /DisplayDocTitle true >>"));
            pdf.getRoot().replaceKey("/PageMode", QPDFObjectHandle::newName("/UseNone"));
        });
    }

    PdfDocument source;
    QVERIFY(source.openDocument(m_source));
    PdfDocument once;
    QVERIFY(once.openDocument(cover));
    // keepAsCover reports whether this cover can be read once for every output; the rest of the
    // test applies only to covers that can.
    QCOMPARE(once.keepAsCover(), readOnce);
    if (!readOnce)
        return;
    // One page for most covers, two for "qt two"; used to delete all cover pages in the second
    // round.
    const qint64 coverPages = once.pageCount();
    const QList<QList<int>> recipients{{0, 2, 4}, {1}, {3, 5}};
    // Each recipient's output is made twice per round: once with the cover kept and once with
    // every cover page deleted after the appends.
    for (const bool dropCover : {false, true}) {
        for (qsizetype r = 0; r < recipients.size(); ++r) {
            // The same steps for both documents: append the recipient's pages after the last page,
            // optionally delete cover pages 0 to coverPages - 1, then save.
            const auto make = [&](PdfDocument &work, const QString &out) {
                for (const int page : recipients[r])
                    work.insertPages(work.pageCount() - 1, source, page, 1, 0);
                if (dropCover)
                    work.deletePages(0, coverPages - 1);
                return work.saveDocument(33, out);
            };
            PdfDocument each;
            // The reference route opens the cover file for each output; the other copies the cover
            // document read once.
            QVERIFY(each.openCheckedFile(cover));
            const QString eachOut = file(QStringLiteral("each-%1.pdf").arg(r));
            QVERIFY(make(each, eachOut));
            PdfDocument copy;
            copy.openCopyOf(once);
            // The copy starts with exactly the cover's pages, just as the freshly opened file
            // does.
            QCOMPARE(copy.pageCount(), coverPages);
            const QString onceOut = file(QStringLiteral("once-%1.pdf").arg(r));
            QVERIFY(make(copy, onceOut));
            // Compared byte for byte, so any difference in object order or numbering between the
            // two routes fails.
            QVERIFY2(readFile(onceOut) == readFile(eachOut), qPrintable(QStringLiteral("recipient %1").arg(r)));
            // E.g. recipient {0, 2, 4} with the one-page cover: 1 + 3 = 4 pages, or 3 with the
            // cover dropped.
            QCOMPARE(test::pdfPageCount(onceOut), (dropCover ? 0 : coverPages) + recipients[r].size());
        }
    }
}

void EngineDocumentTest::sourceMayCloseBeforeSave()
{
    PdfDocument work;
    QVERIFY(work.openDocument(m_cover));
    {
        PdfDocument source;
        QVERIFY(source.openDocument(m_source));
        // Source pages 1 and 2 (Page 2, Page 3) go in after the cover; the source is then closed
        // and destroyed before work is saved.
        work.insertPages(0, source, 1, 2, 0);
        source.closeDocument();
    }
    const QString out = file(QStringLiteral("after-source-closed.pdf"));
    QVERIFY(work.saveDocument(33, out));
    QCOMPARE(pageHeadlines(out), (QStringList{"COVER", "Page 2", "Page 3"}));
}

void EngineDocumentTest::pagesOfAnUnsavedDocument()
{
    // Pages taken from a document that itself holds pages of a third one, all closed before
    // the save.
    PdfDocument work;
    QVERIFY(work.openDocument(m_cover));
    {
        PdfDocument source;
        QVERIFY(source.openDocument(m_source));
        PdfDocument middle;
        QVERIFY(middle.openDocument(m_cover));
        // Inserted after middle's page 0, so middle holds COVER, Page 3, Page 4 and is never
        // saved.
        middle.insertPages(0, source, 2, 2, 0); // COVER, Page 3, Page 4
        // Middle's pages 1 and 2 go in after work's cover (COVER, Page 3, Page 4); then middle's
        // cover goes in after index 2, giving COVER at the end.
        work.insertPages(0, middle, 1, 2, 0);
        work.insertPages(2, middle, 0, 1, 0);
    }
    const QString out = file(QStringLiteral("unsaved-pages.pdf"));
    QVERIFY(work.saveDocument(33, out));
    QCOMPARE(pageHeadlines(out), (QStringList{"COVER", "Page 3", "Page 4", "COVER"}));
}

void EngineDocumentTest::editAfterSave()
{
    PdfDocument source;
    QVERIFY(source.openDocument(m_source));
    PdfDocument work;
    QVERIFY(work.openDocument(m_cover));
    // Pages 0 to 2 of the source go in after the cover: COVER, Page 1, Page 2, Page 3, saved as
    // the first file.
    work.insertPages(0, source, 0, 3, 0);
    const QString first = file(QStringLiteral("edit1.pdf"));
    QVERIFY(work.saveDocument(33, first));
    // Deleting index 1 removes Page 1; inserting source page 5 after index 2 gives COVER, Page 2,
    // Page 3, Page 6 for the second file.
    work.deletePages(1, 1);
    work.insertPages(2, source, 5, 1, 0);
    const QString second = file(QStringLiteral("edit2.pdf"));
    QVERIFY(work.saveDocument(33, second));
    work.deletePages(0, 0);
    const QString third = file(QStringLiteral("edit3.pdf"));
    QVERIFY(work.saveDocument(33, third));
    // The earlier files keep their contents after the document is changed and saved again.
    QCOMPARE(pageHeadlines(first), (QStringList{"COVER", "Page 1", "Page 2", "Page 3"}));
    QCOMPARE(pageHeadlines(second), (QStringList{"COVER", "Page 2", "Page 3", "Page 6"}));
    QCOMPARE(pageHeadlines(third), (QStringList{"Page 2", "Page 3", "Page 6"}));
}

void EngineDocumentTest::encryptionKept_data()
{
    QTest::addColumn<QStringList>("encryption"); // qpdf --encrypt arguments, user password empty
    QTest::newRow("AES-256") << QStringList{"", "owner-secret", "256"};
    QTest::newRow("AES-128") << QStringList{"", "owner-secret", "128", "--use-aes=y"};
    // Same key length as the AES-128 row but RC4, with printing forbidden, so the permission value
    // differs as well.
    QTest::newRow("RC4-128, no printing") << QStringList{"", "owner-secret", "128", "--print=none"};
}

void EngineDocumentTest::encryptionKept()
{
    QFETCH(QStringList, encryption);
    const QString protectedSource = file(QStringLiteral("protected.pdf"));
    // Rows write to the same name; removing it first keeps a failed qpdf run from leaving the
    // previous row's file to be tested.
    QFile::remove(protectedSource);
    // --allow-weak-crypto lets qpdf write the RC4 row; all rows pass the same options so that only
    // the encryption arguments differ.
    QVERIFY(runQpdf(QStringList{"--allow-weak-crypto", "--encrypt"} + encryption
                    + QStringList{"--", m_source, protectedSource}));
    const EncryptionInfo sourceInfo = encryptionOf(protectedSource);
    QVERIFY(sourceInfo.encrypted);

    PdfDocument source;
    QVERIFY(source.openDocument(protectedSource));
    // The encrypted source still reads as usual: page index 3, word 8 is the fourth page's
    // address.
    QCOMPARE(source.scriptObject()->getPageNthWord(3, 8, false), "user4@example.com" + CR);
    PdfDocument work;
    QVERIFY(work.openDocument(m_cover));
    // COVER, then Page 4 after it, then Page 6 after that; deleting index 0 leaves only pages that
    // came from the encrypted source.
    work.insertPages(0, source, 3, 1, 0);
    work.insertPages(1, source, 5, 1, 0);
    work.deletePages(0, 0);
    const QString out = file(QStringLiteral("protected-out.pdf"));
    QVERIFY(work.saveDocument(33, out));

    const EncryptionInfo outInfo = encryptionOf(out);
    // The work document was opened from the plain cover, so the output's encryption, revision and
    // permissions can only come from the inserted source pages.
    QVERIFY(outInfo.encrypted);
    QCOMPARE(outInfo.revision, sourceInfo.revision);
    QCOMPARE(outInfo.permissions, sourceInfo.permissions);
    QCOMPARE(pageHeadlines(out), (QStringList{"Page 4", "Page 6"}));
}

void EngineDocumentTest::plainSourceGivesPlainOutput()
{
    PdfDocument source;
    QVERIFY(source.openDocument(m_source));
    PdfDocument work;
    QVERIFY(work.openDocument(m_cover));
    work.insertPages(0, source, 0, 1, 0);
    const QString first = file(QStringLiteral("plain1.pdf"));
    const QString second = file(QStringLiteral("plain2.pdf"));
    QVERIFY(work.saveDocument(33, first));
    // The document is saved twice without any change in between; the two files must hold the same
    // bytes.
    QVERIFY(work.saveDocument(33, second));
    QVERIFY(!encryptionOf(first).encrypted);
    // The same document saves to the same bytes.
    QCOMPARE(readFile(first), readFile(second));
}

void EngineDocumentTest::protectedDocumentStaysProtected()
{
    // A protected document keeps its protection when plain pages come in, also when none of
    // its own pages is left.
    const QString protectedCover = file(QStringLiteral("protected-cover.pdf"));
    // Cover encrypted with an empty user password, so the document opens without one.
    QVERIFY(runQpdf({"--encrypt", "", "owner-secret", "256", "--", m_cover, protectedCover}));
    PdfDocument source;
    QVERIFY(source.openDocument(m_source));
    for (const bool dropCover : {false, true}) {
        PdfDocument work;
        QVERIFY(work.openDocument(protectedCover));
        work.insertPages(0, source, 1, 1, 0);
        // In the second round the protected cover page itself is deleted, leaving only the plain
        // page that came in.
        if (dropCover)
            work.deletePages(0, 0);
        // Both rounds write the same name; the second overwrites the first.
        const QString out = file(QStringLiteral("protected-cover-out.pdf"));
        QVERIFY(work.saveDocument(33, out));
        QVERIFY(encryptionOf(out).encrypted);
        QCOMPARE(pageHeadlines(out).last(), QStringLiteral("Page 2"));
    }
}

void EngineDocumentTest::saveIsAtomic()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.pdf"));
    // An existing file at the target must be replaced by the saved document.
    QVERIFY(writeFile(target, "an older file"));
    PdfDocument work;
    QVERIFY(work.openDocument(m_cover));
    QString error;
    QVERIFY(work.saveDocument(33, target, &error));
    QVERIFY(error.isEmpty());
    // Lists hidden files too, so a temporary file left next to the target after saving would fail
    // the check.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.pdf")});
    QCOMPARE(pageHeadlines(target), QStringList{QStringLiteral("COVER")});
}

void EngineDocumentTest::saveIntoMissingFolderFails()
{
    const QString target = file(QStringLiteral("no-such-folder/out.pdf"));
    PdfDocument work;
    QVERIFY(work.openDocument(m_cover));
    QString error;
    QVERIFY(!work.saveDocument(33, target, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(target));
    // Saving must not create the missing folder, only fail with an error.
    QVERIFY(!QDir(file(QStringLiteral("no-such-folder"))).exists());

    PdfDocument closed;
    // A document that was never opened does not save and leaves no file behind.
    QVERIFY(!closed.saveDocument(33, file(QStringLiteral("closed.pdf")), &error));
    QVERIFY(!QFile::exists(file(QStringLiteral("closed.pdf"))));
}

void EngineDocumentTest::saveOverItsOwnFile()
{
    const QString path = file(QStringLiteral("own.pdf"));
    QVERIFY(QFile::copy(m_source, path));
    PdfDocument document;
    QVERIFY(document.openDocument(path));
    // Deletes indices 0 to 3 (Pages 1 to 4) before saving over the very file the document was
    // opened from.
    document.deletePages(0, 3);
    QVERIFY(document.saveDocument(33, path));
    QCOMPARE(pageHeadlines(path), (QStringList{"Page 5", "Page 6"}));
    // The open document still reads the pages it was opened with.
    QCOMPARE(document.scriptObject()->getPageNthWord(0, 8, false), "user1@example.com" + CR);
}

void EngineDocumentTest::badDocuments_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    // The same reason text is expected for all three kinds of broken file below.
    const QString damaged = QStringLiteral("The file is damaged and cannot be repaired.");
    QTest::newRow("missing") << QStringLiteral("missing") << QStringLiteral("The file does not exist.");
    // A folder gives the same reason as a missing file.
    QTest::newRow("a folder") << QStringLiteral("folder") << QStringLiteral("The file does not exist.");
    QTest::newRow("text file") << QStringLiteral("text") << QStringLiteral("The file is not a PDF document.");
    QTest::newRow("empty file") << QStringLiteral("empty") << QStringLiteral("The file is not a PDF document.");
    QTest::newRow("header then garbage") << QStringLiteral("garbage") << damaged;
    QTest::newRow("first half only") << QStringLiteral("half") << damaged;
    QTest::newRow("end cut off") << QStringLiteral("tail") << damaged;
    // (A page object with part of its dictionary cut out now opens through the repaired copy:
    // see the damaged reports of the page tests.)
    QTest::newRow("user password") << QStringLiteral("password")
                                   << QStringLiteral("The file is protected by a password.");
}

void EngineDocumentTest::badDocuments()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString path = file(QStringLiteral("bad-%1.pdf").arg(kind));
    // The truncated kinds are cut from the bytes of the good six-page source.
    const QByteArray good = readFile(m_source);
    if (kind == QStringLiteral("folder"))
        QVERIFY(QDir().mkpath(path));
    else if (kind == QStringLiteral("text"))
        QVERIFY(writeFile(path, "Dear reader,\nthis is not a PDF.\n"));
    else if (kind == QStringLiteral("empty"))
        QVERIFY(writeFile(path, {}));
    else if (kind == QStringLiteral("garbage")) {
        // A valid header followed by 5000 bytes of a fixed, repeatable sequence of values, none of
        // them a real PDF structure.
        QByteArray bytes("%PDF-1.4\n");
        for (int i = 0; i < 5000; ++i)
            bytes += static_cast<char>((i * 7919) % 251);
        QVERIFY(writeFile(path, bytes));
    } else if (kind == QStringLiteral("half"))
        QVERIFY(writeFile(path, good.left(good.size() / 2)));
    else if (kind == QStringLiteral("tail"))
        QVERIFY(writeFile(path, good.left(good.size() - 100)));
    else if (kind == QStringLiteral("password"))
        QVERIFY(runQpdf({"--encrypt", "user-secret", "owner-secret", "256", "--", m_source, path}));

    PdfDocument document;
    QString why;
    // Each kind must map to its own reason text, not just fail.
    QVERIFY(!document.openDocument(path, &why));
    QCOMPARE(why, reason);
    QVERIFY(!document.isOpen());
    QCOMPARE(document.scriptObject(), nullptr);
    // Passing no pointer for the reason is allowed and still fails the same way.
    QVERIFY(!document.openDocument(path)); // no reason asked for
}

void EngineDocumentTest::ownerPasswordOnlyOpens()
{
    const QString path = file(QStringLiteral("owner-only.pdf"));
    // Owner password only, with modification forbidden: the document opens anyway and reads as
    // usual.
    QVERIFY(runQpdf({"--encrypt", "", "owner-secret", "256", "--modify=none", "--", m_source, path}));
    PdfDocument document;
    QString why;
    QVERIFY2(document.openDocument(path, &why), qPrintable(why));
    QCOMPARE(document.pageCount(), 6);
    // Page index 5, word 8: the address on the sixth page.
    QCOMPARE(document.scriptObject()->getPageNthWord(5, 8, false), "user6@example.com" + CR);
}

void EngineDocumentTest::damagedPageContentThrows_data()
{
    QTest::addColumn<int>("producer");
    QTest::newRow("qt") << 0;
    QTest::newRow("groff") << 1;
}

void EngineDocumentTest::damagedPageContentThrows()
{
    // A chunk cut from the middle of the second page's content: poppler reads garbled words
    // and complains while doing so.
    QFETCH(int, producer);
    // File names carry the producer number, so the two rows do not overwrite each other's files.
    const QString good = file(QStringLiteral("whole-%1.pdf").arg(producer));
    QVERIFY(makePdf(static_cast<Producer>(producer), good, numberedPages(3)));
    const QString cut = file(QStringLiteral("cut-%1.pdf").arg(producer));
    QVERIFY(test::writeCutCopy(good, 1, cut));

    PdfDocument document;
    QVERIFY(document.openDocument(cut));
    const auto script = document.scriptObject();
    QCOMPARE(script->numPages(), 3);
    try {
        // The first question about the damaged page, its word count, must throw instead of
        // returning a count of garbled words.
        script->getPageNumWords(1);
        QFAIL("no error for the damaged page");
    } catch (const PageTextError &error) {
        // page() counts from 0, while the message counts from 1: index 1 is "page 2".
        QCOMPARE(error.page(), 1);
        QVERIFY(QString::fromStdString(error.what()).contains(QStringLiteral("page 2")));
    }
    // Asking for a word of that page throws the same kind of error as asking for its count.
    QVERIFY_THROWS_EXCEPTION(PageTextError, script->getPageNthWord(1, 0, false));
    // Asking again gives the same answer; nothing is read twice.
    QVERIFY_THROWS_EXCEPTION(PageTextError, script->getPageNumWords(1));
}

void EngineDocumentTest::repairedXrefReadsFine_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("every offset shifted") << QStringLiteral("shift");
    QTest::newRow("wrong start of the table") << QStringLiteral("startxref");
    QTest::newRow("table keyword broken") << QStringLiteral("keyword");
}

void EngineDocumentTest::repairedXrefReadsFine()
{
    QFETCH(QString, damage);
    QByteArray bytes = readFile(m_source);
    if (damage == QStringLiteral("shift")) {
        // One line inserted right after the header moves every later byte, so every offset in the
        // cross-reference table points to the wrong place.
        bytes.insert(bytes.indexOf('\n') + 1, "% a comment line added by hand, which moves every object\n");
    } else if (damage == QStringLiteral("startxref")) {
        const qsizetype at = bytes.lastIndexOf("startxref");
        // Everything from the last startxref on is replaced with a start offset that is wrong.
        bytes = bytes.left(at) + "startxref\n12345\n%%EOF\n";
    } else {
        const qsizetype at = bytes.lastIndexOf("\nxref");
        // Turns the table's keyword into "xrex", leaving the offsets correct but the table
        // unreadable as such.
        bytes.replace(at + 1, 4, "xrex");
    }
    const QString path = file(QStringLiteral("repaired-%1.pdf").arg(damage));
    QVERIFY(writeFile(path, bytes));
    // The repaired reading must give the same words, page by page, as the undamaged source.
    QCOMPARE(allWords(path), allWords(m_source));
    PdfDocument document;
    QVERIFY(document.openDocument(path));
    QCOMPARE(document.pageCount(), 6);
}

namespace {
// Global because a Qt message handler is a plain function pointer and cannot capture a list.
QStringList capturedMessages;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedMessages << message;
}
} // namespace

void EngineDocumentTest::popplerMessagesStayQuiet()
{
    // poppler's complaints, at open and while reading, reach neither the log nor the terminal.
    const QString good = file(QStringLiteral("quiet-whole.pdf"));
    QVERIFY(test::makeQtPdf(good, numberedPages(3)));
    // Locates the content stream of page index 1 in the file's bytes.
    const auto [start, length] = test::contentStreamSpan(good, 1);
    QByteArray bytes = readFile(good);
    // Removes 40 bytes a third of the way into that stream, damaging the page's content.
    bytes.remove(start + length / 3, 40);
    // Then shifts every offset too, so both the opening (repair) and the reading of the page have
    // something to report.
    bytes.insert(bytes.indexOf('\n') + 1, "% moved\n");
    const QString cut = file(QStringLiteral("quiet-cut.pdf"));
    QVERIFY(writeFile(cut, bytes));

    capturedMessages.clear();
    // The previous handler is kept so it can be restored once the documents are closed.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    {
        PdfDocument document;
        const bool opened = document.openDocument(cut);
        if (opened) {
            const auto script = document.scriptObject();
            for (qint64 page = 0; page < script->numPages(); ++page) {
                // Only the messages matter here, so the page error the damaged page throws is
                // caught and ignored.
                try {
                    pageWords(*script, page);
                } catch (const PageTextError &) {
                }
            }
        }
        // A real report is opened and read as well, so complaints from an ordinary file are
        // checked too.
        PdfDocument sample;
        QVERIFY(sample.openDocument(QStringLiteral(QUIRELINE_TEST_DATA "/payslips-office.pdf")));
        pageWords(*sample.scriptObject(), 0);
    }
    // Restored before the comparison, so the test framework's own messages are not captured by the
    // handler.
    qInstallMessageHandler(previous);
    QCOMPARE(capturedMessages, QStringList());
}

// qpdf reads every file through our own buffered reading: each step must give what qpdf's
// reading of the same bytes in memory gives, across the edges of its blocks and at the end.
void EngineDocumentTest::fileReadInBlocksAsInMemory()
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < 70000; ++i) {
        // Lines of 300 bytes every seventh time and 37 bytes otherwise, filled with a letter that
        // changes each time, so that lines end in many places.
        bytes += QByteArray(i % 7 == 0 ? 300 : 37, static_cast<char>('a' + i % 26));
        // Line ends alternate among CR LF, LF and CR LF LF CR, giving single, double and mixed
        // EOLs.
        bytes += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r\n\n\r";
    }
    const QByteArray eolRun(300, '\n');
    // 300 newlines starting at 16200, so the run crosses offset 16384, one of the offsets checked
    // below.
    bytes.replace(16200, eolRun.size(), eolRun); // across the first block's end
    bytes.replace(30000, 5000, QByteArray(5000, 'x')); // a long line across the second's
    bytes.replace(49150, 4, "\r\r\n\n"); // a run of EOLs at the third's
    // Dropping the last byte leaves the final line without its line end.
    bytes.chop(1); // ends in a line without its EOL

    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bytes.pdf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();

    const qint64 size = bytes.size();
    // Offsets on both sides of 16384, 32768 and 49152, where the replaced runs sit, plus the start
    // and the last bytes of the file.
    const QList<qint64> offsets {0, 1, 16199, 16383, 16384, 16385, 29999, 32767, 32768, 49151,
                                 49152, size - 2, size - 1, size};
    enum class Step { Read1, Read100, ReadLong, FindEol, ReadLine, UnreadAfterRead, FromEnd, FromHere };
    const QList<Step> steps {Step::Read1, Step::Read100, Step::ReadLong, Step::FindEol, Step::ReadLine,
                             Step::UnreadAfterRead, Step::FromEnd, Step::FromHere};
    Buffer memory(reinterpret_cast<unsigned char *>(bytes.data()), static_cast<size_t>(bytes.size()));
    // The in-memory reading of the same bytes is the reference that the block reading must match.
    BufferInputSource inMemory(path.toStdString(), &memory);
    const std::shared_ptr<InputSource> inBlocks = openFileInBlocks(path);
    // One step on one reading: what it returned, where it stands and the bytes it read.
    const auto run = [](InputSource &input, qint64 offset, Step step) {
        // Both readings start from the same zeroed buffer and the whole buffer is compared, so
        // bytes written past what a step reports would show.
        std::string read(50000, '\0');
        qint64 result = 0;
        // Each step starts with an absolute seek, so results do not depend on where the previous
        // step left the input.
        input.seek(offset, SEEK_SET);
        switch (step) {
        case Step::Read1:
            result = static_cast<qint64>(input.read(read.data(), 1));
            break;
        case Step::Read100:
            result = static_cast<qint64>(input.read(read.data(), 100));
            break;
        case Step::ReadLong:
            result = static_cast<qint64>(input.read(read.data(), 40000));
            break;
        case Step::FindEol:
            result = input.findAndSkipNextEOL();
            break;
        case Step::ReadLine:
            read = input.readLine(400);
            break;
        case Step::UnreadAfterRead:
            result = static_cast<qint64>(input.read(read.data(), 3));
            // Reads three bytes, then pushes the third back; tell() must move back by one in both
            // readings.
            input.unreadCh(read[2]);
            break;
        case Step::FromEnd:
            // Three bytes before the end and a read of 10: only three bytes come back, whatever
            // the starting offset.
            input.seek(-3, SEEK_END);
            result = static_cast<qint64>(input.read(read.data(), 10));
            break;
        case Step::FromHere:
            // Moves two bytes back from the offset; rows with offset below 2 are skipped, since
            // that would land before the beginning.
            input.seek(-2, SEEK_CUR);
            result = static_cast<qint64>(input.read(read.data(), 20));
            break;
        }
        // The result, the position after the step, getLastOffset() and the bytes read must all
        // agree.
        return std::make_tuple(result, input.tell(), input.getLastOffset(), read);
    };
    for (const Step step : steps) {
        for (const qint64 offset : offsets) {
            if (step == Step::FromHere && offset < 2)
                continue; // before the beginning: both refuse
            const auto expected = run(inMemory, offset, step);
            const auto got = run(*inBlocks, offset, step);
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("step %1 at %2: returned %3 at %4 (last %5), expected %6 at %7 (last %8)")
                                     .arg(static_cast<int>(step))
                                     .arg(offset)
                                     .arg(std::get<0>(got))
                                     .arg(std::get<1>(got))
                                     .arg(std::get<2>(got))
                                     .arg(std::get<0>(expected))
                                     .arg(std::get<1>(expected))
                                     .arg(std::get<2>(expected))));
        }
    }
    // A seek before the start of the file is refused with an exception.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, inBlocks->seek(-1, SEEK_SET));

    // A whole document read this way is the document qpdf reads from the file itself.
    const QString pdfPath = dir.filePath(QStringLiteral("pages.pdf"));
    QVERIFY(test::makeQtPdf(pdfPath, {{QStringLiteral("one")}, {QStringLiteral("two")}, {QStringLiteral("three")}}));
    QPDF byQpdf;
    // The same file read by qpdf itself is the reference.
    byQpdf.processFile(QFile::encodeName(pdfPath).constData());
    QPDF byBlocks;
    processFileInBlocks(byBlocks, pdfPath);
    const auto written = [](QPDF &pdf) {
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        // Deterministic IDs make the written bytes depend only on the document, so the two
        // readings can be compared byte for byte.
        writer.setDeterministicID(true);
        writer.write();
        const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        return QByteArray(reinterpret_cast<const char *>(buffer->getBuffer()), static_cast<qsizetype>(buffer->getSize()));
    };
    QCOMPARE(byBlocks.getAllPages().size(), std::size_t(3));
    QCOMPARE(written(byBlocks), written(byQpdf));
    // The block reading must not give qpdf anything to warn about on a good file.
    QVERIFY(!byBlocks.anyWarnings());
    // A missing file throws instead of leaving an empty document.
    QVERIFY_THROWS_EXCEPTION(std::exception, processFileInBlocks(byBlocks, dir.filePath(QStringLiteral("missing.pdf"))));
}

// A file cut short by another program while it is read ends early: no error, no endless search.
void EngineDocumentTest::fileCutShortWhileRead()
{
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.pdf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(QByteArray(100000, 'x')) == 100000);
    file.close();
    // The input is opened while the file is still 100000 bytes long; it is then cut to 20000 by
    // name.
    const std::shared_ptr<InputSource> input = openFileInBlocks(path);
    QVERIFY(file.resize(20000));
    std::string read(50000, '\0');
    input->seek(10000, SEEK_SET);
    // From 10000 only 10000 bytes remain before the new end, out of the 50000 asked for.
    QCOMPARE(input->read(read.data(), read.size()), size_t(10000));
    input->seek(30000, SEEK_SET);
    // A read past the new end returns nothing, without an error.
    QCOMPARE(input->read(read.data(), 10), size_t(0));
    input->seek(15000, SEEK_SET);
    // The file has no line ends at all; the search must stop at the end of the file and not loop.
    QVERIFY(input->findAndSkipNextEOL() >= 15000);
}

QTEST_MAIN(EngineDocumentTest)
#include "engine_document_test.moc"
