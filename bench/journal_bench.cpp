// The delivery journal's cost per recipient, as a mailing run pays it: the lookup of earlier
// deliveries, then the output file, the Message-ID, `sending` before the hand-over and `sent`
// after it, with synchronous=FULL. Measured twice: as a run writes them (held writes: one
// commit per message, at its hand-over, which also carries the previous recipient's final
// state) and with every write committed on its own. Planning the run (one transaction) is
// measured apart. The journal lives in a temporary folder on the disk given (default: the
// system's temporary folder).
//
//   journal_bench [RECIPIENTS] [FOLDER]

#include "Journal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace quire;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int recipients = args.size() > 1 ? args[1].toInt() : 1000;
    QTemporaryDir dir(args.size() > 2 ? args[2] + QStringLiteral("/journal-bench-XXXXXX") : QString());
    QTextStream out(stdout);
    if (!dir.isValid() || recipients <= 0) {
        out << "usage: journal_bench [RECIPIENTS] [FOLDER]\n";
        return 2;
    }

    QString error;
    const auto check = [&](bool ok) {
        if (!ok) {
            out << error << '\n';
            std::exit(1);
        }
    };

    const auto measure = [&](const QString &name, bool held) {
        Journal journal;
        check(journal.open(dir.filePath(name), Journal::Access::Write, &error));
        JournalRun run;
        run.reportPath = QStringLiteral("/reports/payslips.pdf");
        run.reportSha256 = QString(64, u'c');
        run.pageCount = recipients * 2;
        run.mode = QStringLiteral("automatic");
        run.frontEnd = QStringLiteral("command line");
        run.mailPath = QStringLiteral("SMTP");
        run.server = QStringLiteral("smtp.example.com:587");
        run.sender = QStringLiteral("payroll@example.com");
        check(journal.beginRun(run, &error));

        QList<JournalDelivery> planned;
        for (int i = 0; i < recipients; ++i) {
            JournalDelivery d;
            d.key = QStringLiteral("employee%1@example.com").arg(i);
            d.pages = {2 * i + 1, 2 * i + 2};
            planned.append(d);
        }
        QElapsedTimer timer;
        timer.start();
        check(journal.planDeliveries(run.id, run.reportSha256, planned, &error));
        const double planMs = timer.nsecsElapsed() / 1e6;
        journal.holdWrites(held);

        std::vector<double> perRecipient;
        perRecipient.reserve(static_cast<size_t>(recipients));
        for (const JournalDelivery &d : planned) {
            timer.restart();
            EarlierDelivery earlier;
            check(journal.earlier(run.reportSha256, d.key, run.id, earlier, &error));
            check(journal.setOutput(d.id, QStringLiteral("/home/u/quireline/") + d.key + QStringLiteral(".pdf"),
                                    QString(64, u'e'), &error));
            check(journal.setMessageId(d.id, newMessageId(run.sender), &error));
            check(journal.markSending(d.id, &error));
            check(journal.markState(d.id, DeliveryState::Sent, QString(), &error, 1));
            perRecipient.push_back(timer.nsecsElapsed() / 1e6);
        }
        timer.restart();
        check(journal.endRun(run.id, RunEnding::Completed, &error));
        check(journal.flush(&error));
        const double endMs = timer.nsecsElapsed() / 1e6;

        std::vector<double> sorted = perRecipient;
        std::sort(sorted.begin(), sorted.end());
        double total = 0;
        for (const double ms : perRecipient)
            total += ms;
        const auto at = [&](double q) { return sorted[static_cast<size_t>(q * (sorted.size() - 1))]; };
        out << (held ? "as a run writes it (one commit per message, at its hand-over)\n"
                     : "every write committed on its own (4 commits per message)\n")
            << QStringLiteral("  plan (one transaction): %1 ms; end of run: %2 ms\n").arg(planMs, 0, 'f', 1).arg(endMs, 0, 'f', 1)
            << QStringLiteral("  per recipient: mean %1 ms, median %2 ms, p95 %3 ms, max %4 ms\n")
                   .arg(total / recipients, 0, 'f', 2)
                   .arg(at(0.5), 0, 'f', 2)
                   .arg(at(0.95), 0, 'f', 2)
                   .arg(sorted.back(), 0, 'f', 2);
    };

    out << "recipients " << recipients << " in " << dir.path() << ", synchronous=FULL\n";
    measure(QStringLiteral("held.sqlite"), true);
    measure(QStringLiteral("each.sqlite"), false);
    return 0;
}
