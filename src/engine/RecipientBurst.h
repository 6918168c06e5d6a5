#pragma once

#include "RunContext.h"
#include "RecipientBurstNames.h"

#include <QTemporaryFile>

#include <memory>

namespace quire {

class OutputsAhead;

// Opens the run's copy of the cover page into `work` as every burst of the run does: read by
// qpdf alone (openCheckedFile) when the run's check read it as it is, else with openDocument.
bool openCoverCopy(PdfDocument &work, const QString &coverCopy, bool asIs, QString *reason);

// What a processing run fixes once, before its first burst: the cover page as it was read
// then, and the file name of each of the run's keys. Nothing a burst writes changes either.
class BurstRun
{
public:
    // Reads the cover page `coverPath` into a private copy in the same folder and checks that
    // the engine opens it; throws EngineError naming the cover page when it cannot. Fixes the
    // file names of `keys` (planOutputNames).
    BurstRun(const QString &coverPath, const QStringList &keys);

    // The copy of the cover page every burst of the run starts from.
    QString coverCopy() const { return m_cover->fileName(); }
    // True when the engine read the copy as it is (no repair): then it is opened again with
    // PdfDocument::openCheckedFile.
    bool coverAsIs() const { return m_coverAsIs; }
    // Opens the copy of the cover page into `work` as each burst does.
    bool openCover(PdfDocument &work, QString *reason) const;
    const QList<PlannedOutput> &outputs() const { return m_outputs; }
    // The planned output of `key`, or nullptr when the run fixed none for it.
    const PlannedOutput *output(const QString &key) const;

private:
    std::unique_ptr<QTemporaryFile> m_cover;
    bool m_coverAsIs = false;
    QList<PlannedOutput> m_outputs;
    QHash<QString, qsizetype> m_outputIndex; // by key
};

// Builds, saves and mails the PDF of the recipient `key`, under the name the run fixed for
// it. A recipient whose file cannot be made (its key refused, its file not written, a page
// that fails the engine's checks) gets one notice naming it, and the burst returns normally so
// that the run goes on with the next. Errors of the delivery step are told as the delivery
// error (which asks whether to stop sending) and the burst returns normally. Errors reading
// the words (PageTextError) and other engine errors are thrown to the caller.
// With `ahead` holding the recipient, its file has been assembled and saved (or failed) there
// and is taken from it; the burst goes on as if it had made the file itself.
void BurstRecipient(RunContext &run, const QString &key, const BurstRun &burstRun,
                    OutputsAhead *ahead = nullptr);

// The pages the burst selects for `key`, counted from 0, in the order they are placed: the
// page named at each position of the page table snapshot (pageTagKeys, pageTagItems) whose
// recorded word is the tag keyword and whose tag, with blanks at both ends removed, equals
// the key exactly. Positions past the snapshot are skipped. Readings are kept in
// RunState::tagReadings, so the engine is asked once per page whatever the recipient count.
QList<qint64> selectPages(RunState &desk, const std::shared_ptr<DocumentScript> &script,
                          const QString &key);

// The pages (from 0) that carry no tag the burst reads: no position of the page table
// snapshot names them with the tag keyword at the recorded word. They go to nobody.
QList<qint64> untaggedPages(RunState &desk, const std::shared_ptr<DocumentScript> &script);

// The delivery error box's text for the recipient key and the error's description.
QString deliveryErrorMessage(const QString &key, const QString &description);
// Its first lines, and the lines naming the recipient and the cause.
QString deliveryErrorHead();
QString deliveryErrorLines(const QString &key, const QString &description);
// The box at the end of a run that went on after errors: every failed recipient with its
// lines (the first 20, then how many more).
QString runProblemsMessage(const QList<RecipientProblem> &problems);
// Notes a recipient's failure for the run's end and tells it.
void noteProblem(RunContext &run, const RecipientProblem &problem);

// The box telling that no file could be made for the recipient key, and why.
QString recipientFileErrorMessage(const QString &key, const QString &description);
// The one message of a run whose disk filled up while the key's file was written: the run
// writes and mails nothing more.
QString diskFullMessage(const QString &key, const QString &description);

} // namespace quire
