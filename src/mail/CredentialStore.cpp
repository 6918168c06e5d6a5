/*
 * Reads, writes and removes secrets in the system keychain through QtKeychain jobs, all under one
 * fixed service name, so the key alone tells entries apart. Each public call builds a job, and
 * runJob blocks until the job's finished signal or the timeout. statusOf then turns the job's
 * error into a Status. Without a QCoreApplication no job is made, and a call whose job does not
 * finish in time keeps its starting value, Status::Unreachable.
 */
#include "CredentialStore.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace quire {

namespace {

const QString kService = QStringLiteral("Quireline");

// Starts job and waits for it in a local event loop, at most timeout long. The job deletes
// itself once it is done, also when it finishes after the wait was given up.
template <typename Job, typename OnFinished>
bool runJob(Job *job, std::chrono::milliseconds timeout, OnFinished onFinished)
{
    QEventLoop loop;
    bool finished = false;
    // The connection's context is the local loop, so once runJob has returned, this lambda (which
    // refers to its locals) is disconnected and never runs for a job that finishes late.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *done) {
        finished = true;
        onFinished(*static_cast<Job *>(done));
        loop.quit();
    });
    // The timer also has the loop as context, so it cannot fire into a loop that is already gone.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    // finished is already true when the job reported during start(); then there is nothing to wait
    // for.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return finished;
}

CredentialStore::Status statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return CredentialStore::Status::Ok;
    case QKeychain::EntryNotFound:
        return CredentialStore::Status::NotFound;
    default:
        // Any other keychain error, refused access included, counts as unreachable.
        return CredentialStore::Status::Unreachable;
    }
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(std::chrono::milliseconds timeout)
    : m_timeout(timeout)
{
}

CredentialStore::ReadResult KeychainCredentialStore::read(const QString &key)
{
    ReadResult result;
    if (!QCoreApplication::instance())
        return result;
    auto *job = new QKeychain::ReadPasswordJob(kService); // deletes itself when done
    job->setKey(key);
    // On a timeout the lambda never runs, and result stays the default: Unreachable with an empty
    // secret.
    runJob(job, m_timeout, [&result](QKeychain::ReadPasswordJob &done) {
        result.status = statusOf(done.error());
        if (result.status == Status::Ok)
            result.secret = done.textData();
    });
    return result;
}

CredentialStore::Status KeychainCredentialStore::write(const QString &key, const QString &secret)
{
    Status status = Status::Unreachable;
    if (!QCoreApplication::instance())
        return status;
    auto *job = new QKeychain::WritePasswordJob(kService); // deletes itself when done
    job->setKey(key);
    job->setTextData(secret);
    runJob(job, m_timeout,
           [&status](QKeychain::WritePasswordJob &done) { status = statusOf(done.error()); });
    return status;
}

CredentialStore::Status KeychainCredentialStore::remove(const QString &key)
{
    Status status = Status::Unreachable;
    if (!QCoreApplication::instance())
        return status;
    auto *job = new QKeychain::DeletePasswordJob(kService); // deletes itself when done
    job->setKey(key);
    runJob(job, m_timeout,
           [&status](QKeychain::DeletePasswordJob &done) { status = statusOf(done.error()); });
    return status;
}

} // namespace quire
