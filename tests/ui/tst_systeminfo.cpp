// Where the About window finds the system information program: the registry locations it asks
// for, answered from the programs on the search path.

#include "SystemInfo.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quire;

namespace {

// Key paths the About window asks about; only the PATH value under infoKey in HKEY_LOCAL_MACHINE
// is answered.
const QString infoKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString locationKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");

// Writes a shell script that exits 0 and makes it readable, writable and runnable by its owner;
// false means the file could not be created or its permissions not set.
bool installProgram(const QString &folder, const QString &name)
{
    QFile file(folder + u'/' + name);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

class SystemInfoTest : public QObject
{
    Q_OBJECT
private slots:
    void pathValue_data();
    void pathValue();
    void otherLocationsAreMissing_data();
    void otherLocationsAreMissing();
    void startProgramRefusesWhatCannotRun();
};

// Each row lists the programs placed on the search path and the one expected back; the order the
// files are written in does not decide, and in each two-program row the second name wins.
void SystemInfoTest::pathValue_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("found");
    QTest::newRow("none") << QStringList{} << "";
    QTest::newRow("one") << QStringList{"gnome-system-monitor"} << "gnome-system-monitor";
    QTest::newRow("first in order wins") << QStringList{"gnome-system-monitor", "kinfocenter"} << "kinfocenter";
    QTest::newRow("hardinfo first of all") << QStringList{"kinfocenter", "hardinfo"} << "hardinfo";
}

void SystemInfoTest::pathValue()
{
    QFETCH(QStringList, installed);
    QFETCH(QString, found);
    QTemporaryDir bin;
    for (const QString &name : installed)
        QVERIFY(installProgram(bin.path(), name));
    // PATH is narrowed to the temporary folder so only the installed programs are found, and
    // restored before any comparison so a failing check cannot leave it changed.
    const QByteArray saved = qgetenv("PATH");
    qputenv("PATH", bin.path().toLocal8Bit());
    // The seeded text shows the call overwrites value: an empty string when nothing is found,
    // otherwise the full path, folder plus slash plus name.
    QString value = QStringLiteral("left over");
    const bool read = GetKeyValue(HKEY_LOCAL_MACHINE, infoKey, QStringLiteral("PATH"), value);
    qputenv("PATH", saved);
    QCOMPARE(read, !found.isEmpty());
    QCOMPARE(value, found.isEmpty() ? QString() : bin.path() + u'/' + found);
}

// Even with a program on the path, any other key, value name or root must answer false and clear
// the value.
void SystemInfoTest::otherLocationsAreMissing_data()
{
    QTest::addColumn<quint32>("root");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::newRow("folder of MSINFO32.EXE") << HKEY_LOCAL_MACHINE << locationKey << "MSINFO";
    QTest::newRow("another value") << HKEY_LOCAL_MACHINE << infoKey << "VERSION";
    // A root other than HKEY_LOCAL_MACHINE, with the right key and value name.
    QTest::newRow("another root") << quint32(0x80000001u) << infoKey << "PATH";
}

void SystemInfoTest::otherLocationsAreMissing()
{
    QFETCH(quint32, root);
    QFETCH(QString, key);
    QFETCH(QString, name);
    QTemporaryDir bin;
    QVERIFY(installProgram(bin.path(), QStringLiteral("hardinfo")));
    const QByteArray saved = qgetenv("PATH");
    qputenv("PATH", bin.path().toLocal8Bit());
    QString value = QStringLiteral("left over");
    const bool read = GetKeyValue(root, key, name, value);
    qputenv("PATH", saved);
    QVERIFY(!read);
    QCOMPARE(value, QString());
}

// startProgram must return false for a missing path, an empty file without execute permission and
// a folder, and true for an owner-executable script.
void SystemInfoTest::startProgramRefusesWhatCannotRun()
{
    QTemporaryDir folder;
    QVERIFY(!startProgram(folder.path() + QStringLiteral("/missing")));
    QFile plain(folder.path() + QStringLiteral("/plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(!startProgram(plain.fileName()));
    QVERIFY(!startProgram(folder.path()));
    QVERIFY(installProgram(folder.path(), QStringLiteral("tool")));
    QVERIFY(startProgram(folder.path() + QStringLiteral("/tool")));
}

QTEST_GUILESS_MAIN(SystemInfoTest)
#include "tst_systeminfo.moc"
