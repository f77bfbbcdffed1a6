#include "platform/foundation/images/ImageDecoding.h"

#include "platform/foundation/images/ImageStructure_p.h"
#include "platform/foundation/images/PngRows_p.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace Tickerly::Foundation {

namespace {

bool isPng(const QByteArray& b, qsizetype at = 0)
{
    return at >= 0 && b.size() - at >= 29 && QByteArrayView(b).sliced(at, 8) == pngSignature
        && QByteArrayView(b).sliced(at + 12, 4) == QByteArrayView("IHDR", 4);
}

// A non-interlaced PNG of any colour type and depth is read here row by row; an interlaced one
// only gives its full picture after the last pass, so it is read whole.
bool pngReadsInRows(const QByteArray& b) { return isPng(b) && quint8(b[28]) == 0; }

// The bits of a PNG's pixel as stored, its depth times its channels.
int pngPixelBits(const QByteArray& b)
{
    static constexpr int channels[] = { 1, 0, 3, 1, 2, 0, 4 };
    if (!isPng(b) || quint8(b[25]) >= 7)
        return 0;
    return std::min<int>(quint8(b[24]), 16) * channels[quint8(b[25])];
}

// The GIF decoder draws the first frame on a canvas of the logical screen's size, which the
// frame's own size (what the reader reports) does not show.
QSize gifCanvas(const QByteArray& b)
{
    if (b.size() < 13)
        return {};
    int width = int(littleEndian(b, 6, 2)), height = int(littleEndian(b, 8, 2));
    const int flags = quint8(b[10]);
    qsizetype i = 13 + ((flags & 0x80) ? 3 * (2 << (flags & 7)) : 0);
    while (i < b.size()) {
        const int block = quint8(b[i]);
        if (block == 0x2C) {
            if (i + 9 >= b.size())
                break;
            width = std::max(width, int(littleEndian(b, i + 1, 2) + littleEndian(b, i + 5, 2)));
            height = std::max(height, int(littleEndian(b, i + 3, 2) + littleEndian(b, i + 7, 2)));
            break;
        }
        if (block != 0x21)
            break;
        i += 2; // introducer and label, then sub-blocks up to an empty one
        while (i < b.size() && b[i] != 0)
            i += 1 + quint8(b[i]);
        ++i;
    }
    return QSize(width, height);
}

// An icon file's entries may each hold a picture of any size (a PNG or a bitmap); the reader
// reports only the directory's byte-sized guess. The largest entry counts.
QSize iconCanvas(const QByteArray& b)
{
    if (b.size() < 6)
        return {};
    const int count = int(littleEndian(b, 4, 2));
    int width = 0, height = 0;
    for (int n = 0; n < count && 6 + 16 * qsizetype(n + 1) <= b.size(); ++n) {
        const qsizetype entry = 6 + 16 * n;
        width = std::max(width, b[entry] ? int(quint8(b[entry])) : 256);
        height = std::max(height, b[entry + 1] ? int(quint8(b[entry + 1])) : 256);
        const qsizetype at = littleEndian(b, entry + 12, 4);
        if (at < 0 || at + 29 > b.size())
            continue;
        if (isPng(b, at)) {
            width = std::max(width, int(std::min<quint32>(bigEndian(b, at + 16, 4), INT_MAX)));
            height = std::max(height, int(std::min<quint32>(bigEndian(b, at + 20, 4), INT_MAX)));
        } else if (littleEndian(b, at, 4) == 12) {
            width = std::max(width, int(littleEndian(b, at + 4, 2)));
            height = std::max(height, int(littleEndian(b, at + 6, 2)) / 2);
        } else {
            const qint64 w = qint32(littleEndian(b, at + 4, 4)),
                         h = qint32(littleEndian(b, at + 8, 4));
            width = int(std::max<qint64>(width, std::min<qint64>(std::abs(w), INT_MAX)));
            height = int(std::max<qint64>(height, std::min<qint64>(std::abs(h) / 2, INT_MAX)));
        }
    }
    return QSize(width, height);
}

// How a picture is read at a reduced size.
enum class Reading {
    Whole, // held at its full size, then scaled
    Rows, // row by row here (PNG)
    ByReader, // by the reader itself, a few rows held (sequential JPEG)
    AllCoefficients, // by the reader itself, every coefficient held (progressive JPEG)
};

struct Header {
    QSize size;
    Reading reading = Reading::Whole;
    qint64 coefficientBytes = 0; // held whole by the JPEG decoder
    qint64 coefficientPasses = 0; // gone over by the JPEG decoder, its output included
    int pngPixelBits = 0; // as its rows are stored, which its decoder inflates
    qint64 undrawnCompressed = 0; // a PNG's compressed text and profiles, which it inflates too
};

// What the bytes announce, read before any pixel memory is taken, with what the walk of their
// structure found.
Header readHeader(QImageReader& reader, const QByteArray& bytes, const ImageStructure& structure)
{
    Header header { reader.size() };
    const QByteArray format = reader.format();
    QSize canvas;
    if (format == "png") {
        if (pngReadsInRows(bytes))
            header.reading = Reading::Rows;
        header.pngPixelBits = pngPixelBits(bytes);
    } else if (format == "jpeg" || format == "jpg") {
        if (const JpegStructure& jpeg = structure.jpeg; jpeg.known) {
            // The bounds are worked out from the frame the walk found; should the decoder ever
            // take another, the picture is not read past them.
            if (header.size != QSize(jpeg.width, jpeg.height))
                return {};
            header.reading = jpeg.allCoefficients ? Reading::AllCoefficients : Reading::ByReader;
            header.coefficientPasses = jpeg.passes;
            // Only a decoder that keeps every coefficient pays for them all, and goes over them
            // once more to output them; one reading a single scan holds a few rows of them.
            if (jpeg.allCoefficients) {
                header.coefficientBytes = jpeg.coefficientBytes;
                header.coefficientPasses += jpeg.coefficientBytes / 2;
            }
        }
    } else if (format == "gif")
        canvas = gifCanvas(bytes);
    else if (isIconFile(bytes))
        canvas = iconCanvas(bytes);
    header.undrawnCompressed = structure.fed;
    if (header.size.isValid() && canvas.isValid())
        header.size = header.size.expandedTo(canvas);
    return header;
}

// The decodes that hold every coefficient of a picture take turns: one is as much as a process
// should spend on a picture at once.
std::mutex allCoefficientsTurn;

QImage readWithReader(QImageReader& reader, const Header& header)
{
    if (header.reading != Reading::AllCoefficients)
        return reader.read();
    std::lock_guard turn(allCoefficientsTurn);
    return reader.read();
}

bool within(QSize size, int maxSide, qint64 maxPixels)
{
    return size.isValid() && size.width() <= maxSide && size.height() <= maxSide
        && qint64(size.width()) * size.height() <= maxPixels;
}

// The picture's header, read once its structure has been walked; nothing when either refuses it.
std::optional<Header> readChecked(
    QImageReader& reader, const QByteArray& bytes, ImageRefusal& refusal)
{
    const ImageStructure structure = imageStructure(bytes);
    refusal = bytes.isEmpty() ? ImageRefusal::NoPicture : structure.refusal;
    if (refusal != ImageRefusal::None)
        return std::nullopt;
    const Header header = readHeader(reader, bytes, structure);
    if (!header.size.isValid()) {
        refusal = ImageRefusal::NoPicture;
        return std::nullopt;
    }
    return header;
}

// Units of reading work (readingWork): a byte of a file, which decoders inflate or decode, costs
// about as much as four pixels gone over, each made four samples.
constexpr qint64 workPerByte = 4;
constexpr qint64 workPerPixel = 4;

// How a picture is read for a use, decided before any pixel is decoded.
struct Plan {
    Header header;
    bool turned = false; // read as stored, then turned upright by a quarter
    QSize reduced; // the size it is read at, upright; empty for its own
};

// How the picture in `bytes` is read for `use`; nothing when it is refused, `refusal` saying why.
std::optional<Plan> planned(
    QImageReader& reader, const QByteArray& bytes, const ImageUse& use, ImageRefusal& refusal)
{
    const std::optional<Header> checked = readChecked(reader, bytes, refusal);
    if (!checked)
        return std::nullopt;
    const Header& header = *checked;
    refusal = ImageRefusal::TooLarge;
    if (!within(header.size, use.maxSide, maxAnnouncedImagePixels))
        return std::nullopt;
    const qint64 pixels = qint64(header.size.width()) * header.size.height();
    // The reader turns the picture upright after reading it at the size it is stored.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize size = turned ? header.size.transposed() : header.size;
    const QSize cover = use.cover;
    // The side that needs the larger scale takes the cover's exactly; the other is rounded up.
    const qint64 w = size.width();
    const qint64 h = size.height();
    QSize reduced;
    if (!cover.isEmpty() && pixels > use.readWholeUpTo) {
        if (cover.width() * h >= cover.height() * w)
            reduced = QSize(cover.width(), int((h * cover.width() + w - 1) / w));
        else
            reduced = QSize(int((w * cover.height() + h - 1) / h), cover.height());
    }
    const bool full = reduced.isEmpty() || reduced.width() >= w || reduced.height() >= h;
    // A picture that is read whole costs its full size, whatever it is drawn at; one whose
    // decoder holds every coefficient costs those.
    if (((full || header.reading == Reading::Whole) && pixels > use.maxWholePixels)
        || header.coefficientBytes > maxJpegCoefficientBytes)
        return std::nullopt;
    refusal = ImageRefusal::None;
    return Plan { header, turned, full ? QSize() : reduced };
}

} // namespace

