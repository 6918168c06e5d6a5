#pragma once

// What a sendmail's exit status says about the message it was given (the values of
// sysexits.h). Only a status that proves the message was refused before it was handed on
// counts as a failure, which the next run tries again; any other (a connection lost after the
// data, an I/O or internal error, ...) leaves it open whether the message went, so it must not
// be mailed again unasked.

namespace quire {

enum class SendmailExit {
    Sent,    // 0
    Refused, // refused before it was handed on: EX_USAGE, EX_DATAERR, EX_NOUSER, EX_NOHOST,
             // EX_TEMPFAIL (refused for now), EX_NOPERM, EX_CONFIG
    Unknown, // anything else: it may or may not have gone
};

SendmailExit sendmailExit(int exitStatus);

} // namespace quire
