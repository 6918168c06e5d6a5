// The tag scan over real PDFs from two producers: which words make a tag, which key they give
// to the run scan and to the address list, and what the page table records.

#include "BurstFixture.h"
#include "ProcessingRun.h"
#include "RecipientBurst.h"
#include "TagScan.h"

#include <QProcess>
#include <QTest>

using namespace quire;
using namespace quire::test;

Q_DECLARE_METATYPE(QList<QStringList>)
Q_DECLARE_METATYPE(QList<quire::test::PlacedText>)

namespace {

QString pageTable(const DeskState &desk)
{
    QStringList entries;
    for (qsizetype i = 0; i < desk.pageTags->Count(); ++i)
        entries << QStringLiteral("%1:%2").arg(desk.pageTags->keys()[i]).arg(desk.pageTags->Items()[i]);
    return entries.join(u' ');
}

// Words as a fixed list per page: the engine always ends a word with a blank or a carriage
// return, so words that meet without either (as the completion rule allows for) cannot come
// from a real PDF here.
class WordListScript : public DocumentScript
{
public:
    explicit WordListScript(QList<QStringList> pages) : m_pages(std::move(pages)) {}
    qint64 numPages() const override { return m_pages.size(); }
    qint64 getPageNumWords(qint64 page) override { return m_pages.value(page).size(); }
    QString getPageNthWord(qint64 page, qint64 word, bool) override
    {
        return m_pages.value(page).value(word);
    }

private:
    QList<QStringList> m_pages;
};

} // namespace

class TagScanTest : public QObject
{
    Q_OBJECT

private slots:
    void scanRules_data();
    void scanRules();
    void completion_data();
    void completion();
    void keyword_data();
    void keyword();
    void tagBesideItsAddress_data();
    void tagBesideItsAddress();
    void zeroPages();
    void noDocument();
    void pageTableEmptiedAtEveryScan();
    void selectionsFollowThePageTable();
};

void TagScanTest::scanRules_data()
{
    QTest::addColumn<QList<QStringList>>("pages");
    QTest::addColumn<QStringList>("runKeys");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("caption");

    struct Case
    {
        const char *name;
        QList<QStringList> pages;
        QStringList runKeys;
        QString table;
        QStringList listed;
        QString caption;
    };
    const QList<Case> cases = {
        {"keyword in capitals", {{"Invoice 12", "QUIRE: Anna@Example.com", "Total 5"}},
         {"Anna@Example.com"}, "0:2", {"Anna@Example.com"}, "Total found: 1"},
        {"keyword glued to the address", {{"quire:x@y.com is not a tag"}}, {}, "0:1", {},
         "Not found in the document"},
        {"keyword at a line end", {{"text then quire:", "anna@example.com"}}, {}, "0:1", {},
         "Not found in the document"},
        {"two tags on a page", {{"quire: a@x.com", "quire: b@x.com"}, {"quire: b@x.com"}},
         {"a@x.com", "b@x.com"}, "0:0 1:0", {"a@x.com", "b@x.com"}, "Total found: 2"},
        // The second tag's address is on no other page: it appears in no table and is not
        // counted.
        {"second tag of a page with an address found nowhere else",
         {{"quire: a@x.com", "quire: b@x.com"}, {"quire: c@x.com"}},
         {"a@x.com", "c@x.com"}, "0:0 1:0", {"a@x.com", "c@x.com"}, "Total found: 2"},
        {"print tags and print-prefixed addresses",
         {{"quire: print"}, {"quire: PRINTshop@x.com"}, {"quire: c@x.com"}},
         {"print", "c@x.com"}, "0:0 1:0 2:0", {"c@x.com"}, "Total found: 3"},
        {"addresses differing in case", {{"quire: Tom@x.com"}, {"quire: tom@x.com"}, {"quire: tom@x.com"}},
         {"Tom@x.com", "tom@x.com"}, "0:0 1:0 2:0", {"Tom@x.com", "tom@x.com"}, "Total found: 3"},
        {"tagless and text-less pages",
         {{}, {}, {"no tag here"}, {"quire: a@x.com"}, {}, {"plain page"}},
         {"a@x.com"}, "2:1 3:0 4:1 5:1", {"a@x.com"}, "Total found: 1"},
        // The list cuts at the line end before completing, so it goes on with the words after
        // the three it read; the run completes first and then cuts.
        {"address cut at a line end", {{"quire: x@example.", "com and more"}}, {"x@example."},
         "0:0", {"x@example.more"}, "Total found: 1"},
        {"tag after words of the page", {{"Statement for March", "Account 77 quire: ann@x.org rest"}},
         {"ann@x.org"}, "0:5", {"ann@x.org"}, "Total found: 1"},
        {"list completion goes on after its line-end cut",
         {{"quire: a@b", "c.de f g", "h.ij k"}}, {"a@b"}, "0:0", {"a@bg"}, "Total found: 1"},
        {"no tags at all", {{"just text"}, {"more text"}}, {}, "0:1 1:1", {},
         "Not found in the document"},
    };
    for (const Producer producer : {Producer::Qt, Producer::Groff}) {
        for (const Case &c : cases) {
            QTest::addRow("%s/%s", producer == Producer::Qt ? "qt" : "groff", c.name)
                << c.pages << c.runKeys << c.table << c.listed << c.caption;
        }
    }
}

