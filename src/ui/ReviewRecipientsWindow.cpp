/*
 * Builds the review dialog from a ReviewPlan: a checkable recipient tree, a warnings tree with one
 * line per kind, a preview of the selected recipient's first page with its tag's words boxed, and
 * a row of buttons whose visibility follows the Purpose. Ticks feed skippedKeys and the count on
 * the send button. Choosing a warning moves the recipient list's current item, which redraws the
 * preview. The window's size is read from the profile file at construction and written back in
 * done when it changed. The test button stores an address and then accepts, so after the dialog
 * closes, testAddress tells a test run from a plain send.
 */
#include "ReviewRecipientsWindow.h"

#include "Dialogs.h"

#include "Blanks.h"
#include "MailAddress.h"
#include "MainWindow.h"
#include "PrintableText.h"
#include "ProfileFile.h"
#include "WorkingFolder.h"

#include <poppler-qt6.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quire::ui {

namespace {

// Column indices. The loops below run from KeyColumn to JournalColumn, so JournalColumn must stay
// the last column for them to cover every column.
enum Column { KeyColumn, PagesColumn, FileColumn, JournalColumn };
// Holds the raw key beside the shown printableText, so itemFor, skippedKeys and the preview
// compare the exact key and not the displayed text; warning items carry the first key they concern
// under the same role.
constexpr int kKeyRole = Qt::UserRole + 1;
// Text boxes come in PDF points, 72 to the inch, so drawing on the image scales them by 60/72,
// about 0.83: a box at x = 144 points is drawn at x = 120 pixels.
constexpr double kPreviewDotsPerInch = 60.0;
constexpr int kWidestColumn = 320; // pixels a column takes at most before its text is cut

// Sorts the pages column by the first page, not as text.
class RecipientItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // In the pages column the stored first page is compared, so page 10 sorts after page 9 and not
    // after page 1 as text would; a recipient with no page is stored as -1 and sorts first. Other
    // columns keep Qt's text comparison.
    bool operator<(const QTreeWidgetItem &other) const override
    {
        // An item not yet in a tree has no sort column, so column 0 is assumed.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        if (column == PagesColumn)
            return data(PagesColumn, Qt::UserRole).toLongLong() < other.data(PagesColumn, Qt::UserRole).toLongLong();
        return QTreeWidgetItem::operator<(other);
    }
};

} // namespace

