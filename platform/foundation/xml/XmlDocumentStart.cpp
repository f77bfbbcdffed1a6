/*
 * Prepares the start of a document for libxml2: it strips white space between any byte-order mark
 * and the first markup, finds where an XML declaration ends even when the data has only partly
 * arrived, and tells whether the declared encoding goes through an ICU converter.
 */
#include "platform/foundation/xml/XmlDocumentStart_p.h"

#include "platform/foundation/xml/XmlMarkupScan_p.h"

#include <libxml/encoding.h>

#include <QByteArrayView>

#include <algorithm>

namespace Tickerly::Foundation {

namespace {

bool isXmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// The encoding a declaration names, as libxml2 reads its name; empty when it names none.
QByteArray declaredEncoding(QByteArrayView declaration)
{
    qsizetype at = declaration.indexOf("encoding");
    if (at < 0)
        return {};
    // Steps past the eight letters of "encoding" to the optional spaces and "=" after it.
    at += 8;
    while (at < declaration.size() && isXmlSpace(char16_t(declaration[at])))
        ++at;
    if (at >= declaration.size() || declaration[at] != '=')
        return {};
    ++at;
    while (at < declaration.size() && isXmlSpace(char16_t(declaration[at])))
        ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return {};
    // The closing quote must match the opening one; without it the name is empty.
    const qsizetype end = declaration.indexOf(declaration[at], at + 1);
    return end < 0 ? QByteArray() : declaration.sliced(at + 1, end - at - 1).toByteArray();
}

} // namespace

QByteArray withoutLeadingSpace(const QByteArray& data)
{
    const XmlUnits u(data);
    qsizetype mark = 0; // in bytes
    if (data.startsWith("\xEF\xBB\xBF"))
        mark = 3;
    else if (u.width == 2 && u[0] == 0xFEFF)
        mark = 2;
    // `mark` counts bytes, while `end` counts units of `u.width` bytes: a 16-bit mark of 2 bytes
    // gives unit 1.
    qsizetype end = mark / u.width;
    while (end < u.size && isXmlSpace(u[end]))
        ++end;
    if (end == mark / u.width)
        return data;
    return data.left(mark) + data.mid(end * u.width);
}

qsizetype xmlDeclarationEnd(const QByteArray& data)
{
    const qsizetype mark = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const QByteArrayView rest = QByteArrayView(data).sliced(mark);
    const QByteArrayView open = "<?xml";
    // Only the part of "<?xml" that has arrived is compared, so "<?x" gives -1 (wait for more),
    // while "<a>" gives 0.
    if (!rest.startsWith(open.first(std::min(open.size(), rest.size()))))
        return 0;
    // The search starts at `mark` in `data`, so the returned end counts the mark's bytes too.
    const qsizetype end = rest.size() < open.size() ? -1 : data.indexOf("?>", mark);
    return end < 0 ? -1 : end + 2;
}

bool xmlEncodingReadsAhead(QByteArrayView declaration)
{
#ifdef LIBXML_ICU_ENABLED
    const QByteArray name = declaredEncoding(declaration);
    if (name.isEmpty() || name.compare("UTF-8", Qt::CaseInsensitive) == 0)
        return false;
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name.constData());
    if (!handler)
        return false;
    // A handler with an ICU input converter means ICU reads this encoding.
    const bool icu = handler->uconv_in != nullptr;
    xmlCharEncCloseFunc(handler);
    return icu;
#else
    Q_UNUSED(declaration);
    return false;
#endif
}

} // namespace Tickerly::Foundation
