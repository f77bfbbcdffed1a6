#pragma once

#include "data/Namespace.h"
#include "platform/foundation/images/ImageDecoding.h"
#include "platform/foundation/network/UrlRequest.h"
#include "platform/foundation/network/UrlSession.h"
#include "tickerlydatamac_export.h"

#include <QByteArray>
#include <QImage>

#include <functional>
#include <memory>
#include <optional>

namespace Tickerly::Data {

// How loadImage and loadIcon load a picture: one transfer, its body decoded, the picture (or
// nothing) to the completion on the session's delegate queue. A picture refused for what it costs
// is said once per address.
namespace PictureLoading {

using Decode = std::function<std::optional<QImage>(const QByteArray&, Foundation::ImageRefusal*)>;
using Completion = std::function<void(std::optional<QImage>)>;

// Story pictures are photos of megabytes, and a list asks for all of its own at once: over a
// fast network every body would be in before the first is decoded. They share what they may hold:
// a body's pieces are held back at the server while the story pictures' bodies, arriving or
// waiting to be decoded, hold the budget (and, while none is decoded, the two nearest to whole
// one body each past it); they are decoded a few at once, off the session's queue. A picture still
// arriving holds only the bytes it has, so a slow site keeps no other picture waiting. Icons are
// small, and a sweep of many sources loads them all at once: they share nothing and are decoded on
// the session's queue.
enum class Share { StoryPictures, None };

inline constexpr qint64 storyPictureBudget = 8 * 1024 * 1024; // about three camera photos
inline constexpr int storyPictureDecodes = 3;

// Starts the load of `request` and returns its task, already running.
TICKERLYDATAMAC_EXPORT std::shared_ptr<Foundation::UrlSessionDataTask> load(
    Foundation::UrlSession& session, const Foundation::UrlRequest& request, Decode decode,
    Completion completion, Share share);

// For tests: the bytes the story pictures hold now, and the most they held since the last
// reset; a budget other than storyPictureBudget (0: that one again).
namespace Testing {
TICKERLYDATAMAC_EXPORT qint64 bytesHeld();
TICKERLYDATAMAC_EXPORT qint64 mostBytesHeld();
TICKERLYDATAMAC_EXPORT void resetMostBytesHeld();
TICKERLYDATAMAC_EXPORT void setBudget(qint64 bytes);
} // namespace Testing

} // namespace PictureLoading

} // namespace Tickerly::Data
