/*
 * Routes every modal box and every file, text and page dialog through one process-wide Script
 * record, so that a test can switch on scripted mode, queue answers and read back what was shown.
 * Each dialog function checks the flag first. When scripted, it pops its own queue, and an empty
 * queue gives the cancel value (empty text, 0, Ok or No). Otherwise it builds and runs the real Qt
 * dialog. The queues are independent, so a test queues each kind of answer in the order that kind
 * will be asked.
 */
#include "Dialogs.h"

#include "AppInfo.h"
#include "MainWindow.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QQueue>

namespace quire::ui {

namespace {

// The seam's state: only tests change it.
struct Script
{
    // Read by every dialog function before it shows anything; setScripted is its only writer.
    bool scripted = false;
    QQueue<int> answers;
    QQueue<QString> fileNames;
    QQueue<int> pageNumbers;
    QQueue<QString> textLines;
    // Each message box asked while scripted, with its title already resolved, in asking order;
    // takeShownMessages hands them over.
    QList<ShownMessage> shown;
    // Counts open and save dialogs asked while scripted; real dialogs are not counted.
    int fileDialogs = 0;
    // Set by every open dialog, scripted or not; the save dialog leaves it as it was.
    QString lastFolder;
};

Script &script()
{
    // A function-local static, built on first use and shared by all calls for the life of the
    // process.
    static Script s;
    return s;
}

// Keeps the low three bits of a style, which hold its buttons choice: with the header's numbers a
// style of 52 (4 + 48) keeps 4, a Yes/No question, while the exclamation part is tested on its
// own.
constexpr int kButtonsMask = 7;

} // namespace

int Dialogs::messageBox(QWidget *parent, const QString &text, int style, const QString &title)
{
    const QString shownTitle = title.isEmpty() ? applicationTitle() : title;
    const bool question = (style & kButtonsMask) == MsgStyle::YesNo;
    Script &s = script();
    if (s.scripted) {
        s.shown.append({text, style, shownTitle});
        if (!s.answers.isEmpty())
            return s.answers.dequeue();
        // An empty queue gives the answer a dismissed box would: No for a question, Ok for
        // anything else.
        return question ? MsgAnswer::No : MsgAnswer::Ok;
    }

    QMessageBox box(parent);
    box.setWindowTitle(shownTitle);
    QString shownText = text;
    // The recorded text keeps its lone carriage returns; only the shown copy turns them into line
    // feeds, so each becomes a line break in the box.
    shownText.replace(QChar(13), QChar(10));
    box.setText(shownText);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse); // a path or an address can be copied
    box.setIcon((style & MsgStyle::Exclamation) == MsgStyle::Exclamation ? QMessageBox::Warning
                                                                       : QMessageBox::NoIcon);
    QPushButton *stopSending = nullptr;
    if (question) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // DefaultButton2 makes No the default, so Enter declines.
        box.setDefaultButton((style & MsgStyle::DefaultButton2) != 0 ? QMessageBox::No
                                                                     : QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        if (style & MsgStyle::StopSendingButton) {
            // Offered only on OK boxes; a question ignores StopSendingButton.
            stopSending = box.addButton(QStringLiteral("Stop Sending"), QMessageBox::ActionRole);
            stopSending->setObjectName(QStringLiteral("stopSending"));
            box.setEscapeButton(QMessageBox::Ok); // Escape keeps meaning OK
        }
    }
    const int result = box.exec();
    // Checked before the result code, because an action-role button is not one of the standard
    // buttons the result names.
    if (stopSending && box.clickedButton() == stopSending)
        return MsgAnswer::StopSending;
    // An OK box answers Ok however it was closed, Escape included.
    if (!question)
        return MsgAnswer::Ok;
    return result == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
}

QString Dialogs::openFileName(QWidget *parent, const QString &caption, const QString &filter,
                              const QString &defaultSuffix, const QString &folder)
{
    Script &s = script();
    // Recorded before the scripted check, so a test can see where a real dialog would have
    // started.
    s.lastFolder = folder;
    if (s.scripted) {
        ++s.fileDialogs;
        return s.fileNames.isEmpty() ? QString() : s.fileNames.dequeue();
    }
    QFileDialog dialog(parent, caption, folder);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    // A cancelled or empty selection returns an empty text, the same value a scripted empty queue
    // gives.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString Dialogs::saveFileName(QWidget *parent, const QString &caption, const QString &filter,
                              const QString &defaultSuffix, const QString &suggestedName)
{
    Script &s = script();
    if (s.scripted) {
        ++s.fileDialogs;
        return s.fileNames.isEmpty() ? QString() : s.fileNames.dequeue();
    }
    QFileDialog dialog(parent, caption);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.selectFile(suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString Dialogs::lastDialogFolder() { return script().lastFolder; }

QString Dialogs::textLine(QWidget *parent, const QString &caption, const QString &label,
                          const QString &proposed)
{
    Script &s = script();
    if (s.scripted)
        return s.textLines.isEmpty() ? QString() : s.textLines.dequeue();
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, label, QLineEdit::Normal, proposed, &ok);
    return ok ? text.trimmed() : QString();
}

int Dialogs::pageNumber(QWidget *parent, int current, int last)
{
    Script &s = script();
    if (s.scripted)
        return s.pageNumbers.isEmpty() ? 0 : s.pageNumbers.dequeue();
    bool ok = false;
    // getInt keeps the answer within 1 to last, so 0 can only mean cancelled.
    const int page = QInputDialog::getInt(parent, QStringLiteral("Go to Page"),
                                          QStringLiteral("Page (1 to %1):").arg(last), current, 1,
                                          last, 1, &ok);
    return ok ? page : 0;
}

void Dialogs::setScripted(bool scripted) { script().scripted = scripted; }
bool Dialogs::scripted() { return script().scripted; }
void Dialogs::queueAnswer(int answer) { script().answers.enqueue(answer); }
void Dialogs::queueFileName(const QString &path) { script().fileNames.enqueue(path); }
void Dialogs::queuePageNumber(int page) { script().pageNumbers.enqueue(page); }
void Dialogs::queueTextLine(const QString &text) { script().textLines.enqueue(text); }

QList<ShownMessage> Dialogs::takeShownMessages()
{
    QList<ShownMessage> shown;
    // Swapping leaves the record empty, so each call returns only the boxes asked since the
    // previous call.
    shown.swap(script().shown);
    return shown;
}

int Dialogs::fileDialogsShown() { return script().fileDialogs; }

// Leaves the scripted flag as it is; setScripted(false) is needed to show real dialogs again.
void Dialogs::reset()
{
    Script &s = script();
    s.answers.clear();
    s.fileNames.clear();
    s.pageNumbers.clear();
    s.textLines.clear();
    s.shown.clear();
    s.fileDialogs = 0;
    s.lastFolder.clear();
}

} // namespace quire::ui
