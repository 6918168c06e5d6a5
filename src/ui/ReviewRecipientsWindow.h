#pragma once

// The "Review Recipients" window: every recipient of a run with its pages, the file it will
// get and its state in the delivery journal, sortable and filtered by a text; the warnings;
// the first page of the selected recipient with its tag marked; a tick per recipient.
// "Send to N Recipients" goes on with the ticked ones (the others are skipped); "Send a Test
// to..." asks for an address and goes on as a test run to it alone; "Cancel" writes and sends
// nothing. Shown for the open report alone (no run), it only has "Close".

#include "ReviewPlan.h"

#include <QDialog>
#include <QSet>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quire::ui {

class ReviewRecipientsWindow : public QDialog
{
    Q_OBJECT
public:
    enum class Purpose { BeforeSending, Look };
    ReviewRecipientsWindow(ReviewPlan plan, Purpose purpose, QWidget *parent = nullptr);

    const ReviewPlan &plan() const { return m_plan; }
    // The keys left unticked.
    QSet<QString> skippedKeys() const;
    // Ticks or unticks a recipient (as a click on its box does).
    void setTicked(const QString &key, bool ticked);
    // Shows only the recipients whose key, file or state holds `text` (any letter case).
    void setFilter(const QString &text);
    // The recipient whose first page is shown, and the picture shown.
    QString previewKey() const { return m_previewKey; }
    QImage previewImage() const { return m_previewImage; }
    // The "Continue After Errors" box beside the send button (before sending only).
    void setContinueAfterErrors(bool on);
    bool continueAfterErrors() const;
    // "Send a Test to...": the address the ticked recipients' messages go to instead (empty
    // when the window was answered otherwise).
    QString testAddress() const { return m_testAddress; }
    // How many marks the preview drew over the tag's words.
    int previewMarks() const { return m_previewMarks; }

    // Keeps the window's size for the next review.
    void done(int result) override;

private:
    static std::optional<QSize> keptSize();
    void showPreview(QTreeWidgetItem *item);
    void updateSendButton();
    void askForTestAddress();
    QTreeWidgetItem *itemFor(const QString &key) const;

    ReviewPlan m_plan;
    QLineEdit *m_filter = nullptr;
    QTreeWidget *m_list = nullptr;
    QTreeWidget *m_warnings = nullptr;
    QLabel *m_preview = nullptr;
    QPushButton *m_send = nullptr;
    QLabel *m_sendNote = nullptr;
    QCheckBox *m_continueAfterErrors = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_test = nullptr;
    QString m_testAddress;
    QString m_previewKey;
    QImage m_previewImage;
    int m_previewMarks = 0;
};

} // namespace quire::ui
