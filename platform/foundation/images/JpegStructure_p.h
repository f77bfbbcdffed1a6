#pragma once

#include "platform/foundation/Namespace.h"
#include "tickerlyfoundation_export.h"

#include <QByteArrayView>

namespace Tickerly::Foundation {

// A JPEG as its decoder reads it, from one walk of its markers that finds them as the decoder's
// marker reader does: bytes between segments are skipped, a stuffed zero (FF 00) among them too,
// and the walk ends where the reader stops (at the end of the picture, or at a marker it refuses).
// The frame is the one the reader takes, the first; the bounds are worked out from it.
//
// The decoder reads a single-scan picture (sequential, its components interleaved) a few rows at
// a time at a reduced size; one of several scans (progressive, or sequential with its components
// apart) keeps every coefficient of the whole picture until its last scan, whatever size it is
// read at.
struct JpegStructure {
    bool known = false; // a frame the decoder reads, and the first scan of it
    bool allCoefficients = false;
    qint64 coefficientBytes = 0; // of the whole picture, as the decoder sizes them
    int width = 0;
    int height = 0;
    int scans = 0; // counted until past maxJpegScans
    // The coefficients the decoder's scans pass over: each scan the band of coefficients it codes
    // (all 64 in a sequential one) in every block of its components. Only the first scan of a
    // picture read in one, which is all the decoder reads of it.
    qint64 passes = 0;
    // Comments, APP1 (Exif, XMP) and APP2 (colour profiles) segments, which the reader keeps in a
    // list; counted until past maxJpegKeptSegments.
    int keptSegments = 0;
    qint64 walked = 0; // the bytes the walk went over and the markers it read
};

// The walk of `jpeg`, which begins with the start of an image (FF D8). Linear in the bytes.
TICKERLYFOUNDATION_EXPORT JpegStructure jpegStructure(QByteArrayView jpeg);

} // namespace Tickerly::Foundation
