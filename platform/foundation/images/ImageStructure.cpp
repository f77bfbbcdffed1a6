#include "platform/foundation/images/ImageStructure_p.h"

#define ZLIB_CONST // input is never written to
#include <zlib.h>

#include <algorithm>
#include <array>
#include <unordered_set>

namespace Tickerly::Foundation {

namespace {

// What the walk of one file may still spend, and what it spent. An icon file's entries may all
// point at the same bytes: each distinct entry is walked once, and its PNG entries share one
// budget rather than each having its own, so that walking chunks can take hardly more steps than
// the file has room for chunks, zlib is given no more than the bytes the file holds (a stream of
// empty blocks takes megabytes and gives nothing), and no more is inflated than one picture may.
struct Walk {
    explicit Walk(QByteArrayView file, ImageStructure& structure)
        : chunks(file.size() / 12 + 256)
        , fed(file.size())
        , spent(structure)
    {
    }
    qint64 chunks;
    qint64 fed;
    ImageStructure& spent;
};

// Inflates the zlib stream `compressed` as the PNG decoder inflates it, with the largest window
// whatever the stream's header says, counting what it gives until past what the walk may still
// inflate; nothing is kept.
ImageRefusal inflate(QByteArrayView compressed, Walk& walk)
{
    z_stream stream {};
    if (compressed.isEmpty() || inflateInit2(&stream, MAX_WBITS) != Z_OK)
        return ImageRefusal::None;
    const qint64 given = std::min<qint64>(compressed.size(), walk.fed);
    stream.next_in = reinterpret_cast<const Bytef*>(compressed.data());
    stream.avail_in = uInt(given);
    std::array<Bytef, 16 * 1024> out;
    qint64& inflated = walk.spent.inflated;
    int status = Z_OK;
    while (status == Z_OK && inflated <= maxPngInflatedBytes) {
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        inflated += qint64(out.size() - stream.avail_out);
    }
    const qint64 taken = given - stream.avail_in;
    inflateEnd(&stream);
    walk.fed -= taken;
    walk.spent.fed += taken;
    walk.spent.walked += taken;
    if (inflated > maxPngInflatedBytes)
        return ImageRefusal::TooLarge;
    // Cut short by what the walk may still give zlib: entries over the same bytes, each walked.
    return status == Z_BUF_ERROR && given < compressed.size() ? ImageRefusal::NoPicture
                                                              : ImageRefusal::None;
}

// The compressed part of an ancillary chunk the decoder inflates: a profile, or compressed text;
// empty for any other.
QByteArrayView compressedPart(QByteArrayView type, QByteArrayView data)
{
    const qsizetype keyword = data.indexOf('\0');
    if (keyword < 0)
        return {};
    if (type == "zTXt" || type == "iCCP") // keyword, method, stream
        return data.sliced(std::min(keyword + 2, data.size()));
    if (type != "iTXt" || keyword + 2 >= data.size() || data[keyword + 1] != 1)
        return {};
    // Keyword, compressed or not, method, language, translated keyword, text.
    const qsizetype language = data.indexOf('\0', keyword + 3);
    const qsizetype translated = language < 0 ? -1 : data.indexOf('\0', language + 1);
    return translated < 0 ? QByteArrayView() : data.sliced(translated + 1);
}

ImageRefusal pngChunks(QByteArrayView png, Walk& walk)
{
    qsizetype at = pngSignature.size();
    while (png.size() - at >= 8) {
        if (--walk.chunks < 0)
            return ImageRefusal::NoPicture;
        walk.spent.walked += 12;
        const qint64 length = bigEndian(png, at, 4);
        const QByteArrayView type = png.sliced(at + 4, 4);
        // The decoder reads no further; some writers leave out the end's check sum.
        if (type == "IEND")
            return ImageRefusal::None;
        if (length > 0x7FFFFFFF || length + 12 > png.size() - at)
            return ImageRefusal::NoPicture;
        if (quint8(type[0]) & 0x20) { // ancillary: never drawn
            if (length > maxPngAncillaryChunkBytes)
                return ImageRefusal::TooLarge;
            const ImageRefusal refusal
                = inflate(compressedPart(type, png.sliced(at + 8, length)), walk);
            if (refusal != ImageRefusal::None)
                return refusal;
        }
        at += 12 + length;
    }
    return ImageRefusal::None;
}

// The icon reader hands an entry that begins as a PNG, its bytes as the directory gives them,
// to the PNG decoder. Entries of the same bytes are walked once.
ImageRefusal iconEntries(QByteArrayView icon, Walk& walk)
{
    const int count = int(littleEndian(icon, 4, 2));
    std::unordered_set<quint64> walked;
    for (int n = 0; n < count && 6 + 16 * qsizetype(n + 1) <= icon.size(); ++n) {
        walk.spent.walked += 16;
        const qsizetype entry = 6 + 16 * n;
        const qint64 length = littleEndian(icon, entry + 8, 4);
        const qint64 at = littleEndian(icon, entry + 12, 4);
        if (at >= icon.size())
            continue;
        const QByteArrayView picture = icon.sliced(at, std::min(length, icon.size() - at));
        if (!picture.startsWith(pngSignature)
            || !walked.insert(quint64(at) << 32 | quint64(picture.size())).second)
            continue;
        if (const ImageRefusal refusal = pngChunks(picture, walk); refusal != ImageRefusal::None)
            return refusal;
    }
    return ImageRefusal::None;
}

} // namespace

ImageStructure imageStructure(QByteArrayView bytes)
{
    ImageStructure structure;
    Walk walk(bytes, structure);
    if (bytes.startsWith(pngSignature)) {
        structure.refusal = pngChunks(bytes, walk);
    } else if (isIconFile(bytes)) {
        structure.refusal = iconEntries(bytes, walk);
    } else if (bytes.startsWith("\xff\xd8")) {
        structure.jpeg = jpegStructure(bytes);
        structure.walked = structure.jpeg.walked;
        if (structure.jpeg.scans > maxJpegScans)
            structure.refusal = ImageRefusal::TooManyScans;
        else if (structure.jpeg.keptSegments > maxJpegKeptSegments)
            structure.refusal = ImageRefusal::TooManySegments;
    }
    return structure;
}

} // namespace Tickerly::Foundation
