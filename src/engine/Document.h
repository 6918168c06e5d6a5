#pragma once

// The document engine: documents opened from PDF files, their words (poppler) and page
// assembly and saving (libqpdf), and a viewer application holding the open documents'
// windows. Pages and words count from 0. Calls are synchronous; a failing call throws
// EngineError (or PageTextError, PageCheckError) in the caller.

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

class QPDF;

namespace quire {

class DocumentScript;
class PdfDocumentData;
struct PageOrigin;

// A failing engine call. what() is the description shown to the user.
class EngineError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The words of a page could not be read reliably: poppler reported errors in the page's
// content while reading its text (a damaged file gives garbled words with no other sign).
class PageTextError : public EngineError
{
public:
    PageTextError(qint64 page, const QString &detail);
    qint64 page() const { return m_page; } // counted from 0
private:
    qint64 m_page;
};

// A page about to be copied into a document is not the page whose words were read: its
// object number, generation or raw content streams (compared by SHA-256) as qpdf copies it
// differ from what poppler saw when it read the page's words, or the words were read without
// that record. The words that selected the page may belong to another page, so nothing built
// with it may be sent. what() names the page counted from 1.
class PageCheckError : public EngineError
{
public:
    PageCheckError(qint64 page, const QString &detail);
    qint64 page() const { return m_page; } // counted from 0, in the document the words were read from
private:
    qint64 m_page;
};

// One PDF document. Held by std::shared_ptr: windows, the main window and the burst share it.
class PdfDocument
{
public:
    PdfDocument();
    ~PdfDocument();
    PdfDocument(const PdfDocument &) = delete;
    PdfDocument &operator=(const PdfDocument &) = delete;

    // Opens the file. False for a file that is missing, not a PDF, damaged beyond repair or
    // locked by a user password; *reason (if given) then says which, in one sentence.
    // The words and the pages come from one reading of the file: when qpdf or poppler has to
    // repair it, or the two disagree about its pages, qpdf writes it again into a temporary
    // copy (already removed from its folder; held open) and both read that copy. A file whose
    // copy still shows damage or disagreement is refused as damaged.
    bool openDocument(const QString &path, QString *reason = nullptr);
    bool isOpen() const;
    void closeDocument();

    // Opens a file that openDocument opened before and read as it is (readAsIs), unchanged
    // since: read by qpdf alone, as openDocument reads it, without poppler's checks; its words
    // cannot be read. For the run's copy of the cover page, opened again for every output.
    // False with *reason set when the file cannot be read, or qpdf has to repair it.
    bool openCheckedFile(const QString &path, QString *reason = nullptr);
    // True when the open file was read as it is, not through a repaired copy.
    bool readAsIs() const;

    // Readies the open file, a cover page, to be copied from by the outputs of one thread:
    // each opens a copy of it (openCopyOf) instead of reading the file again. Only a file whose
    // outputs come out the same that way, byte for byte, is readied (see CoverFile.h): false
    // for any other (nothing is changed, and its outputs open the file each), or when the file
    // cannot be read whole. A readied document is no document to edit or save any more.
    bool keepAsCover();
    // Opens a document that stands for the cover page `cover` (readied by keepAsCover): its
    // pages are `cover`'s, and it is saved as the file itself would be with its pages
    // replaced. The two share objects: `cover` and every copy of it are used by one thread.
    void openCopyOf(const PdfDocument &cover);

    // Opens the file `source` reads its pages from (its repaired copy when it has one) again,
    // with qpdf alone and the words of `source`: a document of its own for another thread to
    // copy the same pages from, each checked against what poppler read of it as for `source`.
    // `source` must be open and its words read, if they are ever asked for, before this
    // document is used. False with *reason set when the file cannot be read again or its
    // pages are not the objects `source` opened.
    // With `inReach`, a report whose page tree is plain and flat is read with only those pages
    // (ascending, each once; none at all when empty) in reach, as renewPageObjects(pages) reads
    // it; any other is read whole.
    bool openPagesOf(const PdfDocument &source, QString *reason = nullptr,
                     const std::vector<qint64> *inReach = nullptr);

