#pragma once

// Text that came from a report or a server (a recipient key, a server's reply, a name), as it
// may be shown to a person in a terminal, a log or a message box: control characters (C0, DEL,
// C1) and format characters (Unicode category Cf, such as U+202E that turns what follows
// around) are written as "\u{XXXX}", so they can neither drive a terminal nor hide or reorder
// what is shown. Everything else stands as it is. Applying it twice changes nothing more.
//
// Apply it to the inserted text, not to a message whose lines are joined by a lone CR.

#include <QString>

namespace quire {

QString printableText(const QString &text);

} // namespace quire
