#include "platform/foundation/images/ImageStructure_p.h"

#define ZLIB_CONST // input is never written to
#include <zlib.h>

#include <algorithm>
#include <array>

namespace Tickerly::Foundation {

namespace {

// How many bytes the zlib stream `compressed` inflates to, counted until past `enough`; nothing
// is kept. Inflated as the PNG decoder inflates, with the largest window whatever the stream's
// header says.
qint64 inflatedSize(QByteArrayView compressed, qint64 enough)
{
    z_stream stream {};
    if (compressed.isEmpty() || inflateInit2(&stream, MAX_WBITS) != Z_OK)
        return 0;
    stream.next_in = reinterpret_cast<const Bytef*>(compressed.data());
    stream.avail_in = uInt(compressed.size());
    std::array<Bytef, 16 * 1024> out;
    qint64 total = 0;
    int status = Z_OK;
    while (status == Z_OK && total <= enough) {
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        total += qint64(out.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    return total;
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

// What the walk of one file may still spend. An icon file's entries may all point at the same
// bytes, so its PNG entries share one budget rather than each having its own: walking chunks can
// take hardly more steps than the file has room for chunks, nor inflate more than one picture
// may.
struct WalkBudget {
    explicit WalkBudget(QByteArrayView file)
        : chunks(file.size() / 12 + 256)
    {
    }
    qint64 chunks;
    qint64 inflated = 0;
};

ImageRefusal pngChunks(QByteArrayView png, WalkBudget& budget)
{
    qint64& inflated = budget.inflated;
    qsizetype at = pngSignature.size();
    while (png.size() - at >= 8) {
        if (--budget.chunks < 0)
            return ImageRefusal::NoPicture;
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
            const QByteArrayView compressed = compressedPart(type, png.sliced(at + 8, length));
            inflated += inflatedSize(compressed, maxPngInflatedBytes - inflated);
            if (inflated > maxPngInflatedBytes)
                return ImageRefusal::TooLarge;
        }
        at += 12 + length;
    }
    return ImageRefusal::None;
}

// The icon reader hands an entry that begins as a PNG, its bytes as the directory gives them,
// to the PNG decoder.
ImageRefusal iconEntries(QByteArrayView icon)
{
    WalkBudget budget(icon);
    const int count = int(littleEndian(icon, 4, 2));
    for (int n = 0; n < count && 6 + 16 * qsizetype(n + 1) <= icon.size(); ++n) {
        const qsizetype entry = 6 + 16 * n;
        const qint64 length = littleEndian(icon, entry + 8, 4);
        const qint64 at = littleEndian(icon, entry + 12, 4);
        if (at >= icon.size())
            continue;
        const QByteArrayView picture = icon.sliced(at, std::min(length, icon.size() - at));
        if (!picture.startsWith(pngSignature))
            continue;
        if (const ImageRefusal refusal = pngChunks(picture, budget); refusal != ImageRefusal::None)
            return refusal;
    }
    return ImageRefusal::None;
}

} // namespace

ImageStructure imageStructure(QByteArrayView bytes)
{
    ImageStructure structure;
    if (bytes.startsWith(pngSignature)) {
        WalkBudget budget(bytes);
        structure.refusal = pngChunks(bytes, budget);
    } else if (isIconFile(bytes)) {
        structure.refusal = iconEntries(bytes);
    } else if (bytes.startsWith("\xff\xd8")) {
        structure.jpeg = jpegStructure(bytes);
        if (structure.jpeg.scans > maxJpegScans)
            structure.refusal = ImageRefusal::TooManyScans;
        else if (structure.jpeg.keptSegments > maxJpegKeptSegments)
            structure.refusal = ImageRefusal::TooManySegments;
    }
    return structure;
}

} // namespace Tickerly::Foundation
