/*
 * Shows a PDF's pages in top-level windows. PdfPageView loads the document with poppler and stacks
 * its pages top to bottom from their point sizes at the current zoom. It renders only the pages
 * that reach into the painted area and keeps their images in a small cache, which each new layout
 * empties. ViewerWindowWidget puts a view in a scroll area, follows the scroll bar to know the
 * current page, and adds paging and zoom keys. ViewerWindows keeps one widget per ViewerApp
 * window: it creates widgets on windowOpened, raises them on windowActivated, and dismisses them
 * on windowClosed, on viewerExited, or when the app goes away.
 */
#include "ViewerWindows.h"

#include "AppInfo.h"
#include "Dialogs.h"

#include <poppler-qt6.h>

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPaintEvent>
#include <QScrollBar>
#include <QPainter>
#include <QScrollArea>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace quire::ui {

namespace {
// Zoom 1.0 renders at 96 dots per inch, and PDF sizes are in points (72 per inch); a 595×842 point
// page becomes 793×1123 pixels.
constexpr double kDotsPerInch = 96.0;
constexpr int kPageGap = 10;
constexpr int kMargin = 10;
// QCache counts each inserted image as cost 1, so at most twelve rendered pages are held at once.
constexpr int kRenderedPagesKept = 12;
constexpr double kSmallestZoom = 0.25;
constexpr double kLargestZoom = 4.0;
// Each zoom step multiplies or divides by 1.25; from 1.0, seven steps in give 4.77, which is
// clamped to 4.0.
constexpr double kZoomStep = 1.25;
} // namespace

