#include "SendmailExitStatus.h"

namespace quire {

SendmailExit sendmailExit(int exitStatus)
{
    switch (exitStatus) {
    case 0:
        return SendmailExit::Sent;
    case 64: // EX_USAGE
    case 65: // EX_DATAERR
    case 67: // EX_NOUSER
    case 68: // EX_NOHOST
    case 75: // EX_TEMPFAIL
    case 77: // EX_NOPERM
    case 78: // EX_CONFIG
        return SendmailExit::Refused;
    default:
        return SendmailExit::Unknown;
    }
}

} // namespace quire