void TagScanTest::scanRules()
{
    QFETCH(QList<QStringList>, pages);
    QFETCH(QStringList, runKeys);
    QFETCH(QString, table);
    QFETCH(QStringList, listed);
    QFETCH(QString, caption);

    WorkingFolderFixture fixture;
    const Producer producer
        = QString::fromLatin1(QTest::currentDataTag()).startsWith(u'q') ? Producer::Qt : Producer::Groff;
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makePdf(producer, pdf, pages));
    auto window = openWindow(pdf);

    OrderedTable<QString, bool> recipients;
    WindowRunSteps scanSteps(*window);
    const qint64 tags = runScan(scanSteps.context, window->desk().sourceDocument->scriptObject(), recipients);
    QCOMPARE(recipients.keys(), runKeys);
    QCOMPARE(pageTable(window->desk()), table);
    QCOMPARE(window->text(Control::LabelInfo), caption);
    QCOMPARE(tags > 0, !caption.startsWith(QStringLiteral("Not")));

    Build_dropdown(*window);
    QCOMPARE(window->items(Control::emaillist), listed);
}

void TagScanTest::completion_data()
{
    QTest::addColumn<QStringList>("words"); // the words after the keyword
    QTest::addColumn<QString>("runKey");
    QTest::addColumn<QString>("listKey");

    QTest::newRow("three words make the address")
        << QStringList{"user@", "example.", "com "} << "user@example.com" << "user@example.com";
    QTest::newRow("fourth word when one character follows the last dot")
        << QStringList{"user@", "example.", "c.", "om ", "tail "} << "user@example.c.om"
        << "user@example.c.om";
    QTest::newRow("no @: nothing appended") << QStringList{"plain", "text", "here", ".more "}
                                            << "plaintexthere" << "plaintexthere";
    // One character after the last dot, then single characters: the run scan appends 13
    // words (j+4 to j+16), the address list 12 (j+4 to j+15).
    QStringList longTail{"a@", "b", "c"};
    for (int i = 4; i <= 20; ++i)
        longTail << QString(QChar(u'a' + i));
    QTest::newRow("word limits") << longTail << "a@bcefghijklmnopq" << "a@bcefghijklmnop";
    QTest::newRow("print in any case") << QStringList{"PrInTer@", "x.", "com "} << "print"
                                       << QString();
    QTest::newRow("candidate starting with a blank") << QStringList{" a@x.com "} << QString()
                                                     << "a@x.com";
}

