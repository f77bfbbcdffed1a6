#include "platform/foundation/images/ImageDecoding.h"
#include "platform/foundation/images/ImageStructure_p.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QRandomGenerator>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Tickerly;
using namespace Tickerly::Foundation;
using namespace Tickerly::TestSupport;
using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray png(const QImage& image) { return TestSupport::encodedImage(image, "PNG"); }

template <typename T> QByteArray le(T value)
{
    QByteArray b(sizeof(T), 0);
    qToLittleEndian(value, b.data());
    return b;
}

template <typename T> QByteArray be(T value)
{
    QByteArray b(sizeof(T), 0);
    qToBigEndian(value, b.data());
    return b;
}

// An interlaced 8-bit RGB picture of one colour: the seven passes' rows, each with its filter byte.
QByteArray interlacedPng(int width, int height)
{
    const int x0[] = { 0, 4, 0, 2, 0, 1, 0 }, y0[] = { 0, 0, 4, 0, 2, 0, 1 };
    const int dx[] = { 8, 8, 4, 4, 2, 2, 1 }, dy[] = { 8, 8, 8, 4, 4, 2, 2 };
    QByteArray raw;
    for (int p = 0; p < 7; ++p) {
        const int w = (width - x0[p] + dx[p] - 1) / dx[p], h = (height - y0[p] + dy[p] - 1) / dy[p];
        if (w > 0)
            raw += QByteArray(h * (1 + 3 * w), char(0x40));
        for (qsizetype row = raw.size() - qsizetype(h) * (1 + 3 * w); w > 0 && row < raw.size();
             row += 1 + 3 * w)
            raw[row] = 0;
    }
    const QByteArray header
        = be(quint32(width)) + be(quint32(height)) + QByteArray("\x08\x02\x00\x00\x01", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header)
        + pngChunk("IDAT", qCompress(raw).mid(4)) + pngChunk("IEND", {});
}

// A two-colour bitmap of `size`.
QByteArray bmp(QSize size)
{
    const int stride = (size.width() + 31) / 32 * 4;
    const QByteArray pixels(qsizetype(stride) * size.height(), char(0x55));
    const QByteArray info = le(quint32(40)) + le(qint32(size.width())) + le(qint32(size.height()))
        + le(quint16(1)) + le(quint16(1)) + QByteArray(24, 0)
        + QByteArray("\x00\x00\x00\x00\xff\xff\xff\x00", 8);
    return "BM" + le(quint32(14 + info.size() + pixels.size())) + QByteArray(4, 0)
        + le(quint32(14 + info.size())) + info + pixels;
}

QImage blank(int width, int height, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(width, height, format);
    image.fill(0);
    return image;
}

} // namespace

TEST(ImageDecoding, DecodesOrdinaryPicturesAndRefusesWhatIsNoneOrTooLarge)
{
    const QImage small = decodeImage(png(blank(30, 20)));
    ASSERT_FALSE(small.isNull());
    EXPECT_EQ(small.size(), QSize(30, 20));

    EXPECT_TRUE(decodeImage({}).isNull());
    EXPECT_TRUE(decodeImage("<html>not a picture</html>").isNull());
    EXPECT_TRUE(decodeImage(png(blank(30, 20)).left(40)).isNull());

    // A few hundred bytes can announce a picture of hundreds of megabytes.
    EXPECT_TRUE(decodeImage(png(blank(maxDecodedImageSide + 1, 1, QImage::Format_Mono))).isNull());
    EXPECT_TRUE(decodeImage(png(blank(8000, 6000, QImage::Format_Mono))).isNull());
    EXPECT_TRUE(decodeImage(png(blank(200, 10)), { .maxSide = 100 }).isNull());
}

TEST(ImageDecoding, ReadsALargePictureAtTheSizeThatCoversItsUse)
{
    const QSize cover(100, 100);
    const struct {
        QSize stored;
        qint64 reduceAbove;
        QSize read;
    } cases[] = {
        { QSize(4000, 1000), 0, QSize(400, 100) },
        { QSize(1000, 4000), 0, QSize(100, 400) },
        { QSize(300, 300), 0, QSize(100, 100) },
        { QSize(80, 300), 0, QSize(80, 300) }, // already no larger than it must be
        { QSize(300, 300), 300 * 300, QSize(300, 300) }, // not above the bound: read whole
        { QSize(301, 300), 300 * 300, QSize(101, 100) },
    };
    for (const auto& c : cases) {
        const QImage read = decodeImage(
            png(blank(c.stored.width(), c.stored.height(), QImage::Format_Grayscale8)),
            { .cover = cover, .readWholeUpTo = c.reduceAbove });
        EXPECT_EQ(read.size(), c.read) << c.stored.width() << "x" << c.stored.height();
    }
    EXPECT_TRUE(
        decodeImage(png(blank(maxDecodedImageSide + 1, 1, QImage::Format_Mono)), { .cover = cover })
            .isNull());
    EXPECT_TRUE(decodeImage("not a picture", { .cover = cover }).isNull());
}

