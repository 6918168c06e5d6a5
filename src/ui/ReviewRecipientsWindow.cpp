#include "ReviewRecipientsWindow.h"

#include "Blanks.h"
#include "MailAddress.h"
#include "PrintableText.h"

#include <poppler-qt6.h>

#include <QDialogButtonBox>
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

enum Column { KeyColumn, PagesColumn, FileColumn, JournalColumn };
constexpr int kKeyRole = Qt::UserRole + 1;
constexpr double kPreviewDotsPerInch = 60.0;

// Sorts the pages column by the first page, not as text.
class RecipientItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem &other) const override
    {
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
    setObjectName(QStringLiteral("ReviewRecipients"));
    setWindowTitle(QStringLiteral("Review Recipients"));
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
    for (const ReviewRecipient &r : std::as_const(m_plan.recipients)) {
        auto *item = new RecipientItem(m_list);
        item->setText(KeyColumn, printableText(r.key));
        item->setData(KeyColumn, kKeyRole, r.key);
        item->setText(PagesColumn, pageListText(r.pages));
        item->setData(PagesColumn, Qt::UserRole, r.pages.isEmpty() ? -1 : r.pages.first());
        item->setText(FileColumn, r.fileName);
        item->setText(JournalColumn, r.printSet ? QStringLiteral("print set, not mailed") : r.journalText());
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(KeyColumn, r.ticked ? Qt::Checked : Qt::Unchecked);
    }
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(PagesColumn, Qt::AscendingOrder);
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    leftLayout->addWidget(m_list, 3);

    auto *warningsLabel = new QLabel(QStringLiteral("Warnings:"), left);
    leftLayout->addWidget(warningsLabel);
    m_warnings = new QListWidget(left);
    m_warnings->setObjectName(QStringLiteral("warnings"));
    m_warnings->setWordWrap(true);
    for (const ReviewWarning &warning : std::as_const(m_plan.warnings))
        m_warnings->addItem(warning.text);
    if (!m_plan.journalError.isEmpty())
        m_warnings->addItem(QStringLiteral("The delivery journal could not be read: ") + m_plan.journalError);
    if (m_warnings->count() == 0)
        m_warnings->addItem(QStringLiteral("None."));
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
    m_send = new QPushButton(this);
    m_send->setObjectName(QStringLiteral("send"));
    m_cancel = new QPushButton(purpose == Purpose::Look ? QStringLiteral("Close") : QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    buttons->addWidget(m_send);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    m_send->setVisible(purpose == Purpose::BeforeSending);
    m_cancel->setDefault(true); // Enter does not send by accident

    connect(m_send, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_filter, &QLineEdit::textChanged, this, &ReviewRecipientsWindow::setFilter);
    connect(m_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *, int column) {
        if (column == KeyColumn)
            updateSendButton();
    });
    connect(m_list, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { showPreview(current); });
    // Choosing a warning selects the first recipient it concerns.
    connect(m_warnings, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0 || row >= m_plan.warnings.size() || m_plan.warnings[row].keys.isEmpty())
            return;
        if (QTreeWidgetItem *item = itemFor(m_plan.warnings[row].keys.constFirst()))
            m_list->setCurrentItem(item);
    });
    updateSendButton();
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
    resize(1000, 640);
}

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
        if (item->checkState(KeyColumn) != Qt::Checked)
            skipped.insert(item->data(KeyColumn, kKeyRole).toString());
    }
    return skipped;
}

void ReviewRecipientsWindow::setTicked(const QString &key, bool ticked)
{
    if (QTreeWidgetItem *item = itemFor(key))
        item->setCheckState(KeyColumn, ticked ? Qt::Checked : Qt::Unchecked);
}

void ReviewRecipientsWindow::setFilter(const QString &text)
{
    if (m_filter->text() != text)
        m_filter->setText(text); // comes back here through textChanged
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_list->topLevelItem(i);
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
        if (item->checkState(KeyColumn) == Qt::Checked
            && item->data(KeyColumn, kKeyRole).toString() != QLatin1String("print"))
            ++count;
    }
    m_send->setText(QStringLiteral("Send to %1 Recipients").arg(count));
}

void ReviewRecipientsWindow::showPreview(QTreeWidgetItem *item)
{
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
    m_previewKey = key;
    m_previewImage = image;
    m_preview->setPixmap(QPixmap::fromImage(image));
}

} // namespace quire::ui