void TagScanTest::completion()
{
    QFETCH(QStringList, words);
    QFETCH(QString, runKey);
    QFETCH(QString, listKey);

    WordListScript script({QStringList{"quire: "} + words});
    QCOMPARE(*ReadTagAddress(script, 0, 0, TagScanKind::Run), runKey);
    const std::optional<QString> listed = ReadTagAddress(script, 0, 0, TagScanKind::AddressList);
    if (runKey == QStringLiteral("print"))
        QVERIFY(!listed.has_value());
    else
        QCOMPARE(*listed, listKey);
}

void TagScanTest::keyword_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("isKeyword");
    QTest::newRow("plain") << "quire:" << true;
    QTest::newRow("trailing blank") << "quire: " << true;
    QTest::newRow("blanks around") << "  QuIrE:  " << true;
    QTest::newRow("line end") << "quire:\r" << false;
    QTest::newRow("no colon") << "quire " << false;
    QTest::newRow("glued") << "quire:x@y.com " << false;
    QTest::newRow("empty") << QString() << false;
}

void TagScanTest::keyword()
{
    QFETCH(QString, word);
    QFETCH(bool, isKeyword);
    QCOMPARE(isTagKeyword(word), isKeyword);
}

void TagScanTest::tagBesideItsAddress_data()
{
    // One page of texts placed where they say (Qt), or a label and value table (groff's tbl,
    // when `placed` is empty, from `rows`); the keys the run and the address list read for the
    // page's first tag, none for a page without one.
    QTest::addColumn<QList<test::PlacedText>>("placed");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QString>("runKey");
    QTest::addColumn<QString>("listKey");

    using test::PlacedText;
    const QString none = QStringLiteral("<no tag>");
    // Labels at the left margin, values 250 points to the right: read label column first.
    const QList<QStringList> invoice = {{"Invoice:", "1001"}, {"quire:", "anna@example.com"}, {"Total:", "12.00"}};
    QTest::newRow("qt: label and value table")
        << QList<PlacedText>{{50, 60, "Invoice:"}, {300, 60, "1001"}, {50, 80, "quire:"}, {300, 80, "anna@example.com"},
                             {50, 100, "Total:"}, {300, 100, "12.00"}}
        << QList<QStringList>() << "anna@example.com" << "anna@example.com";
    QTest::newRow("groff tbl: label and value table") << QList<PlacedText>() << invoice << "anna@example.com"
                                                      << "anna@example.com";
    // The value far behind the keyword in reading order (after twenty labels of two words):
    // what the engine keeps of a page for the run holds it.
    QList<QStringList> longColumn = {{"quire:", "carl@example.net"}};
    for (int i = 1; i <= 20; ++i)
        longColumn.append({QStringLiteral("Item %1:").arg(i), QString::number(i * 10)});
    QTest::newRow("groff tbl: tag above a long label column") << QList<PlacedText>() << longColumn
                                                              << "carl@example.net" << "carl@example.net";
    QTest::newRow("groff tbl: tag in the first row")
        << QList<PlacedText>() << QList<QStringList>{{"quire:", "bob@example.org"}, {"Date:", "2026-03-01"}}
        << "bob@example.org" << "bob@example.org";
    QTest::newRow("qt: tag in the last row")
        << QList<PlacedText>{{50, 60, "Name:"}, {300, 60, "Value here"}, {50, 80, "quire:"}, {300, 80, "user@example.com"}}
        << QList<QStringList>() << "user@example.com" << "user@example.com";
    QTest::newRow("qt: print tag beside the keyword")
        << QList<PlacedText>{{50, 60, "Invoice:"}, {300, 60, "1001"}, {50, 80, "quire:"}, {300, 80, "print"}}
        << QList<QStringList>() << "print" << none;
    // Of two words to the right on the keyword's line, the nearer one.
    QTest::newRow("qt: the nearest word to the right")
        << QList<PlacedText>{{50, 60, "quire:"}, {200, 60, "anna@example.com"}, {350, 60, "bob@example.org"},
                             {50, 80, "Ref:"}, {200, 80, "7"}, {350, 80, "8"}}
        << QList<QStringList>() << "anna@example.com" << "anna@example.com";
    // The baseline 4 points off (less than half the keyword's height): on the line.
    QTest::newRow("qt: value a little lower")
        << QList<PlacedText>{{50, 60, "Invoice:"}, {300, 60, "1001"}, {50, 80, "quire:"}, {300, 84, "anna@example.com"}}
        << QList<QStringList>() << "anna@example.com" << "anna@example.com";
    // 10 points off (more than half): on no line of the keyword's, which then ends its line and
    // is no keyword.
    QTest::newRow("qt: value on another line")
        << QList<PlacedText>{{50, 60, "Invoice:"}, {300, 60, "1001"}, {50, 80, "quire:"}, {300, 90, "anna@example.com"}}
        << QList<QStringList>() << none << none;
    // Only a word to the left of the keyword on its line: nothing beside it.
    QTest::newRow("qt: a word only to the left")
        << QList<PlacedText>{{300, 60, "Ref"}, {300, 80, "see"}, {50, 80, "below"}, {300, 100, "quire:"},
                             {50, 100, "anna@example.com"}}
        << QList<QStringList>() << none << none;
    // Two lines, label and value apart in one line of text each: poppler reads the labels first.
    QTest::newRow("qt: label and value lines read one column after the other")
        << QList<PlacedText>{{50, 60, "Invoice:          No 1001"}, {50, 80, "quire:        anna@example.com"}}
        << QList<QStringList>() << "anna@example.com" << "anna@example.com";
    // Upright running text reads as it always did.
    QTest::newRow("qt: running text")
        << QList<PlacedText>{{50, 60, "Dear customer, quire: anna@example.com"}, {50, 80, "Total: 12.00"}}
        << QList<QStringList>() << "anna@example.com" << "anna@example.com";
}