QSize announcedImageSize(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    ImageRefusal refusal = ImageRefusal::None;
    const std::optional<Header> header = readChecked(reader, bytes, refusal);
    return header ? header->size : QSize();
}

QImage decodeImage(const QByteArray& bytes, const ImageUse& use, ImageRefusal* refusal)
{
    if (refusal)
        *refusal = ImageRefusal::None;
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    ImageRefusal why = ImageRefusal::None;
    QImage image;
    if (const std::optional<Plan> plan = planned(reader, bytes, use, why)) {
        const Header& header = plan->header;
        const QSize reduced = plan->reduced;
        if (reduced.isEmpty())
            image = readWithReader(reader, header);
        else if (header.reading == Reading::Whole)
            image = readWithReader(reader, header)
                        .scaled(reduced, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        else if (header.reading == Reading::Rows)
            image = readPngReduced(bytes, reduced, use.maxSide);
        else {
            reader.setScaledSize(plan->turned ? reduced.transposed() : reduced);
            image = readWithReader(reader, header);
        }
        if (image.isNull())
            why = ImageRefusal::NoPicture;
    }
    if (refusal)
        *refusal = why;
    return image;
}

qint64 readingWork(const QByteArray& bytes, const ImageUse& use)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    ImageRefusal refusal = ImageRefusal::None;
    const std::optional<Plan> plan = planned(reader, bytes, use, refusal);
    if (!plan)
        return workPerByte * bytes.size();
    const Header& header = plan->header;
    const qint64 pixels = qint64(header.size.width()) * header.size.height();
    // A PNG's rows inflated: each its filter byte and its pixels as stored.
    const qint64 rows = header.pngPixelBits == 0
        ? 0
        : header.size.height() * (1 + (qint64(header.size.width()) * header.pngPixelBits + 7) / 8);
    const qint64 read
        = workPerByte * (bytes.size() + header.undrawnCompressed) + rows + header.coefficientPasses;
    switch (header.reading) {
    case Reading::ByReader:
    case Reading::AllCoefficients:
        return read;
    case Reading::Rows:
        if (!plan->reduced.isEmpty())
            return read + workPerPixel * pixels;
        [[fallthrough]];
    case Reading::Whole:
        break;
    }
    return read + workPerPixel * pixels * (plan->reduced.isEmpty() ? 1 : 2);
}

} // namespace Tickerly::Foundation
