#pragma once

// The main window without a screen: its controls as data, its message boxes recorded (and,
// when asked, printed on standard error), its state for the form procedures. Tests drive the
// window's procedures through it without a display.

#include "HeadlessDelivery.h"
#include "MainWindow.h"
#include "ProcessingRun.h"
#include "RunContext.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <map>
#include <memory>
#include <optional>

namespace quire {

// One message box as shown: text, style, title and the answer given.
struct RecordedMessage
{
    QString text;
    int style = MsgStyle::OkOnly;
    QString title;
    int answer = MsgAnswer::Ok;
};

// One recipient burst as it went: key, pages placed (from 0), file written (empty when none)
// and the delivery: "sent", "failed", "skipped" or empty when no mail path was called.
// `error` says why delivery failed, or why no file could be made for the selected pages.
struct BurstRecord
{
    QString key;
    QList<qint64> pages;
    QString filePath;
    QString delivery;
    QString error;
};

class HeadlessWindow : public MainWindow
{
public:
    // The window as designed, before its load procedure has run.
    HeadlessWindow();
    ~HeadlessWindow() override;
    HeadlessWindow(const HeadlessWindow &) = delete;
    HeadlessWindow &operator=(const HeadlessWindow &) = delete;

    DeskState &desk() override { return m_desk; }
    Delivery &delivery() override { return m_delivery; }

    QString text(Control control) const override;
    void setText(Control control, const QString &text) override;
    int value(Control control) const override;
    void setValue(Control control, int value) override;
    bool isEnabled(Control control) const override;
    void setEnabled(Control control, bool enabled) override;
    QStringList items(Control control) const override;
    void clearItems(Control control) override;
    void addItem(Control control, const QString &item) override;
    void setFocus(Control control) override;
    void repaint(Control control) override;
    void setSystemBackColor(Control control, int systemColour) override;
    int messageBox(const QString &text, int style = MsgStyle::OkOnly,
                   const QString &title = QString()) override;
    void setBusyPointer(bool busy) override;
    void burstDone(const BurstReport &report) override;

    // The load procedure, as far as it applies without a screen: settings, a new viewer
    // application and page table, texts and flags back to their start-up values, the viewer's
    // documents closed, the placeholder subject, Default.txt, "No Header" ticked.
    void Form_Load() override;
    // The exit sequence: closes the viewer's documents and releases the engine's objects. The
    // program itself goes on (the caller decides when to end).
    void Form_Unload(int cancel) override;

    // Start-up as the splash hands over: the load procedure, then the idle command state.
    void start();
    void setIdleCommandState();
    // The open command with `path` as the file the dialog returned: the document is opened
    // and shown in the viewer, and the document commands are enabled. False (after the
    // message) when the engine cannot open it.
    bool OpenFileBtn_Click(const QString &path);

    // Message boxes: answers to give (first in, first out); when none is queued, OK boxes are
    // answered OK and questions with the default answer (No unless set).
    void queueAnswer(int answer) { m_answers.push_back(answer); }
    void setDefaultAnswer(int answer) { m_defaultAnswer = answer; }
    // Prints every box other than a question as one line on standard error.
    void setEchoToStandardError(bool echo) { m_echo = echo; }
    const QList<RecordedMessage> &messages() const { return m_messages; }
    void clearMessages() { m_messages.clear(); }
    // A box's text as one line: its lines joined by a blank.
    static QString oneLine(const QString &text);

    bool isVisible(Control control) const;
    int systemBackColor(Control control) const;
    std::optional<Control> focus() const { return m_focus; }
    int repaintCount() const { return m_repaints; }
    int loadCount() const { return m_loads; }
    bool unloaded() const { return m_unloaded; }

    HeadlessDelivery &recordingDelivery() { return m_delivery; }
    const HeadlessDelivery &recordingDelivery() const { return m_delivery; }
    const QList<BurstRecord> &bursts() const { return m_bursts; }
    void clearBursts() { m_bursts.clear(); }
    // Called by the delivery wrapper: the outcome of the current burst's delivery.
    void noteDelivery(const QString &outcome, const QString &error);
    // The mail path's notices (the server asks to slow down), in order; on standard error too
    // when messages are echoed there.
    void mailNotice(const QString &text) override;
    const QStringList &mailNotices() const { return m_notices; }

private:
    struct ControlState
    {
        QString text;
        int value = 0;
        bool enabled = true;
        bool visible = true;
        int backColour = 0;
        QStringList items;
    };

    ControlState &state(Control control) { return m_controls[control]; }
    const ControlState *find(Control control) const;

    DeskState m_desk;
    HeadlessDelivery m_delivery;
    std::map<Control, ControlState> m_controls;
    QList<RecordedMessage> m_messages;
    std::deque<int> m_answers;
    int m_defaultAnswer = MsgAnswer::No;
    bool m_echo = false;
    std::optional<Control> m_focus;
    int m_repaints = 0;
    int m_loads = 0;
    bool m_unloaded = false;
    QList<BurstRecord> m_bursts;
    QStringList m_notices;
};

// The steps of a run (the scan, a burst) driven one by one over the window: the request made
// from its controls now, its events shown in it, its state the window's.
struct WindowRunSteps
{
    explicit WindowRunSteps(MainWindow &window)
        : request(requestFromControls(window)), events(window),
          context{request, window.desk(), window.delivery(), events}
    {
    }
    RunRequest request;
    WindowEvents events;
    RunContext context;
};

} // namespace quire
