#pragma once

// The mail setup's wait for an OAuth2 sign-in: the browser sign-in on this computer and, where
// the provider offers the device grant, a code to enter in a browser on any other device, both
// at once; the first answer ends both. The wait also ends with cancel() or after its time-out.

#include "OAuthSignIn.h"

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace quire::ui {

// One step of the device grant, as its thread reports it: the code to show, then the end.
struct DeviceSignInStep
{
    bool prompt = false;
    DeviceCodePrompt code;  // with prompt
    SignInResult result;    // without prompt: how the grant ended
};

class SignInWait : public QObject
{
    Q_OBJECT
public:
    enum class End { Answered, TimedOut, Cancelled };

    // device: the endpoints of the device grant, where the provider has one.
    SignInWait(const OAuthEndpoints &browser, std::optional<OAuthEndpoints> device,
               const QString &loginHint, std::chrono::milliseconds timeout, QObject *parent = nullptr);
    ~SignInWait() override;

    // Starts waiting; the address to open in a browser on this computer, or empty with *error
    // (nothing is waited for then).
    QUrl start(QString *error);
    // Ends the wait; finished follows with End::Cancelled.
    void cancel();

signals:
    // The device grant's code and address, to enter on another device.
    void deviceCodeReady(const quire::DeviceCodePrompt &prompt);
    // The provider did not start the device grant; the browser sign-in goes on.
    void deviceUnavailable(const QString &reason);
    // Once, at the end. With End::Answered, result is the provider's answer.
    void finished(const quire::SignInResult &result, quire::ui::SignInWait::End end);

private:
    void deviceStep(int index);
    void finish(const SignInResult &result, End end);

    OAuthEndpoints m_browserEndpoints;
    std::optional<OAuthEndpoints> m_deviceEndpoints;
    QString m_loginHint;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<BrowserSignIn> m_browser;
    QFutureWatcher<DeviceSignInStep> *m_device = nullptr; // a child; its thread may outlive it
    bool m_deviceShown = false;
    QTimer m_timer;
    bool m_done = false;
};

} // namespace quire::ui
