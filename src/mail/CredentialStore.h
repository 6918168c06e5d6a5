#pragma once

// The operating system's credential store (Secret Service on Linux, Credential Manager on
// Windows) for the program's secrets, such as the SMTP password. Secrets never pass through
// a log or a message.

#include <QString>

#include <chrono>
#include <optional>

namespace quire {

class CredentialStore
{
public:
    enum class Status {
        Ok,          // done (read: the secret was found)
        NotFound,    // read or remove: the store holds no such entry
        Unreachable, // the store could not be reached or refused the request
    };
    struct ReadResult
    {
        Status status = Status::Unreachable;
        QString secret; // only with Status::Ok
    };

    virtual ~CredentialStore() = default;
    virtual ReadResult read(const QString &key) = 0;
    virtual Status write(const QString &key, const QString &secret) = 0;
    virtual Status remove(const QString &key) = 0;
};

// The real store through QtKeychain, under the service name "Quireline". Its requests are
// asynchronous; each call here waits for its answer in a local event loop, at most timeout
// long, and needs a QCoreApplication (without one the store counts as unreachable).
class KeychainCredentialStore : public CredentialStore
{
public:
    explicit KeychainCredentialStore(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    ReadResult read(const QString &key) override;
    Status write(const QString &key, const QString &secret) override;
    Status remove(const QString &key) override;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace quire