// GIF, ICO, BMP and interlaced PNG are held whole first, however small a file announced them.
// Past what their use could need, they are no picture. The reader's own size misses a GIF's
// canvas and an icon file's real entries.
TEST(ImageDecoding, RefusesAPictureReadWholeThatIsLargerThanItsUseCanNeed)
{
    const QSize cover(192, 192);
    constexpr qint64 iconPixels = 1024 * 1024;
    auto asIcon = [&](const QByteArray& bytes) {
        return decodeImage(
            bytes, { .cover = cover, .readWholeUpTo = iconPixels, .maxWholePixels = iconPixels });
    };
    const QSize large(2048, 1024);
    QImage indexed(large, QImage::Format_Indexed8);
    indexed.setColorTable({ qRgb(10, 90, 200), qRgb(250, 250, 250) });
    indexed.fill(0);
    const struct {
        const char* kind;
        QByteArray bytes;
    } wholes[] = {
        { "interlaced PNG", interlacedPng(large.width(), large.height()) },
        { "GIF", TestSupport::gifOfCanvas(large) },
        { "ICO", iconFileOf(png(blank(2048, 2048, QImage::Format_Grayscale8))) },
        { "BMP", bmp(large) },
    };
    for (const auto& c : wholes) {
        QBuffer buffer;
        buffer.setData(c.bytes);
        ASSERT_TRUE(QImageReader(&buffer).canRead()) << c.kind;
        EXPECT_TRUE(asIcon(c.bytes).isNull()) << c.kind;
    }
    // Ordinary large pictures are still read, at the size that covers the icon: PNG of every
    // colour type and depth, sequential and progressive JPEG.
    const QImage opaque = blank(large.width(), large.height(), QImage::Format_RGB32);
    const struct {
        const char* kind;
        QByteArray bytes;
    } reduced[] = {
        { "RGB PNG", png(opaque) },
        { "RGBA PNG", png(blank(large.width(), large.height())) },
        { "gray PNG", png(blank(large.width(), large.height(), QImage::Format_Grayscale8)) },
        { "palette PNG", png(indexed) },
        { "16-bit PNG", png(blank(large.width(), large.height(), QImage::Format_RGBA64)) },
        { "JPEG", TestSupport::encodedImage(opaque, "JPEG") },
        { "progressive JPEG", TestSupport::encodedImage(opaque, "JPEG", true) },
    };
    for (const auto& c : reduced)
        EXPECT_EQ(asIcon(c.bytes).size(), QSize(384, 192)) << c.kind;
    // As are pictures of the other formats within the bound: whole, and scaled where their use
    // reads larger pictures reduced.
    EXPECT_EQ(asIcon(TestSupport::gifOfCanvas(QSize(1024, 512))).size(), QSize(1024, 512));
    EXPECT_EQ(asIcon(interlacedPng(1024, 512)).size(), QSize(1024, 512));
    EXPECT_EQ(asIcon(iconFileOf(png(blank(256, 256)))).size(), QSize(256, 256));
    EXPECT_EQ(asIcon(TestSupport::encodedImage(blank(64, 64), "ICO")).size(), QSize(64, 64));
    EXPECT_EQ(asIcon(bmp(QSize(1024, 512))).size(), QSize(1024, 512));
    EXPECT_EQ(decodeImage(TestSupport::gifOfCanvas(QSize(2048, 1024)), { .cover = cover }).size(),
        QSize(384, 192));
    EXPECT_EQ(decodeImage(interlacedPng(2048, 1024), { .cover = cover }).size(), QSize(384, 192));

    // A story's picture, read whole, has a larger bound, past which the same holds.
    const QSize banner(16384, 2048);
    EXPECT_TRUE(decodeImage(png(blank(banner.width(), banner.height(), QImage::Format_Grayscale8)))
                    .isNull());
    EXPECT_TRUE(decodeImage(TestSupport::gifOfCanvas(banner)).isNull());
    EXPECT_EQ(decodeImage(TestSupport::gifOfCanvas(QSize(4096, 1024))).size(), QSize(4096, 1024));
    EXPECT_EQ(decodeImage(TestSupport::gifOfCanvas(QSize(3, 2))).size(), QSize(3, 2));
}

namespace {

// A PNG written out here, for the kinds the image writer does not make: `depth` bits a sample,
// `colour` its type, every row `pixel` over and over (for depths under 8, the bytes of pixels).
QByteArray rawPng(int width, int height, int depth, int colour, const QByteArray& pixel)
{
    const int channels[] = { 1, 0, 3, 1, 2, 0, 4 };
    const qsizetype rowBytes = (qsizetype(width) * channels[colour] * depth + 7) / 8;
    QByteArray row(1, 0); // no filter
    while (row.size() < 1 + rowBytes)
        row += pixel;
    QByteArray raw;
    for (int y = 0; y < height; ++y)
        raw += row;
    const QByteArray header
        = be(quint32(width)) + be(quint32(height)) + char(depth) + char(colour) + QByteArray(3, 0);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header)
        + pngChunk("IDAT", qCompress(raw).mid(4)) + pngChunk("IEND", {});
}