ReviewRecipientsWindow::ReviewRecipientsWindow(ReviewPlan plan, Purpose purpose, QWidget *parent)
    : QDialog(parent), m_plan(std::move(plan))
{
    // The object names let each widget be found by name with findChild.
    setObjectName(QStringLiteral("ReviewRecipients"));
    // The title names the report, so that a review of the wrong one shows at once.
    const QString reportName = QFileInfo(m_plan.documentPath).fileName();
    setWindowTitle(reportName.isEmpty() ? QStringLiteral("Review Recipients")
                                        : QStringLiteral("Review Recipients - ") + reportName);
    auto *layout = new QVBoxLayout(this);

    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("filter"));
    m_filter->setPlaceholderText(QStringLiteral("Filter recipients"));
    m_filter->setClearButtonEnabled(true);
    layout->addWidget(m_filter);

    auto *split = new QSplitter(Qt::Horizontal, this);
    auto *left = new QWidget(split);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    m_list = new QTreeWidget(left);
    m_list->setObjectName(QStringLiteral("recipients"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({QStringLiteral("Recipient"), QStringLiteral("Pages"), QStringLiteral("File"),
                             QStringLiteral("Journal")});
    // The itemChanged connection is made only after this loop, so filling the list does not
    // recount; updateSendButton runs once after the connections.
    for (const ReviewRecipient &r : std::as_const(m_plan.recipients)) {
        auto *item = new RecipientItem(m_list);
        item->setText(KeyColumn, printableText(r.key));
        item->setData(KeyColumn, kKeyRole, r.key);
        item->setText(PagesColumn, pageListText(r.pages));
        item->setData(PagesColumn, Qt::UserRole, r.pages.isEmpty() ? -1 : r.pages.first());
        // A missing password replaces the file name, because such a recipient's file is not
        // written.
        item->setText(FileColumn, r.noPassword ? QStringLiteral("not written: no password") : r.fileName);
        item->setToolTip(KeyColumn, printableText(r.key));
        item->setText(JournalColumn, r.printSet ? QStringLiteral("print set, not mailed") : r.journalText());
        item->setToolTip(JournalColumn, item->text(JournalColumn));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(KeyColumn, r.ticked ? Qt::Checked : Qt::Unchecked);
    }
    // Sorting is switched on only after every row exists, and the list starts sorted by first
    // page, ascending.
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(PagesColumn, Qt::AscendingOrder);
    // Columns as wide as their contents up to a limit: an overlong key is cut in the middle
    // (the whole of it in its tool tip) and leaves room for the others.
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->header()->setSectionResizeMode(QHeaderView::Interactive);
    m_list->header()->setStretchLastSection(true);
    // Each column is first fitted to its contents and then capped: a key column that would need
    // 500 pixels gets 320 and its text is cut in the middle.
    for (int column = KeyColumn; column <= JournalColumn; ++column) {
        m_list->resizeColumnToContents(column);
        m_list->setColumnWidth(column, std::min(m_list->columnWidth(column), kWidestColumn));
    }
    leftLayout->addWidget(m_list, 3);

    auto *warningsLabel = new QLabel(QStringLiteral("Warnings:"), left);
    leftLayout->addWidget(warningsLabel);
    // One line per kind with its count, most serious first; each opens to its rows.
    m_warnings = new QTreeWidget(left);
    m_warnings->setObjectName(QStringLiteral("warnings"));
    m_warnings->setHeaderHidden(true);
    m_warnings->setWordWrap(true);
    m_warnings->setTextElideMode(Qt::ElideMiddle);
    for (const WarningGroup &group : warningGroups(m_plan)) {
        auto *line = new QTreeWidgetItem(m_warnings, {group.heading});
        // A kind with no listed rows (too many to list) gets an empty key, so choosing its heading
        // moves nothing in the list.
        line->setData(0, kKeyRole, group.rows.isEmpty() || group.rows.constFirst().keys.isEmpty()
                                       ? QString()
                                       : group.rows.constFirst().keys.constFirst());
        for (const ReviewWarning &warning : group.rows) {
            auto *row = new QTreeWidgetItem(line, {warning.text});
            row->setToolTip(0, warning.text);
            row->setData(0, kKeyRole, warning.keys.isEmpty() ? QString() : warning.keys.constFirst());
        }
    }
    // The journal error line is added after the kinds and carries no key; "None." appears only
    // when neither a kind nor this error was added.
    if (!m_plan.journalError.isEmpty())
        new QTreeWidgetItem(m_warnings, {QStringLiteral("The delivery journal could not be read: ") + m_plan.journalError});
    if (m_warnings->topLevelItemCount() == 0)
        new QTreeWidgetItem(m_warnings, {QStringLiteral("None.")});
    leftLayout->addWidget(m_warnings, 1);
    split->addWidget(left);

    auto *scroll = new QScrollArea(split);
    scroll->setAlignment(Qt::AlignCenter);
    m_preview = new QLabel(scroll);
    m_preview->setObjectName(QStringLiteral("preview"));
    m_preview->setAlignment(Qt::AlignCenter);
    scroll->setWidget(m_preview);
    scroll->setWidgetResizable(true);
    split->addWidget(scroll);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setSizes({600, 400}); // the list's wide columns must not squeeze the page away
    layout->addWidget(split, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_sendNote = new QLabel(this);
    m_sendNote->setObjectName(QStringLiteral("sendNote"));
    m_sendNote->setWordWrap(true); // the row of buttons fits a narrow window
    buttons->addWidget(m_sendNote);
    m_continueAfterErrors = new QCheckBox(QStringLiteral("Continue After Errors"), this);
    m_continueAfterErrors->setObjectName(QStringLiteral("continueAfterErrors"));
    m_continueAfterErrors->setToolTip(QStringLiteral("A recipient's failure is listed and the run goes on; "
                                                     "one box at the end lists them all."));
    // Continue After Errors, Send a Test and Send show only before sending; when only looking, the
    // lone Cancel button reads Close.
    m_continueAfterErrors->setVisible(purpose == Purpose::BeforeSending);
    buttons->addWidget(m_continueAfterErrors);
    m_send = new QPushButton(this);
    m_send->setObjectName(QStringLiteral("send"));
    m_cancel = new QPushButton(purpose == Purpose::Look ? QStringLiteral("Close") : QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_test = new QPushButton(QStringLiteral("Send a Test to..."), this);
    m_test->setObjectName(QStringLiteral("sendTest"));
    m_test->setToolTip(QStringLiteral("Writes the files and mails every ticked recipient's message to "
                                      "an address of yours instead; no recipient is mailed."));
    m_test->setVisible(purpose == Purpose::BeforeSending);
    buttons->addWidget(m_test);
    buttons->addWidget(m_send);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    m_send->setVisible(purpose == Purpose::BeforeSending);
    m_cancel->setDefault(true); // Enter does not send by accident

    connect(m_send, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_test, &QPushButton::clicked, this, &ReviewRecipientsWindow::askForTestAddress);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_filter, &QLineEdit::textChanged, this, &ReviewRecipientsWindow::setFilter);
    // itemChanged fires for any change to any cell, and only the key column holds the tick, so
    // only its changes recount.
    connect(m_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *, int column) {
        if (column == KeyColumn)
            updateSendButton();
    });
    connect(m_list, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { showPreview(current); });
    // Choosing a warning selects the first recipient it concerns.
    connect(m_warnings, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *current) {
        // Every row carries its first key under kKeyRole, so a headingless warning or one without
        // keys selects nothing.
        const QString key = current ? current->data(0, kKeyRole).toString() : QString();
        if (QTreeWidgetItem *item = key.isEmpty() ? nullptr : itemFor(key))
            m_list->setCurrentItem(item);
    });
    updateSendButton();
    // After sorting, the first row is the one with the lowest first page; making it current fires
    // currentItemChanged, which shows its preview.
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
    resize(keptSize().value_or(QSize(1000, 640)));
}


