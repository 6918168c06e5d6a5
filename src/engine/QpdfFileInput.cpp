/*
 * Lets qpdf read a PDF through an InputSource of our own instead of its stdio-based file reading.
 * On systems other than Windows, openFileInBlocks opens the file once and takes its size from
 * fstat. BlockInput then serves reads from one 4 KiB aligned block filled with pread, and hands
 * long reads past that block straight to the caller. On Windows it returns qpdf's own
 * FileInputSource instead. InputWithTail presents any input followed by a string in memory as one
 * input, and both classes share the seek arithmetic in sought. processFileInBlocks opens the file
 * and gives it to QPDF::processInputSource.
 */
#include "QpdfFileInput.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef POINTERHOLDER_TRANSITION
// Set before any qpdf header is included; a definition placed after the includes would not reach
// them.
#define POINTERHOLDER_TRANSITION 4 // qpdf: no PointerHolder compatibility needed
#endif
#include <qpdf/FileInputSource.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>

namespace quire {

namespace {

// Where a seek from `at` leads, in an input of `size` bytes, as qpdf's inputs seek.
qpdf_offset_t sought(qpdf_offset_t at, qpdf_offset_t offset, int whence, qpdf_offset_t size, const std::string &name)
{
    // Positions past the end are allowed, and reads there give 0 bytes. With size 1000, seek(-10,
    // SEEK_END) gives 990, while seek(-60, SEEK_CUR) from 50 gives -10 and throws.
    switch (whence) {
    case SEEK_SET:
        at = offset;
        break;
    case SEEK_END:
        at = size + offset;
        break;
    case SEEK_CUR:
        at += offset;
        break;
    default:
        throw std::logic_error("invalid argument to seek");
    }
    if (at < 0)
        throw std::runtime_error(name + ": seek before beginning of file");
    return at;
}

} // namespace

#ifndef Q_OS_WIN
namespace {

// An open file as qpdf's InputSource, behaving as qpdf's reading of a buffer in memory: the
// file's size is taken when it is opened; a file cut short since reads as ending early.
class BlockInput final : public InputSource
{
public:
    // Block starts are multiples of this.
    static constexpr qpdf_offset_t kBlock = 4 * 1024;

    // Owns `fd` from here on: the destructor closes it, and copying is deleted so that it is
    // closed only once.
    BlockInput(std::string name, int fd, qpdf_offset_t size)
        : m_name(std::move(name))
        , m_fd(fd)
        , m_size(size)
        , m_block(static_cast<std::size_t>(kBlock))
    {
    }
    ~BlockInput() override { ::close(m_fd); }
    BlockInput(const BlockInput &) = delete;
    BlockInput &operator=(const BlockInput &) = delete;

    std::string const &getName() const override { return m_name; }
    qpdf_offset_t tell() override { return m_offset; }
    void rewind() override { m_offset = 0; }
    // Steps back one byte whatever the character; at 0 it stays at 0.
    void unreadCh(char) override
    {
        if (m_offset > 0)
            --m_offset;
    }

    void seek(qpdf_offset_t offset, int whence) override { m_offset = sought(m_offset, offset, whence, m_size, m_name); }

    size_t read(char *into, size_t length) override
    {
        // At or past the end, last_offset reports the end and nothing is read.
        if (m_offset >= m_size) {
            last_offset = m_size;
            return 0;
        }
        last_offset = m_offset;
        size_t done = 0;
        while (done < length) {
            const auto wanted = static_cast<qpdf_offset_t>(length - done);
            // When the offset is inside the current block, the block's bytes are copied first. The
            // next pass then starts at the block's end, and a remainder of 4096 or more is read
            // directly. For example, 10000 bytes wanted from offset 5000, outside the block,
            // become one readAt of min(10000, size - 5000).
            if (!inBlock(m_offset) && wanted >= kBlock) {
                // A long read (a stream's data) goes straight to the caller.
                const size_t got = readAt(into + done, std::min(wanted, m_size - m_offset), m_offset);
                // The file was cut short since it was opened, so fewer bytes are returned.
                if (got == 0)
                    break;
                done += got;
                m_offset += static_cast<qpdf_offset_t>(got);
                continue;
            }
            const char *bytes = nullptr;
            const size_t available = bytesAt(m_offset, &bytes);
            if (available == 0)
                break;
            const size_t taken = std::min(available, length - done);
            std::memcpy(into + done, bytes, taken);
            done += taken;
            m_offset += static_cast<qpdf_offset_t>(taken);
        }
        return done;
    }

