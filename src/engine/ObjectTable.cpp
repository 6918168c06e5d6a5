/*
 * Reads a PDF's classic cross-reference tables straight from the file, without qpdf loading the
 * document, and uses them to make smaller files for chosen pages. read follows the chain of tables
 * from the last startxref along /Prev, keeping where each subsection's 20-byte entries lie, the
 * catalog and the newest trailer's entries, and returns nothing for any file it cannot take this
 * way; entries are read from the file again on each lookup. narrowedInput then builds a new table
 * listing only the objects the trailer and the pages reach, while compactFile writes a renumbered
 * file of the catalog, a new page tree root and what the pages reach, with stream data kept as
 * ranges of the report. Both parse values into a scratch QPDF whose references are never resolved,
 * and walk references with stacks of their own.
 */
#include "ObjectTable.h"

#include "QpdfFileInput.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

namespace quire {

namespace {

constexpr int kEntrySize = 20;  // "oooooooooo ggggg n" and two characters of line end
constexpr int kMostTables = 1000; // more updates than any real file has: a loop

bool isDigits(const char *text, int length)
{
    return std::all_of(text, text + length, [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the digits as they stand, with no sign or overflow check: callers pass at most 15 digits,
// which fit a long long; e.g. "0000000017" gives 17.
long long numberOf(const char *text, int length)
{
    long long value = 0;
    for (int i = 0; i < length; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// The offset the file's last startxref names; -1 when there is none.
qpdf_offset_t lastStartXref(InputSource &input)
{
    // Only the last 1024 bytes (the whole file when smaller) are searched, and the last startxref
    // there wins; e.g. a tail ending "startxref\n4711\n%%EOF" gives 4711.
    input.seek(0, SEEK_END);
    const qpdf_offset_t size = input.tell();
    const qpdf_offset_t from = std::max<qpdf_offset_t>(0, size - 1024);
    std::string end(static_cast<std::size_t>(size - from), '\0');
    input.seek(from, SEEK_SET);
    // A short read shrinks the buffer to what was read, so the search never sees bytes that were
    // not read.
    end.resize(input.read(end.data(), end.size()));
    const std::size_t keyword = end.rfind("startxref");
    if (keyword == std::string::npos)
        return -1;
    // 9 is the length of "startxref"; blanks and line ends before the digits are skipped, and no
    // digits or more than 15 give -1.
    std::size_t at = keyword + 9;
    while (at < end.size() && std::strchr(" \t\r\n", end[at]))
        ++at;
    const std::size_t digits = at;
    while (at < end.size() && end[at] >= '0' && end[at] <= '9')
        ++at;
    if (at == digits || at - digits > 15)
        return -1;
    return numberOf(end.data() + digits, static_cast<int>(at - digits));
}

// Parses a value at the input's position; references become objects of `scratch`, which are
// never resolved.
QPDFObjectHandle parseValue(const std::shared_ptr<InputSource> &input, QPDFTokenizer &tokenizer, QPDF &scratch)
{
    bool empty = false;
    QPDFObjectHandle value = QPDFObjectHandle::parse(input, input->getName(), tokenizer, empty, nullptr, &scratch);
    if (empty)
        throw std::runtime_error("no object where one was expected");
    return value;
}

// The objects a value refers to, at any depth of its arrays and dictionaries.
void referencesOf(QPDFObjectHandle value, std::vector<QPDFObjGen> &into)
{
    // An explicit stack in place of recursion, so deep nesting cannot exhaust the call stack;
    // references are collected, never followed, and the same one may be added more than once.
    std::vector<QPDFObjectHandle> pending {std::move(value)};
    while (!pending.empty()) {
        QPDFObjectHandle current = std::move(pending.back());
        pending.pop_back();
        if (current.isIndirect()) {
            into.push_back(current.getObjGen());
        } else if (current.isArray()) {
            for (QPDFObjectHandle item : current.aitems())
                pending.push_back(item);
        } else if (current.isDictionary()) {
            // As the map: asking for the keys would read the objects to leave out null ones.
            for (auto &item : current.getDictAsMap())
                pending.push_back(std::move(item.second));
        }
    }
}

QPDFTokenizer::Token nextToken(QPDFTokenizer &tokenizer, const std::shared_ptr<InputSource> &input)
{
    // Bad tokens come back as tt_bad for the callers to reject rather than throwing, and 64 is the
    // length limit given to the tokenizer.
    return tokenizer.readToken(input, input->getName(), true, 64);
}

long long numberOf(const QPDFTokenizer::Token &token)
{
    return numberOf(token.getValue().data(), static_cast<int>(token.getValue().size()));
}

bool isInteger(const QPDFTokenizer::Token &token)
{
    // At most 10 characters, so numberOf cannot overflow; a longer integer counts as no integer
    // and the caller rejects the file.
    return token.getType() == QPDFTokenizer::tt_integer && token.getValue().size() <= 10;
}

bool isWord(const QPDFTokenizer::Token &token, const char *word)
{
    return token.getType() == QPDFTokenizer::tt_word && token.getValue() == word;
}

// Places the input after "`object` `generation` obj" at `offset`; throws when the object is not
// there.
void seekObject(const std::shared_ptr<InputSource> &input, QPDFTokenizer &tokenizer, int object, int generation,
                qpdf_offset_t offset)
{
    input->seek(offset, SEEK_SET);
    const QPDFTokenizer::Token number = nextToken(tokenizer, input);
    const QPDFTokenizer::Token found = nextToken(tokenizer, input);
    // Both numbers and the keyword must match, so a wrong offset in a table throws rather than
    // reading another object.
    if (!isInteger(number) || !isInteger(found) || !isWord(nextToken(tokenizer, input), "obj")
        || numberOf(number) != object || numberOf(found) != generation)
        throw std::runtime_error("an object is not where the cross-reference table says");
}

} // namespace

// Walks the tables newest first, recording where each subsection's entries lie without reading
// them yet; returns null for a cross-reference stream, an encrypted or hybrid file, a loop, or
// anything malformed or throwing.
std::shared_ptr<const ObjectTable> ObjectTable::read(const QString &path)
{
    try {
        const std::shared_ptr<InputSource> input = openFileInBlocks(path);
        qpdf_offset_t at = lastStartXref(*input);
        input->seek(0, SEEK_END);
        const qpdf_offset_t size = input->tell();
        QPDF scratch; // never processed: what is parsed into it refers, and is never resolved
        scratch.setSuppressWarnings(true);
        QPDFTokenizer tokenizer;
        auto table = std::make_shared<ObjectTable>();
        std::set<qpdf_offset_t> visited;
        long long objects = -1; // the newest trailer's /Size
        while (at >= 0) {
            // At offset 0 a file has its header, never a table; an offset seen before means /Prev
            // loops back, and more than kMostTables tables count as a loop too.
            if (at == 0 || at >= size || !visited.insert(at).second
                || static_cast<int>(visited.size()) > kMostTables)
                return nullptr;
            input->seek(at, SEEK_SET);
            if (!isWord(nextToken(tokenizer, input), "xref"))
                return nullptr; // a cross-reference stream
            std::vector<Subsection> subsections;
            // Each subsection header is "first count"; e.g. "0 6" then "10 2" list objects 0 to 5
            // and 10 to 11, and the word trailer ends the list.
            for (;;) {
                const QPDFTokenizer::Token first = nextToken(tokenizer, input);
                if (isWord(first, "trailer"))
                    break;
                const QPDFTokenizer::Token count = nextToken(tokenizer, input);
                if (!isInteger(first) || !isInteger(count))
                    return nullptr;
                Subsection subsection;
                subsection.first = static_cast<int>(numberOf(first));
                subsection.count = static_cast<int>(numberOf(count));
                // The entries begin on the next line.
                qpdf_offset_t entries = input->tell();
                // Blanks after the count are skipped, then one line end must follow, CR LF
                // counting as two bytes; e.g. "0 6\r\n" puts the entries right after the LF.
                char c = 0;
                while (input->read(&c, 1) == 1 && (c == ' ' || c == '\t'))
                    ++entries;
                if (c != '\r' && c != '\n')
                    return nullptr;
                ++entries;
                if (c == '\r' && input->read(&c, 1) == 1 && c == '\n')
                    ++entries;
                subsection.entries = entries;
                // Each entry is kEntrySize bytes, so e.g. 6 entries at offset 100 end at 220,
                // where the next header or the trailer is read; the entries themselves are checked
                // only after the whole chain.
                const qpdf_offset_t end = entries + static_cast<qpdf_offset_t>(subsection.count) * kEntrySize;
                if (subsection.first < 0 || subsection.count < 0 || end > size)
                    return nullptr;
                subsections.push_back(subsection);
                input->seek(end, SEEK_SET);
            }
            QPDFObjectHandle trailer = parseValue(input, tokenizer, scratch);
            if (!trailer.isDictionary())
                return nullptr;
            std::map<std::string, QPDFObjectHandle> items = trailer.getDictAsMap();
            // /Encrypt marks an encrypted file and /XRefStm a hybrid one whose stream holds
            // further entries; neither can be read from these tables alone.
            if (items.count("/Encrypt") || items.count("/XRefStm"))
                return nullptr;
            // Tables are kept newest first, the order entryOf searches them, so a newer entry
            // shadows an older one for the same object.
            table->m_tables.push_back(std::move(subsections));
            // Only the newest trailer gives /Root, /Size and the kept entries; older trailers give
            // nothing but their /Prev.
            if (table->m_tables.size() == 1) {
                const auto root = items.find("/Root");
                if (root == items.end() || !root->second.isIndirect())
                    return nullptr;
                table->m_catalog = root->second.getObjGen();
                const auto count = items.find("/Size");
                if (count == items.end() || count->second.isIndirect() || !count->second.isInteger())
                    return nullptr;
                objects = count->second.getIntValue();
                // Every other entry, /Root among them, is kept as text for narrowedInput's
                // trailer, and its references become starting points of that walk.
                for (auto &[key, value] : items) {
                    if (key == "/Prev" || key == "/Size")
                        continue;
                    // A direct dictionary would be read to be written out: not taken.
                    if (!value.isIndirect() && value.isDictionary())
                        return nullptr;
                    table->m_trailer += QPDFObjectHandle::newName(key).unparse() + ' '
                                        + value.unparse() + ' ';
                    referencesOf(value, table->m_trailerRefers);
                }
            }
            const auto previous = items.find("/Prev");
            if (previous == items.end())
                break;
            QPDFObjectHandle offset = previous->second;
            if (offset.isIndirect() || !offset.isInteger())
                return nullptr;
            at = offset.getIntValue();
        }
        if (table->m_tables.empty())
            return nullptr;
        // Every entry well formed, and the number of objects the trailer gives one more than the
        // highest listed: what qpdf's reading of the whole table checks, and would warn of.
        int highest = 0;
        // Reading each entry throws for one not in the 20-byte form or in use at offset 0, and the
        // catch turns that into null. E.g. subsections 0 6 and 10 2 give highest 11, so /Size must
        // be 12.
        for (const std::vector<Subsection> &subsections : table->m_tables) {
            for (const Subsection &subsection : subsections) {
                Entry entry;
                for (int i = 0; i < subsection.count; ++i)
                    readEntry(*input, subsection.entries + static_cast<qpdf_offset_t>(i) * kEntrySize, &entry);
                if (subsection.count > 0)
                    highest = std::max(highest, subsection.first + subsection.count - 1);
            }
        }
        if (highest + 1 != objects)
            return nullptr;
        return table;
    } catch (const std::exception &) {
        return nullptr;
    }
}

// Checks the fixed form: 10 offset digits, a space, 5 generation digits, a space, n or f, then a
// two-byte line end whose first byte may be a space. E.g. "0000000017 00000 n\r\n" gives offset
// 17, generation 0 and true; an f entry gives false and leaves `entry` untouched.
bool ObjectTable::readEntry(InputSource &input, qpdf_offset_t at, Entry *entry)
{
    char text[kEntrySize];
    input.seek(at, SEEK_SET);
    if (input.read(text, kEntrySize) != kEntrySize || !isDigits(text, 10) || text[10] != ' '
        || !isDigits(text + 11, 5) || text[16] != ' ' || (text[17] != 'n' && text[17] != 'f')
        || (text[18] != ' ' && text[18] != '\r' && text[18] != '\n') || (text[19] != '\r' && text[19] != '\n'))
        throw std::runtime_error("a cross-reference entry not in the usual form");
    if (text[17] == 'f')
        return false;
    entry->offset = numberOf(text, 10);
    entry->generation = static_cast<int>(numberOf(text + 11, 5));
    if (entry->offset == 0)
        throw std::runtime_error("an object in use at offset 0");
    return true;
}

// Reads the entry from the first subsection whose range holds the object, newest table first, so a
// newer free entry hides an older one in use; false also when no table lists the object.
bool ObjectTable::entryOf(InputSource &input, int object, Entry *entry) const
{
    for (const std::vector<Subsection> &subsections : m_tables) {
        for (const Subsection &subsection : subsections) {
            if (object < subsection.first || object - subsection.first >= subsection.count)
                continue;
            return readEntry(input, subsection.entries + static_cast<qpdf_offset_t>(object - subsection.first) * kEntrySize,
                             entry);
        }
    }
    return false;
}

// Lists, at their original offsets, only the objects reachable from the newest trailer and from
// `pages`, then builds a table and trailer meant to follow the file's last byte; throws when an
// object is not where its entry says.
std::shared_ptr<InputSource> ObjectTable::narrowedInput(const QString &path, const std::vector<QPDFObjGen> &pages,
                                                        QPDFObjGen root, Pages how) const
{
    std::shared_ptr<InputSource> input = openFileInBlocks(path);
    QPDF scratch; // never processed: what is parsed into it refers, and is never resolved
    scratch.setSuppressWarnings(true);
    QPDFTokenizer tokenizer;

    std::vector<std::pair<int, Entry>> listed;
    std::unordered_set<int> seen;
    std::unordered_set<int> unfollowed {root.getObj()}; // replaced by the reading's own root
    // With Pages::Listed the given pages are listed too, but what they refer to is not followed.
    if (how == Pages::Listed) {
        for (const QPDFObjGen &page : pages)
            unfollowed.insert(page.getObj());
    }
    std::vector<QPDFObjGen> pending = m_trailerRefers;
    pending.insert(pending.end(), pages.begin(), pages.end());
    // Each object number is taken once; a listed object is parsed only to find what it refers to,
    // and its generation comes from the table, not from the reference.
    while (!pending.empty()) {
        const QPDFObjGen object = pending.back();
        pending.pop_back();
        Entry entry;
        if (!seen.insert(object.getObj()).second || !entryOf(*input, object.getObj(), &entry))
            continue; // a free object reads as null, as in qpdf's own reading
        listed.emplace_back(object.getObj(), entry);
        if (unfollowed.count(object.getObj()))
            continue;
        seekObject(input, tokenizer, object.getObj(), entry.generation, entry.offset);
        referencesOf(parseValue(input, tokenizer, scratch), pending);
    }

    // Sorted by number so runs of consecutive numbers become subsections; e.g. objects 1, 2, 3 and
    // 7 give "1 3" with three entries, then "7 1".
    std::sort(listed.begin(), listed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    input->seek(0, SEEK_END);
    const qpdf_offset_t size = input->tell();
    std::string tail = "\n";
    // The tail starts with a line end, so the new table begins one byte past the file's size and
    // startxref names that offset; the trailer carries no /Prev, so the older tables are not
    // reached.
    const qpdf_offset_t xref = size + static_cast<qpdf_offset_t>(tail.size());
    // Object 0, the head of the free list, gets its own subsection; each later line is 20 bytes,
    // as kEntrySize expects.
    tail += "xref\n0 1\n0000000000 65535 f\r\n";
    char line[64];
    for (std::size_t i = 0; i < listed.size();) {
        std::size_t j = i + 1;
        while (j < listed.size() && listed[j].first == listed[j - 1].first + 1)
            ++j;
        std::snprintf(line, sizeof line, "%d %d\n", listed[i].first, static_cast<int>(j - i));
        tail += line;
        for (; i < j; ++i) {
            std::snprintf(line, sizeof line, "%010lld %05d n\r\n", static_cast<long long>(listed[i].second.offset),
                          listed[i].second.generation);
            tail += line;
        }
    }
    // The number of objects is one more than the highest listed, as qpdf expects.
    const int objects = listed.empty() ? 1 : listed.back().first + 1;
    tail += "trailer\n<< " + m_trailer + "/Size " + std::to_string(objects) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return followedBy(std::move(input), size, std::move(tail));
}

namespace {

// What in a catalog concerns no page's reading: left out of a compact file, with all it reaches
// (an outline or a name tree reaches every page).
bool concernsNoPage(const std::string &key)
{
    // /Pages is among these so the catalog's own page tree is dropped and the /Pages 2 0 R that
    // compactFile writes is the only one.
    static const std::set<std::string> keys {"/Pages",          "/OpenAction", "/Outlines",  "/PageMode",
                                             "/PageLayout",     "/ViewerPreferences",        "/Lang",
                                             "/Metadata",       "/MarkInfo",   "/StructTreeRoot",
                                             "/Names",          "/Dests",      "/Version",   "/AA",
                                             "/Threads",        "/PieceInfo",  "/URI",       "/PageLabels"};
    return keys.count(key) != 0;
}

// A compact file as it is written: text of its own and runs of the report's bytes, end to end.
class CompactWriter
{
public:
    // Text joins the last run when that run is text too; after a copied run, or at the very start,
    // a new text run opens at the file's current size, its bytes taken from the end of the kept
    // text.
    void write(const std::string &text)
    {
        if (text.empty())
            return;
        if (m_file.runs.empty() || m_file.runs.back().inReport)
            m_file.runs.push_back({m_file.size(), 0, static_cast<qpdf_offset_t>(m_file.text.size()), false});
        m_file.text += text;
        m_file.runs.back().length += static_cast<qpdf_offset_t>(text.size());
    }
    // Only the offset and length of the report's bytes are kept, not the bytes; a zero length adds
    // no run.
    void copy(qpdf_offset_t from, qpdf_offset_t length)
    {
        if (length > 0)
            m_file.runs.push_back({m_file.size(), length, from, true});
    }
    qpdf_offset_t size() const { return m_file.size(); }
    ObjectTable::CompactFile take() { return std::move(m_file); }

private:
    ObjectTable::CompactFile m_file;
};

template <typename NumberFor>
void writeValue(std::string &out, QPDFObjectHandle value, const NumberFor &numberFor);

// The entries of dictionary `dictionary` but those `leftOut` names, as writeValue writes them.
template <typename LeftOut, typename NumberFor>
void writeEntries(std::string &out, QPDFObjectHandle dictionary, const LeftOut &leftOut, const NumberFor &numberFor)
{
    for (auto &[key, item] : dictionary.getDictAsMap()) {
        if (leftOut(key))
            continue;
        out += QPDFObjectHandle::newName(key).unparse();
        out += ' ';
        writeValue(out, item, numberFor);
        out += ' ';
    }
}

// `value` as PDF text, each reference numbered by `numberFor`. Throws for anything but a value
// of an object (qpdf's parser gives an operator for a stray word).
template <typename NumberFor>
void writeValue(std::string &out, QPDFObjectHandle value, const NumberFor &numberFor)
{
    // Each reference is written with generation 0 under its new number, which numberFor gives (and
    // queues) when it first sees the object.
    if (value.isIndirect()) {
        out += std::to_string(numberFor(value.getObjGen()));
        out += " 0 R";
    } else if (value.isArray()) {
        out += '[';
        for (QPDFObjectHandle item : value.aitems()) {
            writeValue(out, item, numberFor);
            out += ' ';
        }
        out += ']';
    } else if (value.isDictionary()) {
        out += "<<";
        writeEntries(out, value, [](const std::string &) { return false; }, numberFor);
        out += ">>";
    } else if (value.isBool() || value.isInteger() || value.isReal() || value.isName() || value.isNull()
               || value.isString()) {
        out += value.unparse();
    } else {
        throw std::runtime_error("something other than a value in an object");
    }
}

} // namespace

// Builds a self-contained file: the catalog as object 1, a page tree root as 2 whose kids are
// exactly `pages` in the given order, and every object they reach, numbered densely. Nothing on
// any failure, or when more than mostObjects objects would be numbered.
std::optional<ObjectTable::CompactFile> ObjectTable::compactFile(const QString &path,
                                                                 const std::vector<QPDFObjGen> &pages,
                                                                 QPDFObjGen root, std::size_t mostObjects) const
{
    try {
        const std::shared_ptr<InputSource> input = openFileInBlocks(path);
        QPDF scratch; // never processed: what is parsed into it refers, and is never resolved
        scratch.setSuppressWarnings(true);
        QPDFTokenizer tokenizer;

        // Places the input at the value of `object`, as the table gives it.
        const auto seekValue = [&](QPDFObjGen object) {
            Entry entry;
            // The reference's generation must match the table's, so a reference to a freed or
            // reused number fails the whole file.
            if (!entryOf(*input, object.getObj(), &entry) || entry.generation != object.getGen())
                throw std::runtime_error("a reference to an object not in use");
            seekObject(input, tokenizer, object.getObj(), entry.generation, entry.offset);
        };
        // An object that is not a stream.
        const auto readValue = [&](QPDFObjGen object) {
            seekValue(object);
            QPDFObjectHandle value = parseValue(input, tokenizer, scratch);
            if (!isWord(nextToken(tokenizer, input), "endobj"))
                throw std::runtime_error("an object that does not end as objects do");
            return value;
        };

        // New numbers by old: the catalog 1, the root 2, the pages from 3, then what they reach
        // in the order met (`pending`), each with the generation it is referred to by.
        std::unordered_map<int, std::pair<int, int>> numbers;
        std::vector<QPDFObjGen> pending;
        // try_emplace's new number is used only for an object not yet met; e.g. with the catalog 1
        // and the root 2 in place, the first page gets 3 and the next new object 4. A page's
        // /Parent naming the old root gets 2, and neither 1 nor 2 is queued, as both are written
        // on their own.
        const auto numberFor = [&](QPDFObjGen object) {
            const auto [at, added] = numbers.try_emplace(object.getObj(), static_cast<int>(numbers.size()) + 1,
                                                         object.getGen());
            if (at->second.second != object.getGen())
                throw std::runtime_error("an object referred to by two generations");
            if (added)
                pending.push_back(object);
            return at->second.first;
        };
        // The catalog and the root become two objects, 1 and 2, so one object cannot be both.
        if (m_catalog.getObj() == root.getObj())
            return std::nullopt;
        numbers.try_emplace(m_catalog.getObj(), 1, m_catalog.getGen());
        numbers.try_emplace(root.getObj(), 2, root.getGen());
        std::string kids;
        for (const QPDFObjGen &page : pages)
            kids += std::to_string(numberFor(page)) + " 0 R ";

        CompactWriter file;
        // offsets[n] is where object n begins in the new file, set by begin as each object is
        // written.
        std::vector<qpdf_offset_t> offsets {0, 0, 0}; // by new number; 0 unused
        file.write("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
        const auto begin = [&](int number) {
            if (offsets.size() <= static_cast<std::size_t>(number))
                offsets.resize(static_cast<std::size_t>(number) + 1);
            offsets[static_cast<std::size_t>(number)] = file.size();
            return std::to_string(number) + " 0 obj\n";
        };

        QPDFObjectHandle catalog = readValue(m_catalog);
        if (!catalog.isDictionary())
            return std::nullopt;
        std::string text = begin(1) + "<<";
        writeEntries(text, catalog, concernsNoPage, numberFor);
        text += "/Pages 2 0 R >>\nendobj\n";
        file.write(text);

        // The root's entries but its kids (every page of the report: not parsed for a range),
        // parsed from its text without them.
        seekValue(root);
        // The root is read token by token from its << so the byte span of /Kids and its array can
        // be cut from its text; depth counts dictionaries and arrays, and /Kids counts only at the
        // root's own level.
        if (nextToken(tokenizer, input).getType() != QPDFTokenizer::tt_dict_open)
            return std::nullopt;
        const qpdf_offset_t rootStart = input->getLastOffset();
        qpdf_offset_t kidsStart = -1;
        qpdf_offset_t kidsEnd = -1;
        for (int depth = 1; depth > 0;) {
            const QPDFTokenizer::Token token = nextToken(tokenizer, input);
            switch (token.getType()) {
            case QPDFTokenizer::tt_dict_open:
            case QPDFTokenizer::tt_array_open:
                ++depth;
                break;
            case QPDFTokenizer::tt_dict_close:
            case QPDFTokenizer::tt_array_close:
                --depth;
                break;
            case QPDFTokenizer::tt_bad:
            case QPDFTokenizer::tt_eof:
                return std::nullopt;
            default:
                break;
            }
            if (depth != 1 || token.getType() != QPDFTokenizer::tt_name || token.getValue() != "/Kids")
                continue;
            // An array of references, skipped token by token.
            kidsStart = input->getLastOffset();
            // A second /Kids, one not followed by an array, or an array holding anything but
            // integers and R gives nothing.
            if (kidsEnd >= 0 || nextToken(tokenizer, input).getType() != QPDFTokenizer::tt_array_open)
                return std::nullopt;
            for (QPDFTokenizer::Token item = nextToken(tokenizer, input);
                 item.getType() != QPDFTokenizer::tt_array_close; item = nextToken(tokenizer, input)) {
                if (!isInteger(item) && !isWord(item, "R"))
                    return std::nullopt;
            }
            kidsEnd = input->tell();
        }
        const qpdf_offset_t rootEnd = input->tell();
        if (kidsEnd < 0 || !isWord(nextToken(tokenizer, input), "endobj"))
            return std::nullopt;
        // The root's text without the /Kids span; e.g. "<< /Type /Pages /Kids [4 0 R 9 0 R] /Count
        // 2 >>" becomes "<< /Type /Pages  /Count 2 >>".
        std::string rootText(static_cast<std::size_t>(rootEnd - rootStart - (kidsEnd - kidsStart)), '\0');
        input->seek(rootStart, SEEK_SET);
        const std::size_t before = static_cast<std::size_t>(kidsStart - rootStart);
        input->read(rootText.data(), before);
        input->seek(kidsEnd, SEEK_SET);
        input->read(rootText.data() + before, rootText.size() - before);
        QPDFObjectHandle tree = QPDFObjectHandle::parse(&scratch, rootText, "the page tree's root");
        if (!tree.isDictionary())
            return std::nullopt;
        text = begin(2) + "<<";
        // /Parent is dropped because this root is the top of the new tree, and /Count is replaced
        // by the number of pages given.
        writeEntries(text, tree, [](const std::string &key) { return key == "/Count" || key == "/Parent"; }, numberFor);
        text += "/Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>\nendobj\n";
        file.write(text);

        // pending grows while it is walked, as writing each value numbers what it refers to; the
        // loop ends once no new object is met.
        for (std::size_t next = 0; next < pending.size(); ++next) {
            // numbers includes the catalog and the root and is checked before each object, so the
            // cap counts objects numbered, not objects written.
            if (numbers.size() > mostObjects)
                return std::nullopt;
            const QPDFObjGen object = pending[next];
            text = begin(numbers.at(object.getObj()).first);
            seekValue(object);
            QPDFObjectHandle value = parseValue(input, tokenizer, scratch);
            const QPDFTokenizer::Token after = nextToken(tokenizer, input);
            if (isWord(after, "endobj")) {
                writeValue(text, value, numberFor);
                file.write(text + "\nendobj\n");
                continue;
            }
            if (!isWord(after, "stream") || !value.isDictionary())
                throw std::runtime_error("an object that does not end as objects do");
            // The data starts on the line after the keyword, as poppler reads it.
            qpdf_offset_t data = input->getLastOffset() + 6;
            input->seek(data, SEEK_SET);
            char c = 0;
            while (input->read(&c, 1) == 1) {
                ++data;
                if (c == '\n')
                    break;
                if (c == '\r') {
                    if (input->read(&c, 1) == 1 && c == '\n')
                        ++data;
                    break;
                }
            }
            std::map<std::string, QPDFObjectHandle> items = value.getDictAsMap();
            const auto found = items.find("/Length");
            if (found == items.end())
                throw std::runtime_error("a stream without a length");
            // An indirect length is read here and written back as a plain integer, so the
            // dictionary no longer refers to the length object and it is not numbered through this
            // entry.
            QPDFObjectHandle count = found->second.isIndirect() ? readValue(found->second.getObjGen()) : found->second;
            if (!count.isInteger() || count.getIntValue() < 0)
                throw std::runtime_error("a stream whose length is not a count");
            const long long length = count.getIntValue();
            // endstream must follow the data, after any whitespace the tokenizer skips, which
            // confirms /Length.
            input->seek(data + length, SEEK_SET);
            if (!isWord(nextToken(tokenizer, input), "endstream"))
                throw std::runtime_error("a stream whose length does not end at its endstream");
            value.replaceKey("/Length", QPDFObjectHandle::newInteger(length));
            writeValue(text, value, numberFor);
            file.write(text + "\nstream\n");
            // The data is copied as it stands, so the filters named in its dictionary still apply
            // to it.
            file.copy(data, length);
            file.write("\nendstream\nendobj\n");
        }
        // A warning from qpdf's parsing into scratch gives no file.
        if (scratch.anyWarnings())
            return std::nullopt;

        const qpdf_offset_t xref = file.size();
        // One subsection covers 0 up to the highest new number, every one of which was written, as
        // each is numbered once and then written from pending or as 1 or 2. E.g. the catalog, the
        // root, two pages and three more objects give "0 8" and /Size 8.
        text = "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f\r\n";
        char line[32];
        for (std::size_t number = 1; number < offsets.size(); ++number) {
            std::snprintf(line, sizeof line, "%010lld 00000 n\r\n", static_cast<long long>(offsets[number]));
            text += line;
        }
        // The trailer gives only /Size and /Root; the report's other trailer entries are not
        // carried over.
        text += "trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root 1 0 R >>\nstartxref\n"
                + std::to_string(xref) + "\n%%EOF\n";
        file.write(text);
        return file.take();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace quire
