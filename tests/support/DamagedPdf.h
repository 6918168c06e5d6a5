#pragma once

// Damaged copies of good PDFs, for the engine's checks on unreadable page content.

#include <QString>

#include <utility>

namespace quire::test {

// The byte span (offset, length) of the first content stream of `page` (from 0) in the file;
// {-1, 0} when it cannot be found.
std::pair<qsizetype, qsizetype> contentStreamSpan(const QString &path, int page);

// A copy of `source` with 40 bytes cut from the middle of page `page`'s content: poppler then
// reads garbled words for that page and complains while doing so. False when the page's
// content is too short to cut or a file cannot be read or written.
bool writeCutCopy(const QString &source, int page, const QString &target);

} // namespace quire::test
