#include <QTest>
class ModesTemplatesTest : public QObject { Q_OBJECT };
QTEST_MAIN(ModesTemplatesTest)
#include "tst_modes_templates.moc"
