// burst_selection_bench: times the burst's page selection over a large tagged report.
//
//   burst_selection_bench REPORT.pdf      (make one with make_report OUT.pdf 5000 1000)
//
// Prints the time of the run scan (the engine's word extraction included), of selecting the
// pages of every recipient as the bursts do (the tag readings kept from the scan), and of the
// whole headless burst without mail, with the peak memory.

#include "HeadlessRun.h"
#include "RecipientBurst.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

namespace {

long peakMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: burst_selection_bench REPORT.pdf\n");
        return 2;
    }
    const QString report = QDir(args[1]).absolutePath();

    // A private working folder with a cover page: the report's first page.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QDir(home.path()).mkpath(QStringLiteral("quireline/Templates"));
    if (QProcess::execute(QStringLiteral("qpdf"),
                          {QStringLiteral("--empty"), QStringLiteral("--pages"), report,
                           QStringLiteral("1"), QStringLiteral("--"),
                           home.path() + QStringLiteral("/quireline/header.pdf")})
        != 0) {
        std::fprintf(stderr, "cannot make the cover page with qpdf\n");
        return 1;
    }
    QDir::setCurrent(home.path());

    quire::RunRequest request;
    request.report = report;
    request.subject = QStringLiteral("Statements");
    QString message;
    if (!quire::openReportDocument(report, request.document, &message)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(report));
        return 1;
    }
    quire::NoDelivery noMail;
    quire::CommandLineEvents events;

    QElapsedTimer timer;
    timer.start();
    quire::BurstJob planning(request, noMail);
    const quire::RunResult plan = quire::planRun(planning, events);
    const qint64 scanMs = timer.elapsed();

    const auto script = planning.state().sourceDocument->scriptObject();
    timer.restart();
    qint64 selected = 0;
    for (const quire::RecipientResult &r : plan.recipients)
        selected += quire::selectPages(planning.state(), script, r.key).size();
    const qint64 selectNs = timer.nsecsElapsed();

    timer.restart();
    quire::BurstJob job(request, noMail);
    const quire::RunResult done = quire::runBurst(job, events);
    const qint64 burstMs = timer.elapsed();

    std::printf("pages %lld, recipients %lld, pages selected %lld\n",
                static_cast<long long>(plan.pages), static_cast<long long>(plan.recipients.size()),
                static_cast<long long>(selected));
    std::printf("run scan (words read): %lld ms (%.0f pages/s)\n", static_cast<long long>(scanMs),
                scanMs > 0 ? 1000.0 * double(plan.pages) / double(scanMs) : 0.0);
    std::printf("selection for every recipient: %.1f ms (%.1f ns per page and recipient)\n",
                double(selectNs) / 1e6,
                double(selectNs) / double(std::max<qint64>(1, plan.pages * plan.recipients.size())));
    std::printf("whole burst without mail: %lld ms, exit code %d\n", static_cast<long long>(burstMs),
                done.exitCode);
    std::printf("peak memory: %ld MB\n", peakMegabytes());
    return 0;
}
