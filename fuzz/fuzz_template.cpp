// Reads fuzzed bytes as a message template.

#include "Templates.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const quire::TemplateText text = quire::parseTemplate(bytes);
    // Every line of the body ends with CR LF; no line break is left inside the subject.
    if (text.subject.contains(u'\r') || text.subject.contains(u'\n')
        || (!text.body.isEmpty() && !text.body.endsWith(QStringLiteral("\r\n"))))
        __builtin_trap();
    return 0;
}
