#include "platform/foundation/xml/XmlParser.h"

#include "platform/foundation/xml/XmlDocumentStart_p.h"
#include "platform/foundation/xml/XmlMarkupScan_p.h"

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

namespace Tickerly::Foundation {

XmlParserDelegate::~XmlParserDelegate() = default;
void XmlParserDelegate::didStartElement(const QString&, const XmlAttributes&) { }
void XmlParserDelegate::didEndElement(const QString&) { }
void XmlParserDelegate::foundCharacters(const QString&) { }

void XmlParserDelegate::didStartElementUtf8(QByteArrayView name, const char* const* atts)
{
    XmlAttributes attributes;
    for (int i = 0; atts && atts[i]; i += 2)
        attributes.append({ QString::fromUtf8(atts[i]),
            atts[i + 1] ? QString::fromUtf8(atts[i + 1]) : QString() });
    didStartElement(QString::fromUtf8(name), attributes);
}

void XmlParserDelegate::didEndElementUtf8(QByteArrayView name)
{
    didEndElement(QString::fromUtf8(name));
}

void XmlParserDelegate::foundCharactersUtf8(QByteArrayView text)
{
    foundCharacters(QString::fromUtf8(text));
}

namespace {

// A document that is pushed goes in chunks of this size.
constexpr qsizetype chunkSize = 64 * 1024;
// The largest document read in one call rather than pushed; see XmlParser::parse.
constexpr qsizetype oneShotMaxBytes = 4 * 1024 * 1024;

// How much text the entities a document declares may add in all. libxml2 stops nested
// expansion ("billion laughs") itself, but not one entity referenced over and over, which
// turns a small document into gigabytes of text.
constexpr qsizetype entityExpansionLimit = 1024 * 1024;

xmlParserInputPtr refuseExternalEntity(const char*, const char*, xmlParserCtxtPtr)
{
    return nullptr;
}

void initialiseLibxml()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuseExternalEntity);
    });
}

} // namespace

struct XmlParserCallbacks {
    static XmlParser* self(void* ctx)
    {
        return static_cast<XmlParser*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    }
    static bool live(XmlParser* p) { return p && !p->m_stopped && p->m_delegate; }
    // Ends the document at its first error, on `line` (by default where libxml2 is); no event
    // follows.
    static void stop(XmlParser* p, xmlParserCtxtPtr ctxt, QString error, int line)
    {
        if (p->m_stopped)
            return;
        p->m_errorString = std::move(error);
        p->m_errorLine = line;
        p->m_stopped = true;
        xmlStopParser(ctxt);
    }
    static void stop(XmlParser* p, xmlParserCtxtPtr ctxt, QString error)
    {
        stop(p, ctxt, std::move(error), xmlSAX2GetLineNumber(ctxt));
    }
    // SAX1 element names, start and end, are dictionary strings that live as long as the parse.
    static QByteArrayView elementName(XmlParser* p, const xmlChar* name)
    {
        if (!name)
            return {};
        const auto address = reinterpret_cast<std::uintptr_t>(name);
        XmlParser::NameLength& slot = p->m_nameLengths[(address * 0x9E3779B97F4A7C15ULL)
            >> (64 - XmlParser::nameLengthBits)];
        if (slot.name != name)
            slot = { name, qsizetype(std::strlen(reinterpret_cast<const char*>(name))) };
        Q_ASSERT(qsizetype(std::strlen(reinterpret_cast<const char*>(name))) == slot.length);
        return QByteArrayView(reinterpret_cast<const char*>(name), slot.length);
    }