// Reads "WIDTHxHEIGHT" from the profile: "1200x800" gives 1200 by 800. "1200x" fails the second
// toInt, and "300x800" is under the 400 minimum; both give nothing, and the caller falls back to
// 1000 by 640.
std::optional<QSize> ReviewRecipientsWindow::keptSize()
{
    const QStringList parts = ProfileFile(settingsPath())
                                  .value(QStringLiteral("Quireline"), QStringLiteral("ReviewWindowSize"), QString())
                                  .trimmed()
                                  .split(u'x');
    if (parts.size() != 2)
        return std::nullopt;
    bool wide = false;
    bool high = false;
    const QSize size(parts[0].toInt(&wide), parts[1].toInt(&high));
    if (!wide || !high || size.width() < 400 || size.height() < 300 || size.width() > 10000 || size.height() > 10000)
        return std::nullopt;
    return size;
}

void ReviewRecipientsWindow::done(int result)
{
    // The size the user gave it is the next review's (kept only when it changed).
    const QString size = QStringLiteral("%1x%2").arg(width()).arg(height());
    ProfileFile ini(settingsPath());
    // Writes only when the profile could be read, the stored text differs and either a valid size
    // was kept before or the window is not at the default 1000 by 640; a first review closed at
    // the default size leaves the profile untouched.
    if (ini.readError().isEmpty()
        && ini.value(QStringLiteral("Quireline"), QStringLiteral("ReviewWindowSize"), QString()) != size
        && (keptSize() || this->size() != QSize(1000, 640))) {
        ini.setValue(QStringLiteral("Quireline"), QStringLiteral("ReviewWindowSize"), size);
        ini.save();
    }
    QDialog::done(result);
}

// Linear scan by raw key. The first match wins and null means no such recipient.
QTreeWidgetItem *ReviewRecipientsWindow::itemFor(const QString &key) const
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->data(KeyColumn, kKeyRole).toString() == key)
            return m_list->topLevelItem(i);
    return nullptr;
}

QSet<QString> ReviewRecipientsWindow::skippedKeys() const
{
    QSet<QString> skipped;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = m_list->topLevelItem(i);
        // Any state other than Checked counts as skipped, and rows hidden by the filter are
        // included.
        if (item->checkState(KeyColumn) != Qt::Checked)
            skipped.insert(item->data(KeyColumn, kKeyRole).toString());
    }
    return skipped;
}

void ReviewRecipientsWindow::setTicked(const QString &key, bool ticked)
{
    // setCheckState emits itemChanged on the key column, so the send button's count follows, as
    // with a click.
    if (QTreeWidgetItem *item = itemFor(key))
        item->setCheckState(KeyColumn, ticked ? Qt::Checked : Qt::Unchecked);
}

void ReviewRecipientsWindow::setFilter(const QString &text)
{
    // setText emits textChanged, which calls this method again with the same text; that call finds
    // the texts equal, so it does not recurse further, and the rows are filtered twice.
    if (m_filter->text() != text)
        m_filter->setText(text); // comes back here through textChanged
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_list->topLevelItem(i);
        // Empty text shows every row; otherwise a row is shown when the displayed text of any
        // column, the printable form of the key included, contains the text in any letter case.
        bool match = text.isEmpty();
        for (int column = KeyColumn; !match && column <= JournalColumn; ++column)
            match = item->text(column).contains(text, Qt::CaseInsensitive);
        item->setHidden(!match);
    }
}