void TagScanTest::tagBesideItsAddress()
{
    QFETCH(QList<test::PlacedText>, placed);
    QFETCH(QList<QStringList>, rows);
    QFETCH(QString, runKey);
    QFETCH(QString, listKey);
    WorkingFolderFixture fixture;
    const QString path = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(placed.isEmpty() ? test::makeGroffTablePdf(path, {rows}) : test::makeQtPlacedPdf(path, {placed}));

    PdfDocument document;
    QVERIFY(document.openDocument(path));
    const std::shared_ptr<DocumentScript> script = document.scriptObject();
    QVERIFY(script);
    qint64 keyword = -1;
    for (qint64 w = 0; w < script->getPageNumWords(0) && keyword < 0; ++w) {
        if (isTagKeyword(script->getPageNthWord(0, w, false)))
            keyword = w;
    }
    const QString none = QStringLiteral("<no tag>");
    const QString words = pdfPageTexts(path).value(0); // for messages
    if (runKey == none) {
        QVERIFY2(keyword < 0, qPrintable(words));
        return;
    }
    QVERIFY2(keyword >= 0, qPrintable(words));
    QCOMPARE(*ReadTagAddress(*script, 0, keyword, TagScanKind::Run), runKey);
    const std::optional<QString> listed = ReadTagAddress(*script, 0, keyword, TagScanKind::AddressList);
    QCOMPARE(listed.value_or(none), listKey);
}

void TagScanTest::zeroPages()
{
    WorkingFolderFixture fixture;
    const QString pdf = fixture.path(QStringLiteral("empty.pdf"));
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--empty"), pdf});
    QVERIFY(qpdf.waitForFinished() && qpdf.exitCode() == 0);
    QCOMPARE(pdfPageCount(pdf), 0);

    // A sound file without pages is refused when it is opened, and said to be what it is.
    auto window = openWindow(QString());
    QVERIFY(!window->OpenFileBtn_Click(pdf));
    QCOMPARE(window->messages().last().text, QStringLiteral("The PDF file has no pages."));
    QCOMPARE(window->desk().viewerApp->countViewerWindows(), 0L);

    // The scan's own rule over a script without pages.
    OrderedTable<QString, bool> recipients;
    WindowRunSteps scanSteps(*window);
    QCOMPARE(runScan(scanSteps.context, std::make_shared<WordListScript>(QList<QStringList>{}), recipients), 0);
    QCOMPARE(window->text(Control::LabelInfo), QStringLiteral("Not found in the document"));
    QCOMPARE(window->desk().pageTags->Count(), 0);
    QVERIFY(fixture.outputs().isEmpty());
}

