#include "Shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace quire {

bool shellOpen(const QString &target)
{
    const bool link = target.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive)
                      || target.contains(QStringLiteral("://"));
    const QUrl url = link ? QUrl(target, QUrl::TolerantMode) : QUrl::fromLocalFile(target);
    if (!url.isValid())
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace quire
