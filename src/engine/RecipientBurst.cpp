#include "RecipientBurst.h"

#include "Delivery.h"
#include "TagScan.h"
#include "WorkingFolder.h"

#include <exception>

namespace quire {

namespace {

// The reading of the tag recorded at word j of page p, as the burst compares it: nothing when
// word j is not the tag keyword (a page without a tag is entered with the value 1 and must not
// be taken for the address that its next words might hold). Kept in the cache, so the engine
// is asked once per page whatever the number of recipients.
const std::optional<QString> &tagReading(TagReadingCache &cache, DocumentScript &script,
                                         qint64 page, qint64 j)
{
    if (const std::optional<QString> *kept = cache.find(page, j))
        return *kept;
    std::optional<QString> reading;
    if (isTagKeyword(script.getPageNthWord(page, j, false)))
        reading = trimBlanks(*ReadTagAddress(script, page, j, TagScanKind::Run));
    cache.store(page, j, std::move(reading));
    return *cache.find(page, j);
}

bool unsafeInFileName(QChar c)
{
    if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
        return true;
#ifdef Q_OS_WIN
    if (QStringLiteral("<>:\"|?*").contains(c))
        return true;
#endif
    return false;
}

// Calls the mail path that the mail path code names, with the key in InputText as address and
// name, the subject box and `body`; with any other code nothing is sent and nothing said.
void sendToMailPath(MainWindow &window, QString body, QString fileName)
{
    const QString &code = window.desk().mailClientCode;
    QString address = window.text(Control::InputText);
    QString name = address;
    QString subject = window.text(Control::EmailText);
    if (code == QStringLiteral("OL"))
        window.delivery().SendMail(address, name, subject, body, fileName);
    else if (code == QStringLiteral("OE"))
        window.delivery().SendOEMail(address, name, subject, body, fileName);
    else if (code == QStringLiteral("SMTP"))
        window.delivery().SendSMTPMail(address, name, subject, body, fileName);
}

} // namespace

QList<qint64> selectPages(DeskState &desk, const std::shared_ptr<DocumentScript> &script,
                          const QString &key)
{
    QList<qint64> selected;
    if (!script)
        return selected;
    desk.tagReadings.useScript(script);
    const qint64 pages = script->numPages();
    const qint64 positions = std::min<qint64>(desk.pageTagKeys.size(), desk.pageTagItems.size());
    const qint64 *pageAt = desk.pageTagKeys.constData();
    const qint64 *wordAt = desk.pageTagItems.constData();
    for (qint64 i = 0; i < pages && i < positions; ++i) {
        const qint64 page = pageAt[i];
        if (page < 0 || page >= pages)
            continue;
        const std::optional<QString> &reading
            = tagReading(desk.tagReadings, *script, page, wordAt[i]);
        if (reading && *reading == key)
            selected.append(page);
    }
    return selected;
}

QString outputBaseName(const QString &key)
{
    QString name = trimBlanks(key);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.remove(dot, 1);
    for (QChar &c : name) {
        if (unsafeInFileName(c))
            c = u'_';
    }
    return name;
}

QString deliveryErrorMessage(const QString &key, const QString &description)
{
    return QStringLiteral("Quireline Mail Error:") + CR
        + QStringLiteral("Please check if your Mail Client is running") + CR + CR
        + QStringLiteral("Quireline will be unable to send an email for this email: ") + key + CR
        + description;
}

void BurstRecipient(MainWindow &window)
{
    DeskState &desk = window.desk();
    const QString body = window.text(Control::emailbody);

    auto work = std::make_shared<PdfDocument>();
    desk.workDocument = work;
    const QString coverPath = workingPath(QStringLiteral("c:\\quireline\\header.pdf"));
    QString reason;
    if (!work->openDocument(coverPath, &reason)) {
        // Without the cover page every page would land one place off, and "No Header" would
        // remove a page of the recipient's own.
        desk.workDocument.reset();
        throw EngineError(QStringLiteral("The cover page %1 cannot be opened: %2")
                              .arg(coverPath, reason)
                              .toStdString());
    }

    const std::shared_ptr<DocumentScript> script
        = desk.sourceDocument ? desk.sourceDocument->scriptObject() : nullptr;
    if (script) {
        window.setText(Control::LabelInfo, searchingCaption());
        const QList<qint64> selected = selectPages(desk, script, window.text(Control::InputText));
        qint64 count = 0;
        for (const qint64 page : selected) {
            ++count;
            window.setText(Control::LabelInfo,
                           QStringLiteral("# %1 found in page %2").arg(count).arg(page + 1));
            work->insertPages(work->pageCount() - 1, *desk.sourceDocument, page, 1, 0);
            window.setText(Control::LabelInfo, searchingCaption());
            window.repaint(Control::LabelInfo);
        }

        // Closing the work document and the last caption; after delivery has started their
        // errors too go to the delivery error box.
        const auto finish = [&] {
            work->closeDocument();
            window.setText(Control::LabelInfo,
                           count == 0 ? QStringLiteral("Not found in the document")
                                      : QStringLiteral("Total found: %1").arg(count));
        };

        BurstReport report {window.text(Control::InputText), selected, QString()};
        if (count == 0) {
            window.burstDone(report);
            finish();
        } else {
            const QString name = outputBaseName(window.text(Control::InputText));
            if (window.value(Control::nohdrcheck) == 1)
                work->deletePages(0, 0);
            const QString outputPath
                = workingPath(QStringLiteral("c:\\QUIRELINE\\") + name + QStringLiteral(".pdf"));
            QString saveError;
            if (!work->saveDocument(33, outputPath, &saveError)) {
                // Never mail what was not saved.
                desk.workDocument.reset();
                throw EngineError(QStringLiteral("The file %1 cannot be written: %2")
                                      .arg(outputPath, saveError)
                                      .toStdString());
            }
            report.filePath = outputPath;
            window.burstDone(report);

            if (window.text(Control::InputText) != QStringLiteral("print") && !desk.printMode) {
                try {
                    sendToMailPath(window, body, name + QStringLiteral(".pdf"));
                    finish();
                } catch (const std::exception &error) {
                    // The saved file stays; the work document, caption and flags are left as
                    // they are, and the run goes on with its next recipient.
                    window.messageBox(deliveryErrorMessage(window.text(Control::InputText),
                                                           QString::fromUtf8(error.what())),
                                      MsgStyle::OkOnly);
                    return;
                }
            } else {
                finish();
            }
        }
    }

    desk.workDocument.reset();
    desk.documentOpen = true;
    desk.printMode = false;
}

} // namespace quire
