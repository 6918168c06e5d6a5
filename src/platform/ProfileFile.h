#pragma once

// A Windows-style profile (INI) file read and rewritten by the program itself: section lines
// "[name]", key lines "key=value", everything else (comments, blank lines, other sections and
// keys) kept as it stands when the file is written back.
//
// Lookups follow the Windows profile reader: section and key names compared without regard
// to case, the first matching section and key win, blanks (spaces and tabs) around a value
// and one pair of enclosing quotes (" or ') are dropped, and a value is cut to the reader's
// buffer (2047 characters for the usual buffer of 2048). A missing file reads as empty.
//
// The file is read whatever its line ends (CR LF, LF or CR alone) and its encoding (see
// TextEncoding.h); save() writes it back in the encoding and with the line ends it was read
// with. A file that exists but cannot be read or decoded (not a regular file, no permission,
// broken UTF-16, NUL bytes) reads as empty with readError() set: it is not absent, and
// save() refuses to write over it.

#include "TextEncoding.h"

#include <QFileDevice>
#include <QString>
#include <QStringList>

#include <optional>

namespace quire {

class ProfileFile
{
public:
    // Characters a value can hold when read through a buffer of 2048 characters.
    static constexpr qsizetype kValueLimit = 2047;

    // Reads the file at path; a missing or unreadable file gives an empty profile.
    explicit ProfileFile(const QString &path);
    // A profile read from bytes, as from a file at path.
    ProfileFile(const QString &path, const QByteArray &bytes);

    const QString &path() const { return m_path; }
    bool existed() const { return m_existed; }
    // Why an existing file could not be read or decoded ("Permission denied", ...); empty
    // when it was read (or is missing).
    QString readError() const { return m_readError; }
    TextEncoding encoding() const { return m_encoding; }
    QString lineEnd() const { return m_lineEnd; }

    // The value of key in section, as the profile reader reports it; nullopt when the section
    // or the key is missing. A key written with nothing after "=" gives the empty text.
    std::optional<QString> value(const QString &section, const QString &key) const;
    // The same with a default for a missing section or key.
    QString value(const QString &section, const QString &key, const QString &fallback) const;

    // Sets key in section: replaces the first matching key line, or adds the key at the end
    // of the section, or adds the section at the end of the file. The value is written as
    // passed. False (nothing changed) when section, key or value holds a line break or a
    // lone surrogate, or the key holds "=", since the line could not be read back as one key.
    bool setValue(const QString &section, const QString &key, const QString &value);

    // Writes the whole file atomically (a temporary file in the same folder, then a rename):
    // either the old file or the complete new one is there, never half of either.
    // ownerOnly makes the file readable and writable by its owner only; otherwise an existing
    // file keeps its permissions and a new one gets the usual ones. False, with errorString(),
    // when the folder is missing or cannot be written, the disk is full, and the like, or
    // when the file exists but could not be read (readError()).
    bool save(bool ownerOnly = false);
    QString errorString() const { return m_error; }

private:
    struct Located
    {
        qsizetype sectionLine = -1; // index of the section's header line, -1 when missing
        qsizetype keyLine = -1;     // index of the key's line, -1 when missing
        qsizetype lastLine = -1;    // last non-blank line of the section (its header at least)
    };
    Located locate(const QString &section, const QString &key) const;
    void parse(const QByteArray &bytes);

    QString m_path;
    QStringList m_lines;
    QString m_lineEnd = QStringLiteral("\n");
    bool m_existed = false;
    bool m_endsWithNewline = true;
    TextEncoding m_encoding = TextEncoding::Utf8;
    QString m_readError;
    QString m_error;
};

} // namespace quire
