#pragma once

#include "platform/foundation/Namespace.h"
#include "platform/foundation/images/ImageDecoding.h"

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

// Why the structure of the picture in `bytes` refuses it, read before any decoder is asked
// anything (decoders take a claimed length at its word, and read every scan they are given), or
// None: a PNG's chunks are walked from its signature, also those of each PNG entry of an icon
// file, and a JPEG's scans counted. Linear in the bytes; inflates at most maxPngInflatedBytes.
ImageRefusal structureRefusal(QByteArrayView bytes);

} // namespace Tickerly::Foundation
