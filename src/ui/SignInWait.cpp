#include "SignInWait.h"

#include <QDeadlineTimer>
#include <QPromise>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace quire::ui {

namespace {

// The device grant on a thread of its own (its requests wait in local event loops), polling
// until the wait is cancelled.
void runDeviceSignIn(QPromise<DeviceSignInStep> &promise, const OAuthEndpoints &endpoints)
{
    DeviceSignInStep end;
    end.result = deviceSignIn(
        endpoints,
        [&promise](const DeviceCodePrompt &prompt) {
            DeviceSignInStep step;
            step.prompt = true;
            step.code = prompt;
            promise.addResult(step);
        },
        [&promise](std::chrono::milliseconds interval) {
            const QDeadlineTimer deadline(interval);
            while (!promise.isCanceled() && !deadline.hasExpired())
                QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(deadline.remainingTime(), 1, 50)));
            return !promise.isCanceled();
        });
    promise.addResult(end);
}

} // namespace

SignInWait::SignInWait(const OAuthEndpoints &browser, std::optional<OAuthEndpoints> device,
                       const QString &loginHint, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent), m_browserEndpoints(browser), m_deviceEndpoints(std::move(device)),
      m_loginHint(loginHint), m_timeout(timeout)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        SignInResult result;
        result.error = QStringLiteral("No sign-in answer came in time");
        finish(result, End::TimedOut);
    });
}

SignInWait::~SignInWait()
{
    if (m_device)
        m_device->cancel(); // its thread ends at its next look, after the dialog is gone
}

QUrl SignInWait::start(QString *error)
{
    m_browser = std::make_unique<BrowserSignIn>(m_browserEndpoints, m_loginHint);
    const QUrl address = m_browser->start(error);
    if (address.isEmpty()) {
        m_browser.reset();
        m_done = true;
        return {};
    }
    connect(m_browser.get(), &BrowserSignIn::finished, this, [this](const SignInResult &result) {
        // The browser sign-in is sending this signal: it goes once control is back.
        m_browser->setParent(this);
        m_browser.release()->deleteLater();
        finish(result, End::Answered);
    });
    if (m_deviceEndpoints) {
        m_device = new QFutureWatcher<DeviceSignInStep>(this);
        connect(m_device, &QFutureWatcher<DeviceSignInStep>::resultReadyAt, this, &SignInWait::deviceStep);
        m_device->setFuture(QtConcurrent::run(runDeviceSignIn, *m_deviceEndpoints));
    }
    m_timer.start(m_timeout);
    return address;
}

void SignInWait::cancel()
{
    SignInResult result;
    result.error = QStringLiteral("The sign-in was cancelled");
    finish(result, End::Cancelled);
}

void SignInWait::deviceStep(int index)
{
    if (m_done)
        return;
    const DeviceSignInStep step = m_device->resultAt(index);
    if (step.prompt) {
        m_deviceShown = true;
        emit deviceCodeReady(step.code);
        return;
    }
    if (!m_deviceShown) {
        // Not offered (a provider that allows no device grant for this client, say): the
        // browser sign-in still counts.
        emit deviceUnavailable(step.result.error);
        return;
    }
    finish(step.result, End::Answered);
}

void SignInWait::finish(const SignInResult &result, End end)
{
    if (m_done)
        return;
    m_done = true;
    m_timer.stop();
    if (m_device)
        m_device->cancel();
    m_browser.reset(); // its redirect listener closes now
    emit finished(result, end);
}

} // namespace quire::ui
