#pragma once

// The product's names and version as the windows show them.

#include <QString>

namespace quire::ui {

inline QString productName() { return QStringLiteral("Quireline"); }
inline QString platformName() { return QStringLiteral("Linux"); }

// The application title: product name, version and platform.
inline QString applicationTitle()
{
    return QStringLiteral("Quireline %1.%2%3 for %4")
        .arg(QUIRELINE_VERSION_MAJOR)
        .arg(QUIRELINE_VERSION_MINOR)
        .arg(QUIRELINE_VERSION_PATCH)
        .arg(platformName());
}

// The main window's title line: the application title and a rights notice.
inline QString titleLine()
{
    return applicationTitle() + QStringLiteral(" - Copyright (C) 2026 The Quireline authors");
}

// "Version 2.00": major, ".", minor and revision with no separator between them.
inline QString splashVersion()
{
    return QStringLiteral("Version %1.%2%3")
        .arg(QUIRELINE_VERSION_MAJOR)
        .arg(QUIRELINE_VERSION_MINOR)
        .arg(QUIRELINE_VERSION_PATCH);
}

// "Version 2.0.0".
inline QString aboutVersion()
{
    return QStringLiteral("Version %1.%2.%3")
        .arg(QUIRELINE_VERSION_MAJOR)
        .arg(QUIRELINE_VERSION_MINOR)
        .arg(QUIRELINE_VERSION_PATCH);
}

} // namespace quire::ui
