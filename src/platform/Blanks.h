#pragma once

#include <QString>

namespace quire {

// Removes blanks (space characters, nothing else: tabs and line breaks stay) at both ends.
inline QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace quire
