// make_report: writes a large tagged report for the benchmarks.
//
//   make_report OUT.pdf PAGES RECIPIENTS [LINES] [spread|row]
//
// Every page holds LINES lines of statement text (default 20) and a tag line
// "quire: userN@example.com". The order of the pages (default spread):
//   spread  page i (from 0) belongs to recipient i % RECIPIENTS: each recipient's pages are
//           spread over the whole report (a run sorted by date);
//   row     page i belongs to recipient i * RECIPIENTS / PAGES: each recipient's pages are in
//           a row (a run sorted by customer).
// Also writes OUT.pdf's plan beside it (OUT.pdf.plan: one line per recipient, the address and
// its pages counted from 1).

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: make_report OUT.pdf PAGES RECIPIENTS [LINES] [spread|row]\n");
        return 2;
    }
    const QString out = args[1];
    const int pages = args[2].toInt();
    const int recipients = args[3].toInt();
    const int lines = args.size() > 4 ? args[4].toInt() : 20;
    const QString order = args.size() > 5 ? args[5] : QStringLiteral("spread");
    if (pages < 1 || recipients < 1 || recipients > pages || lines < 0) {
        std::fprintf(stderr, "make_report: need 1 <= RECIPIENTS <= PAGES and LINES >= 0\n");
        return 2;
    }
    if (order != QStringLiteral("spread") && order != QStringLiteral("row")) {
        std::fprintf(stderr, "make_report: the order is spread or row\n");
        return 2;
    }
    const bool inRow = order == QStringLiteral("row");

    QPdfWriter writer(out);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    writer.setCreator(QStringLiteral("quireline bench"));
    QPainter painter;
    if (!painter.begin(&writer)) {
        std::fprintf(stderr, "make_report: cannot write %s\n", qPrintable(out));
        return 1;
    }
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(10);
    painter.setFont(font);

    std::vector<QStringList> plan(static_cast<std::size_t>(recipients));
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        const int recipient = inRow ? static_cast<int>(static_cast<qint64>(page) * recipients / pages)
                                    : page % recipients;
        int y = 50;
        painter.drawText(50, y, QStringLiteral("Statement %1 for account %2").arg(page + 1).arg(10000 + recipient));
        y += 16;
        for (int line = 0; line < lines; ++line, y += 16) {
            painter.drawText(50, y, QStringLiteral("2026-%1-%2  Item %3 delivered to site %4, amount %5.%6 EUR")
                                        .arg(line % 12 + 1, 2, 10, QLatin1Char('0'))
                                        .arg(line % 28 + 1, 2, 10, QLatin1Char('0'))
                                        .arg(page * 100 + line)
                                        .arg(recipient % 37)
                                        .arg((page * 7 + line * 13) % 1000)
                                        .arg((line * 11) % 100, 2, 10, QLatin1Char('0')));
        }
        y += 16;
        painter.drawText(50, y, QStringLiteral("quire: user%1@example.com").arg(recipient));
        plan[static_cast<std::size_t>(recipient)] << QString::number(page + 1);
    }
    if (!painter.end())
        return 1;

    QFile planFile(out + QStringLiteral(".plan"));
    if (!planFile.open(QIODevice::WriteOnly | QIODevice::Text))
        return 1;
    QTextStream planText(&planFile);
    for (int r = 0; r < recipients; ++r)
        planText << QStringLiteral("user%1@example.com ").arg(r) << plan[static_cast<std::size_t>(r)].join(u',') << '\n';
    return 0;
}
