/*
 * Frames kept-change entries as a four-byte big-endian length followed by one CBOR map, and reads
 * such frames back in order. On reading, a whole frame that fails to decode or lacks a required
 * field is skipped, while a length past maxEntrySize or past the end stops the reading.
 */
#include "platform/foundation/store/KeptJournal_p.h"

namespace Tickerly::Foundation {

using namespace Qt::Literals::StringLiterals;

namespace KeptJournal {

namespace {

// An id of any other length makes its frame skipped.
constexpr qsizetype headerSize = 4;
constexpr qsizetype idSize = 16;

} // namespace

QByteArray frame(const Entry& entry)
{
    std::vector<std::pair<QString, CborItem>> fields {
        { u"id"_s, CborItem::makeBytes(entry.id) },
        { u"kind"_s, CborItem::makeText(entry.kind) },
        { u"key"_s, CborItem::makeText(entry.key) },
        { u"args"_s, entry.arguments },
        { u"at"_s, CborItem::makeInteger(entry.madeAt) },
    };
    // Older builds read past a field they do not know.
    if (entry.unstampedSeen)
        fields.emplace_back(u"unstamped"_s, CborItem::makeInteger(*entry.unstampedSeen));
    const QByteArray payload = Cbor::encode(CborItem::makeMap(std::move(fields)));
    // An entry that is too large gives no frame at all, matching read(), which stops at such a
    // length.
    if (payload.size() > maxEntrySize)
        return {};
    QByteArray out;
    out.reserve(headerSize + payload.size());
    const auto length = quint32(payload.size());
    // A payload of 300 bytes gives the header 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((length >> shift) & 0xff));
    out.append(payload);
    return out;
}

ReadResult read(const QByteArray& bytes)
{
    ReadResult result;
    // Bytes past maxJournalSize are never looked at, and their presence marks the result
    // truncated.
    const qsizetype end = std::min(bytes.size(), maxJournalSize);
    result.truncated = bytes.size() > maxJournalSize;
    qsizetype at = 0;
    while (at < end) {
        if (end - at < headerSize) {
            result.truncated = true;
            break;
        }
        quint32 length = 0;
        for (qsizetype i = 0; i < headerSize; ++i)
            length = (length << 8) | quint8(bytes[at + i]);
        at += headerSize;
        // A length past the bound or the end cannot be trusted to find the next frame.
        if (qsizetype(length) > maxEntrySize || qsizetype(length) > end - at) {
            result.truncated = true;
            break;
        }
        // Zeros, as a file extended but never written holds, need no decoding to be skipped.
        if (length == 0) {
            ++result.skipped;
            // The header is already consumed, so reading resumes four bytes on: twelve zero bytes
            // count as three skips.
            continue;
        }
        const std::optional<CborItem> item = Cbor::decode(bytes.mid(at, length));
        // The position advances whether or not the payload decodes, so a damaged frame costs only
        // itself.
        at += length;
        const CborItem* id = item ? item->find(u"id"_s) : nullptr;
        const CborItem* kind = item ? item->find(u"kind"_s) : nullptr;
        const CborItem* key = item ? item->find(u"key"_s) : nullptr;
        const CborItem* arguments = item ? item->find(u"args"_s) : nullptr;
        const CborItem* madeAt = item ? item->find(u"at"_s) : nullptr;
        const CborItem* unstamped = item ? item->find(u"unstamped"_s) : nullptr;
        // Kind must be non-empty text while key may be empty text; args may be of any kind, and at
        // and unstamped may be missing but not of another kind.
        if (!item || item->kind != CborItem::Kind::Map || !id || id->kind != CborItem::Kind::Bytes
            || id->bytes.size() != idSize || !kind || kind->kind != CborItem::Kind::Text
            || kind->text.isEmpty() || !key || key->kind != CborItem::Kind::Text || !arguments
            || (madeAt && madeAt->kind != CborItem::Kind::Integer)
            || (unstamped && unstamped->kind != CborItem::Kind::Integer)) {
            ++result.skipped;
            continue;
        }
        // A missing at reads as 0.
        result.entries.push_back(
            { id->bytes, kind->text, key->text, *arguments, madeAt ? madeAt->integer : 0,
                unstamped ? std::optional(unstamped->integer) : std::nullopt });
    }
    return result;
}

} // namespace KeptJournal

} // namespace Tickerly::Foundation
