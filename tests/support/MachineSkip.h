#pragma once

// A case that cannot run on this machine (a program or a port it needs is not at hand) says
// why: it is skipped with its reason, and in continuous integration (CI=true), where every
// case must run, it fails with that reason instead.

#include <QTest>

namespace quire::test {

inline bool inContinuousIntegration()
{
    return qgetenv("CI") == "true";
}

} // namespace quire::test

#define QUIRE_SKIP_ON_THIS_MACHINE(reason)                                                        \
    do {                                                                                          \
        if (quire::test::inContinuousIntegration())                                               \
            QFAIL(reason);                                                                        \
        QSKIP(reason);                                                                            \
    } while (false)