QColor middleOf(const QImage& image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
        && std::abs(a.blue() - b.blue()) <= 2 && std::abs(a.alpha() - b.alpha()) <= 2;
}

// 400 by 300, red in the upper half and blue in the lower, as stored.
QImage redOverBlue()
{
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < 150; ++y)
        std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)), 400, qRgb(255, 0, 0));
    return image;
}

// Noise, as a photo's grain: its coded data holds every byte value.
QImage grain(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator noise(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, noise.generate() | 0xFF000000);
    return image;
}

bool reddish(const QColor& c) { return c.red() > 200 && c.blue() < 60; }
bool bluish(const QColor& c) { return c.blue() > 200 && c.red() < 60; }

} // namespace

// Every colour type and depth arrives with its colours and transparency, the picture's parts
// where they were, at the reduced size; the use's bound on pictures held whole does not apply.
TEST(ImageDecoding, ReadsPngOfEveryKindRowByRowWithItsColours)
{
    const ImageUse icon {
        .cover = QSize(192, 192), .readWholeUpTo = 1024 * 1024, .maxWholePixels = 1024 * 1024
    };
    const QSize large(2048, 1024);
    QImage quarters(large, QImage::Format_Indexed8);
    quarters.setColorTable(
        { qRgb(250, 0, 0), qRgb(0, 250, 0), qRgb(0, 0, 250), qRgba(250, 250, 0, 128) });
    for (int y = 0; y < large.height(); ++y)
        for (int x = 0; x < large.width(); ++x)
            quarters.setPixel(x, y, (y < 512 ? 0 : 2) + (x < 1024 ? 0 : 1));
    const QImage palette = decodeImage(png(quarters), icon);
    ASSERT_EQ(palette.size(), QSize(384, 192));
    EXPECT_TRUE(near(palette.pixelColor(10, 10), QColor(250, 0, 0)));
    EXPECT_TRUE(near(palette.pixelColor(373, 10), QColor(0, 250, 0)));
    EXPECT_TRUE(near(palette.pixelColor(10, 181), QColor(0, 0, 250)));
    EXPECT_TRUE(near(palette.pixelColor(373, 181), QColor(250, 250, 0, 128)));

    QImage gray16(large, QImage::Format_Grayscale16);
    gray16.fill(QColor(77, 77, 77));
    QImage rgba16(large, QImage::Format_RGBA64);
    rgba16.fill(QColor(10, 90, 200));
    const struct {
        const char* kind;
        QByteArray bytes;
        QColor colour;
    } kinds[] = {
        { "gray 8", rawPng(2048, 1024, 8, 0, "\x4d"), QColor(77, 77, 77) },
        { "gray 16", png(gray16), QColor(77, 77, 77) },
        { "gray 1", rawPng(2048, 1024, 1, 0, "\xff"), QColor(255, 255, 255) },
        { "gray and alpha", rawPng(2048, 1024, 8, 4, "\xc8\x80"), QColor(200, 200, 200, 128) },
        { "gray and alpha 16", rawPng(2048, 1024, 16, 4, QByteArray("\xc8\xc8\x80\x80", 4)),
            QColor(200, 200, 200, 128) },
        { "RGB 16", png(rgba16), QColor(10, 90, 200) },
        { "RGBA 8", rawPng(2048, 1024, 8, 6, "\x0a\x5a\xc8\x40"), QColor(10, 90, 200, 64) },
    };
    for (const auto& c : kinds) {
        const QImage read = decodeImage(c.bytes, icon);
        EXPECT_EQ(read.size(), QSize(384, 192)) << c.kind;
        EXPECT_TRUE(near(middleOf(read), c.colour))
            << c.kind << ": " << middleOf(read).name(QColor::HexArgb).toStdString();
    }
    ImageRefusal refusal = ImageRefusal::None;
    EXPECT_TRUE(decodeImage(rawPng(2048, 1024, 8, 0, "\x4d").left(200), icon, &refusal).isNull());
    EXPECT_EQ(refusal, ImageRefusal::NoPicture);
}

// A progressive JPEG's decoder holds every coefficient of the picture, whatever size it reads:
// past the bound on that cost it is refused for its size, however few bytes announce it. A
// sequential one of the same size is read a few rows at a time, so the bound is not its own.
TEST(ImageDecoding, RefusesAProgressiveJpegWhoseCoefficientsCostTooMuch)
{
    for (const bool progressive : { true, false }) {
        QByteArray bytes
            = TestSupport::encodedImage(blank(64, 64, QImage::Format_RGB32), "JPEG", progressive);
        const qsizetype frame = bytes.indexOf(progressive ? "\xff\xc2" : "\xff\xc0");
        ASSERT_GT(frame, 0);
        // 6000 by 5000 with full colour: six bytes of coefficients a pixel.
        bytes.replace(frame + 5, 4, be(quint16(5000)) + be(quint16(6000)));
        for (int c = 0; c < 3; ++c)
            bytes[frame + 11 + 3 * c] = 0x11;
        ImageRefusal refusal = ImageRefusal::None;
        const QImage read = decodeImage(bytes, { .cover = QSize(100, 150) }, &refusal);
        if (progressive) {
            EXPECT_TRUE(read.isNull());
            EXPECT_EQ(refusal, ImageRefusal::TooLarge);
        } else {
            EXPECT_NE(refusal, ImageRefusal::TooLarge);
        }
    }
}

