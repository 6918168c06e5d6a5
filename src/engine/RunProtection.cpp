/*
 * Decides whether a run locks its PDFs, reads the recipients file into the run state once before
 * anything is written, and gives each key's file its lock. readRunPasswords goes through
 * runLocksFiles, which may switch locking on from the settings and writes that back into the
 * state. So fileLockFor, called later for each file, sees the same flag and draws each password
 * from the passwords kept there.
 */
#include "RunProtection.h"

#include "RecipientBurstNames.h"
#include "RecipientPasswords.h"

#include <memory>

namespace quire {

bool readRunPasswords(RunContext &run)
{
    RunState &desk = run.state;
    // Emptied first, so a run that reads nothing or fails keeps no passwords from an earlier run
    // sharing this state.
    desk.recipientPasswords.reset();
    if (!runLocksFiles(desk) || (desk.printMode && run.request.mode != RunMode::One))
        return true;
    QString problem;
    QString warning;
    std::shared_ptr<const RecipientPasswords> passwords = readPasswords(desk.protect, &problem, &warning);
    if (!passwords) {
        run.events.notice({problem, NoticeSeverity::Warning, {}});
        return false;
    }
    if (!warning.isEmpty())
        run.events.notice({warning, NoticeSeverity::Warning, {}});
    desk.recipientPasswords = std::move(passwords);
    return true;
}

bool runLocksFiles(RunState &desk)
{
    // The settings can only switch locking on, never off, and the result stays in the state for
    // later calls.
    if (!desk.protect.encrypt && readProtectSettings().encrypt)
        desk.protect.encrypt = true;
    return desk.protect.encrypt;
}

std::shared_ptr<const RecipientPasswords> readPasswords(const ProtectOptions &options, QString *problem,
                                                        QString *warning)
{
    auto passwords = std::make_shared<RecipientPasswords>();
    if (!passwords->read(recipientsFilePath(options.recipientsFile), problem, warning))
        return nullptr;
    return passwords;
}

std::optional<FileLock> fileLockFor(const RunState &desk, const QString &key)
{
    if (!desk.protect.encrypt || key == printKey())
        return std::nullopt;
    FileLock lock;
    // Never a file written unlocked by mistake: without the file's passwords there is none.
    const std::optional<QByteArray> password
        = desk.recipientPasswords ? desk.recipientPasswords->passwordFor(key) : std::nullopt;
    if (password)
        lock.password = *password;
    else if (desk.recipientPasswords)
        lock.refusal = desk.recipientPasswords->missingMessage(key);
    else
        lock.refusal = QStringLiteral("The recipients file was not read; the file was not written.");
    return lock;
}

} // namespace quire
