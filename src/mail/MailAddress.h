#pragma once

// One recipient key, one recipient: a key read from a report must be one plain address before
// any mail path hands it to a server or to sendmail, or "a@x.com,b@y.com" would send one
// recipient's pages to another.

#include <QString>
#include <QStringList>

namespace quire {

// Why text is not one plain address ("it holds a comma", ...), or the empty text when it is
// one: no blank, comma, semicolon, angle bracket, quote or control character, and exactly one
// "@" with text on both sides.
QString addressProblem(const QString &text);

inline bool isPlainAddress(const QString &text) { return addressProblem(text).isEmpty(); }

// Keys that pass as a plain address but read like another one, and are mailed as separate
// recipients whose files look the same as another's. The warning, or the empty text:
// not the same text after Unicode normalisation (NFC: a decomposed "e" and its accent, the
// Kelvin sign for a K): "... looks like another key ...".
QString lookAlikeWarning(const QString &key);
// A character of category Cf (a zero-width space, a soft hyphen, a byte-order mark):
// "... holds an invisible character ...".
QString invisibleCharacterWarning(const QString &key);
// Both, where there are any.
QStringList keyLookWarnings(const QString &key);


} // namespace quire