// A phone's photo says in its Exif block how it was held: it is drawn so, whole and read at a
// reduced size, sequential or progressive.
TEST(ImageDecoding, TurnsAPhotoUprightAsItsExifOrientationSays)
{
    for (const bool progressive : { false, true }) {
        const QByteArray jpeg = TestSupport::encodedImage(redOverBlue(), "JPEG", progressive);
        for (const ImageUse& use : { ImageUse {}, ImageUse { .cover = QSize(30, 40) } }) {
            const bool reduced = !use.cover.isEmpty();
            const QImage right = decodeImage(withExifOrientation(jpeg, 6), use);
            ASSERT_EQ(right.size(), reduced ? QSize(30, 40) : QSize(300, 400));
            const int w = right.width(), h = right.height();
            EXPECT_TRUE(reddish(right.pixelColor(w - 2, h / 2))) << progressive << reduced;
            EXPECT_TRUE(bluish(right.pixelColor(1, h / 2))) << progressive << reduced;

            const QImage left = decodeImage(withExifOrientation(jpeg, 8), use);
            ASSERT_EQ(left.size(), right.size());
            EXPECT_TRUE(reddish(left.pixelColor(1, h / 2))) << progressive << reduced;

            const QImage down = decodeImage(withExifOrientation(jpeg, 3), use);
            ASSERT_EQ(down.size(), reduced ? QSize(54, 40) : QSize(400, 300));
            EXPECT_TRUE(reddish(down.pixelColor(down.width() / 2, down.height() - 2)));

            const QImage asStored = decodeImage(withExifOrientation(jpeg, 1), use);
            EXPECT_TRUE(reddish(asStored.pixelColor(asStored.width() / 2, 1)));
        }
    }
}

