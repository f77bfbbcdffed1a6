#pragma once

#include "testsupport/TestSupport.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>

// Pictures the image tests make, beside those of the test support.
namespace Tickerly::Foundation::TestPictures {

inline QByteArray png(const QImage& image) { return TestSupport::encodedImage(image, "PNG"); }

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
inline QByteArray interlacedPng(int width, int height)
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
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + TestSupport::pngChunk("IHDR", header)
        + TestSupport::pngChunk("IDAT", qCompress(raw).mid(4)) + TestSupport::pngChunk("IEND", {});
}

inline QImage blank(int width, int height, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(width, height, format);
    image.fill(0);
    return image;
}

// 400 by 300, red in the upper half and blue in the lower, as stored.
inline QImage redOverBlue()
{
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < 150; ++y)
        std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)), 400, qRgb(255, 0, 0));
    return image;
}

// Noise, as a photo's grain: its coded data holds every byte value.
inline QImage grain(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator noise(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, noise.generate() | 0xFF000000);
    return image;
}

inline bool reddish(const QColor& c) { return c.red() > 200 && c.blue() < 60; }
inline bool bluish(const QColor& c) { return c.blue() > 200 && c.red() < 60; }

} // namespace Tickerly::Foundation::TestPictures
