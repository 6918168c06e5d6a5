#pragma once

// The visible viewer: one top-level window per open document window of the ViewerApp,
// rendering the document's pages with poppler. It follows the ViewerApp's signals; a window
// the user brings to the front becomes the ViewerApp's active window, and a window the user
// closes leaves the ViewerApp.

#include "Document.h"

#include <QCache>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

namespace Poppler {
class Document;
}

class QLabel;
class QScrollArea;

namespace quire::ui {

// The pages of one PDF stacked top to bottom; pages are rendered when they come into view.
class PdfPageView : public QWidget
{
    Q_OBJECT
public:
    explicit PdfPageView(const QString &path, QWidget *parent = nullptr);
    ~PdfPageView() override;
    int pageCount() const;
    bool isLoaded() const { return m_document != nullptr; }
    QSize sizeHint() const override;
    // 1.0 shows the pages at 96 dots per inch; Ctrl++, Ctrl+- and Ctrl+0 of the window change it.
    double zoom() const { return m_zoom; }
    void setZoom(double zoom);
    // Top of a page in the view (page counted from 0), and the page that holds height y.
    int pageTop(int page) const;
    int pageAt(int y) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void layoutPages();
    QRect pageRect(int page) const;
    const QImage *pageImage(int page);

    std::unique_ptr<Poppler::Document> m_document;
    double m_zoom = 1.0;
    QList<QSizeF> m_pointSizes; // in points, as the document gives them
    QList<QSize> m_pageSizes; // in pixels at the view's resolution
    QList<int> m_pageTops;
    QCache<int, QImage> m_rendered;
};

// One viewer window: the pages, and "Page i of n" below them. Home, End, Page Up and Page Down
// go to the first, last, previous and next page; Ctrl+G asks for a page number.
class ViewerWindowWidget : public QWidget
{
    Q_OBJECT
public:
    ViewerWindowWidget(ViewerApp &app, ViewerWindowRef window);
    const ViewerWindow *viewerWindow() const { return m_window.get(); }
    PdfPageView *pageView() const { return m_view; }
    // The page shown (counted from 0) and the way to another one.
    int currentPage() const { return m_currentPage; }
    void goToPage(int page);
    // Closes the window without telling the ViewerApp (it closed the window itself).
    void dismiss();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void followScrolling(int value);
    void showPageNumber();

    QPointer<ViewerApp> m_app;
    ViewerWindowRef m_window;
    PdfPageView *m_view = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_pageNumber = nullptr;
    int m_currentPage = 0;
    bool m_goingToPage = false; // the scrolling is goToPage's own
    bool m_dismissed = false;
};

class ViewerWindows : public QObject
{
    Q_OBJECT
public:
    explicit ViewerWindows(QObject *parent = nullptr);
    ~ViewerWindows() override;

    // Follows this ViewerApp from now on (the windows of an earlier one are closed).
    void attach(ViewerApp *app);
    // New windows open beside this window, not over it, and leave it the focus.
    void setAnchor(QWidget *anchor) { m_anchor = anchor; }
    // The open viewer windows, oldest first.
    QList<ViewerWindowWidget *> windows() const;

private:
    void onOpened(const ViewerWindowRef &window);
    void onActivated(const ViewerWindowRef &window);
    void onClosed(const ViewerWindow *window);
    void closeAll();

    void placeBesideAnchor(QWidget *window) const;

    QPointer<ViewerApp> m_app;
    QPointer<QWidget> m_anchor;
    std::map<const ViewerWindow *, QPointer<ViewerWindowWidget>> m_windows;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace quire::ui