namespace {

// A JPEG of a progressive frame and `scans` scans of a few bytes each, their coded data holding
// a stuffed byte, a restart marker and fill bytes; there are no tables, so no decoder reads it.
QByteArray jpegOfBareScans(int scans)
{
    const QByteArray frame = QByteArray("\xff\xc2\x00\x0b\x08", 5) + be(quint16(64))
        + be(quint16(64)) + QByteArray("\x01\x01\x11\x00", 4);
    const QByteArray scan = QByteArray("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10)
        + QByteArray("\x12\xff\x00\x34\xff\xd0\x56\xff\xff\xd7\x78", 11);
    return QByteArray("\xff\xd8", 2) + frame + scan.repeated(scans) + QByteArray("\xff\xd9", 2);
}

} // namespace

// A PNG chunk's length is taken at its word: the header reader takes that much memory before
// its read fails, and a few bytes can claim gigabytes. Such a picture costs no more than any
// other to refuse, also as an entry of an icon file (whose PNG entries go to the same decoder).
TEST(ImageDecoding, RefusesAPngChunkLongerThanTheBytesLeftBeforeAnyDecoderTakesItsLength)
{
    // What the forked children use is loaded here first.
    ASSERT_FALSE(decodeImage(pngWithChunks({})).isNull());
    ASSERT_FALSE(decodeImage(iconFileOf(pngWithChunks({}))).isNull());
    const struct {
        const char* kind;
        QByteArray bytes;
    } claims[] = {
        { "zTXt of 2^31-1", pngWithChunks(be(quint32(0x7FFFFFFF)) + "zTXt") },
        { "tEXt of 2^31-1", pngWithChunks(be(quint32(0x7FFFFFFF)) + "tEXt") },
        { "zTXt of 1 GiB", pngWithChunks(be(quint32(1) << 30) + "zTXt") },
        { "iTXt of 1 GiB", pngWithChunks(be(quint32(1) << 30) + "iTXt") },
        { "iCCP of 1 GiB", pngWithChunks(be(quint32(1) << 30) + "iCCP") },
        { "ICO entry", iconFileOf(pngWithChunks(be(quint32(0x7FFFFFFF)) + "zTXt")) },
        { "past the end", pngWithChunks(be(quint32(100)) + "tEXt") },
        { "past 2^31-1", pngWithChunks(be(quint32(0xFFFFFFF0)) + "tEXt") },
    };
    for (const auto& c : claims) {
        const double grown = peakGrowthMiB([&] { (void)decodeImage(c.bytes); });
        EXPECT_GE(grown, 0) << c.kind;
        EXPECT_LT(grown, 32) << c.kind;
        ImageRefusal refusal = ImageRefusal::None;
        EXPECT_TRUE(decodeImage(c.bytes, { .cover = QSize(100, 150) }, &refusal).isNull());
        EXPECT_EQ(refusal, ImageRefusal::NoPicture) << c.kind;
    }
}

// Text and colour profiles are never drawn, and real ones are small. One chunk past the bound,
// or compressed ones that together inflate past theirs (the decoder inflates each up to a limit
// of its own, one after another), refuse the picture; ordinary ones are read.
TEST(ImageDecoding, RefusesAPngWhoseAncillaryChunksHoldOrInflateToFarMoreThanRealOnes)
{
    const QByteArray inflating = qCompress(QByteArray(maxPngInflatedBytes + 1, 'a')).mid(4);
    const QByteArray half = qCompress(QByteArray(maxPngInflatedBytes / 2, 'a')).mid(4);
    const struct {
        const char* kind;
        QByteArray bytes;
    } large[] = {
        { "tEXt",
            pngWithChunks(pngChunk("tEXt", "k\0" + QByteArray(maxPngAncillaryChunkBytes, 'a'))) },
        { "private chunk",
            pngWithChunks(pngChunk("prVt", QByteArray(maxPngAncillaryChunkBytes + 1, 0))) },
        { "zTXt", pngWithChunks(pngChunk("zTXt", QByteArray("k\0\0", 3) + inflating)) },
        { "iTXt", pngWithChunks(pngChunk("iTXt", QByteArray("k\0\1\0\0\0", 6) + inflating)) },
        { "iCCP", pngWithChunks(pngChunk("iCCP", QByteArray("p\0\0", 3) + inflating)) },
        { "three zTXt",
            pngWithChunks(pngChunk("zTXt", QByteArray("k\0\0", 3) + half).repeated(3)) },
        { "ICO entry",
            iconFileOf(pngWithChunks(pngChunk("zTXt", QByteArray("k\0\0", 3) + inflating))) },
    };
    for (const auto& c : large) {
        ImageRefusal refusal = ImageRefusal::None;
        EXPECT_TRUE(decodeImage(c.bytes, {}, &refusal).isNull()) << c.kind;
        EXPECT_EQ(refusal, ImageRefusal::TooLarge) << c.kind;
    }

    // A colour profile and text of every kind, as editors write them, large and small.
    QImage picture = blank(300, 200, QImage::Format_RGB32);
    picture.setColorSpace(QColorSpace::DisplayP3);
    picture.setText(u"Title"_s, u"A title"_s);
    picture.setText(u"Description"_s, QString(20000, u'x'));
    picture.setText(u"Author"_s, u"\u015c\u00e9 \u4e16\u754c"_s);
    const QByteArray ordinary = png(picture);
    for (const char* type : { "iCCP", "tEXt", "zTXt", "iTXt" })
        ASSERT_GE(ordinary.indexOf(type), 0) << type;
    const ImageUse icon {
        .cover = QSize(192, 192), .readWholeUpTo = 1024 * 1024, .maxWholePixels = 1024 * 1024
    };
    for (const ImageUse& use : { ImageUse {}, ImageUse { .cover = QSize(30, 20) }, icon }) {
        EXPECT_FALSE(decodeImage(ordinary, use).isNull());
        EXPECT_FALSE(decodeImage(iconFileOf(ordinary), use).isNull());
    }
}

namespace {

// `icon`, of several entries over the same picture, with entry `n` a byte shorter: an entry of
// its own over the same bytes.
QByteArray withEntryShortened(QByteArray icon, int n)
{
    const qsizetype length = 6 + 16 * n + 8;
    qToLittleEndian(
        qFromLittleEndian<quint32>(icon.constData() + length) - 1, icon.data() + length);
    return icon;
}

// `icon`, of several entries over the same picture, with a copy of the picture for each.
QByteArray withEntriesApart(const QByteArray& icon)
{
    const int entries = qFromLittleEndian<quint16>(icon.constData() + 4);
    const quint32 first = qFromLittleEndian<quint32>(icon.constData() + 6 + 12);
    const QByteArray picture = icon.mid(first);
    QByteArray apart = icon + picture.repeated(entries - 1);
    for (int n = 1; n < entries; ++n)
        qToLittleEndian(quint32(first + n * picture.size()), apart.data() + 6 + 16 * n + 12);
    return apart;
}

} // namespace

// An icon file's directory may point every entry at the same bytes: each distinct entry is walked
// once, and the walks of its PNG entries spend one budget, so that entries over the same bytes
// cost no more than the file's own chunks, the compressed bytes it holds and one picture's
// inflating, while ordinary files of entries sharing a picture, or each its own, are read.
TEST(ImageDecoding, WalksAnIconFileWhoseEntriesShareBytesNoFurtherThanItsOwnChunks)
{
    const QByteArray tiny = pngChunk("tIny", {}).repeated(20000);
    const QByteArray text = qCompress(QByteArray(maxPngInflatedBytes / 4, 'a')).mid(4);
    const QByteArray inflating = pngChunk("zTXt", QByteArray("k\0\0", 3) + text);
    const QByteArray empty
        = pngChunk("zTXt", QByteArray("k\0\0", 3) + TestSupport::emptyDeflateBlocks(100'000));
    const struct {
        const char* kind;
        QByteArray bytes;
        ImageRefusal refusal;
    } cases[] = {
        { "chunks walked twice", withEntryShortened(iconFileOf(pngWithChunks(tiny), 2), 1),
            ImageRefusal::NoPicture },
        { "text given to zlib twice", withEntryShortened(iconFileOf(pngWithChunks(empty), 2), 1),
            ImageRefusal::NoPicture },
        { "five pictures inflated", withEntriesApart(iconFileOf(pngWithChunks(inflating), 5)),
            ImageRefusal::TooLarge },
        { "a picture inflated, shared", iconFileOf(pngWithChunks(inflating), 5),
            ImageRefusal::None },
        { "chunks shared", iconFileOf(pngWithChunks(tiny), 2), ImageRefusal::None },
        { "an ordinary picture shared", iconFileOf(pngWithChunks(pngChunk("tEXt", "k\0v")), 3),
            ImageRefusal::None },
        { "ordinary pictures apart",
            withEntriesApart(iconFileOf(pngWithChunks(pngChunk("tEXt", "k\0v")), 3)),
            ImageRefusal::None },
        { "a few chunks shared", iconFileOf(pngWithChunks(tiny.left(12 * 20)), 8),
            ImageRefusal::None },
    };
    for (const auto& c : cases) {
        ImageRefusal refusal = ImageRefusal::None;
        EXPECT_EQ(decodeImage(c.bytes, {}, &refusal).isNull(), c.refusal != ImageRefusal::None)
            << c.kind;
        EXPECT_EQ(refusal, c.refusal) << c.kind;
    }
}

// A zlib stream of empty blocks takes megabytes and gives nothing, so the bound on what is
// inflated never stopped it; and each entry of an icon file pointing at one PNG holding such text
// walked it again (a thousand entries: 80 s of a core, the most the directory holds an hour and a
// half). zlib is given each compressed byte of the file at most once, whatever its entries share,
// and such a file is read.
TEST(ImageDecoding, GivesZlibEachCompressedByteOfAnIconFileAtMostOnce)
{
    const QByteArray text
        = pngChunk("zTXt", QByteArray("k\0\0", 3) + TestSupport::emptyDeflateBlocks(1'000'000));
    for (const int entries : { 1, 1000, 65535 }) {
        const QByteArray icon = iconFileOf(pngWithChunks(text), entries);
        const ImageStructure structure = imageStructure(icon);
        EXPECT_EQ(structure.refusal, ImageRefusal::None) << entries;
        EXPECT_GT(structure.fed, 1'000'000) << entries;
        EXPECT_LT(structure.fed, text.size()) << entries;
        EXPECT_EQ(structure.inflated, 0) << entries;
        EXPECT_LT(structure.walked, 2 * icon.size()) << entries;
        EXPECT_FALSE(decodeImage(icon).isNull()) << entries;
    }
}

// Each scan of a progressive JPEG is a pass over every block of the picture, and a repeated scan
// of a few bytes is one more: encoders write about ten. A picture of more is refused before any
// decoder reads it; one of as many as allowed is read, sequential or progressive.
TEST(ImageDecoding, RefusesAJpegOfFarMoreScansThanEncodersWriteAndReadsOrdinaryOnes)
{
    const QByteArray progressive = TestSupport::encodedImage(redOverBlue(), "JPEG", true);
    const QByteArray grainy = TestSupport::encodedImage(grain(400, 300), "JPEG", true);
    for (const ImageUse& use : { ImageUse {}, ImageUse { .cover = QSize(30, 40) } }) {
        for (const QByteArray& photo :
            { progressive, grainy, TestSupport::encodedImage(grain(400, 300), "JPEG"),
                jpegOfScans(grainy, maxJpegScans) }) {
            ImageRefusal refusal = ImageRefusal::TooManyScans;
            EXPECT_FALSE(decodeImage(photo, use, &refusal).isNull());
            EXPECT_EQ(refusal, ImageRefusal::None);
        }
        for (const QByteArray& many : { jpegOfScans(grainy, maxJpegScans + 1),
                 jpegOfScans(progressive, 100'000), jpegOfBareScans(maxJpegScans + 1) }) {
            ImageRefusal refusal = ImageRefusal::None;
            EXPECT_TRUE(decodeImage(many, use, &refusal).isNull());
            EXPECT_EQ(refusal, ImageRefusal::TooManyScans);
        }
    }
    // Stuffed bytes, restart markers and fill bytes are inside a scan, not scans of their own.
    ImageRefusal refusal = ImageRefusal::None;
    EXPECT_TRUE(decodeImage(jpegOfBareScans(maxJpegScans), {}, &refusal).isNull());
    EXPECT_EQ(refusal, ImageRefusal::NoPicture);
}

namespace {

// `jpeg` with its frame announcing `size`; in full colour, every component sampled once: six
// bytes of coefficients a pixel.
QByteArray withFrame(QByteArray jpeg, QSize size, bool fullColour = true)
{
    qsizetype frame = jpeg.indexOf("\xff\xc2");
    if (frame < 0)
        frame = jpeg.indexOf("\xff\xc0");
    if (frame < 0)
        return {};
    jpeg.replace(frame + 5, 4, be(quint16(size.height())) + be(quint16(size.width())));
    for (int c = 0; fullColour && c < quint8(jpeg[frame + 9]); ++c)
        jpeg[frame + 11 + 3 * c] = 0x11;
    return jpeg;
}

// `jpeg` with `bytes` put right after its start.
QByteArray afterStart(const QByteArray& jpeg, const QByteArray& bytes)
{
    return jpeg.left(2) + bytes + jpeg.mid(2);
}

} // namespace

// The decoder skips bytes between segments, a stuffed zero (FF 00) among them, until it finds a
// marker. A frame reader that took FF 00 for a segment with a length landed inside the next
// segment, where an Exif block can hold a small sequential frame: the bounds were worked out from
// that, while the decoder read the real one, far past them. The bounds are worked out from the
// frame the decoder reads, whatever stands between segments; ordinary pictures with stray bytes
// there are read as before.
TEST(ImageDecoding, BoundsTheJpegFrameItsDecoderReadsWhateverBytesStandBetweenSegments)
{
    const QByteArray progressive
        = withFrame(TestSupport::encodedImage(blank(64, 64, QImage::Format_RGB32), "JPEG", true),
            QSize(12000, 3333));
    // An APP1 block holding a small sequential frame and the start of a scan of it, where a
    // reader that took FF 00 00 06 for a segment of six bytes lands.
    const QByteArray smallFrame = QByteArray("\xff\xc0\x00\x0b\x08\x00\x08\x00\x08\x01\x01\x11\x00"
                                             "\xff\xda\x00\x08\x01\x01",
        19);
    const QByteArray hidden
        = afterStart(progressive, QByteArray("\xff\x00\x00\x06\xff\xe1\x00\x15", 8) + smallFrame);
    ASSERT_EQ(hidden.size(), progressive.size() + 27);
    ASSERT_FALSE(decodeImage(TestSupport::encodedImage(redOverBlue(), "JPEG")).isNull());
    const struct {
        const char* kind;
        QByteArray bytes;
    } framed[] = {
        { "as sent", progressive },
        { "behind FF 00 and a small frame", hidden },
        { "behind stray bytes", afterStart(progressive, "\x12\x34\xff\x00\x56") },
    };
    for (const auto& c : framed) {
        const JpegStructure jpeg = jpegStructure(c.bytes);
        EXPECT_TRUE(jpeg.known && jpeg.allCoefficients) << c.kind;
        EXPECT_EQ(QSize(jpeg.width, jpeg.height), QSize(12000, 3333)) << c.kind;
        ImageRefusal refusal = ImageRefusal::None;
        EXPECT_TRUE(decodeImage(c.bytes, { .cover = QSize(100, 150) }, &refusal).isNull());
        EXPECT_EQ(refusal, ImageRefusal::TooLarge) << c.kind;
    }

    const QByteArray photo = TestSupport::encodedImage(redOverBlue(), "JPEG", true);
    for (const QByteArray& stray : { QByteArray("\xff\x00\x00\x04", 4), QByteArray("\0\0\0", 3),
             QByteArray("\xff\xff\xff\x00\x12", 5) }) {
        for (const ImageUse& use : { ImageUse {}, ImageUse { .cover = QSize(40, 30) } }) {
            const QImage read = decodeImage(afterStart(photo, stray), use);
            ASSERT_EQ(read.size(), use.cover.isEmpty() ? QSize(400, 300) : QSize(40, 30));
            EXPECT_TRUE(reddish(read.pixelColor(read.width() / 2, 1)));
        }
    }
}

namespace {

// `jpeg` with `count` empty segments of `marker` right after its start.
QByteArray withSegments(const QByteArray& jpeg, quint8 marker, int count)
{
    return afterStart(
        jpeg, (QByteArray(1, '\xff') + char(marker) + QByteArray("\0\2", 2)).repeated(count));
}

} // namespace

// The reader keeps comments and APP1, APP2 segments (Exif, XMP, colour profiles) in a list it
// walks from the head to add each one, so their number costs its square, however few bytes each
// takes: a hundred thousand empty ones, 400 KB, held a core for ten seconds. Past the bound the
// picture is refused before any decoder reads it, wherever they stand; the walk counts no further.
// Other segments the reader skips are no cost, and a picture of as many as allowed is read.
TEST(ImageDecoding, RefusesAJpegOfFarMoreKeptSegmentsThanFilesCarry)
{
    const QByteArray photo = TestSupport::encodedImage(redOverBlue(), "JPEG");
    const QByteArray progressive = TestSupport::encodedImage(redOverBlue(), "JPEG", true);
    const qsizetype secondScan
        = progressive.indexOf("\xff\xda", progressive.indexOf("\xff\xda") + 2);
    ASSERT_GT(secondScan, 0);
    const QByteArray mixed
        = withSegments(withSegments(withSegments(photo, 0xFE, maxJpegKeptSegments / 3), 0xE1,
                           maxJpegKeptSegments / 3),
            0xE2, maxJpegKeptSegments / 3 + 2);
    const struct {
        const char* kind;
        QByteArray bytes;
    } many[] = {
        { "comments", withSegments(photo, 0xFE, maxJpegKeptSegments + 1) },
        { "APP1", withSegments(photo, 0xE1, maxJpegKeptSegments + 1) },
        { "APP2", withSegments(photo, 0xE2, maxJpegKeptSegments + 1) },
        { "all three", mixed },
        { "between scans",
            progressive.left(secondScan)
                + QByteArray("\xff\xfe\0\2", 4).repeated(maxJpegKeptSegments + 1)
                + progressive.mid(secondScan) },
        { "100,000 comments", withSegments(photo, 0xFE, 100'000) },
    };
    for (const auto& c : many) {
        EXPECT_EQ(jpegStructure(c.bytes).keptSegments, maxJpegKeptSegments + 1) << c.kind;
        for (const ImageUse& use : { ImageUse {}, ImageUse { .cover = QSize(40, 30) } }) {
            ImageRefusal refusal = ImageRefusal::None;
            EXPECT_TRUE(decodeImage(c.bytes, use, &refusal).isNull()) << c.kind;
            EXPECT_EQ(refusal, ImageRefusal::TooManySegments) << c.kind;
        }
        EXPECT_FALSE(announcedImageSize(c.bytes).isValid()) << c.kind;
    }
    for (const QByteArray& within : { withSegments(photo, 0xE1, maxJpegKeptSegments),
             withSegments(withExifOrientation(progressive, 3), 0xFE, maxJpegKeptSegments - 1),
             withSegments(photo, 0xED, 10 * maxJpegKeptSegments) }) {
        ImageRefusal refusal = ImageRefusal::TooManySegments;
        const QImage read = decodeImage(within, { .cover = QSize(40, 30) }, &refusal);
        EXPECT_EQ(read.size(), QSize(40, 30));
        EXPECT_EQ(refusal, ImageRefusal::None);
    }
}

// What reading a picture costs is told from its structure and header alone: ordinary pictures of
// a million or two pixels are not costly, a camera's progressive photo is and a sequential one of
// its size is not, more scans cost more, a picture read whole costs its full size, and none read
// costs more than the bound past its bytes. A refused picture costs the walk of its bytes.
TEST(ImageDecoding, SaysWhatReadingAPictureCostsFromItsStructureAlone)
{
    const ImageUse story { .cover = QSize(100, 150), .maxWholePixels = 2048 * 2048 };
    const QImage photo = grain(1600, 1200);
    const QByteArray progressive = TestSupport::encodedImage(photo, "JPEG", true);
    const QByteArray sequential = TestSupport::encodedImage(photo, "JPEG");
    qint64 previous = 0;
    for (const QByteArray& ordinary :
        { png(blank(1600, 1200)), png(photo.scaled(1000, 750)), sequential, progressive,
            interlacedPng(1600, 1200), TestSupport::gifOfCanvas(QSize(1600, 1200)) }) {
        const qint64 work = readingWork(ordinary, story);
        EXPECT_GT(work, ordinary.size() + 1600 * 1200 / 2);
        EXPECT_LT(work, costlyReadingWork);
        EXPECT_NE(work, previous);
        previous = work;
    }
    EXPECT_GT(readingWork(progressive, story), readingWork(sequential, story));
    EXPECT_GT(readingWork(jpegOfScans(progressive, maxJpegScans), story),
        2 * readingWork(progressive, story));
    // Read whole at its own size, or whole and scaled down.
    EXPECT_GT(
        readingWork(interlacedPng(1600, 1200), story), readingWork(interlacedPng(1600, 1200), {}));

    const QSize camera(6000, 4000);
    const QByteArray progressiveCamera = withFrame(progressive, camera, false);
    const QByteArray sequentialCamera = withFrame(sequential, camera, false);
    ASSERT_FALSE(decodeImage(progressiveCamera, story).isNull());
    EXPECT_GT(readingWork(progressiveCamera, story), costlyReadingWork);
    EXPECT_LT(readingWork(sequentialCamera, story), costlyReadingWork);
    // At the bounds: as many coefficients and scans as are read.
    for (const QByteArray& mostScans :
        { jpegOfScans(withFrame(progressive, QSize(4096, 4096)), maxJpegScans),
            jpegOfScans(withFrame(progressive, QSize(6000, 5500), false), maxJpegScans) }) {
        ASSERT_TRUE(announcedImageSize(mostScans).isValid());
        EXPECT_GT(readingWork(mostScans, story), 3 * costlyReadingWork);
        EXPECT_LE(readingWork(mostScans, story), maxReadingWork + 4 * mostScans.size());
    }

    for (const QByteArray& refused : { jpegOfScans(progressive, maxJpegScans + 1),
             withFrame(progressive, QSize(7000, 5500), false),
             withSegments(sequential, 0xFE, maxJpegKeptSegments + 1), QByteArray("not a picture") })
        EXPECT_EQ(readingWork(refused, story), 4 * refused.size());
}