    static void startElement(void* ctx, const xmlChar* name, const xmlChar** atts)
    {
        XmlParser* p = self(ctx);
        // libxml2 reports a start tag before it looks for the tag's end, and stops right after
        // when there is none: such a tag, cut by the end of what it could read, is no element.
        // Else whether it came would depend on where the pieces of a document that its encoding
        // cannot read to the end were cut.
        const xmlChar* end = static_cast<xmlParserCtxtPtr>(ctx)->input->cur;
        if (live(p) && (end[0] == '>' || (end[0] == '/' && end[1] == '>')))
            p->m_delegate->didStartElementUtf8(
                elementName(p, name), reinterpret_cast<const char* const*>(atts));
    }
    static void endElement(void* ctx, const xmlChar* name)
    {
        XmlParser* p = self(ctx);
        if (live(p))
            p->m_delegate->didEndElementUtf8(elementName(p, name));
    }
    static void characters(void* ctx, const xmlChar* ch, int len)
    {
        XmlParser* p = self(ctx);
        if (live(p))
            p->m_delegate->foundCharactersUtf8(
                QByteArrayView(reinterpret_cast<const char*>(ch), len));
    }
    // libxml2's push parser hands a CDATA section on as it stands, a long one in blocks; its
    // one-shot parser, as XML has it, reads each line end in it ("\r\n", or "\r" alone) as "\n".
    static void cdataBlock(void* ctx, const xmlChar* ch, int len)
    {
        XmlParser* p = self(ctx);
        if (!live(p))
            return;
        QByteArrayView text(reinterpret_cast<const char*>(ch), len);
        // A block pushed is read where it stands, and is the rest of the block before it unless
        // the section opens just before it. libxml2 takes a character spelt too long in it.
        const auto ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        const bool pushed = ctxt->input && ch == ctxt->input->cur;
        if (pushed && !text.isValidUtf8()) {
            stop(p, ctxt, QStringLiteral("Input is not proper UTF-8"));
            return;
        }
        const bool continues
            = pushed && !(ch - ctxt->input->base >= 9 && std::memcmp(ch - 9, "<![CDATA[", 9) == 0);
        if (std::exchange(p->m_cdataEndsInCr, false) && continues && text.startsWith('\n')) {
            text = text.sliced(1);
            if (text.isEmpty())
                return;
        }
        if (!text.contains('\r')) {
            p->m_delegate->foundCharactersUtf8(text);
            return;
        }
        p->m_cdataEndsInCr = text.endsWith('\r');
        QByteArray lines = text.toByteArray();
        lines.replace("\r\n", "\n").replace('\r', '\n');
        p->m_delegate->foundCharactersUtf8(lines);
    }
    static void error(void* ctx, const char*, ...)
    {
        XmlParser* p = self(ctx);
        if (!p || p->m_stopped)
            return;
        const xmlError* e = xmlCtxtGetLastError(ctx);
        // Recoverable diagnostics (an entity an unread external DTD may declare) come here
        // too; only a fatal error breaks well-formedness.
        if (e && e->level < XML_ERR_FATAL)
            return;
        stop(p, static_cast<xmlParserCtxtPtr>(ctx),
            e && e->message ? QString::fromUtf8(e->message).trimmed() : QStringLiteral("XML error"),
            e ? e->line : 0);
    }
    static void warning(void*, const char*, ...) { }

    // libxml2 ends a document at bytes its encoding cannot read without calling it an error: the
    // push parser stops, or leaves them unread at the end, and the one-shot parser reads what came
    // before as the whole document. Before the end, the bytes of a character still arriving are
    // left unread too.
    static void stopAtUnreadBytes(XmlParser* p, xmlParserCtxtPtr ctxt, bool atEnd)
    {
        const xmlParserInputBufferPtr in = ctxt->input ? ctxt->input->buf : nullptr;
        const bool unread = in && (in->error != 0 || (atEnd && in->raw && xmlBufUse(in->raw) > 0));
        if (ctxt->disableSAX != 0 || unread)
            stop(p, ctxt, QStringLiteral("Bytes the document's encoding cannot read"));
    }

    // An entity the document uses without declaring it, in a document whose external DTD is
    // not read: HTML's named characters (which the DTDs of old RSS and XHTML declare) read as
    // themselves; anything else reads as nothing.
    static xmlEntityPtr htmlEntity(xmlParserCtxtPtr ctxt, const xmlChar* name)
    {
        if (!ctxt->hasExternalSubset || ctxt->standalone == 1 || ctxt->inSubset || !ctxt->myDoc)
            return nullptr;
        const htmlEntityDesc* html = htmlEntityLookup(name);
        if (!html)
            return nullptr;
        const char32_t character = html->value;
        const QByteArray content = QString::fromUcs4(&character, 1).toUtf8();
        return xmlAddDocEntity(ctxt->myDoc, name, XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr,
            reinterpret_cast<const xmlChar*>(content.constData()));
    }

