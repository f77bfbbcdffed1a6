#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageWriter>
#include <QSet>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <iostream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Tickerly::TestSupport {

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        // Let other threads run when the main loop has nothing to do.
        QThread::yieldCurrentThread();
    }
    return true;
}

void processEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

QString dataHome() { return qEnvironmentVariable("XDG_DATA_HOME"); }

// The environment wins; the build's own paths stand in when it is not set (gtest discovery
// passes only the first entry of a test's ENVIRONMENT list).
static QString pathSetting(const char* variable, const char* builtIn)
{
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() ? QString::fromUtf8(builtIn) : value;
}

QString sourcePath(const QString& relative)
{
    return QDir(pathSetting("TICKERLY_SOURCE_DIR", TICKERLY_SOURCE_DIR)).filePath(relative);
}

QString corpusPath(const QString& relative)
{
    QDir dir(pathSetting("TICKERLY_CORPUS_DIR", TICKERLY_CORPUS_DIR));
    return relative.isEmpty() ? dir.absolutePath() : dir.filePath(relative);
}

static QStringList xmlFilesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, { QStringLiteral("*.xml") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort(); // the same order on every file system
    return files;
}

FeedFiles feedFiles(const QString& test)
{
    FeedFiles files;
    for (const char* folder : { "data/sync/tests/data/feeds", "fuzz/corpus/feedparser_fuzz",
             "fuzz/corpus/xmlparser_fuzz" })
        files.own << xmlFilesUnder(sourcePath(QString::fromLatin1(folder)));
    const QString outside = corpusPath();
    files.outside = xmlFilesUnder(outside);
    std::cout << test.toStdString() << ": " << files.own.size()
              << " feeds of the project's own and " << files.outside.size()
              << " of the outside corpus at " << outside.toStdString() << '\n';
    if (files.outside.isEmpty() && !qEnvironmentVariableIsEmpty("TICKERLY_REQUIRE_CORPUS"))
        ADD_FAILURE() << "TICKERLY_REQUIRE_CORPUS is set, but there is no outside corpus at "
                      << outside.toStdString();
    return files;
}

int coloursIn(const QImage& image, const QRect& area, int enough)
{
    QSet<QRgb> seen;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom() && seen.size() < enough; ++y) {
        for (int x = inside.left(); x <= inside.right() && seen.size() < enough; ++x)
            seen.insert(image.pixel(x, y));
    }
    return int(seen.size());
}

QString helperPath(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QByteArray encodedImage(const QImage& image, const char* format, bool progressive, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

QByteArray withExifOrientation(const QByteArray& jpeg, int orientation)
{
    // A little-endian TIFF block of one directory entry: Orientation (0x112), one SHORT.
    QByteArray exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    exif += char(orientation);
    exif += QByteArray(7, 0);
    QByteArray length(2, 0);
    qToBigEndian<quint16>(quint16(exif.size() + 2), length.data());
    return jpeg.left(2) + "\xff\xe1" + length + exif + jpeg.mid(2);
}

QByteArray gifOfCanvas(QSize canvas)
{
    QByteArray size(4, 0);
    qToLittleEndian<quint16>(quint16(canvas.width()), size.data());
    qToLittleEndian<quint16>(quint16(canvas.height()), size.data() + 2);
    // Two colours; one image of one pixel at the corner; its LZW data; the trailer.
    return "GIF89a" + size + QByteArray("\x80\x00\x00\x00\x00\x00\xff\xff\xff", 9)
        + QByteArray("\x2c\x00\x00\x00\x00\x01\x00\x01\x00", 9)
        + QByteArray("\x00\x02\x02\x44\x01\x00\x3b", 7);
}

QByteArray iconFileOf(const QByteArray& picture, int entries)
{
    const qsizetype size = 6 + 16 * qsizetype(entries);
    QByteArray directory(size, 0);
    qToLittleEndian<quint16>(1, directory.data() + 2); // an icon, not a cursor
    qToLittleEndian<quint16>(quint16(entries), directory.data() + 4);
    for (int n = 0; n < entries; ++n) {
        char* entry = directory.data() + 6 + 16 * n;
        qToLittleEndian<quint16>(1, entry + 4); // its planes and bits a pixel
        qToLittleEndian<quint16>(32, entry + 6);
        qToLittleEndian<quint32>(quint32(picture.size()), entry + 8);
        qToLittleEndian<quint32>(quint32(size), entry + 12);
    }
    return directory + picture;
}

QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray length(4, 0), crc(4, 0);
    qToBigEndian<quint32>(quint32(data.size()), length.data());
    qToBigEndian<quint32>(
        quint32(crc32(crc32(0, reinterpret_cast<const Bytef*>(type.constData()), uInt(type.size())),
            reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()))),
        crc.data());
    return length + type + data + crc;
}

QByteArray emptyDeflateBlocks(qsizetype bytes)
{
    // Four blocks, not the last, fixed codes, each its end code at once: 40 bits, five bytes.
    // Then the last block, empty too, and the check sum of nothing.
    return QByteArray("\x78\x01", 2) + QByteArray("\x02\x08\x20\x80\x00", 5).repeated(bytes / 5)
        + QByteArray("\x03\x00\x00\x00\x00\x01", 6);
}

QByteArray pngWithChunks(const QByteArray& chunks)
{
    // One gray pixel of 8 bits: its row is the filter byte and the pixel.
    const QByteArray header("\0\0\0\1\0\0\0\1\x08\0\0\0\0", 13);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + chunks
        + pngChunk("IDAT", qCompress(QByteArray("\0\x80", 2)).mid(4)) + pngChunk("IEND", {});
}

QByteArray jpegOfScans(const QByteArray& jpeg, int scans)
{
    auto byte = [&](qsizetype at) { return quint8(jpeg[at]); };
    // Each scan with the tables written before it, from the end of the scan before.
    QList<QByteArrayView> parts;
    qsizetype i = 2, from = 2;
    while (i + 4 <= jpeg.size() && byte(i) == 0xFF && byte(i + 1) != 0xD9) {
        const bool scan = byte(i + 1) == 0xDA;
        i += 2 + qFromBigEndian<quint16>(jpeg.constData() + i + 2);
        if (!scan)
            continue;
        // Its coded data runs to the next marker that is neither a stuffed byte nor a restart.
        while (i + 1 < jpeg.size()
            && !(byte(i) == 0xFF && byte(i + 1) != 0 && (byte(i + 1) & 0xF8) != 0xD0))
            ++i;
        parts.append(QByteArrayView(jpeg).sliced(from, i - from));
        from = i;
    }
    if (parts.size() < 2 || scans < parts.size())
        return {};
    const QByteArrayView smallest = *std::min_element(parts.begin() + 1, parts.end(),
        [](QByteArrayView a, QByteArrayView b) { return a.size() < b.size(); });
    return jpeg.left(i) + smallest.toByteArray().repeated(scans - parts.size()) + jpeg.mid(i);
}

double peakGrowthMiB(const std::function<void()>& work)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        rusage before {}, after {};
        ::getrusage(RUSAGE_SELF, &before);
        work();
        ::getrusage(RUSAGE_SELF, &after);
        const long grownKiB = after.ru_maxrss - before.ru_maxrss;
        const bool written = ::write(pipeEnds[1], &grownKiB, sizeof grownKiB) == sizeof grownKiB;
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    long grownKiB = -1;
    const bool read
        = child > 0 && ::read(pipeEnds[0], &grownKiB, sizeof grownKiB) == sizeof grownKiB;
    ::close(pipeEnds[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? grownKiB / 1024.0 : -1;
}

} // namespace Tickerly::TestSupport