PdfPageView::PdfPageView(const QString &path, QWidget *parent)
    : QWidget(parent), m_document(Poppler::Document::load(path)), m_rendered(kRenderedPagesKept)
{
    setObjectName(QStringLiteral("pageView"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    setPalette(pal);
    // A locked document is dropped, so the view has no pages and isLoaded() is false.
    if (m_document && m_document->isLocked())
        m_document.reset();
    if (m_document) {
        m_document->setRenderHint(Poppler::Document::Antialiasing);
        m_document->setRenderHint(Poppler::Document::TextAntialiasing);
        // Point sizes are read once here; layoutPages turns them into pixels for each zoom. A page
        // poppler cannot return gets the A4 size in points.
        for (int i = 0; i < m_document->numPages(); ++i) {
            const std::unique_ptr<Poppler::Page> page = m_document->page(i);
            m_pointSizes.append(page ? page->pageSizeF() : QSizeF(595, 842));
        }
    }
    // Runs even without a document: pageCount() is then 0 and sizeHint() is just the margins.
    layoutPages();
}

// Rebuilds the page sizes and tops for the current zoom. Because each top is larger than the one
// before, pageAt and paintEvent can binary-search them. With two A4 pages at zoom 1.0, the tops
// are 10 and 1143.
void PdfPageView::layoutPages()
{
    const double dotsPerPoint = kDotsPerInch * m_zoom / 72.0;
    m_pageSizes.clear();
    m_pageTops.clear();
    int top = kMargin;
    for (const QSizeF &points : std::as_const(m_pointSizes)) {
        const QSize size(qRound(points.width() * dotsPerPoint), qRound(points.height() * dotsPerPoint));
        m_pageSizes.append(size);
        m_pageTops.append(top);
        top += size.height() + kPageGap;
    }
    // Images rendered at the old zoom no longer match the new sizes, so the whole cache is
    // dropped.
    m_rendered.clear();
    // The minimum size stops the resizable scroll area from squeezing the view below the stacked
    // pages.
    setMinimumSize(sizeHint());
    updateGeometry();
    update();
}

void PdfPageView::setZoom(double zoom)
{
    zoom = std::clamp(zoom, kSmallestZoom, kLargestZoom);
    // Skips the relayout, and so keeps the cache, when the clamped zoom has not changed; for
    // example, zooming in at 4.0 gives 5.0, which is clamped back to 4.0.
    if (qFuzzyCompare(zoom, m_zoom))
        return;
    m_zoom = zoom;
    layoutPages();
}

PdfPageView::~PdfPageView() = default;

int PdfPageView::pageCount() const { return static_cast<int>(m_pageSizes.size()); }

// Returns 0 for a page out of range.
int PdfPageView::pageTop(int page) const
{
    return page >= 0 && page < m_pageTops.size() ? m_pageTops[page] : 0;
}

// upper_bound finds the first page whose top lies below y, and the page before it holds y. With
// tops {10, 1143}, y = 1200 gives page 1. y = 5 (in the top margin) and an empty view both give 0.
// A y in a gap counts as the page above it.
int PdfPageView::pageAt(int y) const
{
    const auto after = std::upper_bound(m_pageTops.cbegin(), m_pageTops.cend(), y);
    return std::max(0, static_cast<int>(after - m_pageTops.cbegin()) - 1);
}

// Two A4 pages at zoom 1.0 give 793 + 20 = 813 wide and 10 + 2 × 1133 + 10 − 10 = 2276 high. The
// last gap is taken off and replaced by the bottom margin.
QSize PdfPageView::sizeHint() const
{
    int width = 0;
    int height = kMargin;
    for (const QSize &size : m_pageSizes) {
        width = std::max(width, size.width());
        height += size.height() + kPageGap;
    }
    return {width + 2 * kMargin, height + kMargin - kPageGap};
}

// The page is centred across the view's current width; page must be in range, because it is not
// checked.
QRect PdfPageView::pageRect(int page) const
{
    const QSize size = m_pageSizes[page];
    return {(width() - size.width()) / 2, m_pageTops[page], size.width(), size.height()};
}

// Returns the cached image, or renders the page at 96 × zoom dots per inch, which matches the
// layout size up to rounding. Returns null when poppler has no page or the render fails. The
// pointer lasts only until a later insert evicts the image, so callers draw it at once.
const QImage *PdfPageView::pageImage(int page)
{
    if (const QImage *image = m_rendered.object(page))
        return image;
    const std::unique_ptr<Poppler::Page> popplerPage = m_document->page(page);
    if (!popplerPage)
        return nullptr;
    const double dots = kDotsPerInch * m_zoom;
    auto image = std::make_unique<QImage>(popplerPage->renderToImage(dots, dots));
    if (image->isNull())
        return nullptr;
    const QImage *kept = image.get();
    // The cache takes ownership of the image, so release() keeps the unique_ptr from deleting it
    // too.
    m_rendered.insert(page, image.release());
    return kept;
}

void PdfPageView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // The first page that reaches into the exposed area, then on until a page lies below it.
    const auto first = std::upper_bound(m_pageTops.cbegin(), m_pageTops.cend(), event->rect().top());
    // Minus one so that a page whose top lies above the exposed area, but which reaches into it,
    // is painted as well.
    int i = std::max(0, static_cast<int>(first - m_pageTops.cbegin()) - 1);
    for (; i < pageCount(); ++i) {
        const QRect rect = pageRect(i);
        // The tops only grow, so once one page starts below the exposed area, every later page
        // does too.
        if (rect.top() > event->rect().bottom())
            break;
        // Skips a page that sits beside the exposed area and does not meet it.
        if (!rect.intersects(event->rect()))
            continue;
        // The white fill comes first, so a page that fails to render still shows as a blank page
        // with its border.
        painter.fillRect(rect, Qt::white);
        if (const QImage *image = pageImage(i))
            painter.drawImage(rect.topLeft(), *image);
        painter.setPen(QColor(0x40, 0x40, 0x40));
        // Shrinking the rectangle by one keeps the border inside the page's own pixels.
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }
}

ViewerWindowWidget::ViewerWindowWidget(ViewerApp &app, ViewerWindowRef window)
    : QWidget(nullptr), m_app(&app), m_window(std::move(window))
{
    setObjectName(QStringLiteral("ViewerWindow"));
    const PdfDocumentRef document = m_window->windowDocument();
    const QString path = document ? document->path() : QString();
    // The title is the file name, the window's title and the product name, each joined by " - ";
    // without a document, the file name part is empty.
    setWindowTitle(QFileInfo(path).fileName() + QStringLiteral(" - ") + m_window->windowTitle()
                   + QStringLiteral(" - ") + productName() + QStringLiteral(" Viewer"));
    setWindowIcon(QIcon(QStringLiteral(":/images/quireline.svg")));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setObjectName(QStringLiteral("pageScroll"));
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignHCenter);
    // The pages as the burst reads them: a damaged report is shown from its repaired copy.
    m_view = new PdfPageView(document ? document->readingPath() : path, scroll);
    scroll->setWidget(m_view);
    layout->addWidget(scroll);
    m_pageNumber = new QLabel(this);
    m_pageNumber->setObjectName(QStringLiteral("pageNumber"));
    m_pageNumber->setContentsMargins(8, 2, 8, 2);
    layout->addWidget(m_pageNumber);
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ViewerWindowWidget::followScrolling);
    // Used for every shortcut below, not only the zoom ones. The actions belong to this window, so
    // their keys work while it has the focus.
    auto addZoom = [this](const QList<QKeySequence> &keys, const std::function<void()> &change) {
        auto *action = new QAction(this);
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this, change);
        addAction(action);
    };
    // goToPage clamps its page, so Page Up on the first page and Page Down on the last stay where
    // they are.
    addZoom({QKeySequence(Qt::Key_Home)}, [this] { goToPage(0); });
    addZoom({QKeySequence(Qt::Key_End)}, [this] { goToPage(m_view->pageCount() - 1); });
    addZoom({QKeySequence(Qt::Key_PageUp)}, [this] { goToPage(m_currentPage - 1); });
    addZoom({QKeySequence(Qt::Key_PageDown)}, [this] { goToPage(m_currentPage + 1); });
    addZoom({QKeySequence(Qt::CTRL | Qt::Key_G)}, [this] {
        if (m_view->pageCount() < 1)
            return;
        // The dialog gets and returns 1-based numbers; a result of 0 or less leaves the page
        // unchanged.
        const int page = Dialogs::pageNumber(this, m_currentPage + 1, m_view->pageCount());
        if (page > 0)
            goToPage(page - 1);
    });
    showPageNumber();
    // Ctrl+= is a second key for zooming in, besides the platform's zoom-in sequence.
    addZoom({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)},
            [this] { m_view->setZoom(m_view->zoom() * kZoomStep); });
    addZoom({QKeySequence::ZoomOut}, [this] { m_view->setZoom(m_view->zoom() / kZoomStep); });
    addZoom({QKeySequence(Qt::CTRL | Qt::Key_0)}, [this] { m_view->setZoom(1.0); });
    // Starts as wide as the widest page plus 40 pixels and 900 high, cut down to 90% of the
    // screen's free area.
    QSize size(m_view->sizeHint().width() + 40, 900);
    if (const QScreen *screen = this->screen())
        size = size.boundedTo(screen->availableSize() * 0.9);
    resize(size);
}

