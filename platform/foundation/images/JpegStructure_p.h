#pragma once

#include "platform/foundation/Namespace.h"

#include <QByteArrayView>

namespace Tickerly::Foundation {

// How the JPEG decoder reads a picture: a single-scan one (sequential, its components
// interleaved) a few rows at a time at a reduced size; one of several scans (progressive, or
// sequential with its components apart) keeps every coefficient of the whole picture until its
// last scan, whatever size it is read at.
struct JpegFrame {
    bool known = false; // a frame the decoder reads
    bool allCoefficients = false;
    qint64 coefficientBytes = 0;
};

JpegFrame jpegFrame(QByteArrayView b);

// The scans of a JPEG, counted until past `enough`, as the decoder finds its markers: bytes
// before a marker are skipped.
int jpegScans(QByteArrayView b, int enough);

} // namespace Tickerly::Foundation
