/*
 * Maps a sendmail exit status to Sent for zero, Refused for the seven sysexits codes listed, and
 * Unknown for any other value.
 */
#include "SendmailExitStatus.h"

#include <sysexits.h>

namespace quire {

SendmailExit sendmailExit(int exitStatus)
{
    switch (exitStatus) {
    case EX_OK:
        return SendmailExit::Sent;
    case EX_USAGE:
    case EX_DATAERR:
    case EX_NOUSER:
    case EX_NOHOST:
    case EX_TEMPFAIL:
    case EX_NOPERM:
    case EX_CONFIG:
        return SendmailExit::Refused;
    default:
        return SendmailExit::Unknown;
    }
}

} // namespace quire
