#pragma once

#include <QFile>
#include <QString>

namespace quire {

// The run log "quireerrlog.txt": created anew (replacing an earlier one) by every run that
// passes the subject check, one line at a time, each ended by CR LF. Closed when it goes.
class RunLog
{
public:
    // Throws EngineError naming the file when it cannot be created.
    explicit RunLog(const QString &path);
    void Writeline(const QString &line);

    // "quireerrlog.txt": a bare name, so the log lies in the current directory.
    static QString fileName() { return QStringLiteral("quireerrlog.txt"); }
    static QString startBanner();
    static QString timeLine();
    static QString recipientsBanner();
    static QString recipientLine(const QString &key);

private:
    QFile m_file;
};

} // namespace quire