    static xmlEntityPtr getEntity(void* ctx, const xmlChar* name)
    {
        xmlEntityPtr entity = xmlSAX2GetEntity(ctx, name);
        XmlParser* p = self(ctx);
        if (!entity)
            return htmlEntity(static_cast<xmlParserCtxtPtr>(ctx), name);
        if (!p || entity->etype == XML_INTERNAL_PREDEFINED_ENTITY)
            return entity;
        p->m_entityExpansion += std::max(entity->length, 1);
        if (p->m_entityExpansion > entityExpansionLimit) {
            stop(p, static_cast<xmlParserCtxtPtr>(ctx),
                QStringLiteral("Entity expansion limit exceeded"));
            return nullptr;
        }
        return entity;
    }
};

XmlParser::XmlParser(QByteArray data)
    : m_data(std::move(data))
{
    initialiseLibxml();
}

XmlParser::~XmlParser() = default;

void XmlParser::abortParsing()
{
    m_stopped = true;
    if (m_context)
        xmlStopParser(static_cast<xmlParserCtxtPtr>(m_context));
    if (m_errorString.isEmpty())
        m_errorString = QStringLiteral("Parsing aborted");
}

namespace {

xmlSAXHandler saxHandler()
{
    xmlSAXHandler handler {};
    xmlSAXVersion(&handler, 1);
    handler.startElement = XmlParserCallbacks::startElement;
    handler.endElement = XmlParserCallbacks::endElement;
    handler.characters = XmlParserCallbacks::characters;
    handler.cdataBlock = XmlParserCallbacks::cdataBlock;
    handler.ignorableWhitespace = XmlParserCallbacks::characters;
    handler.error = XmlParserCallbacks::error;
    handler.fatalError = XmlParserCallbacks::error;
    handler.warning = XmlParserCallbacks::warning;
    handler.getEntity = XmlParserCallbacks::getEntity;
    handler.comment = nullptr;
    handler.processingInstruction = nullptr;
    handler.reference = nullptr;
    return handler;
}

// Internal entities are substituted (expansion is bounded by libxml2); nothing is loaded from
// outside, and the default size limits stay on.
constexpr int parseOptions
    = XML_PARSE_SAX1 | XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOWARNING;

} // namespace

bool XmlParser::startPushing(const char* data, qsizetype size)
{
    xmlSAXHandler handler = saxHandler();
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(
        &handler, nullptr, data, static_cast<int>(std::min<qsizetype>(size, 4)), nullptr);
    if (!ctxt) {
        m_errorString = QStringLiteral("Out of memory");
        m_stopped = true;
        return false;
    }
    ctxt->_private = this;
    m_context = ctxt;
    xmlCtxtUseOptions(ctxt, parseOptions);
    pushChunks(data + std::min<qsizetype>(size, 4), size - std::min<qsizetype>(size, 4));
    return true;
}

void XmlParser::pushChunks(const char* data, qsizetype size)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(m_context);
    for (qsizetype at = 0; at < size && !m_stopped; at += chunkSize) {
        xmlParseChunk(ctxt, data + at, static_cast<int>(std::min(chunkSize, size - at)), 0);
        XmlParserCallbacks::stopAtUnreadBytes(this, ctxt, false);
    }
}

bool XmlParser::endPushing(bool cut)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(m_context);
    if (cut)
        XmlParserCallbacks::stop(this, ctxt, QStringLiteral("Start tag too large"));
    if (!m_stopped) {
        xmlParseChunk(ctxt, nullptr, 0, 1);
        XmlParserCallbacks::stopAtUnreadBytes(this, ctxt, true);
    }
    return endParsing();
}

bool XmlParser::endParsing()
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(m_context);
    const bool ok = !m_stopped && ctxt->wellFormed;
    if (!ok && m_errorString.isEmpty())
        m_errorString = QStringLiteral("Document is not well-formed");
    if (ctxt->myDoc)
        xmlFreeDoc(ctxt->myDoc);
    xmlFreeParserCtxt(ctxt);
    m_context = nullptr;
    return ok;
}

