#pragma once

// qpdf's reading of a file through a buffer of our own, filled with pread. qpdf's own file
// reading goes through stdio, which asks the system for the file position again at every
// seek: a few thousand system calls for one small cover page, millions in a burst.

#include <QString>

#include <memory>
#include <string>

#include <qpdf/Types.h>

class InputSource;
class QPDF;

namespace quire {

// As QPDF::processFile(path): qpdf reads the file at `path` (opened once, read through the
// open file until qpdf lets it go). Throws std::exception when the file cannot be opened or
// read, and what processFile throws when qpdf cannot read it as a PDF.
void processFileInBlocks(QPDF &qpdf, const QString &path);

// The open file at `path` as qpdf reads it in processFileInBlocks: what qpdf's reading of the
// same bytes in memory gives at every step. Throws std::exception when it cannot be opened.
std::shared_ptr<InputSource> openFileInBlocks(const QString &path);

// `file` (of `size` bytes) followed by the bytes of `tail`, as one input: a file read with a
// table of its objects appended, which qpdf takes in place of the file's own.
std::shared_ptr<InputSource> followedBy(std::shared_ptr<InputSource> file, qpdf_offset_t size, std::string tail);

} // namespace quire