void ViewerWindowWidget::goToPage(int page)
{
    if (m_view->pageCount() < 1)
        return;
    page = std::clamp(page, 0, m_view->pageCount() - 1);
    m_currentPage = page;
    // The page's top edge at the top of the window (as far as the scroll range goes).
    m_goingToPage = true;
    // Subtracting the margin puts page 0 at scroll value 0; the scroll bar clamps values past its
    // range.
    m_scroll->verticalScrollBar()->setValue(m_view->pageTop(page) - kMargin);
    m_goingToPage = false;
    showPageNumber();
}

void ViewerWindowWidget::followScrolling(int value)
{
    // Inside goToPage, m_currentPage has already been set to the page asked for.
    if (m_goingToPage)
        return;
    // The page at the top of the window; at the end of the scroll range, the last page.
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    // The last pages may never reach the top of the window, so the end of the range means the last
    // page. The maximum > 0 test keeps a view that fits entirely, where value 0 is also the
    // maximum, from always showing the last page.
    m_currentPage = bar->maximum() > 0 && value >= bar->maximum() ? m_view->pageCount() - 1
                                                                    : m_view->pageAt(value + kMargin);
    showPageNumber();
}

void ViewerWindowWidget::showPageNumber()
{
    const int pages = m_view->pageCount();
    // Shows nothing when there are no pages.
    m_pageNumber->setText(pages > 0 ? QStringLiteral("Page %1 of %2").arg(m_currentPage + 1).arg(pages)
                                    : QString());
}

