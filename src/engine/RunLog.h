#pragma once

#include <QFile>
#include <QString>

namespace quire {

// The run log "quireerrlog.txt": created anew (replacing an earlier one) by every run that
// passes the subject check, one line at a time, each ended by CR LF. Closed when it goes.
//
// The log is made as a new file beside its name and renamed over it, so whatever was at the
// name (an earlier log, a symbolic link, a file linked elsewhere) is replaced, never written
// through. When it cannot be made at its path it is made at the fallback path instead (the
// run goes on; the caller tells where, see fallbackWarning()).
class RunLog
{
public:
    // Throws EngineError naming the file when it can be made neither at path nor at
    // fallbackPath (an empty fallbackPath: no second place).
    explicit RunLog(const QString &path, const QString &fallbackPath = QString());
    void Writeline(const QString &line);

    QString path() const { return m_path; }
    // The log went to the fallback path; the warning says where and why.
    bool movedToFallback() const { return !m_fallbackWarning.isEmpty(); }
    QString fallbackWarning() const { return m_fallbackWarning; }

    // "quireerrlog.txt": a bare name, so the log lies in the current directory.
    static QString fileName() { return QStringLiteral("quireerrlog.txt"); }
    static QString startBanner();
    static QString timeLine();
    static QString recipientsBanner();
    static QString recipientLine(const QString &key);

private:
    bool create(const QString &path, QString *error);

    QFile m_file;
    QString m_path;
    QString m_fallbackWarning;
};

} // namespace quire
