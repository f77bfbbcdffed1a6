#include "platform/foundation/images/ImageDecoding.h"
#include "platform/foundation/images/ImageStructure_p.h"
#include "platform/foundation/images/tests/TestPictures.h"
#include "testsupport/TestSupport.h"

#include <QColorSpace>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Tickerly;
using namespace Tickerly::Foundation;
using namespace Tickerly::Foundation::TestPictures;
using namespace Tickerly::TestSupport;
using namespace Qt::Literals::StringLiterals;

// The walk of a picture's structure before any decoder reads it, as decodeImage takes it: what it
// refuses, what it reads on, what it spends, and what it tells of a reading's cost.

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
