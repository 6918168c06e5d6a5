#include "PopplerMessages.h"

#include <poppler-qt6.h>

#include <GlobalParams.h>

#include <QLoggingCategory>
#include <QVariant>

#include <mutex>

namespace quire {

namespace {

Q_LOGGING_CATEGORY(lcPoppler, "quireline.poppler", QtWarningMsg)

// The page-reading context of this thread, if any.
thread_local PopplerMessageScope *currentScope = nullptr;

void handlePopplerMessage(const QString &message, const QVariant & /*closure*/)
{
    if (currentScope)
        currentScope->add(message);
    else
        qCDebug(lcPoppler) << message;
}

std::once_flag installed;

// As poppler-qt6 passes poppler's messages on (used only when no poppler-qt6 document has set
// the routing up).
void passPopplerMessage(ErrorCategory /*category*/, Goffset position, const char *message)
{
    const QString head = position >= 0 ? QStringLiteral("Error (%1): ").arg(position) : QStringLiteral("Error: ");
    handlePopplerMessage(head + QString::fromLatin1(message), QVariant());
}

} // namespace

void installPopplerMessageHandler()
{
    std::call_once(installed, [] { Poppler::setDebugErrorFunction(handlePopplerMessage, QVariant()); });
}

PopplerMessageScope::PopplerMessageScope()
    : m_outer(currentScope)
{
    currentScope = this;
}

PopplerMessageScope::~PopplerMessageScope()
{
    currentScope = m_outer;
}

PopplerParamsHold::PopplerParamsHold()
    : m_hold(std::make_unique<GlobalParamsIniter>(passPopplerMessage))
{
}

PopplerParamsHold::~PopplerParamsHold() = default;

void PopplerMessageScope::add(const QString &message)
{
    // A damaged page can repeat one complaint thousands of times; the first few tell enough.
    if (m_messages.size() < 20)
        m_messages.append(message);
}

} // namespace quire
