#pragma once

#include "MainWindow.h"

#include <memory>

namespace quire {

// Builds, saves and mails the PDF of the recipient whose key is in InputText.
// Engine errors before delivery starts (reading words, assembling pages, opening the cover
// page, saving the file) are thrown to the caller; errors of the delivery step are shown in
// the delivery error box and the burst returns normally.
void BurstRecipient(MainWindow &window);

// The pages the burst selects for `key`, counted from 0, in the order they are placed: the
// page named at each position of the page table snapshot (pageTagKeys, pageTagItems) whose
// recorded word is the tag keyword and whose tag, with blanks at both ends removed, equals
// the key exactly. Positions past the snapshot are skipped. Readings are kept in
// DeskState::tagReadings, so the engine is asked once per page whatever the recipient count.
QList<qint64> selectPages(DeskState &desk, const std::shared_ptr<DocumentScript> &script,
                          const QString &key);

// The output file name (without folder and ".pdf") for a recipient key: blanks at both ends
// removed, the first "." deleted, and characters a file name cannot hold made "_".
QString outputBaseName(const QString &key);

// The delivery error box's text for the recipient key and the error's description.
QString deliveryErrorMessage(const QString &key, const QString &description);

} // namespace quire
