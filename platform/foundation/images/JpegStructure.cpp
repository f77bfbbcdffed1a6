#include "platform/foundation/images/JpegStructure_p.h"

#include "platform/foundation/images/ImageDecoding.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace Tickerly::Foundation {

namespace {

constexpr quint8 temporary = 0x01, endOfImage = 0xD9, startOfScan = 0xDA;

bool restart(quint8 marker) { return marker >= 0xD0 && marker <= 0xD7; }

// Baseline, extended and progressive frames, Huffman or arithmetic coded: the frames the decoder
// reads. It refuses the others (lossless, hierarchical).
bool sequentialFrame(quint8 marker) { return marker == 0xC0 || marker == 0xC1 || marker == 0xC9; }
bool progressiveFrame(quint8 marker) { return marker == 0xC2 || marker == 0xCA; }

// The markers of a segment with a length that the reader reads (or skips); it refuses any other
// marker it meets, and reads no further.
bool segment(quint8 marker)
{
    return sequentialFrame(marker) || progressiveFrame(marker) || marker == 0xC4 // tables
        || marker == 0xCC || marker == 0xDB || marker == 0xDD // arithmetic, quantisation, restarts
        || marker == 0xDC // the number of lines, skipped
        || marker == startOfScan || (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// The segments the reader is asked to keep, each added at the end of a list it walks from the
// head: comments, Exif and XMP (APP1), colour profiles (APP2). It keeps none whose length is too
// short to count itself.
bool kept(quint8 marker) { return marker == 0xFE || marker == 0xE1 || marker == 0xE2; }

// The decoder's bounds on a frame: ten components, each sampled one to four times, and four of
// them in a scan.
constexpr int maxComponents = 10;
constexpr int maxSampling = 4;
constexpr int maxScanComponents = 4;

struct Component {
    int id = 0;
    int h = 1, v = 1;
    qint64 blocks = 0; // as the decoder sizes its coefficient arrays
};

class Walk {
public:
    explicit Walk(QByteArrayView jpeg)
        : m_p(reinterpret_cast<const quint8*>(jpeg.data()))
        , m_size(jpeg.size())
    {
    }

    JpegStructure run()
    {
        m_at = 2; // after the start of the image
        while (
            m_structure.scans <= maxJpegScans && m_structure.keptSegments <= maxJpegKeptSegments) {
            const int marker = nextMarker();
            if (marker < 0 || marker == endOfImage)
                break;
            ++m_structure.walked;
            if (restart(quint8(marker)) || marker == temporary)
                continue;
            if (!segment(quint8(marker)) || m_at + 2 > m_size)
                break;
            const qsizetype length = qsizetype(m_p[m_at]) << 8 | m_p[m_at + 1];
            if (sequentialFrame(quint8(marker)) || progressiveFrame(quint8(marker))) {
                if (!readFrame(length, progressiveFrame(quint8(marker))))
                    break;
            } else if (marker == startOfScan) {
                if (!readScan(length))
                    break;
                continue;
            } else if (kept(quint8(marker)) && length >= 2) {
                ++m_structure.keptSegments;
            }
            // A length too short to count itself is taken as its own two bytes.
            advanceTo(m_at + std::max<qsizetype>(length, 2));
        }
        m_structure.known = m_components > 0 && m_structure.scans > 0;
        return m_structure;
    }

private:
    void advanceTo(qsizetype at)
    {
        at = std::min(at, m_size);
        m_structure.walked += at - m_at;
        m_at = at;
    }

    // Where the byte after the next run of FF bytes from `at` stands (a marker's code, or a
    // stuffed zero); m_size when none follows.
    qsizetype afterNextMark(qsizetype at) const
    {
        if (at >= m_size)
            return m_size;
        const auto* mark
            = static_cast<const quint8*>(std::memchr(m_p + at, 0xFF, size_t(m_size - at)));
        if (!mark)
            return m_size;
        at = mark - m_p + 1;
        while (at < m_size && m_p[at] == 0xFF) // fill bytes
            ++at;
        return at;
    }

    // The next marker as the decoder's reader finds it, or -1 at the end: bytes before it are
    // skipped, a stuffed zero (FF 00) among them too, and the fill bytes (FF) before it.
    int nextMarker()
    {
        for (qsizetype at = afterNextMark(m_at); at < m_size; at = afterNextMark(m_at)) {
            advanceTo(at + 1);
            if (m_p[at] != 0)
                return m_p[at];
        }
        advanceTo(m_size);
        return -1;
    }

    // Where the coded data of a scan that begins at `at` ends: at the next marker that is neither
    // a stuffed byte nor a restart.
    qsizetype endOfScan(qsizetype at) const
    {
        for (at = afterNextMark(at); at < m_size; at = afterNextMark(at + 1)) {
            if (m_p[at] != 0 && !restart(m_p[at]))
                return at - 1;
        }
        return m_size;
    }

    // The frame as the reader takes it: the first, whole, of a size and components it reads; it
    // refuses a second one, and any it cannot read.
    bool readFrame(qsizetype length, bool progressive)
    {
        const qsizetype at = m_at;
        if (m_components > 0 || at + 8 > m_size)
            return false;
        const int height = int(m_p[at + 3]) << 8 | m_p[at + 4];
        const int width = int(m_p[at + 5]) << 8 | m_p[at + 6];
        const int count = m_p[at + 7];
        if (width == 0 || height == 0 || count == 0 || count > maxComponents
            || length != 8 + 3 * qsizetype(count) || at + length > m_size)
            return false;
        int maxH = 1, maxV = 1;
        for (int c = 0; c < count; ++c) {
            Component& component = m_component[size_t(c)];
            component.id = m_p[at + 8 + 3 * c];
            component.h = m_p[at + 9 + 3 * c] >> 4;
            component.v = m_p[at + 9 + 3 * c] & 15;
            if (component.h < 1 || component.h > maxSampling || component.v < 1
                || component.v > maxSampling)
                return false;
            maxH = std::max(maxH, component.h);
            maxV = std::max(maxV, component.v);
        }
        // Each component's rows and columns of blocks, rounded up to its sampling factors; 64
        // coefficients of two bytes a block.
        for (int c = 0; c < count; ++c) {
            Component& component = m_component[size_t(c)];
            const qint64 h = component.h, v = component.v;
            const qint64 columns = (qint64(width) * h + 8 * maxH - 1) / (8 * maxH);
            const qint64 rows = (qint64(height) * v + 8 * maxV - 1) / (8 * maxV);
            component.blocks = (columns + h - 1) / h * h * ((rows + v - 1) / v * v);
            m_structure.coefficientBytes += component.blocks * 64 * 2;
        }
        m_components = count;
        m_structure.width = width;
        m_structure.height = height;
        m_structure.allCoefficients = progressive;
        m_progressive = progressive;
        return true;
    }

    // A scan's header, and its coded data skipped. The reader refuses a scan before the frame, or
    // one whose header is not whole.
    bool readScan(qsizetype length)
    {
        const qsizetype at = m_at;
        if (m_components == 0 || at + 3 > m_size)
            return false;
        const int count = m_p[at + 2];
        if (count < 1 || count > maxScanComponents || length != 6 + 2 * qsizetype(count)
            || at + length > m_size)
            return false;
        // A first scan of fewer components than the frame's means more scans follow.
        if (m_structure.scans == 0 && count < m_components)
            m_structure.allCoefficients = true;
        if (m_structure.scans == 0 || m_structure.allCoefficients)
            m_structure.passes += passes(at, count);
        ++m_structure.scans;
        advanceTo(endOfScan(at + length));
        return true;
    }

    // The coefficients a scan whose header is at `at`, of `count` components, passes over: its
    // band (a progressive scan codes a few of each block's 64) of each of its components' blocks,
    // no more than the picture holds. A component the frame lacks counts as its largest.
    qint64 passes(qsizetype at, int count) const
    {
        const auto* first = m_component.data();
        const auto* last = first + m_components;
        const qint64 largest = std::max_element(first, last, [](const auto& a, const auto& b) {
            return a.blocks < b.blocks;
        })->blocks;
        const int start = m_p[at + 3 + 2 * count], end = std::min<int>(m_p[at + 4 + 2 * count], 63);
        const qint64 band = !m_progressive ? 64 : end >= start ? end - start + 1 : 0;
        qint64 blocks = 0, all = 0;
        for (const Component* c = first; c != last; ++c)
            all += c->blocks;
        for (int k = 0; k < count; ++k) {
            const int id = m_p[at + 3 + 2 * k];
            const Component* c
                = std::find_if(first, last, [id](const Component& x) { return x.id == id; });
            blocks += c != last ? c->blocks : largest;
        }
        return std::min(blocks, all) * band;
    }

    const quint8* m_p;
    qsizetype m_size;
    qsizetype m_at = 0;
    JpegStructure m_structure;
    std::array<Component, maxComponents> m_component {};
    int m_components = 0;
    bool m_progressive = false;
};

} // namespace

JpegStructure jpegStructure(QByteArrayView jpeg) { return Walk(jpeg).run(); }

} // namespace Tickerly::Foundation