    // Lets several threads copy this document's pages at once (`lock` set) or only one (nullptr,
    // as a document starts). While it is shared, every copy of its pages and the part of a save
    // that reads them hold `lock`, and a copied page's streams are read as it is copied, so
    // that writing the copy never reads this document again. Its words must have been read
    // (if they are ever asked for) before it is shared, and nothing but such copies may use it
    // meanwhile. A reading let go stays let go when the sharing ends.
    void shareForCopying(std::mutex *lock);

    // Lets go of qpdf's reading of the file (its objects: some kilobytes a page) while the
    // document's pages are as opened (none inserted, deleted or copied in); nothing else
    // changes. The file is read again, through the same open file, when the pages are next
    // needed; a reading that does not find the same page objects fails that use with
    // EngineError. For a long report whose words are read before any page is copied, and for
    // a report whose pages are copied from other readings of it.
    void releasePageObjects();
    // While the document is shared for copying (the caller holds its lock): its qpdf objects
    // let go and the file read again at once, as releasePageObjects would, so that what the
    // copies made qpdf read is let go too. Throws EngineError when the file cannot be read
    // again.
    void renewPageObjects();
    // The same with only `pages` (ascending, each once) of a report whose page tree is plain and
    // flat in reach, read without qpdf's walk of every page: the pages a batch of copies needs.
    // Copying any other page fails with EngineError until the next renewal. Works on a reading
    // let go too; other reports are renewed whole, as renewPageObjects() renews them (false;
    // true when only `pages` are in reach). Throws EngineError when the file cannot be read
    // again.
    bool renewPageObjects(const std::vector<qint64> &pages);
    // True when renewPageObjects(pages) reads it with only some pages in reach (a plain flat
    // page tree).
    bool readsPagesInReach() const;
    // A document of this many pages or more is long: its qpdf objects are let go while its
    // words are read, and renewed every few thousand pages while its pages are copied.
    static constexpr qint64 kLongDocument = 10000;

    // Appends `count` pages of `source` starting at `firstPage` after page `afterPage` of this
    // document (-1: in front). `bookmarks` is accepted and ignored (no bookmarks are copied).
    // Page edits change what is saved; the words (scriptObject) stay those of the file as
    // opened. Every page of a document whose words have been read is checked as it is copied:
    // throws PageCheckError (and inserts nothing) when qpdf's page is not the one poppler read.
    void insertPages(qint64 afterPage, const PdfDocument &source, qint64 firstPage, qint64 count,
                     int bookmarks);
    // Removes pages first..last (inclusive).
    void deletePages(qint64 first, qint64 last);
    qint64 pageCount() const;
    // The file name without folder, as shown to the user.
    QString documentFileName() const;
    // The full path the document was opened from.
    QString path() const;
    // The file its words and pages are read from while it is open (the repaired copy's name
    // when it has one): what a viewer shows to show the pages as they go out.
    QString readingPath() const;

    // Writes the document to `path` through a temporary file in the same folder renamed over
    // the target: never a half-written PDF. Keeps the encryption of the document its pages
    // came from, else this document's own; with `userPassword`, locked with it instead (see
    // OutputLock.h). `flags` is accepted for the callers' sake and has no meaning here.
    // False with *error set when the file cannot be written.
    bool saveDocument(int flags, const QString &path, QString *error = nullptr,
                      const QByteArray *userPassword = nullptr);

    // The document's script bridge, the same object for the document's whole open life
    // (its words are read once and kept); nullptr when the document is not open. Throws
    // EngineError when the words of the file cannot be read at all (damaged page objects).
    std::shared_ptr<DocumentScript> scriptObject();
    // Lets the words go once nothing will read them again (a run of a report it opened
    // itself, with every page's tag read), keeping what the checks of copied pages need. A word
    // asked for afterwards throws EngineError.
    void letWordsGo();