    // For the bytes "ab\r\nc" read from 0, the end of line is found at 2 and the \r\n run is
    // skipped, so the input stands at 4 and 2 is returned.
    qpdf_offset_t findAndSkipNextEOL() override
    {
        if (m_offset >= m_size) {
            last_offset = m_size;
            m_offset = m_size;
            return m_size;
        }
        const auto isEol = [](char c) { return c == '\r' || c == '\n'; };
        qpdf_offset_t at = m_offset;
        for (;;) {
            const char *bytes = nullptr;
            const size_t available = bytesAt(at, &bytes);
            // No end of line before the data ran out: the input stands where the scan stopped, and
            // that position is returned.
            if (available == 0) {
                m_offset = std::max(at, m_offset);
                return m_offset;
            }
            const char *eol = std::find_if(bytes, bytes + available, isEol);
            if (eol == bytes + available) {
                at += static_cast<qpdf_offset_t>(available);
                continue;
            }
            const qpdf_offset_t result = at + (eol - bytes);
            at = result + 1;
            // Skips the whole run of \r and \n, even across block boundaries, stopping at the
            // first other byte or at the end.
            for (;;) {
                const size_t more = bytesAt(at, &bytes);
                const char *past = std::find_if_not(bytes, bytes + more, isEol);
                at += past - bytes;
                if (more == 0 || past != bytes + more)
                    break;
            }
            m_offset = at;
            return result;
        }
    }

private:
    bool inBlock(qpdf_offset_t at) const
    {
        return at >= m_blockStart && at < m_blockStart + static_cast<qpdf_offset_t>(m_blockLength);
    }

    // The bytes of the file from `at` on that one block holds; 0 at the end of the file.
    size_t bytesAt(qpdf_offset_t at, const char **bytes)
    {
        if (at >= m_size)
            return 0;
        if (!inBlock(at)) {
            // For example, an `at` of 10000 gives a block start of 8192, filled with up to 4096
            // bytes, or fewer where the file ends.
            m_blockStart = at - at % kBlock;
            // Zeroed before the read, so that if readAt throws, no block is taken as holding the
            // new start's bytes.
            m_blockLength = 0;
            m_blockLength = readAt(m_block.data(), std::min(kBlock, m_size - m_blockStart), m_blockStart);
            // A file cut short can leave `at` beyond the bytes actually filled.
            if (!inBlock(at))
                return 0;
        }
        *bytes = m_block.data() + (at - m_blockStart);
        return static_cast<size_t>(m_blockStart + static_cast<qpdf_offset_t>(m_blockLength) - at);
    }

    // Reads up to `length` bytes at `at`; fewer only where the file ends.
    size_t readAt(char *into, qpdf_offset_t length, qpdf_offset_t at) const
    {
        size_t done = 0;
        while (static_cast<qpdf_offset_t>(done) < length) {
            const ssize_t got = ::pread(m_fd, into + done, static_cast<size_t>(length) - done,
                                        static_cast<off_t>(at) + static_cast<off_t>(done));
            // A read interrupted by a signal is retried.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw std::runtime_error(m_name + ": read failed: " + std::strerror(errno));
            if (got == 0)
                break;
            done += static_cast<size_t>(got);
        }
        return done;
    }

    const std::string m_name;
    const int m_fd;
    const qpdf_offset_t m_size;
    qpdf_offset_t m_offset = 0;
    std::vector<char> m_block;
    qpdf_offset_t m_blockStart = 0;
    size_t m_blockLength = 0;
};

} // namespace

std::shared_ptr<InputSource> openFileInBlocks(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(std::string(name.constData()) + ": cannot open: " + std::strerror(errno));
    // The size is fixed here: growth after opening is never read, and shrinking shows as short
    // reads.
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::string(name.constData()) + ": cannot read: " + std::strerror(error));
    }
    // If construction throws, the object never took ownership of the descriptor, so it is closed
    // here.
    try {
        return std::make_shared<BlockInput>(name.toStdString(), fd, status.st_size);
    } catch (...) {
        ::close(fd);
        throw;
    }
}
#else
std::shared_ptr<InputSource> openFileInBlocks(const QString &path)
{
    return std::make_shared<FileInputSource>(QFile::encodeName(path).constData());
}
#endif

