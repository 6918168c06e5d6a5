#pragma once

#include <QString>

namespace quire {

// The mail path code: key Mail of section MailClient in the settings file "qln.ini" of the
// working folder; "OL" when the file, section or key is missing, empty when the key is empty.
QString readIni();

} // namespace quire