void ViewerWindowWidget::dismiss()
{
    // The flag is set first, so neither event nor closeEvent reports this window to the ViewerApp
    // again.
    m_dismissed = true;
    hide();
}

bool ViewerWindowWidget::event(QEvent *event)
{
    // m_app is a QPointer, so a ViewerApp that has been destroyed is not called.
    if (event->type() == QEvent::WindowActivate && !m_dismissed && m_app)
        m_app->activateWindow(m_window.get());
    return QWidget::event(event);
}

void ViewerWindowWidget::closeEvent(QCloseEvent *event)
{
    // The close is always accepted. With WA_DeleteOnClose set by ViewerWindows, this deletes the
    // widget. The app hears of the close only once.
    event->accept();
    if (!m_dismissed && m_app) {
        m_dismissed = true;
        m_app->closeWindow(m_window.get());
    }
}

ViewerWindows::ViewerWindows(QObject *parent) : QObject(parent) {}

ViewerWindows::~ViewerWindows()
{
    // Disconnects first, so no ViewerApp signal reaches this object while it is being destroyed.
    for (const QMetaObject::Connection &connection : m_connections)
        disconnect(connection);
    closeAll();
}

void ViewerWindows::attach(ViewerApp *app)
{
    // Attaching the same app again keeps its connections and widgets as they are.
    if (app == m_app)
        return;
    for (const QMetaObject::Connection &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    closeAll();
    m_app = app;
    if (!app)
        return;
    m_connections = {
        connect(app, &ViewerApp::windowOpened, this, &ViewerWindows::onOpened),
        connect(app, &ViewerApp::windowActivated, this, &ViewerWindows::onActivated),
        connect(app, &ViewerApp::windowClosed, this, &ViewerWindows::onClosed),
        connect(app, &ViewerApp::viewerExited, this, &ViewerWindows::closeAll),
        connect(app, &QObject::destroyed, this, &ViewerWindows::closeAll),
    };
    // windowOpened reports only windows opened from now on, so the app's existing windows get
    // their widgets here.
    for (const ViewerWindowRef &window : app->windows())
        onOpened(window);
}

QList<ViewerWindowWidget *> ViewerWindows::windows() const
{
    QList<ViewerWindowWidget *> open;
    // Leaves out entries whose widget has already been deleted; the QPointer is then null.
    for (const auto &[key, widget] : m_windows)
        if (widget)
            open.append(widget);
    return open;
}

void ViewerWindows::onOpened(const ViewerWindowRef &window)
{
    // A window that already has a widget is skipped, since attach and windowOpened can both report
    // the same window.
    if (!m_app || !window || m_windows.count(window.get()))
        return;
    auto *widget = new ViewerWindowWidget(*m_app, window);
    // When the user closes the window, the widget is deleted, and the map's QPointer becomes null.
    widget->setAttribute(Qt::WA_DeleteOnClose);
    m_windows[window.get()] = widget;
    // With a visible anchor, the new window appears beside it without taking the focus; otherwise
    // it is brought to the front.
    if (m_anchor && m_anchor->isVisible()) {
        placeBesideAnchor(widget);
        widget->setAttribute(Qt::WA_ShowWithoutActivating);
        widget->show();
        return;
    }
    widget->show();
    widget->raise();
    widget->activateWindow();
}

void ViewerWindows::placeBesideAnchor(QWidget *window) const
{
    // On the side of the anchor with more room, narrowed to that room when it must be; with
    // too little room on both sides, against the screen's right edge (covering as little of
    // the anchor as it can).
    constexpr int kGap = 8;
    constexpr int kNarrowest = 360;
    const QRect anchor = m_anchor->frameGeometry();
    const QScreen *screen = m_anchor->screen();
    // Without a screen, a 4096-pixel square starting at the anchor's top-left corner stands in as
    // the area.
    const QRect area = screen ? screen->availableGeometry() : QRect(anchor.topLeft(), QSize(4096, 4096));
    // The new window's frame is taken to be as wide as the anchor's.
    const QSize frame(anchor.width() - m_anchor->width(), anchor.height() - m_anchor->height());
    // Kept small enough that the window and its frame fit in the area.
    QSize size = window->size().boundedTo(area.size() - frame);
    // Example: area right edge 1919, anchor frame from 100 to 899, frame width 16. roomRight =
    // 1919 − 907 − 16 = 996 and roomLeft = 92 − 16 = 76, so the window goes right, at most 996
    // wide, at x = 908.
    const int roomRight = area.right() - (anchor.right() + kGap) - frame.width();
    const int roomLeft = (anchor.left() - kGap) - area.left() - frame.width();
    constexpr int kLowest = 240;
    const int roomBelow = area.bottom() - (anchor.bottom() + kGap) - frame.height();
    int x = 0;
    int y = 0;
    if (std::max(roomRight, roomLeft) >= kNarrowest) {
        size.setWidth(std::min(size.width(), std::max(roomRight, roomLeft)));
        // QRect::right() is the last pixel inside the rectangle, hence the + 1.
        x = roomRight >= roomLeft ? anchor.right() + kGap + 1
                                  : anchor.left() - kGap - size.width() - frame.width();
        // Lines up with the anchor's top unless that would run past the bottom. A window taller
        // than the area starts at the area's top.
        y = std::clamp(anchor.top(), area.top(),
                       std::max(area.top(), area.top() + area.height() - size.height() - frame.height()));
    } else if (roomBelow >= kLowest) {
        size.setHeight(std::min(size.height(), roomBelow));
        x = std::clamp(anchor.left(), area.left(), std::max(area.left(), area.right() + 1 - size.width() - frame.width()));
        y = anchor.bottom() + kGap + 1;
    } else {
        // Over the anchor's lower part, never over its menus and toolbar, and wholly on the
        // screen (its page number included).
        int top = anchor.top();
        if (const QToolBar *toolbar = m_anchor->findChild<QToolBar *>())
            top = toolbar->mapToGlobal(QPoint(0, toolbar->height())).y() + kGap;
        top = std::clamp(top, area.top(), area.bottom());
        // Fills down to the area's bottom, and is never less than 1 pixel high.
        size.setHeight(std::max(1, std::min(size.height(), area.bottom() + 1 - top - frame.height())));
        // At most the larger of 360 pixels and half the area's width.
        size.setWidth(std::min(size.width(), std::max(kNarrowest, area.width() / 2)));
        x = area.left() + area.width() - size.width() - frame.width();
        y = top;
    }
    window->resize(size);
    window->move(x, y);
}

void ViewerWindows::onActivated(const ViewerWindowRef &window)
{
    const auto found = m_windows.find(window.get());
    // Ignores windows without a widget and widgets already deleted.
    if (found == m_windows.end() || !found->second)
        return;
    // Raises only a window that is not already active.
    if (!found->second->isActiveWindow())
        found->second->raise();
}

void ViewerWindows::onClosed(const ViewerWindow *window)
{
    const auto found = m_windows.find(window);
    if (found == m_windows.end())
        return;
    // The widget is copied before the erase, so it can still be reached after the iterator is
    // gone.
    const QPointer<ViewerWindowWidget> widget = found->second;
    m_windows.erase(found);
    if (widget) {
        widget->dismiss();
        widget->deleteLater();
    }
}

void ViewerWindows::closeAll()
{
    // The loop works on a private copy, so a call that changes m_windows while a widget is
    // dismissed cannot affect it. The clear() follows because a moved-from map's contents are left
    // unspecified.
    const auto windows = std::move(m_windows);
    m_windows.clear();
    for (const auto &[key, widget] : windows) {
        if (widget) {
            widget->dismiss();
            widget->deleteLater();
        }
    }
}

} // namespace quire::ui
