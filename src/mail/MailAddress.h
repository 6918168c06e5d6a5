#pragma once

// One recipient key, one recipient: a key read from a report must be one plain address before
// any mail path hands it to a server or to sendmail, or "a@x.com,b@y.com" would send one
// recipient's pages to another.

#include <QString>

namespace quire {

// Why text is not one plain address ("it holds a comma", ...), or the empty text when it is
// one: no blank, comma, semicolon, angle bracket, quote or control character, and exactly one
// "@" with text on both sides.
QString addressProblem(const QString &text);

inline bool isPlainAddress(const QString &text) { return addressProblem(text).isEmpty(); }


} // namespace quire
