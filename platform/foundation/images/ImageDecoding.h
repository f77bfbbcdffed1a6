#pragma once

#include "platform/foundation/Namespace.h"
#include "tickerlyfoundation_export.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace Tickerly::Foundation {

// The largest picture decoded from bytes of outside origin (downloads, stored archives), whatever
// it is for: a small file can announce a huge picture, and story lists decode many at once.
inline constexpr int maxDecodedImageSide = 16384;
inline constexpr qint64 maxAnnouncedImagePixels = 40'000'000;
// Pictures kept in stored archives are small; larger ones are refused there.
inline constexpr int maxStoredImageSide = 1024;
// The most pixels of a picture held whole for a use that draws it small (icons, story pictures)
// when its format cannot be read at a reduced size (GIF, ICO, BMP, interlaced PNG): its full
// size is held however small it is drawn.
inline constexpr qint64 maxWholePixelsForSmallUse = 1024 * 1024;
// The same for a use that draws the picture at its own size.
inline constexpr qint64 maxWholePixelsForFullSizeUse = 4096 * 4096;

// The most a JPEG decoder may hold of coefficients: a progressive JPEG keeps every one of the
// whole picture until its last scan, whatever size it is read at (about 3 bytes a pixel for the
// usual colour sampling, 6 for full colour), so this bounds it, a 6000 by 4000 photo within.
// Such decodes take turns in a process.
inline constexpr qint64 maxJpegCoefficientBytes = 96 * 1024 * 1024;

// The most scans of a JPEG decoded: each is a pass over every block of the picture, however few
// bytes it takes. Encoders write about ten.
inline constexpr int maxJpegScans = 300;

// The most comments, APP1 (Exif, XMP) and APP2 (colour profiles) segments of a JPEG read: the
// reader keeps each in a list it walks from the head to add the next, so their cost grows with
// the square of their number, however few bytes each takes. Files carry a handful; an editor's
// extended XMP spreads megabytes over a hundred or so, a colour profile over at most 255.
inline constexpr int maxJpegKeptSegments = 1000;

// The most a PNG's ancillary chunk may hold (text, colour profiles, private data: never drawn),
// and the most its compressed ones (text, profiles) may inflate to, all together. Real ones are
// a small part of that; decoders would take a chunk's length at its word, and inflate each
// compressed one up to a limit of their own, one after another.
inline constexpr qint64 maxPngAncillaryChunkBytes = 4 * 1024 * 1024;
inline constexpr qint64 maxPngInflatedBytes = 8 * 1024 * 1024;

// Why decodeImage gave a null image.
enum class ImageRefusal {
    None,
    NoPicture, // the bytes hold none the decoders read, or are damaged
    TooLarge, // the picture announced costs more than its use allows
    TooManyScans, // a JPEG of more than maxJpegScans scans
    TooManySegments, // a JPEG of more than maxJpegKeptSegments comments and APP1, APP2 segments
};

// What a decoded picture is for: the size it is drawn at and what it may cost. Named fields, so
// that a call site says which number is which.
struct ImageUse {
    // The largest size the use draws the picture at, in pixels, as a cover (aspect kept, both
    // sides at least this); empty for a use that draws it at its own size.
    QSize cover {};
    // A picture of at most this many pixels is read at its own size even when drawn smaller.
    qint64 readWholeUpTo = 0;
    // The longest side accepted.
    int maxSide = maxDecodedImageSide;
    // The most pixels of a picture held at its full size.
    qint64 maxWholePixels = maxWholePixelsForFullSizeUse;
};

// The picture in `bytes` (PNG, JPEG, GIF, ICO, ...) as `use` needs it, upright as its Exif
// orientation says, or a null image when the bytes hold none or announce a picture larger than
// `use.maxSide` on a side or maxAnnouncedImagePixels in all, one of more than
// `use.maxWholePixels` that would be held at its full size (its format is read whole, or it is
// read at its own size), or a JPEG whose decoder would hold more than maxJpegCoefficientBytes. The
// size is read from the header (for GIF and ICO, of the canvas the decoder draws on) before any
// pixel memory is taken. Before any decoder is asked anything, a PNG's chunks (also those of the
// PNG entries of an icon file, each distinct entry once) are walked: one longer than the bytes
// left refuses the picture as damaged, ancillary ones past maxPngAncillaryChunkBytes, or
// inflating past maxPngInflatedBytes, as too large; a JPEG's markers are walked as its decoder
// finds them, its scans and kept segments counted and its frame, the one the decoder reads, taken
// for the coefficient bound. `refusal`, when given, says why.
//
// With a cover, a picture of more than `use.readWholeUpTo` pixels is read at the smallest size
// that still covers it, its aspect kept, without its full size ever being held (PNG row by row,
// JPEG by the decoder's own scaling); one in a format that is read whole is read so and scaled.
// Safe from any thread.
TICKERLYFOUNDATION_EXPORT QImage decodeImage(
    const QByteArray& bytes, const ImageUse& use = {}, ImageRefusal* refusal = nullptr);

// What reading a picture costs, in units of work: about one pixel or one JPEG coefficient gone
// over. Reading the picture in `bytes` for `use` as decodeImage reads it costs about
// readingWork(bytes, use):
// - four a byte, which every decoder inflates or decodes (a PNG's compressed text and profiles
//   twice, as the walk before decoding inflates them too), and
// - for a JPEG, the coefficients its scans go over, each scan the band it codes of every block of
//   its components (all 64 of a sequential one), and for a picture of several scans each
//   coefficient once more to output it;
// - for a PNG, the bytes its rows inflate to, and four a pixel read row by row (each made four
//   samples and added into its row);
// - for a picture read whole (GIF, BMP, ICO, interlaced PNG, any other read at its own size),
//   four a pixel of its full size, and as many again to scale it down.
// A picture decodeImage refuses costs four a byte, the walk of its structure being all it costs.
// Worked out from the picture's structure and header alone, by the same walk that decodeImage
// takes first: linear in the bytes, no pixel decoded. Safe from any thread.
TICKERLYFOUNDATION_EXPORT qint64 readingWork(const QByteArray& bytes, const ImageUse& use = {});

// Past this, a picture's reading is costly: a 6000 by 4000 progressive photo is (about 140
// million), and a PNG of that size; a sequential JPEG of that size is not (under 50 million), nor
// is a PNG or JPEG of one or two million pixels (a few tens of millions at the most).
inline constexpr qint64 costlyReadingWork = 100'000'000;

// The most the reading of a picture that decodeImage accepts may cost, past its bytes: the bounds
// above make a progressive JPEG of maxJpegScans scans over maxJpegCoefficientBytes of
// coefficients the costliest, each scan at most a pass over all of them; any other costs far less
// (a PNG of maxAnnouncedImagePixels read row by row, four a pixel). Such scans cost less a unit
// than a photo's: most of their blocks are empty.
inline constexpr qint64 maxReadingWork = (maxJpegScans + 1) * (maxJpegCoefficientBytes / 2);

// The size the picture in `bytes` announces, as decodeImage reads it before taking any pixel
// memory and after the same walk of its structure; an invalid size when it holds no picture or
// the walk refuses it. No pixel is decoded. Safe from any thread.
TICKERLYFOUNDATION_EXPORT QSize announcedImageSize(const QByteArray& bytes);

} // namespace Tickerly::Foundation
