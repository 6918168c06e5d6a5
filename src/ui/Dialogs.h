#pragma once

// Every modal message box and the open-file dialog of the program pass through here, so that
// tests can answer them: in scripted mode nothing is shown, the next queued answer (or file
// name) is returned and each box is recorded.

#include <QList>
#include <QString>

class QWidget;

namespace quire::ui {

struct ShownMessage
{
    QString text; // lines joined by a lone carriage return, as the program wrote them
    int style = 0;
    QString title;
};

class Dialogs
{
public:
    // A modal box with the platform's style number (0 OK, 4 Yes/No, +48 exclamation; an OK box
    // with MsgStyle::StopSendingButton also offers "Stop Sending"). An empty title shows the
    // application's title. Returns MsgAnswer::Ok, Yes, No or StopSending.
    static int messageBox(QWidget *parent, const QString &text, int style = 0,
                          const QString &title = QString());

    // A modal open dialog for one existing file, starting in `folder` (empty: the usual place);
    // the full path, or empty when cancelled.
    static QString openFileName(QWidget *parent, const QString &caption, const QString &filter,
                                const QString &defaultSuffix, const QString &folder = QString());
    // A modal save dialog proposing `suggestedName`; the full path, or empty when cancelled.
    // Scripted, it takes the next queued file name like the open dialog.
    static QString saveFileName(QWidget *parent, const QString &caption, const QString &filter,
                                const QString &defaultSuffix, const QString &suggestedName);
    // The folder the last open dialog started in (tests).
    static QString lastDialogFolder();

    // Asks for a line of text (an address), proposing `proposed`; empty when cancelled.
    static QString textLine(QWidget *parent, const QString &caption, const QString &label,
                            const QString &proposed = QString());

    // Asks for a page number from 1 to `last`, proposing `current`; 0 when cancelled.
    static int pageNumber(QWidget *parent, int current, int last);

    // Test seam. In scripted mode a box takes the next queued answer (Ok for OK boxes,
    // No for questions when the queue is empty) and the dialog the next queued file name
    // (empty, i.e. cancelled, when the queue is empty).
    static void setScripted(bool scripted);
    static bool scripted();
    static void queueAnswer(int answer);
    static void queueFileName(const QString &path);
    // The next answer of pageNumber (0 when the queue is empty: cancelled).
    static void queuePageNumber(int page);
    // The next answer of textLine (empty when the queue is empty: cancelled).
    static void queueTextLine(const QString &text);
    static QList<ShownMessage> takeShownMessages();
    static int fileDialogsShown();
    static void reset();
};

} // namespace quire::ui
