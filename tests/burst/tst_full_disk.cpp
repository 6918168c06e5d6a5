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
        // An output takes 16 KB here, the journal some 100 KB while it is written: the disk
        // fills after a few outputs, after more, or not at all.
        for (const QString &threads : {QStringLiteral("1"), QStringLiteral("4")}) {
            for (const int kb : {140, 180, 240})
                QTest::addRow("%s threads, %d KB free", qPrintable(threads), kb) << qint64(kb * 1024) << threads << true;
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
        QVERIFY2(result.exitCode == (fills ? 1 : 0), qPrintable(QString::number(result.exitCode) + u' ' + result.err));
        const QJsonArray recipients = recipientsOf(result);
        QCOMPARE(recipients.size(), 8);

        // Sent up to where the disk filled, then nothing more: the recipient whose file did
        // not fit has none and says why, the rest is deferred (the journal, where it could not
        // write the state of one ahead of the others, stops the mail itself and says so).
        qsizetype sent = 0;
        while (sent < recipients.size()
               && recipients[sent].toObject().value(QStringLiteral("delivery")).toString() == u"sent") {
            QVERIFY(QFile::exists(fixture.output(recipients[sent].toObject().value(QStringLiteral("file")).toString())));
            ++sent;
        }
        int diskFull = 0;
        QList<qsizetype> unknown; // handed to sendmail, its answer not recorded (the journal was full)
        for (qsizetype i = sent; i < recipients.size(); ++i) {
            const QJsonObject r = recipients[i].toObject();
            const QString delivery = r.value(QStringLiteral("delivery")).toString();
            const QString error = r.value(QStringLiteral("error")).toString();
            const QString file = r.value(QStringLiteral("file")).toString();
            if (delivery == u"deferred") {
                continue;
            } else if (error.contains(kDiskFull)) {
                ++diskFull;
                QVERIFY2(delivery == u"none" || delivery == u"failed", qPrintable(delivery));
                QVERIFY(file.isEmpty() || !QFile::exists(fixture.output(file)));
            } else if (delivery == u"unknown" && i == sent) {
                unknown.append(i);
            } else {
                QFAIL(qPrintable(QString::number(i) + u' ' + delivery + u' ' + error));
            }
        }
        QCOMPARE(sent < recipients.size(), fills);
        QVERIFY(diskFull <= 1);
        // One message about it: the full disk's, or the journal's when it was the first to
        // find the disk full.
        const bool journalFull = result.err.contains(QStringLiteral("database or disk is full"));
        QCOMPARE(result.err.count(QStringLiteral("The disk is full")) + (journalFull ? 1 : 0), fills ? 1 : 0);
        QVERIFY(unknown.isEmpty() || journalFull);
        qInfo("%lld sent; the disk filled %s", static_cast<long long>(sent),
              !fills ? "not at all" : diskFull ? "under an output" : "under the journal");
        // The mail went to those sent (and the one whose answer could not be recorded), once
        // each; no temporary file is left behind.
        QVERIFY2(QDir(mailbox).entryList(QDir::Files).size() == sent + unknown.size(),
                 qPrintable(QString::fromUtf8(QJsonDocument(recipients).toJson()) + result.err));
        QCOMPARE(temporaries(fixture.folder()), QStringList());

        // With room again, the journal knows what was handed over: the next run sends the
        // rest, and only the rest.
        QVERIFY(QFile::remove(fixture.folder() + QStringLiteral("/filler.bin")));
        const CliResult again = runBurstCli(fixture, {QStringLiteral("--json"), report});
        qunsetenv("QUIRELINE_THREADS");
        QVERIFY2(again.exitCode == (unknown.isEmpty() ? 0 : 1), qPrintable(again.err));
        const QJsonArray second = recipientsOf(again);
        QCOMPARE(second.size(), 8);
        for (qsizetype i = 0; i < second.size(); ++i)
            QCOMPARE(second[i].toObject().value(QStringLiteral("delivery")).toString(),
                     i < sent              ? QStringLiteral("already-sent")
                     : unknown.contains(i) ? QStringLiteral("unknown")
                                           : QStringLiteral("sent"));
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
            const rlimit limit{10240, 10240}; // the cover page's copy fits, no output does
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

QTEST_MAIN(FullDiskTest)
#include "tst_full_disk.moc"