void TagScanTest::noDocument()
{
    // Without a script object the address-list scan changes nothing.
    WorkingFolderFixture fixture;
    auto window = openWindow(QString());
    window->addItem(Control::emaillist, QStringLiteral("kept"));
    Build_dropdown(*window);
    QCOMPARE(window->items(Control::emaillist), QStringList{QStringLiteral("kept")});
}

void TagScanTest::pageTableEmptiedAtEveryScan()
{
    WorkingFolderFixture fixture;
    const QString first = fixture.path(QStringLiteral("first.pdf"));
    const QString second = fixture.path(QStringLiteral("second.pdf"));
    QVERIFY(makeQtPdf(first, {{"quire: a@x.com"}, {"quire: b@x.com"}, {"quire: c@x.com"}}));
    QVERIFY(makeQtPdf(second, {{}, {"quire: z@x.com"}}));
    auto window = openWindow(first);
    OrderedTable<QString, bool> recipients;
    WindowRunSteps scanSteps(*window);
    runScan(scanSteps.context, window->desk().sourceDocument->scriptObject(), recipients);
    QCOMPARE(pageTable(window->desk()), QStringLiteral("0:0 1:0 2:0"));

    QVERIFY(window->OpenFileBtn_Click(second));
    OrderedTable<QString, bool> again;
    runScan(scanSteps.context, window->desk().sourceDocument->scriptObject(), again);
    QCOMPARE(pageTable(window->desk()), QStringLiteral("1:0"));
}

void TagScanTest::selectionsFollowThePageTable()
{
    // Every recipient's pages come from one pass over the page table; a table changed in
    // place or assigned anew, or another document's words, select afresh.
    const auto page = [](const char *address) {
        return QStringList{QStringLiteral("quire: "), QString::fromLatin1(address) + u'\r'};
    };
    const auto script = std::make_shared<WordListScript>(
        QList<QStringList>{page("a@x.com"), page("b@x.com"), page("a@x.com"), {QStringLiteral("none\r")}});
    RunState state;
    state.pageTagKeys = {0, 1, 2, 3};
    state.pageTagItems = {0, 0, 0, 0};
    const auto pagesOf = [&](const std::shared_ptr<DocumentScript> &words, const char *key) {
        return selectPages(state, words, QString::fromLatin1(key));
    };
    QCOMPARE(pagesOf(script, "a@x.com"), (QList<qint64>{0, 2}));
    QCOMPARE(pagesOf(script, "b@x.com"), (QList<qint64>{1}));
    QCOMPARE(pagesOf(script, "none"), QList<qint64>{});
    QCOMPARE(pagesOf(script, "A@x.com"), QList<qint64>{}); // the key exactly

    state.pageTagKeys[2] = 1; // in place
    QCOMPARE(pagesOf(script, "a@x.com"), (QList<qint64>{0}));
    QCOMPARE(pagesOf(script, "b@x.com"), (QList<qint64>{1, 1}));
    state.pageTagItems[0] = 1; // word 1 of page 0 is no tag keyword
    QCOMPARE(pagesOf(script, "a@x.com"), QList<qint64>{});
    state.pageTagKeys = {2};
    state.pageTagItems = {0};
    QCOMPARE(pagesOf(script, "a@x.com"), (QList<qint64>{2}));
    QCOMPARE(pagesOf(script, "b@x.com"), QList<qint64>{});

    const auto other = std::make_shared<WordListScript>(
        QList<QStringList>{page("c@x.com"), page("c@x.com"), page("b@x.com")});
    QCOMPARE(pagesOf(other, "b@x.com"), (QList<qint64>{2}));
    QCOMPARE(pagesOf(other, "a@x.com"), QList<qint64>{});
}

QTEST_MAIN(TagScanTest)
#include "tst_tagscan.moc"