    PdfDocumentData &data() { return *m_data; } // engine-internal
    const PdfDocumentData &data() const { return *m_data; }

private:
    // The qpdf document to write: the file's own with the current page list, or a new one
    // when none of the file's pages is left.
    std::shared_ptr<QPDF> assemble();
    // Reads the file again after releasePageObjects. Throws EngineError when it cannot.
    void readPagesAgain() const;
    // Lets go of qpdf's objects when the pages are as opened; false (nothing done) otherwise.
    bool dropPageObjects();
    // Where pages firstPage.. of `source` come from, as entries of this document, each page
    // checked against the page poppler read its words from. Throws PageCheckError.
    std::vector<PageOrigin> checkedOrigins(const PdfDocument &source, qint64 firstPage, qint64 count);

    std::unique_ptr<PdfDocumentData> m_data;
};

using PdfDocumentRef = std::shared_ptr<PdfDocument>;

// Word access for the tag scan and the burst.
class DocumentScript
{
public:
    virtual ~DocumentScript() = default;
    virtual qint64 numPages() const = 0;
    // Throws PageTextError when the page's text cannot be read reliably.
    virtual qint64 getPageNumWords(qint64 page) = 0;
    // The word with its punctuation and its trailing separator: a blank when a space follows,
    // a carriage return (character 13) when it ends a line or the page. Past the last word (or
    // on a page that does not exist) the empty text. `strip` false is the only mode used.
    // The engine's script keeps only what a run reads: the tag keywords and the
    // kWordsAfterTag words after each (TagScan.h); any other word reads as the empty text.
    // Throws PageTextError when the page's text cannot be read reliably.
    virtual QString getPageNthWord(qint64 page, qint64 word, bool strip) = 0;
    // The word where the address of the tag whose keyword is word `keyword` begins, the
    // address going on with the words after it: the next word, unless the keyword's line goes
    // on to its right with another word than the next one (a label and value table read one
    // column after the other), then the nearest word to its right on that line.
    virtual qint64 addressStart(qint64 page, qint64 keyword)
    {
        (void)page;
        return keyword + 1;
    }
};

// A viewer window showing one document.
class ViewerWindow
{
public:
    ViewerWindow(PdfDocumentRef document, QString title);
    PdfDocumentRef windowDocument() const { return m_document; }
    QString windowTitle() const { return m_title; }

private:
    PdfDocumentRef m_document;
    QString m_title;
};

using ViewerWindowRef = std::shared_ptr<ViewerWindow>;

// The viewer application: the list of open document windows, of which the last shown (or the
// last one the user brought to the front) is active. The visible viewer follows its signals.
// The windows' thread changes the list; a run on another thread may ask for the count and the
// active window at the same time (both take the list's lock).
class ViewerApp : public QObject
{
    Q_OBJECT
public:
    explicit ViewerApp(QObject *parent = nullptr);
    ~ViewerApp() override;

    void showViewer();
    void setViewerWindowState(long state);
    long countViewerWindows() const;
    ViewerWindowRef activeViewerWindow() const; // nullptr when none is open
    void closeAllViewerWindows();
    void exitViewer();

    // Shows the document in a new window, which becomes the active one.
    void showInViewer(const PdfDocumentRef &document, const QString &title);
    // The user brought this window to the front (or closed it).
    void activateWindow(const ViewerWindow *window);
    void closeWindow(const ViewerWindow *window);
    const std::vector<ViewerWindowRef> &windows() const { return m_windows; }

signals:
    void viewerShown();
    void windowOpened(quire::ViewerWindowRef window);
    void windowActivated(quire::ViewerWindowRef window);
    void windowClosed(const quire::ViewerWindow *window);
    void viewerExited();

private:
    mutable std::mutex m_lock; // guards m_windows against readers on other threads
    std::vector<ViewerWindowRef> m_windows; // the last is the active window
};

} // namespace quire
