#include <QTest>
class BurstCliTest : public QObject { Q_OBJECT };
QTEST_MAIN(BurstCliTest)
#include "tst_burst_cli.moc"