void ReviewRecipientsWindow::updateSendButton()
{
    int count = 0;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = m_list->topLevelItem(i);
        // Counts ticked rows, hidden ones included, except the one whose key is exactly "print",
        // which is written but never mailed.
        if (item->checkState(KeyColumn) == Qt::Checked
            && item->data(KeyColumn, kKeyRole).toString() != QLatin1String("print"))
            ++count;
    }
    m_send->setText(QStringLiteral("Send to %1 Recipients").arg(count));
    // Nobody to send because every one was sent before: said as the command line says it.
    const bool everyoneSent = count == 0
        && std::any_of(m_plan.recipients.cbegin(), m_plan.recipients.cend(),
                       [](const ReviewRecipient &r) { return !r.printSet; })
        && std::all_of(m_plan.recipients.cbegin(), m_plan.recipients.cend(), [](const ReviewRecipient &r) {
               return r.printSet || r.earlier == EarlierDelivery::Kind::Sent;
           });
    m_sendNote->setText(everyoneSent ? QStringLiteral("Every recipient of this report has already been sent.")
                                     : QString());
}

void ReviewRecipientsWindow::setContinueAfterErrors(bool on)
{
    m_continueAfterErrors->setChecked(on);
}

bool ReviewRecipientsWindow::continueAfterErrors() const
{
    return m_continueAfterErrors->isChecked();
}

void ReviewRecipientsWindow::showPreview(QTreeWidgetItem *item)
{
    // State is reset first, so every early return leaves an empty preview, an empty previewKey and
    // no marks; only a missing recipient or one without pages shows "No page."
    m_previewKey.clear();
    m_previewImage = QImage();
    m_previewMarks = 0;
    m_preview->clear();
    if (!item)
        return;
    const QString key = item->data(KeyColumn, kKeyRole).toString();
    const auto found = std::find_if(m_plan.recipients.cbegin(), m_plan.recipients.cend(),
                                    [&key](const ReviewRecipient &r) { return r.key == key; });
    if (found == m_plan.recipients.cend() || found->pages.isEmpty()) {
        m_preview->setText(QStringLiteral("No page."));
        return;
    }
    const qint64 pageNumber = found->pages.first();
    // The page as it goes out: read from the same file as the burst (a repaired copy of a
    // damaged report, not the damaged file itself).
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(
        m_plan.readingPath.isEmpty() ? m_plan.documentPath : m_plan.readingPath);
    if (!document || document->isLocked())
        return;
    // The page number is counted from 0, as Poppler's page() counts.
    const std::unique_ptr<Poppler::Page> page = document->page(static_cast<int>(pageNumber));
    if (!page)
        return;
    QImage image = page->renderToImage(kPreviewDotsPerInch, kPreviewDotsPerInch);
    if (image.isNull())
        return;
    image = image.convertToFormat(QImage::Format_ARGB32);

    // The tag: the page's first "quire:" word and the words after it that make up the key.
    const double scale = kPreviewDotsPerInch / 72.0;
    const std::vector<std::unique_ptr<Poppler::TextBox>> boxes = page->textList();
    QPainter painter(&image);
    painter.setPen(QPen(QColor(0xd0, 0x30, 0x00), 2));
    painter.setBrush(QColor(0xff, 0xe0, 0x00, 0x70));
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (trimBlanks(boxes[i]->text()).toLower() != QLatin1String("quire:"))
            continue;
        QString covered;
        for (size_t j = i; j < boxes.size(); ++j) {
            const QRectF box = boxes[j]->boundingBox();
            // The scaled box is grown by 2 pixels on each side so the outline does not cover the
            // letters.
            painter.drawRect(QRectF(box.left() * scale, box.top() * scale, box.width() * scale, box.height() * scale)
                                 .adjusted(-2, -2, 2, 2));
            ++m_previewMarks;
            if (j > i)
                covered += boxes[j]->text();
            if (j > i && (covered.size() >= key.size() || j - i >= 3))
                break;
        }
        break;
    }
    painter.end();
    // The key and image are kept only after a successful render, so previewKey is empty whenever
    // no picture is shown.
    m_previewKey = key;
    m_previewImage = image;
    m_preview->setPixmap(QPixmap::fromImage(image));
}

void ReviewRecipientsWindow::askForTestAddress()
{
    const QString address = Dialogs::textLine(this, QStringLiteral("Send a Test"),
                                              QStringLiteral("Send the messages to this address instead:"));
    // An empty answer, from cancelling or a blank line, leaves the dialog open as it was.
    if (address.isEmpty())
        return;
    // An address that is not one plain address is refused with a message, and the dialog stays
    // open so that another can be tried.
    if (!isPlainAddress(address)) {
        Dialogs::messageBox(this, QStringLiteral("\"%1\" is not one plain e-mail address.").arg(printableText(address)),
                            MsgStyle::Exclamation);
        return;
    }
    // accept returns the same result as Send, so the stored address is what marks the run as a
    // test.
    m_testAddress = address;
    accept();
}

} // namespace quire::ui
