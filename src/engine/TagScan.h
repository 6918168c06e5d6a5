#pragma once

// The recipient tag scan: "quire:" as a word of its own, then an address (or "print") read
// from the next words.

#include "Blanks.h"
#include "Document.h"
#include "MainWindow.h"
#include "OrderedTable.h"
#include "RunContext.h"

#include <memory>
#include <optional>

namespace quire {

// The words a reading of a tag may take, from where its address begins
// (DocumentScript::addressStart; ReadTagAddress reads at most up to word j + 16 when that is
// word j + 1).
constexpr qint64 kWordsAfterTag = 16;

// The two readings of a tag differ in a few steps (print test, cut, word limit, trim).
enum class TagScanKind { AddressList, Run };

// Reads the key of the tag whose keyword is word j of page p, from the words where its
// address begins (DocumentScript::addressStart: the next word, or the word beside the keyword
// on its line when the next one is on another line).
// Run: the reading of the run scan and of the burst (print test, cut at blank then CR); the
// result is always a text, "print" for a print tag.
// AddressList: the reading of Build_dropdown; nothing (std::nullopt) for a print tag, whose
// page yields nothing.
std::optional<QString> ReadTagAddress(DocumentScript &script, qint64 page, qint64 j,
                                      TagScanKind kind);

// True when the word, lower-cased with blanks removed at both ends, is exactly "quire:".
// Only blanks are removed: a keyword that ends a line (and so carries a carriage return) is
// not a tag keyword.
bool isTagKeyword(const QString &word);
// The same test without building a string for a word that cannot be the keyword.
bool isTagKeyword(QStringView word);

// Fills emaillist with the document's distinct addresses, in order of first appearance.
void Build_dropdown(MainWindow &window);

// The run scan over the document of `script`: empties the run's pageTags, then fills
// `recipientTable`, pageTags and the status captions, and keeps each tag's reading for the
// burst (RunState::tagReadings). Returns the number of tags found (tagCount). Tells its
// progress page by page; a stop asked for (RunState::runStop) ends it before the next page,
// without the closing caption.
qint64 runScan(RunContext &run, const std::shared_ptr<DocumentScript> &script,
               OrderedTable<QString, bool> &recipientTable);

} // namespace quire
