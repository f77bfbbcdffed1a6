#pragma once

#include "platform/foundation/Namespace.h"
#include "platform/foundation/images/ImageDecoding.h"
#include "platform/foundation/images/JpegStructure_p.h"

#include <QByteArray>
#include <QByteArrayView>

namespace Tickerly::Foundation {

inline quint32 bigEndian(QByteArrayView b, qsizetype at, int bytes)
{
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

inline quint32 littleEndian(QByteArrayView b, qsizetype at, int bytes)
{
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

inline constexpr QByteArrayView pngSignature("\x89PNG\r\n\x1a\n", 8);

// An icon or cursor file: the icon reader names no format, so its bytes tell.
inline bool isIconFile(QByteArrayView b)
{
    return b.size() >= 6
        && (b.startsWith(QByteArrayView("\0\0\1\0", 4))
            || b.startsWith(QByteArrayView("\0\0\2\0", 4)));
}

// The structure of the picture in `bytes`, walked before any decoder is asked anything (decoders
// take a claimed length at its word, and read every scan they are given): a PNG's chunks from its
// signature, also those of each PNG entry of an icon file, and a JPEG's markers as its decoder
// finds them. `refusal` says why the structure refuses the picture, or None.
struct ImageStructure {
    ImageRefusal refusal = ImageRefusal::None;
    JpegStructure jpeg; // for a JPEG
    // What the walk spent: the bytes it went over (chunk headers, an icon file's directory, the
    // compressed bytes it gave zlib, a JPEG's bytes and markers), the compressed bytes alone, and
    // what they inflated to.
    qint64 walked = 0;
    qint64 fed = 0;
    qint64 inflated = 0;
};

// Linear in the bytes: each compressed byte is given to zlib at most once, and at most
// maxPngInflatedBytes (and a buffer) are inflated.
TICKERLYFOUNDATION_EXPORT ImageStructure imageStructure(QByteArrayView bytes);

} // namespace Tickerly::Foundation
