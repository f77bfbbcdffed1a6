#include "platform/foundation/images/JpegStructure_p.h"

#include "platform/foundation/images/ImageStructure_p.h"

#include <algorithm>
#include <cstring>

namespace Tickerly::Foundation {

namespace {

bool restart(quint8 marker) { return marker >= 0xD0 && marker <= 0xD7; }

// Where the coded data of a scan that begins at `at` ends: at the next marker that is neither a
// stuffed byte nor a restart.
qsizetype endOfScan(const quint8* p, qsizetype at, qsizetype size)
{
    while (at < size) {
        const auto* mark = static_cast<const quint8*>(std::memchr(p + at, 0xFF, size_t(size - at)));
        if (!mark)
            break;
        qsizetype next = mark - p + 1;
        while (next < size && p[next] == 0xFF) // fill bytes
            ++next;
        if (next < size && p[next] != 0 && !restart(p[next]))
            return next - 1;
        at = next + 1;
    }
    return size;
}

} // namespace

JpegFrame jpegFrame(QByteArrayView b)
{
    JpegFrame frame;
    int components = 0;
    qsizetype i = 2;
    while (i + 4 <= b.size()) {
        if (quint8(b[i]) != 0xFF)
            return {};
        const int marker = quint8(b[i + 1]);
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        if (marker == 0xD9)
            return {};
        const qsizetype length = bigEndian(b, i + 2, 2);
        if (marker == 0xDA) {
            // A first scan of fewer components than the frame's means more scans follow.
            if (!frame.known || i + 4 >= b.size())
                return {};
            frame.allCoefficients = frame.allCoefficients || quint8(b[i + 4]) < components;
            return frame;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
            && marker != 0xCC) {
            // Baseline, extended and progressive, Huffman or arithmetic coded; the decoder
            // reads no other.
            const bool sequential = marker == 0xC0 || marker == 0xC1 || marker == 0xC9;
            const bool progressive = marker == 0xC2 || marker == 0xCA;
            if (frame.known || (!sequential && !progressive) || i + 10 > b.size())
                return {};
            const qint64 height = bigEndian(b, i + 5, 2), width = bigEndian(b, i + 7, 2);
            components = quint8(b[i + 9]);
            if (i + 10 + 3 * qsizetype(components) > b.size() || components == 0)
                return {};
            int maxH = 1, maxV = 1;
            for (int c = 0; c < components; ++c) {
                const int sampling = quint8(b[i + 11 + 3 * c]);
                maxH = std::max(maxH, sampling >> 4);
                maxV = std::max(maxV, sampling & 15);
            }
            // As the decoder sizes its coefficient arrays: blocks of 64 two-byte coefficients,
            // each component's rows and columns rounded up to its sampling factors.
            for (int c = 0; c < components; ++c) {
                const int sampling = quint8(b[i + 11 + 3 * c]);
                const qint64 h = std::max(1, sampling >> 4), v = std::max(1, sampling & 15);
                const qint64 columns = (width * h + 8 * maxH - 1) / (8 * maxH);
                const qint64 rows = (height * v + 8 * maxV - 1) / (8 * maxV);
                frame.coefficientBytes
                    += (columns + h - 1) / h * h * ((rows + v - 1) / v * v) * 64 * 2;
            }
            frame.known = true;
            frame.allCoefficients = progressive;
        }
        i += 2 + length;
    }
    return {};
}

int jpegScans(QByteArrayView b, int enough)
{
    const auto* p = reinterpret_cast<const quint8*>(b.data());
    const qsizetype size = b.size();
    int scans = 0;
    qsizetype i = 2;
    while (scans <= enough && i < size) {
        const auto* mark = static_cast<const quint8*>(std::memchr(p + i, 0xFF, size_t(size - i)));
        if (!mark)
            break;
        i = mark - p;
        while (i < size && p[i] == 0xFF) // fill bytes
            ++i;
        if (i >= size)
            break;
        const quint8 marker = p[i++];
        if (marker == 0xD9)
            break;
        if (marker == 0 || marker == 0x01 || marker == 0xD8 || restart(marker))
            continue;
        if (i + 2 > size)
            break;
        i += qsizetype(p[i]) << 8 | p[i + 1];
        if (marker == 0xDA) {
            ++scans;
            i = endOfScan(p, i, size);
        }
    }
    return scans;
}

} // namespace Tickerly::Foundation
