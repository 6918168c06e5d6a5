/*
 * The window's controls are kept as a map of ControlState, where an entry is created on first
 * write. Reads of a control never written give the defaults: empty text, value 0, enabled,
 * visible, colour 0, no items. Message boxes are answered from a queue or from default rules, and
 * every box is recorded. Bursts are recorded as they finish, and each delivery outcome is attached
 * to the last burst. Form_Load and Form_Unload create and release the viewer application and the
 * other objects held in DeskState.
 */
#include "HeadlessWindow.h"

#include "DocumentCommands.h"
#include "MailSettings.h"
#include "ModeSwitch.h"
#include "PrintableText.h"
#include "Templates.h"

#include <QTextStream>

#include <cstdio>

namespace quire {

HeadlessWindow::HeadlessWindow()
    : m_delivery(*this)
{
    // The design state: captions and texts as drawn, automatic mode ticked.
    state(Control::pdfName).text = QStringLiteral("<None>");
    state(Control::emailbody).text = QStringLiteral("enter your e-mail message.\r\n");
    state(Control::mnuAutomatic).value = 1;
}

HeadlessWindow::~HeadlessWindow() = default;

// Unlike state(), this lookup never inserts, so const reads leave the map unchanged.
const HeadlessWindow::ControlState *HeadlessWindow::find(Control control) const
{
    const auto it = m_controls.find(control);
    return it == m_controls.end() ? nullptr : &it->second;
}

QString HeadlessWindow::text(Control control) const
{
    const ControlState *s = find(control);
    return s ? s->text : QString();
}

void HeadlessWindow::setText(Control control, const QString &text)
{
    state(control).text = text;
}

int HeadlessWindow::value(Control control) const
{
    const ControlState *s = find(control);
    return s ? s->value : 0;
}

// Because an unchanged value returns early, Email_check_Click runs only on a real change. Setting
// 1 twice runs it once. Every other control only stores the value.
void HeadlessWindow::setValue(Control control, int value)
{
    ControlState &s = state(control);
    if (s.value == value)
        return;
    s.value = value;
    // A check box's click handling runs when code changes its value.
    if (control == Control::Email_check)
        Email_check_Click(*this);
}

bool HeadlessWindow::isEnabled(Control control) const
{
    const ControlState *s = find(control);
    return s ? s->enabled : true;
}

void HeadlessWindow::setEnabled(Control control, bool enabled)
{
    state(control).enabled = enabled;
}

QStringList HeadlessWindow::items(Control control) const
{
    const ControlState *s = find(control);
    return s ? s->items : QStringList();
}

void HeadlessWindow::clearItems(Control control)
{
    // Clearing a list also clears the control's text.
    ControlState &s = state(control);
    s.items.clear();
    s.text.clear();
}

void HeadlessWindow::addItem(Control control, const QString &item)
{
    state(control).items.append(item);
}

void HeadlessWindow::setFocus(Control control)
{
    m_focus = control;
}

void HeadlessWindow::repaint(Control)
{
    ++m_repaints;
}

void HeadlessWindow::setSystemBackColor(Control control, int systemColour)
{
    state(control).backColour = systemColour;
}

bool HeadlessWindow::isVisible(Control control) const
{
    const ControlState *s = find(control);
    return s ? s->visible : true;
}

int HeadlessWindow::systemBackColor(Control control) const
{
    const ControlState *s = find(control);
    return s ? s->backColour : 0;
}

// Example: "First" CR CR "Second" splits into "First", "", "Second". The empty part is dropped,
// giving "First Second".
QString HeadlessWindow::oneLine(const QString &text)
{
    QStringList parts = text.split(CR);
    parts.removeAll(QString());
    return parts.join(u' ');
}

// The low four bits of the style select the button set. A queued answer is used first, for any
// box, even an OK box. With the queue empty: a Yes/No box whose second button is the default gets
// No, any other Yes/No box gets m_defaultAnswer, and every other box gets Ok.
int HeadlessWindow::messageBox(const QString &text, int style, const QString &title)
{
    const bool question = (style & 0xF) == MsgStyle::YesNo;
    int answer = MsgAnswer::Ok;
    if (!m_answers.empty()) {
        answer = m_answers.front();
        m_answers.pop_front();
    } else if (question) {
        // A question whose default is No is answered No unless an answer was queued.
        answer = (style & MsgStyle::DefaultButton2) != 0 ? MsgAnswer::No : m_defaultAnswer;
    }
    m_messages.append({text, style, title, answer});
    // Questions are never echoed, only recorded.
    if (m_echo && !question) {
        QTextStream err(stderr);
        err << QStringLiteral("quireline-burst: ") << printableText(oneLine(text)) << Qt::endl;
    }
    return answer;
}

void HeadlessWindow::setBusyPointer(bool) {}

void HeadlessWindow::burstDone(const BurstReport &report)
{
    // The delivery field starts empty and stays so unless a mail path reports through
    // noteDelivery.
    m_bursts.append({report.key, report.pages, report.filePath, {}, report.error});
}

void HeadlessWindow::mailNotice(const QString &text)
{
    // Empty notices are neither recorded nor echoed.
    if (text.isEmpty())
        return;
    m_notices.append(text);
    if (m_echo)
        QTextStream(stderr) << QStringLiteral("quireline-burst: ") << text << Qt::endl;
}

void HeadlessWindow::noteDelivery(const QString &outcome, const QString &error)
{
    // With no burst recorded yet, the outcome is not stored here. When a burst exists, its error
    // is replaced, and an empty error clears it.
    if (m_bursts.isEmpty())
        return;
    m_bursts.last().delivery = outcome;
    m_bursts.last().error = error;
}

void HeadlessWindow::Form_Load()
{
    ++m_loads;
    m_unloaded = false;
    m_desk.mailClientCode = readIni(*this);

    // The viewer outlives one application object: what the previous one showed is still open.
    std::unique_ptr<ViewerApp> previous = std::move(m_desk.viewerApp);
    m_desk.viewerApp = std::make_unique<ViewerApp>();
    m_desk.pageTags = std::make_unique<OrderedTable<qint64, qint64>>();
    m_desk.viewerApp->showViewer();
    m_desk.viewerApp->setViewerWindowState(1);

    // An open document is looked for in the previous viewer when there is one, otherwise in the
    // new one.
    ViewerApp &viewer = previous ? *previous : *m_desk.viewerApp;
    if (viewer.countViewerWindows() >= 1) {
        m_desk.documentOpen = true;
        m_desk.activeWindow = viewer.activeViewerWindow();
        m_desk.sourceDocument = m_desk.activeWindow->windowDocument();
    } else {
        m_desk.documentOpen = false;
    }

    setText(Control::InputText, QString());
    setText(Control::LabelInfo, QString());
    setText(Control::manualLabel, QString());
    setSystemBackColor(Control::InputText, SystemColour::ActiveBorder);
    setSystemBackColor(Control::emaillist, SystemColour::ActiveBorder);
    setEnabled(Control::InputText, false);
    setEnabled(Control::emaillist, false);
    setEnabled(Control::printpdf, false);
    m_desk.printMode = false;
    setText(Control::pdfName, QStringLiteral("<None>"));

    // Every document found is closed, in both viewers, so each load ends with nothing open.
    if (m_desk.sourceDocument)
        m_desk.sourceDocument->closeDocument();
    if (previous)
        previous->closeAllViewerWindows();
    m_desk.viewerApp->closeAllViewerWindows();

    setText(Control::EmailText, placeholderSubject());
    // When Default.txt is missing, the File1 control is hidden.
    if (loadDefaultTemplate(*this) == TemplateStep::Missing)
        state(Control::File1).visible = false;
    setValue(Control::nohdrcheck, 1);
}

void HeadlessWindow::Form_Unload(int)
{
    // With no document open, the viewer is closed and exited here, outside the try. The guarded
    // block below then repeats the shutdown.
    if (m_desk.viewerApp && !m_desk.documentOpen) {
        m_desk.viewerApp->closeAllViewerWindows();
        m_desk.viewerApp->exitViewer();
    }
    if (m_desk.viewerApp) {
        try {
            if (m_desk.viewerApp->countViewerWindows() >= 1)
                m_desk.viewerApp->closeAllViewerWindows();
            m_desk.viewerApp->exitViewer();
        } catch (const std::exception &) {
            // Once the viewer is being shut down its errors no longer matter.
        }
    }
    // Every viewer object is released and the page tag readings cleared, so a later Form_Load or
    // open starts from nothing.
    m_desk.viewerApp.reset();
    m_desk.sourceDocument.reset();
    m_desk.activeWindow.reset();
    m_desk.workDocument.reset();
    m_desk.pageTags.reset();
    m_desk.tagReadings.clear();
    m_unloaded = true;
}

void HeadlessWindow::start()
{
    Form_Load();
    setIdleCommandState();
}

void HeadlessWindow::setIdleCommandState()
{
    quire::setIdleCommandState(*this);
}

bool HeadlessWindow::OpenFileBtn_Click(const QString &path)
{
    m_desk.documentPath = path;
    // An empty path returns false before the viewer is touched.
    if (m_desk.documentPath.isEmpty())
        return false;
    // Without a viewer application (before start, or after Form_Unload), the load procedure runs
    // first.
    if (!m_desk.viewerApp)
        Form_Load();
    return openChosenDocument(*this);
}

} // namespace quire
