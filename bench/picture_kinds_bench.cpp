// One picture decoded as a story's picture (UrlLoadingDecoders::image, two pixels a point), for
// each kind sites and cameras send at full size: progressive and sequential 6000 by 4000 JPEG,
// 6000 by 4000 palette and gray PNG, 4000 by 3000 16-bit PNG. The pictures are made here, with
// grain so that they compress as photos do. Beside them, what a hostile site can send in their
// place: a PNG of a few bytes whose chunk claims gigabytes (also inside an icon file), text
// that inflates far past what real text is, a progressive photo of thousands of scans, an icon
// file whose entries all point at one PNG of empty compressed text, a JPEG of many empty comments,
// a progressive photo past the coefficient bound behind a small frame. Each case also says what
// readingWork makes of its picture. Run one case per process (--benchmark_filter): the peak is the
// process's, reset after the input is made.

#include "PeakMemory.h"

#include "data/sync/UrlLoadingDecoders_p.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <malloc.h>

using namespace Tickerly::Data;
using Tickerly::TestSupport::emptyDeflateBlocks;
using Tickerly::TestSupport::iconFileOf;
using Tickerly::TestSupport::jpegOfScans;
using Tickerly::TestSupport::pngChunk;
using Tickerly::TestSupport::pngWithChunks;

namespace {

QByteArray encoded(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    if (qstrcmp(format, "JPEG") == 0)
        writer.setQuality(60);
    writer.write(image);
    return bytes;
}

// Smooth shades with grain, as a camera's photo; fainter grain for the pictures kept in PNG,
// which stay within what a picture's download may be (10 MiB).
QImage photo(int width, int height, QImage::Format format = QImage::Format_RGB32, int grain = 24)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator noise(53);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int g = int(noise.bounded(grain));
            line[x] = qRgb((x / 24 + g) & 0xFF, (y / 16 + g) & 0xFF, (x + y) / 40 & 0xFF);
        }
    }
    return format == QImage::Format_RGB32 ? image : image.convertToFormat(format);
}

// A 256-colour picture, as an optimiser writes a photo to a palette.
QImage palettePhoto(int width, int height)
{
    QImage image(width, height, QImage::Format_Indexed8);
    QList<QRgb> colours;
    for (int i = 0; i < 256; ++i)
        colours.append(qRgb(i, (i * 7) & 0xFF, 255 - i));
    image.setColorTable(colours);
    QRandomGenerator noise(53);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x)
            line[x] = uchar((x / 24 + y / 16 + int(noise.bounded(2))) & 0xFF);
    }
    return image;
}

void decode(benchmark::State& state, const QByteArray& bytes)
{
    malloc_trim(0);
    resetPeakMemory();
    const double before = peakMemoryMiB();
    QSize size;
    for (auto _ : state) {
        const std::optional<QImage> picture = UrlLoadingDecoders::image(bytes, 2);
        size = picture ? picture->size() : QSize();
        benchmark::DoNotOptimize(picture);
    }
    state.counters["file_KiB"] = double(bytes.size()) / 1024;
    state.counters["width"] = size.width();
    state.counters["height"] = size.height();
    state.counters["peak_above_before_MiB"] = peakMemoryMiB() - before;
    const QSize cover = UrlLoadingDecoders::storyPictureSize * 2;
    state.counters["reading_work_M"] = double(Tickerly::Foundation::readingWork(bytes,
                                           { .cover = cover, .maxWholePixels = 2048 * 2048 }))
        / 1e6;
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, 0);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A zTXt chunk whose few kilobytes inflate to `bytes`.
QByteArray inflatingText(qint64 bytes)
{
    return pngChunk("zTXt", QByteArray("k\0\0", 3) + qCompress(QByteArray(bytes, 'a'), 9).mid(4));
}

void ProgressiveJpeg6000x4000(benchmark::State& state)
{
    decode(state, encoded(photo(6000, 4000), "JPEG", true));
}
BENCHMARK(ProgressiveJpeg6000x4000)->Iterations(5)->Unit(benchmark::kMillisecond);

void SequentialJpeg6000x4000(benchmark::State& state)
{
    decode(state, encoded(photo(6000, 4000), "JPEG"));
}
BENCHMARK(SequentialJpeg6000x4000)->Iterations(5)->Unit(benchmark::kMillisecond);

void PalettePng6000x4000(benchmark::State& state)
{
    decode(state, encoded(palettePhoto(6000, 4000), "PNG"));
}
BENCHMARK(PalettePng6000x4000)->Iterations(5)->Unit(benchmark::kMillisecond);

void GrayPng6000x4000(benchmark::State& state)
{
    decode(state, encoded(photo(6000, 4000, QImage::Format_Grayscale8, 3), "PNG"));
}
BENCHMARK(GrayPng6000x4000)->Iterations(5)->Unit(benchmark::kMillisecond);

