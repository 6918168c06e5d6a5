// Placeholder until the mail paths land: every delivery fails with a clear description.
#include "MailDelivery.h"
#include "MailSettings.h"

namespace quire {

// Always "OL", the same code readIni gives for a missing file.
QString readIni() { return QStringLiteral("OL"); }
QString LoadIniSettings(MailSetupView &) { return {}; }
// Always false, so the dialog's choices are never written.
bool writeIni(QString &, QString &, QString &, QString &, QString &, IniWriteNotes *) { return false; }

MailDelivery::MailDelivery(MainWindow &window) : m_window(window) {}

bool MailDelivery::SendMail(QString &, QString &, QString &, QString &, QString &)
{
    // Delivery throws DeliveryError instead of returning false, and each of the three send paths
    // does the same.
    throw DeliveryError("mail delivery is not available in this build");
}
bool MailDelivery::SendOEMail(QString &, QString &, QString &, QString &, QString &)
{
    throw DeliveryError("mail delivery is not available in this build");
}
bool MailDelivery::SendSMTPMail(QString &, QString &, QString &, QString &, QString &)
{
    throw DeliveryError("mail delivery is not available in this build");
}

} // namespace quire
