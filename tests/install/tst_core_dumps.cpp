// Core dumps are off in both programs from their start (a core file would hold the SMTP
// password and the sign-in's tokens), unless QUIRELINE_ALLOW_CORE=1 asks for them.

#include "CoreDumps.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr rlim_t kInheritedLimit = 1024 * 1024; // what the programs are started with

// The soft core file size limit of a running process, from /proc; -1 when unreadable.
long long coreLimitOf(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("^Max core file size\\s+(\\S+)"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(limits.readAll()));
    if (!match.hasMatch())
        return -1;
    return match.captured(1) == u"unlimited" ? std::numeric_limits<long long>::max()
                                             : match.captured(1).toLongLong();
}

// What turnOffCoreDumps() leaves in a child process with `allow` as QUIRELINE_ALLOW_CORE
// (null: unset): its soft core limit and whether it is dumpable.
struct ChildState
{
    long long limit = -1;
    int dumpable = -1;
    bool turnedOff = false;
};

ChildState stateAfterTurningOff(const char *allow)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (allow)
            ::setenv("QUIRELINE_ALLOW_CORE", allow, 1);
        else
            ::unsetenv("QUIRELINE_ALLOW_CORE");
        const rlimit start{kInheritedLimit, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &start);
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        ChildState state;
        state.turnedOff = quire::turnOffCoreDumps();
        rlimit now{};
        ::getrlimit(RLIMIT_CORE, &now);
        state.limit = static_cast<long long>(now.rlim_cur);
        state.dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        const ssize_t written = ::write(channel[1], &state, sizeof state);
        ::_exit(written == sizeof state ? 0 : 1);
    }
    ::close(channel[1]);
    ChildState state;
    if (::read(channel[0], &state, sizeof state) != sizeof state)
        state = {};
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    return state;
}

} // namespace

class CoreDumpsTest : public QObject
{
    Q_OBJECT

private slots:
    void turnedOffUnlessAllowed_data()
    {
        QTest::addColumn<QByteArray>("allow"); // "unset": not in the environment
        QTest::addColumn<bool>("off");
        QTest::newRow("unset") << QByteArray("unset") << true;
        QTest::newRow("1 allows") << QByteArray("1") << false;
        QTest::newRow("0") << QByteArray("0") << true;
        QTest::newRow("yes is not 1") << QByteArray("yes") << true;
        QTest::newRow("empty") << QByteArray("") << true;
    }
    void turnedOffUnlessAllowed()
    {
        QFETCH(QByteArray, allow);
        QFETCH(bool, off);
        const ChildState state = stateAfterTurningOff(allow == "unset" ? nullptr : allow.constData());
        QCOMPARE(state.turnedOff, off);
        QCOMPARE(state.limit, off ? 0LL : static_cast<long long>(kInheritedLimit));
        QCOMPARE(state.dumpable, off ? 0 : 1);
    }

    // Both programs, as started: the limit is 0 while they run, or left as inherited.
    void programsStartWithoutCoreDumps_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("allow");
        for (const bool allow : {false, true}) {
            QTest::addRow("quireline%s", allow ? ", allowed" : "") << "quireline" << allow;
            QTest::addRow("quireline-burst%s", allow ? ", allowed" : "") << "quireline-burst" << allow;
        }
    }
    void programsStartWithoutCoreDumps()
    {
        QFETCH(QString, program);
        QFETCH(bool, allow);
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("quireline/Templates")));
        QVERIFY(QFile::copy(QStringLiteral(QUIRELINE_SOURCE_DIR "/assets/header.pdf"),
                            home.filePath(QStringLiteral("quireline/header.pdf"))));
        QVERIFY(QFile::copy(QStringLiteral(QUIRELINE_SOURCE_DIR "/assets/Templates/Default.txt"),
                            home.filePath(QStringLiteral("quireline/Templates/Default.txt"))));
        // A sign-in that waits for a browser: the command-line program stays up meanwhile.
        QFile settings(home.filePath(QStringLiteral("quireline/qln.ini")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[MailClient]\nMail=SMTP\n[SMTP]\nuser=clerk@quireline.test\nauth=oauth2\n"
                       "[OAuth2]\nProvider=google\nClientId=test\n"
                       "AuthorizationUrl=http://127.0.0.1:9/authorize\nTokenUrl=http://127.0.0.1:9/token\n");
        settings.close();

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        if (allow) {
            env.insert(QStringLiteral("QUIRELINE_ALLOW_CORE"), QStringLiteral("1"));
            // A program built with AddressSanitizer turns core dumps off by itself unless told not to.
            const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       asan.isEmpty() ? QStringLiteral("disable_coredump=0") : asan + QStringLiteral(":disable_coredump=0"));
        } else
            env.remove(QStringLiteral("QUIRELINE_ALLOW_CORE"));
        process.setProcessEnvironment(env);
        process.setChildProcessModifier([] {
            const rlimit start{kInheritedLimit, RLIM_INFINITY};
            ::setrlimit(RLIMIT_CORE, &start);
        });
        const bool gui = program == u"quireline";
        process.start(QStringLiteral(QUIRELINE_BINARY_DIR) + (gui ? QStringLiteral("/src/ui/quireline")
                                                                   : QStringLiteral("/src/cli/quireline-burst")),
                      gui ? QStringList() : QStringList{QStringLiteral("--sign-in")});
        QVERIFY(process.waitForStarted());
        // Past the start: the window's program has loaded its platform plugin (which its
        // application object does after the core dumps were seen to), the command line waits
        // for the browser.
        if (gui) {
            const auto pluginLoaded = [&process] {
                QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
                return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("qoffscreen");
            };
            // (A process that is not dumpable does not show its memory map to other users.)
            QTRY_VERIFY_WITH_TIMEOUT(coreLimitOf(process.processId()) == 0 || pluginLoaded(), 30000);
        } else {
            QByteArray out;
            for (int i = 0; i < 100 && !out.contains("Waiting for the sign-in"); ++i) {
                process.waitForReadyRead(200);
                out += process.readAllStandardOutput();
            }
            QVERIFY2(out.contains("Waiting for the sign-in"), out.constData());
        }
        QCOMPARE(process.state(), QProcess::Running);
        const long long limit = coreLimitOf(process.processId());
        process.kill();
        process.waitForFinished();
        QCOMPARE(limit, allow ? static_cast<long long>(kInheritedLimit) : 0LL);
    }
};

QTEST_GUILESS_MAIN(CoreDumpsTest)
#include "tst_core_dumps.moc"
