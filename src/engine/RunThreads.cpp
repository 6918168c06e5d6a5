/*
 * Picks a run's thread count: a QUIRELINE_THREADS value from 1 to 64, else the cores, never below
 * one.
 */
#include "RunThreads.h"

#include <QThread>
#include <QtGlobal>

#include <algorithm>

namespace quire {

int runThreads()
{
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue("QUIRELINE_THREADS", &ok);
    if (ok && asked >= 1 && asked <= 64)
        return asked;
    return std::max(1, QThread::idealThreadCount());
}

} // namespace quire
