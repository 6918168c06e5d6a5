/*
 * Loads the pacing and retry values of the [Delivery] section, each starting at the struct's
 * default and replaced only by a valid entry, and derives the wait before each retry.
 */
#include "DeliverySettings.h"

#include "ProfileFile.h"
#include "SmtpSettings.h"

namespace quire {

namespace {

int countOf(const ProfileFile &file, const QString &key, int fallback)
{
    const std::optional<QString> text = file.value(QStringLiteral("Delivery"), key);
    if (!text)
        return fallback;
    bool ok = false;
    const int value = text->trimmed().toInt(&ok);
    // Example: " 12 " gives 12, while "-3" or "twelve" gives the fallback; 0 is kept.
    return ok && value >= 0 ? value : fallback;
}

} // namespace

std::chrono::milliseconds DeliverySettings::retryDelay(int retry) const
{
    const std::chrono::milliseconds delay = std::chrono::seconds(retryDelaySeconds);
    // With the default 5 seconds, retry 1 waits 5 s and retry 2 and later 30 s each; 0 or less
    // also gets the plain delay.
    return retry <= 1 ? delay : delay * 6;
}

DeliverySettings readDeliverySettings()
{
    const ProfileFile file(settingsFilePath());
    DeliverySettings settings;
    settings.messagesPerMinute = countOf(file, QStringLiteral("MessagesPerMinute"), settings.messagesPerMinute);
    settings.messagesPerDay = countOf(file, QStringLiteral("MessagesPerDay"), settings.messagesPerDay);
    settings.retries = countOf(file, QStringLiteral("Retries"), settings.retries);
    settings.retryDelaySeconds = countOf(file, QStringLiteral("RetryDelaySeconds"), settings.retryDelaySeconds);
    settings.archiveBcc = file.value(QStringLiteral("Delivery"), QStringLiteral("ArchiveBcc"))
                              .value_or(QString())
                              .trimmed();
    return settings;
}

} // namespace quire
