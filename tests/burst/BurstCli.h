#pragma once

// quireline-burst run as its own process in a test's private working folder (HOME is the
// fixture's folder), with what it printed and how it ended.

#include "BurstFixture.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace quire::test {

struct CliResult
{
    int exitCode = -1; // -1: it did not end normally within two minutes
    QByteArray out;
    QString err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

inline QString burstCliPath()
{
    return QStringLiteral(QUIRELINE_BINARY_DIR "/src/cli/quireline-burst");
}

// The process environment of a run in the fixture's folder.
inline void prepareBurstCli(QProcess &process, const WorkingFolderFixture &fixture,
                            const QString &workingDirectory = QString())
{
    process.setWorkingDirectory(workingDirectory.isEmpty() ? fixture.root() : workingDirectory);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), fixture.root());
    process.setProcessEnvironment(env);
}

inline CliResult runBurstCli(const WorkingFolderFixture &fixture, const QStringList &arguments,
                             const QString &workingDirectory = QString())
{
    QProcess process;
    prepareBurstCli(process, fixture, workingDirectory);
    process.start(burstCliPath(), arguments);
    CliResult result;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace quire::test