bool XmlParser::parse()
{
    m_nameLengths = {};
    m_data = withoutLeadingSpace(m_data);
    // libxml2 only sees the document up to a start tag it would take too long over.
    const XmlMarkup markup = scanXmlMarkup(m_data);
    const qsizetype oversized = markup.oversizedStartTag;
    const qsizetype end = oversized < 0 ? m_data.size() : oversized;

    // A whole document goes to libxml2's one-shot parser, which reads markup-dense feeds faster
    // than its push parser, with the same events, but CDATA sections at half the speed. It first
    // copies the whole document, which past a few megabytes costs more than it saves (a 20 MB
    // channel reads in two thirds of the time pushed). One cut short before an oversized start
    // tag is pushed in chunks, so that the cut is no error of its own, and so are large ones and
    // those that are mostly CDATA.
    const bool whole
        = oversized < 0 && end > 0 && end <= oneShotMaxBytes && markup.cdataBytes * 4 <= end;
    if (!whole)
        return startPushing(m_data.constData(), end) && endPushing(oversized >= 0);
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(m_data.constData(), static_cast<int>(end));
    if (!ctxt) {
        m_errorString = QStringLiteral("Out of memory");
        return false;
    }
    *ctxt->sax = saxHandler();
    ctxt->userData = ctxt;
    ctxt->_private = this;
    m_context = ctxt;
    xmlCtxtUseOptions(ctxt, parseOptions);
    xmlParseDocument(ctxt);
    XmlParserCallbacks::stopAtUnreadBytes(this, ctxt, true);
    return endParsing();
}

void XmlParser::push(QByteArrayView piece)
{
    if (m_stopped || m_cut)
        return;
    // Most pieces end in plain text or in a short tag: they are read where they are, and only
    // the markup left open at their end is kept.
    if (m_held.isEmpty() && m_started && !m_wide) {
        handOnHeld(QByteArray::fromRawData(piece.data(), piece.size()), false);
        return;
    }
    m_held.append(piece);
    if (!m_context && !m_started) {
        // Nothing is read before the first unit that is no white space, nor before four bytes
        // tell the encoding.
        const QByteArray trimmed = withoutLeadingSpace(m_held);
        const qsizetype mark = trimmed.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        if (trimmed.size() < 4 || trimmed.size() <= mark)
            return;
        m_held = trimmed;
        m_started = true;
        // Text in 16-bit units is scanned whole: a piece may begin inside a unit.
        m_wide = XmlUnits(m_held).width == 2;
    }
    if (m_wide)
        return;
    // What is held is scanned again each time it doubles, so a long comment or section arriving
    // in small pieces is scanned a bounded number of times over.
    if (m_held.size() < 2 * m_heldScanned)
        return;
    handOnHeld(std::exchange(m_held, QByteArray()), false);
}

void XmlParser::handOnHeld(const QByteArray& data, bool last)
{
    const XmlMarkup markup = scanXmlMarkup(data);
    qsizetype safe = last ? data.size() : markup.resumeAt;
    if (markup.oversizedStartTag >= 0) {
        safe = markup.oversizedStartTag;
        m_cut = true;
    }
    // libxml2 tells the encoding by the first four bytes. A document in an encoding read ahead
    // is held to its end, and read then as it would be whole.
    bool start = m_context || safe >= 4;
    if (!m_context && start) {
        const qsizetype declared = xmlDeclarationEnd(data);
        start = declared == 0
            || (declared > 0 && !xmlEncodingReadsAhead(QByteArrayView(data).first(declared)));
    }
    if (m_cut || last || start) {
        if (!m_context)
            startPushing(data.constData(), safe);
        else
            pushChunks(data.constData(), safe);
    } else {
        safe = 0;
    }
    // The markup still open stays held, and is scanned again from its start.
    if (m_cut || m_stopped || safe == data.size())
        m_held = QByteArray();
    else if (safe == 0 && !data.isDetached())
        m_held = QByteArray(data.constData(), data.size());
    else
        m_held = safe == 0 ? data : data.sliced(safe);
    m_heldScanned = m_held.size();
}

bool XmlParser::finish()
{
    // A document held to its end is read as a whole one.
    if (!m_context && !m_stopped && !m_cut) {
        m_data = std::exchange(m_held, QByteArray());
        return parse();
    }
    if (!m_stopped && !m_cut)
        handOnHeld(std::exchange(m_held, QByteArray()), true);
    if (!m_context) {
        if (m_errorString.isEmpty())
            m_errorString = QStringLiteral("Document is not well-formed");
        return false;
    }
    return endPushing(m_cut);
}

} // namespace Tickerly::Foundation
