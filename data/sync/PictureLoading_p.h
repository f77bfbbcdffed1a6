#pragma once

#include "data/Namespace.h"
#include "platform/foundation/images/ImageDecoding.h"
#include "platform/foundation/network/UrlRequest.h"
#include "platform/foundation/network/UrlSession.h"
#include "tickerlydatamac_export.h"

#include <QByteArray>
#include <QImage>
#include <QLoggingCategory>

#include <functional>
#include <memory>
#include <optional>

namespace Tickerly::Data {

// How loadImage and loadIcon load a picture: one transfer, its body decoded, the picture (or
// nothing) to the completion on the session's delegate queue. A picture refused for what it costs
// is said once per address.
namespace PictureLoading {

// What the loading of pictures says in the log.
Q_DECLARE_LOGGING_CATEGORY(lcPictures)

using Decode = std::function<std::optional<QImage>(const QByteArray&, Foundation::ImageRefusal*)>;
using Completion = std::function<void(std::optional<QImage>)>;

// Story pictures are photos of megabytes, and a list asks for all of its own at once. Their
// transfers take turns in the order asked, a few at once and within a budget of bytes held (see
// StoryPictureTransfers), and their bodies are decoded a few at once, off the session's queue,
// costly ones never on every lane (see PictureDecodes). Icons are small, and a sweep of many
// sources loads them all at once: they share nothing and are decoded on the session's queue.
enum class Share { StoryPictures, None };

// What the story pictures' bodies may hold while they arrive and wait to be decoded: about three
// camera photos. A transfer starts only below it, so the most held is this and one body for each
// transfer running.
inline constexpr qint64 storyPictureBudget = 8 * 1024 * 1024;
// Transfers at once that arrive at a picture's pace, and in all with those that slowed.
inline constexpr int storyPictureTransfers = 4;
inline constexpr int storyPictureTransfersInAll = 2 * storyPictureTransfers;
// A picture's pace: an answer that took longer than a second for this much has slowed, and
// gives up its turn.
inline constexpr qint64 storyPicturePaceBytes = 4 * 1024;
inline constexpr double storyPicturePaceSeconds = 1;
inline constexpr int storyPictureDecodes = 3;
// Lanes that costly readings may take at once: one is always left for the rest.
inline constexpr int costlyStoryPictureDecodes = storyPictureDecodes - 1;
// A picture's own bounds, whatever others it waits behind: its site silent this long, or its
// answer slower than this many bytes in so many seconds (counted from its first byte), lets it
// go. None in all: on a slow line a large picture rightly takes minutes.
inline constexpr double storyPictureSilence = 10;
inline constexpr qint64 storyPictureSlowestBytes = 4 * 1024;
inline constexpr double storyPictureSlowestSeconds = 4;

// Starts the load of `request` and returns its task: running, or a story picture's waiting its
// turn, which it takes by itself.
TICKERLYDATAMAC_EXPORT std::shared_ptr<Foundation::UrlSessionDataTask> load(
    Foundation::UrlSession& session, const Foundation::UrlRequest& request, Decode decode,
    Completion completion, Share share);

// For tests: the bytes the story pictures hold now, and the most they held since the last
// reset; a budget other than storyPictureBudget (0: that one again); how many story pictures'
// transfers were started in all.
namespace Testing {
TICKERLYDATAMAC_EXPORT qint64 bytesHeld();
TICKERLYDATAMAC_EXPORT qint64 mostBytesHeld();
TICKERLYDATAMAC_EXPORT void resetMostBytesHeld();
TICKERLYDATAMAC_EXPORT void setBudget(qint64 bytes);
TICKERLYDATAMAC_EXPORT int transfersStarted();
} // namespace Testing

} // namespace PictureLoading

} // namespace Tickerly::Data