void DeepPng4000x3000(benchmark::State& state)
{
    decode(state, encoded(photo(4000, 3000, QImage::Format_RGBX64, 2), "PNG"));
}
BENCHMARK(DeepPng4000x3000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The first chunk after the header claims 2^31-1 bytes, in a file of 75.
void PngChunkClaiming2GiB(benchmark::State& state)
{
    decode(state, pngWithChunks(bigEndian(0x7FFFFFFF) + "zTXt"));
}
BENCHMARK(PngChunkClaiming2GiB)->Iterations(3)->Unit(benchmark::kMillisecond);

void IcoEntryClaiming2GiB(benchmark::State& state)
{
    decode(state, iconFileOf(pngWithChunks(bigEndian(0x7FFFFFFF) + "zTXt")));
}
BENCHMARK(IcoEntryClaiming2GiB)->Iterations(3)->Unit(benchmark::kMillisecond);

void PngChunkClaiming1GiB(benchmark::State& state, const char* type)
{
    decode(state, pngWithChunks(bigEndian(1u << 30) + type));
}
BENCHMARK_CAPTURE(PngChunkClaiming1GiB, iCCP, "iCCP")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PngChunkClaiming1GiB, zTXt, "zTXt")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PngChunkClaiming1GiB, iTXt, "iTXt")->Iterations(3)->Unit(benchmark::kMillisecond);

// One zTXt chunk of about a megabyte that inflates to 1 GiB.
void PngTextInflatingTo1GiB(benchmark::State& state)
{
    decode(state, pngWithChunks(inflatingText(qint64(1) << 30)));
}
BENCHMARK(PngTextInflatingTo1GiB)->Iterations(3)->Unit(benchmark::kMillisecond);

// A hundred zTXt chunks of 8 KB, each inflating to just under the decoder's own limit (8 MB).
void PngTextsInflatingTo100x7MiB(benchmark::State& state)
{
    decode(state, pngWithChunks(inflatingText(7'900'000).repeated(100)));
}
BENCHMARK(PngTextsInflatingTo100x7MiB)->Iterations(3)->Unit(benchmark::kMillisecond);

// A progressive 6000 by 4000 photo whose smallest scan is repeated until it has `scans`. Its
// colours are shades of gray, stored in colour, so the colour planes' scans are a few bytes each.
void ProgressiveJpeg6000x4000OfScans(benchmark::State& state)
{
    const QImage gray = photo(6000, 4000, QImage::Format_Grayscale8);
    decode(state,
        jpegOfScans(encoded(gray.convertToFormat(QImage::Format_RGB32), "JPEG", true),
            int(state.range(0))));
}
BENCHMARK(ProgressiveJpeg6000x4000OfScans)
    ->Arg(300)
    ->Arg(2'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// An icon file of `entries` all pointing at one PNG that holds two zTXt chunks of 4 MB each,
// streams of empty blocks that inflate to nothing: 9 MB with 65,535 entries, within what a
// picture's download may be.
void IcoOfEntriesSharingOnePng(benchmark::State& state)
{
    const QByteArray text
        = pngChunk("zTXt", QByteArray("k\0\0", 3) + emptyDeflateBlocks(4'000'000));
    decode(state, iconFileOf(pngWithChunks(text + text), int(state.range(0))));
}
BENCHMARK(IcoOfEntriesSharingOnePng)
    ->Arg(1'000)
    ->Arg(65'535)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A 400 by 300 photo after `count` empty comments, four bytes each.
void JpegAfterEmptyComments(benchmark::State& state)
{
    const QByteArray jpeg = encoded(photo(400, 300), "JPEG");
    decode(
        state, jpeg.left(2) + QByteArray("\xff\xfe\0\2", 4).repeated(state.range(0)) + jpeg.mid(2));
}
BENCHMARK(JpegAfterEmptyComments)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A progressive 7000 by 5500 photo, its coefficients (116 MB at the usual colour sampling) past
// the bound: as sent, and behind 27 bytes, an FF 00 pair that a reader may take for a segment of
// six bytes, landing in an APP1 block that holds a small sequential frame.
void ProgressiveJpeg7000x5500BehindASmallFrame(benchmark::State& state, bool hidden)
{
    const QByteArray jpeg = encoded(photo(7000, 5500), "JPEG", true);
    const QByteArray smallFrame("\xff\x00\x00\x06\xff\xe1\x00\x15"
                                "\xff\xc0\x00\x0b\x08\x00\x08\x00\x08\x01\x01\x11\x00"
                                "\xff\xda\x00\x08\x01\x01",
        27);
    decode(state, hidden ? jpeg.left(2) + smallFrame + jpeg.mid(2) : jpeg);
}
BENCHMARK_CAPTURE(ProgressiveJpeg7000x5500BehindASmallFrame, as_sent, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ProgressiveJpeg7000x5500BehindASmallFrame, hidden, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
