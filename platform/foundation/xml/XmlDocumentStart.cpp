#include "platform/foundation/xml/XmlDocumentStart_p.h"

#include "platform/foundation/xml/XmlMarkupScan_p.h"

#include <QByteArrayView>

#include <algorithm>

namespace Tickerly::Foundation {

namespace {

bool isXmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

} // namespace

QByteArray withoutLeadingSpace(const QByteArray& data)
{
    const XmlUnits u(data);
    qsizetype mark = 0; // in bytes
    if (data.startsWith("\xEF\xBB\xBF"))
        mark = 3;
    else if (u.width == 2 && u[0] == 0xFEFF)
        mark = 2;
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
    if (!rest.startsWith(open.first(std::min(open.size(), rest.size()))))
        return 0;
    const qsizetype end = rest.size() < open.size() ? -1 : data.indexOf("?>", mark);
    return end < 0 ? -1 : end + 2;
}

} // namespace Tickerly::Foundation
