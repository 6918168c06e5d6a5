#include "PageWords.h"

#include "PopplerMessages.h"

#include <poppler-qt6.h>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace quire {

namespace {

enum class Separator { None, Blank, LineEnd };

Separator separatorBetween(const WordBox &current, const WordBox &next)
{
    const QRectF &box = current.box;
    const double nextCentre = next.box.center().y();
    if (nextCentre < box.top() || nextCentre > box.bottom() || next.box.left() < box.left())
        return Separator::LineEnd;
    if (current.spaceAfter || next.box.left() - box.right() > box.height() / 4)
        return Separator::Blank;
    return Separator::None;
}

} // namespace

QString expandLigatures(const QString &text)
{
    static const char *const expansions[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    const auto isLigature = [](QChar c) { return c.unicode() >= 0xFB00 && c.unicode() <= 0xFB06; };
    if (std::none_of(text.begin(), text.end(), isLigature))
        return text;
    QString result;
    result.reserve(text.size() + 4);
    for (QChar c : text) {
        if (isLigature(c))
            result += QLatin1String(expansions[c.unicode() - 0xFB00]);
        else
            result += c;
    }
    return result;
}

PageWords PageWords::fromBoxes(const std::vector<WordBox> &boxes)
{
    PageWords words;
    qsizetype length = 0;
    for (const WordBox &box : boxes)
        length += box.text.size() + 1;
    words.m_text.reserve(length);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        words.m_text += expandLigatures(boxes[i].text);
        const Separator separator = i + 1 < boxes.size() ? separatorBetween(boxes[i], boxes[i + 1])
                                                         : Separator::LineEnd;
        if (separator == Separator::None)
            continue;
        words.m_text += separator == Separator::Blank ? QChar(u' ') : QChar(u'\r');
        words.m_ends.push_back(static_cast<qint32>(words.m_text.size()));
    }
    words.m_text.squeeze();
    words.m_ends.shrink_to_fit();
    return words;
}

QString PageWords::word(qint64 index) const
{
    if (index < 0 || index >= count())
        return QString();
    const qint32 start = index == 0 ? 0 : m_ends[static_cast<std::size_t>(index - 1)];
    const qint32 end = m_ends[static_cast<std::size_t>(index)];
    return m_text.mid(start, end - start);
}

namespace {

template<std::size_t N>
bool containsAny(const QString &message, const QLatin1String (&markers)[N])
{
    return std::any_of(std::begin(markers), std::end(markers), [&message](QLatin1String marker) {
        return message.contains(marker, Qt::CaseInsensitive);
    });
}

} // namespace

bool isXrefMessage(const QString &message)
{
    static const QLatin1String markers[] = {QLatin1String("xref"), QLatin1String("trailer"),
                                            QLatin1String("reconstruct")};
    return containsAny(message, markers);
}

bool isStructureMessage(const QString &message)
{
    static const QLatin1String markers[] = {QLatin1String("Kid"), QLatin1String("Pages"),
                                            QLatin1String("page count"), QLatin1String("Catalog")};
    return isXrefMessage(message) || containsAny(message, markers);
}

PageWords readPageWords(const Poppler::Document &document, int page)
{
    PopplerMessageScope messages;
    std::vector<WordBox> boxes;
    bool pageMissing = false;
    if (const std::unique_ptr<Poppler::Page> popplerPage = document.page(page)) {
        const std::vector<std::unique_ptr<Poppler::TextBox>> list = popplerPage->textList();
        boxes.reserve(list.size());
        for (const std::unique_ptr<Poppler::TextBox> &textBox : list)
            boxes.push_back(WordBox{textBox->text(), textBox->boundingBox(), textBox->hasSpaceAfter()});
    } else {
        pageMissing = true;
    }
    PageWords words = PageWords::fromBoxes(boxes);
    if (pageMissing)
        words.error = QStringLiteral("the page cannot be found");
    else if (!messages.messages().isEmpty())
        words.error = messages.messages().constFirst();
    for (const QString &message : messages.messages()) {
        if (isStructureMessage(message)) {
            words.structureDamaged = true;
            words.error = message;
            break;
        }
    }
    return words;
}

std::vector<PageWords> readAllPageWords(const Poppler::Document &document, const QString &path,
                                        int threads)
{
    const int pageTotal = document.numPages();
    std::vector<PageWords> pages(static_cast<std::size_t>(std::max(pageTotal, 0)));
    std::atomic<int> nextPage{0};

    // Each thread takes the next unread page until none is left; each page is written by
    // exactly one thread.
    const auto readPages = [&](const Poppler::Document &popplerDocument) {
        for (int page = nextPage++; page < pageTotal; page = nextPage++) {
            try {
                pages[static_cast<std::size_t>(page)] = readPageWords(popplerDocument, page);
            } catch (const std::exception &error) {
                pages[static_cast<std::size_t>(page)].error = QString::fromLocal8Bit(error.what());
            }
        }
    };

    // A helper thread pays for a poppler document of its own: worth it for more than a few pages.
    const int helpers = std::clamp(std::min(threads, pageTotal / 8) - 1, 0, 7);
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(helpers));
    for (int i = 0; i < helpers; ++i) {
        workers.emplace_back([&] {
            // Whatever this thread does not read, the calling thread reads.
            try {
                std::unique_ptr<Poppler::Document> own;
                {
                    PopplerMessageScope openMessages; // complaints at open concern no page
                    own = Poppler::Document::load(path);
                }
                if (own && !own->isLocked() && own->numPages() == pageTotal)
                    readPages(*own);
            } catch (const std::exception &) {
            }
        });
    }
    readPages(document);
    workers.clear(); // joins
    return pages;
}

} // namespace quire