namespace {

// Offsets 0 to m_size-1 are the file's; m_size up to end()-1 are the tail's bytes.
class InputWithTail final : public InputSource
{
public:
    InputWithTail(std::shared_ptr<InputSource> file, qpdf_offset_t size, std::string tail)
        : m_file(std::move(file)), m_size(size), m_tail(std::move(tail))
    {
    }

    std::string const &getName() const override { return m_file->getName(); }
    qpdf_offset_t tell() override { return m_offset; }
    void rewind() override { m_offset = 0; }
    void unreadCh(char) override
    {
        if (m_offset > 0)
            --m_offset;
    }

    // SEEK_END counts from the end of the tail, not of the file.
    void seek(qpdf_offset_t offset, int whence) override { m_offset = sought(m_offset, offset, whence, end(), getName()); }

    size_t read(char *into, size_t length) override
    {
        last_offset = std::min(m_offset, end());
        size_t done = 0;
        if (m_offset < m_size && length > 0) {
            // The wrapped input is positioned from m_offset at every read, so its own position is
            // never relied on.
            m_file->seek(m_offset, SEEK_SET);
            const auto wanted = static_cast<size_t>(std::min<qpdf_offset_t>(static_cast<qpdf_offset_t>(length), m_size - m_offset));
            done = m_file->read(into, wanted);
            m_offset += static_cast<qpdf_offset_t>(done);
            // With the file shorter than `size`, no tail bytes are returned, so none can land at
            // the wrong offsets.
            if (done < wanted)
                return done; // the file ended early
        }
        // With size 100 and a tail of 20, a 10-byte read at 95 takes 5 bytes from the file and the
        // tail's first 5, leaving the input at 105.
        if (done < length && m_offset >= m_size && m_offset < end()) {
            const auto from = static_cast<size_t>(m_offset - m_size);
            const size_t taken = std::min(length - done, m_tail.size() - from);
            std::memcpy(into + done, m_tail.data() + from, taken);
            done += taken;
            m_offset += static_cast<qpdf_offset_t>(taken);
        }
        return done;
    }

    qpdf_offset_t findAndSkipNextEOL() override
    {
        // As qpdf's own inputs: the position of the next end of line, past which (and any
        // further end-of-line characters) the input then stands.
        const auto isEol = [](char c) { return c == '\r' || c == '\n'; };
        // Reads a byte at a time: for "x\n\ny" from 0, the result is 1, and the input stands at 3
        // on the 'y'.
        qpdf_offset_t result = -1;
        char c = 0;
        for (;;) {
            const qpdf_offset_t at = m_offset;
            if (read(&c, 1) != 1) {
                // At the end, the input stands at the end. The return is the first end of line
                // found, or else the end position.
                m_offset = std::max(at, m_offset);
                return result < 0 ? m_offset : result;
            }
            if (result < 0 && isEol(c)) {
                result = at;
            } else if (result >= 0 && !isEol(c)) {
                m_offset = at;
                return result;
            }
        }
    }

private:
    qpdf_offset_t end() const { return m_size + static_cast<qpdf_offset_t>(m_tail.size()); }

    std::shared_ptr<InputSource> m_file;
    const qpdf_offset_t m_size;
    const std::string m_tail;
    qpdf_offset_t m_offset = 0;
};

} // namespace

// `size` is taken as given; a file shorter than that ends the combined input early.
std::shared_ptr<InputSource> followedBy(std::shared_ptr<InputSource> file, qpdf_offset_t size, std::string tail)
{
    return std::make_shared<InputWithTail>(std::move(file), size, std::move(tail));
}

void processFileInBlocks(QPDF &qpdf, const QString &path)
{
    qpdf.processInputSource(openFileInBlocks(path));
}

} // namespace quire
