#pragma once

// The recipient tag scan: "quire:" as a word of its own, then an address (or "print") read
// from the next words.

#include "Document.h"
#include "MainWindow.h"
#include "OrderedTable.h"

namespace quire {

// The two readings of a tag differ in a few steps (print test, cut, word limit, trim).
enum class TagScanKind { AddressList, Run };

// Reads the key of the tag whose keyword is word j of page p.
// Run: the reading of the run scan and of the burst (print test, cut at blank then CR).
// AddressList: the reading of Build_dropdown; returns the empty text for a print tag
// (the page yields nothing then) - see isPrintTag.
QString ReadTagAddress(DocumentScript &script, qint64 page, qint64 j, TagScanKind kind);

// True when the word, lower-cased with blanks removed at both ends, is exactly "quire:".
bool isTagKeyword(const QString &word);

// Fills emaillist with the document's distinct addresses, in order of first appearance.
void Build_dropdown(MainWindow &window);

// The run scan over sourceDocument: fills `recipientTable`, the window's pageTags and the
// status captions. Returns the number of tags found (tagCount).
qint64 runScan(MainWindow &window, DocumentScript &script,
               OrderedTable<QString, bool> &recipientTable);

} // namespace quire
