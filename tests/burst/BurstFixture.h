#pragma once

// A private working folder for one test: HOME points at a temporary folder holding
// quireline/ with a cover page, Default.txt and a settings file; the current directory is the
// same temporary folder, so the run log lands there too.

#include "HeadlessWindow.h"
#include "DamagedPdf.h"
#include "PdfFactory.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace quire::test {

// The cover page's text, to tell it apart when outputs are read back.
inline const QString kCoverText = QStringLiteral("COVERSHEET");

enum class Producer { Qt, Groff };

inline bool makePdf(Producer producer, const QString &path, const QList<QStringList> &pages)
{
    return producer == Producer::Qt ? makeQtPdf(path, pages) : makeGroffPdf(path, pages);
}

class WorkingFolderFixture
{
public:
    WorkingFolderFixture()
        : m_oldHome(qgetenv("HOME"))
        , m_oldCurrent(QDir::currentPath())
    {
        qputenv("HOME", m_dir.path().toLocal8Bit());
        QDir::setCurrent(m_dir.path());
        QDir(m_dir.path()).mkpath(QStringLiteral("quireline/Templates"));
        makeQtPdf(folder() + QStringLiteral("/header.pdf"), {{kCoverText}});
        writeFile(folder() + QStringLiteral("/Templates/Default.txt"),
                  "Subject: Your statement\r\nDear customer,\r\n\r\nPlease find it attached.\r\n");
        setMailCode(QStringLiteral("NONE"));
    }
    ~WorkingFolderFixture()
    {
        QDir::setCurrent(m_oldCurrent);
        qputenv("HOME", m_oldHome);
    }
    WorkingFolderFixture(const WorkingFolderFixture &) = delete;
    WorkingFolderFixture &operator=(const WorkingFolderFixture &) = delete;

    QString root() const { return m_dir.path(); }
    QString folder() const { return m_dir.path() + QStringLiteral("/quireline"); }
    QString path(const QString &name) const { return m_dir.path() + u'/' + name; }
    QString output(const QString &name) const { return folder() + u'/' + name; }
    QString runLogPath() const { return m_dir.path() + QStringLiteral("/quireerrlog.txt"); }

    void setMailCode(const QString &code)
    {
        writeFile(folder() + QStringLiteral("/qln.ini"),
                  QStringLiteral("[MailClient]\r\nMail=%1\r\n").arg(code).toUtf8());
    }
    // The PDFs in the working folder other than the cover page.
    QStringList outputs() const
    {
        QStringList names = QDir(folder()).entryList({QStringLiteral("*.pdf")}, QDir::Files | QDir::Hidden,
                                                     QDir::Name);
        names.removeAll(QStringLiteral("header.pdf"));
        return names;
    }
    QStringList runLogLines() const
    {
        QFile file(runLogPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QString text = QString::fromUtf8(file.readAll());
        if (text.endsWith(QStringLiteral("\r\n")))
            text.chop(2);
        return text.split(QStringLiteral("\r\n"));
    }

    static bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(bytes) == bytes.size();
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome;
    QString m_oldCurrent;
};

// A started headless window with `pdf` opened as the dialog would return it.
inline std::unique_ptr<HeadlessWindow> openWindow(const QString &pdf)
{
    auto window = std::make_unique<HeadlessWindow>();
    window->start();
    if (!pdf.isEmpty())
        window->OpenFileBtn_Click(pdf);
    return window;
}

// The page texts of a PDF, each with its white space made single blanks.
inline QStringList pageTexts(const QString &pdf)
{
    QStringList pages = pdfPageTexts(pdf);
    for (QString &page : pages)
        page = page.simplified();
    return pages;
}

} // namespace quire::test
