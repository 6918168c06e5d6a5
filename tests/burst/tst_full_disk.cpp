// A disk that fills up while a run writes its outputs: the recipient whose file does not fit
// fails with the system's words, its temporary file is removed, and the run writes and mails
// nothing more (the rest deferred), with one message, a consistent journal and exit status 1.
// On a small tmpfs mounted by the test where it runs as root; a write error of the system
// (the file size limit) where no mount is possible.

#include "BurstCli.h"
#include "MailTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStorageInfo>
#include <QTest>

#include <csignal>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace quire::test;

namespace {

const QString kDiskFull = QStringLiteral("cannot be written: No space left on device");

// Eight recipients of three pages each, every page with a block of text: outputs of some
// ten kilobytes each.
QList<QStringList> reportPages()
{
    QList<QStringList> pages;
    for (int r = 0; r < 8; ++r) {
        for (int p = 0; p < 3; ++p) {
            QStringList lines{QStringLiteral("quire: customer%1@example.com").arg(r)};
            for (int l = 0; l < 40; ++l)
                lines << QStringLiteral("Line %1 of page %2: %3").arg(l).arg(p).arg(QString(60, QChar(u'a' + (l + r) % 26)));
            pages << lines;
        }
    }
    return pages;
}

// A tmpfs mounted over a folder for the guard's life.
class TmpfsMount
{
public:
    TmpfsMount(const QString &folder, qint64 bytes) : m_folder(QFile::encodeName(folder))
    {
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                            options.constData()) == 0;
    }
    ~TmpfsMount()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

// Fills the file system of folder with a file until `free` bytes are left.
bool leaveFree(const QString &folder, qint64 free)
{
    QFile filler(folder + QStringLiteral("/filler.bin"));
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(4096, 'x');
    qint64 toWrite = QStorageInfo(folder).bytesAvailable() - free;
    while (toWrite >= block.size()) {
        if (filler.write(block) != block.size())
            return false;
        toWrite -= block.size();
    }
    return filler.flush();
}

QJsonArray recipientsOf(const CliResult &result)
{
    return result.json().value(QStringLiteral("recipients")).toArray();
}

QStringList temporaries(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".quireline-*")}, QDir::Files | QDir::Hidden);
}

} // namespace

class FullDiskTest : public QObject
{
    Q_OBJECT

private slots:
    // Free space left on the working folder's disk before the run; threads writing ahead or
    // not. Each run must come out whole: whatever fits is sent, the recipient that does not
    // fit fails with the system's words, the rest is deferred.
    void runStopsWhenTheDiskIsFull_data()
    {
        QTest::addColumn<qint64>("free");
        QTest::addColumn<QString>("threads");
        QTest::addColumn<bool>("fills");
        for (const QString threads : {QStringLiteral("1"), QStringLiteral("4")}) {
            QTest::addRow("%s threads, 48 KB free", qPrintable(threads)) << qint64(48 * 1024) << threads << true;
            QTest::addRow("%s threads, 96 KB free", qPrintable(threads)) << qint64(96 * 1024) << threads << true;
            QTest::addRow("%s threads, 160 KB free", qPrintable(threads)) << qint64(160 * 1024) << threads << true;
            QTest::addRow("%s threads, 4 MB free", qPrintable(threads)) << qint64(4 * 1024 * 1024) << threads << false;
        }
    }
    void runStopsWhenTheDiskIsFull()
    {
        QFETCH(qint64, free);
        QFETCH(QString, threads);
        QFETCH(bool, fills);
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root; the write error without a mount is tested "
                  "by outputThatCannotBeWrittenFailsAlone");
        WorkingFolderFixture fixture;
        const QString report = fixture.path(QStringLiteral("report.pdf"));
        QVERIFY(makeQtPdf(report, reportPages()));
        const QString cover = fixture.path(QStringLiteral("cover.pdf"));
        QVERIFY(QFile::copy(fixture.folder() + QStringLiteral("/header.pdf"), cover));

        TmpfsMount tmpfs(fixture.folder(), 8 * 1024 * 1024);
        if (!tmpfs.mounted())
            QSKIP("no tmpfs could be mounted here (a container without the right)");
        QVERIFY(QDir(fixture.folder()).mkpath(QStringLiteral("Templates")));
        QVERIFY(QFile::copy(cover, fixture.folder() + QStringLiteral("/header.pdf")));
        QVERIFY(WorkingFolderFixture::writeFile(fixture.folder() + QStringLiteral("/Templates/Default.txt"),
                                                "Subject: Your statement\r\nAttached.\r\n"));
        fixture.setMailCode(QStringLiteral("OL"));
        // A sendmail that keeps each message outside the full disk.
        const QString mailbox = fixture.path(QStringLiteral("mailbox"));
        QVERIFY(QDir().mkpath(mailbox));
        const QString bin = fixture.path(QStringLiteral("bin"));
        installSendmailScript(bin, QStringLiteral("cat > \"%1/$(date +%s%N).eml\"").arg(mailbox));
        const PathGuard path(bin);
        qputenv("QUIRELINE_THREADS", threads.toLatin1());
        QVERIFY(leaveFree(fixture.folder(), free));

