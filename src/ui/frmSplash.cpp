/*
 * Builds a frameless splash window with the logo, product name, tag line, version and platform,
 * and asks to be ended only through the endRequested signal. Form_Load starts a single-shot 2000
 * ms timer whose timeout emits that signal. A typed character, or a mouse release on the frame,
 * emits it too. The event filter swallows clicks on the picture and the labels so they never reach
 * the frame. The window is sized to its contents and centred on its screen.
 */
#include "frmSplash.h"

#include "AppInfo.h"

#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace quire::ui {

frmSplash::frmSplash(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(productName());
    setFocusPolicy(Qt::StrongFocus);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);
    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("Frame1"));
    m_frame->setFrameShape(QFrame::Box);
    m_frame->setFrameShadow(QFrame::Sunken);
    // Filtered so a release on the frame itself can end the splash; the labels below are filtered
    // too, only to swallow their clicks.
    m_frame->installEventFilter(this);
    outer->addWidget(m_frame);

    auto *grid = new QGridLayout(m_frame);
    grid->setContentsMargins(18, 18, 18, 18);
    grid->setHorizontalSpacing(24);
    auto label = [this](const char *name, const QString &text) {
        auto *l = new QLabel(text, m_frame);
        l->setObjectName(QLatin1String(name));
        l->installEventFilter(this); // clicks on the labels do nothing
        return l;
    };
    QLabel *Picture1 = label("Picture1", QString());
    Picture1->setPixmap(QIcon(QStringLiteral(":/images/quireline.svg")).pixmap(QSize(96, 96)));
    grid->addWidget(Picture1, 0, 0, 4, 1, Qt::AlignTop);

    QLabel *lblProductName = label("lblProductName", productName());
    QFont big = lblProductName->font();
    big.setPointSizeF(big.pointSizeF() * 2.6);
    big.setBold(true);
    lblProductName->setFont(big);
    grid->addWidget(lblProductName, 0, 1);
    QLabel *Label1 = label("Label1", QStringLiteral("PDF burst and mail"));
    QFont medium = Label1->font();
    medium.setPointSizeF(medium.pointSizeF() * 1.3);
    Label1->setFont(medium);
    grid->addWidget(Label1, 1, 1);
    lblVersion = label("lblVersion", QString());
    grid->addWidget(lblVersion, 2, 1, Qt::AlignRight);
    QLabel *lblPlatform = label("lblPlatform", QStringLiteral("For ") + platformName());
    grid->addWidget(lblPlatform, 3, 1, Qt::AlignRight);
    QLabel *lblWarning = label(
        "lblWarning",
        QStringLiteral("Automaitically burst PDF Files and e-mail the results in pages or groups."));
    grid->addWidget(lblWarning, 4, 0, 1, 2);

    // Connected before Form_Load starts the single-shot timer, so its one timeout reaches
    // endRequested.
    connect(&m_timer, &QTimer::timeout, this, &frmSplash::endRequested);
    Form_Load();
    // The size must be final before centring, because rect().center() below gives the offset from
    // the window's middle.
    adjustSize();
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void frmSplash::Form_Load()
{
    lblVersion->setText(splashVersion());
    m_timer.setObjectName(QStringLiteral("Timer1"));
    m_timer.setSingleShot(true);
    m_timer.start(2000);
}

void frmSplash::keyPressEvent(QKeyEvent *event)
{
    // Only keys that produce text end the splash; Shift, arrows and function keys have empty text
    // and go on to the base handler.
    if (!event->text().isEmpty()) {
        emit endRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool frmSplash::eventFilter(QObject *watched, QEvent *event)
{
    // Both press and release are swallowed for the frame, the picture and the labels alike; only
    // the frame's release emits, so one click asks for the end once, not twice.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        if (watched == m_frame) {
            if (event->type() == QEvent::MouseButtonRelease)
                emit endRequested();
        }
        return true; // the picture and the labels swallow their clicks
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quire::ui