        const CliResult result = runBurstCli(fixture, {QStringLiteral("--json"), report});
        qunsetenv("QUIRELINE_THREADS");
        QVERIFY2(result.exitCode == (fills ? 1 : 0), qPrintable(QString::number(result.exitCode) + u' ' + result.err));
        const QJsonArray recipients = recipientsOf(result);
        QCOMPARE(recipients.size(), 8);

        // Sent up to the recipient that did not fit, which failed, then deferred.
        qsizetype failedAt = -1;
        for (qsizetype i = 0; i < recipients.size(); ++i) {
            const QJsonObject r = recipients[i].toObject();
            const QString delivery = r.value(QStringLiteral("delivery")).toString();
            const QString error = r.value(QStringLiteral("error")).toString();
            if (failedAt < 0 && delivery == u"failed") {
                failedAt = i;
                QVERIFY2(error.contains(kDiskFull), qPrintable(error));
                QVERIFY(r.value(QStringLiteral("file")).isNull() || !QFile::exists(fixture.output(r.value(QStringLiteral("file")).toString())));
            } else if (failedAt < 0) {
                QVERIFY2(delivery == u"sent", qPrintable(delivery + u' ' + error));
                QVERIFY(QFile::exists(fixture.output(r.value(QStringLiteral("file")).toString())));
            } else {
                QVERIFY2(delivery == u"deferred", qPrintable(delivery + u' ' + error));
            }
        }
        QCOMPARE(failedAt >= 0, fills);
        const qsizetype sent = failedAt < 0 ? recipients.size() : failedAt;
        // One message about it, and the mail went only to those sent.
        QCOMPARE(result.err.count(QStringLiteral("The disk is full")), fills ? 1 : 0);
        QCOMPARE(QDir(mailbox).entryList(QDir::Files).size(), sent);
        // No temporary file is left behind.
        QCOMPARE(temporaries(fixture.folder()), QStringList());

        // The journal agrees, once there is room again.
        QVERIFY(QFile::remove(fixture.folder() + QStringLiteral("/filler.bin")));
        const CliResult history = runBurstCli(fixture, {QStringLiteral("--history"), QStringLiteral("--json"), report});
        QCOMPARE(history.exitCode, 0);
        const QByteArray runs = history.out;
        QVERIFY2(runs.contains("\"failed\"") == fills, runs.constData());

        // The next run sends the rest, and only the rest.
        const CliResult again = runBurstCli(fixture, {QStringLiteral("--json"), report});
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(QDir(mailbox).entryList(QDir::Files).size(), 8);
    }

    // Where no file system can be filled on purpose: the system's file size limit makes the
    // writes of the first output fail as a full disk would, through the same pipeline. The
    // process ends normally, the recipient fails alone with the system's words, its temporary
    // file is gone, and the run goes on.
    void outputThatCannotBeWrittenFailsAlone()
    {
        WorkingFolderFixture fixture;
        const QString report = fixture.path(QStringLiteral("report.pdf"));
        QVERIFY(makeQtPdf(report, reportPages()));
        QProcess process;
        prepareBurstCli(process, fixture);
        process.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        process.start(burstCliPath(), {QStringLiteral("--json"), QStringLiteral("--no-mail"), report});
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        const QByteArray out = process.readAllStandardOutput();
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(process.exitCode() == 1, qPrintable(err));
        const QJsonArray recipients = QJsonDocument::fromJson(out).object().value(QStringLiteral("recipients")).toArray();
        QCOMPARE(recipients.size(), 8);
        for (const QJsonValue &value : recipients) {
            const QString error = value.toObject().value(QStringLiteral("error")).toString();
            QVERIFY2(error.contains(QStringLiteral("cannot be written: File too large")), qPrintable(error));
        }
        QVERIFY(!err.contains(QStringLiteral("The disk is full")));
        QCOMPARE(fixture.outputs(), QStringList());
        QCOMPARE(temporaries(fixture.folder()), QStringList());
    }
};

QTEST_GUILESS_MAIN(FullDiskTest)
#include "tst_full_disk.moc"
