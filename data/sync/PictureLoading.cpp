/*
 * Loads a picture through a URL session and decodes its body, in one of two ways chosen by Share.
 * With Share::None the body is decoded inside the session's completion and the picture goes
 * straight to the caller. Story pictures take a place from StoryPictureTransfers, which starts the
 * task in its turn. Their body is then handed to PictureDecodes, marked costly by its reading
 * work, and the picture is posted back to the session's delegate queue. Both paths go through
 * decoded, which logs a throw and reports a cost refusal once per address.
 */
#include "data/sync/PictureLoading_p.h"

#include "data/sync/PictureDecodes_p.h"
#include "data/sync/StoryPictureTransfers_p.h"
#include "data/sync/UrlLoadingDecoders_p.h"
#include "platform/foundation/base/OperationQueue.h"

#include <QLoggingCategory>
#include <QSet>

#include <exception>
#include <mutex>
#include <utility>

namespace Tickerly::Data::PictureLoading {

using namespace Tickerly::Foundation;
using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcPictures, "tickerly.pictures")

namespace {

// A picture refused for what it costs is said once per address: a list shows the same ones at
// every refresh.
void noteRefused(const Url& url, ImageRefusal refusal)
{
    // Neither of these is a refusal for cost, so nothing is logged for them.
    if (refusal == ImageRefusal::None || refusal == ImageRefusal::NoPicture)
        return;
    struct Told {
        std::mutex mutex;
        QSet<QString> addresses;
    };
    // Never destroyed: pictures may still be decoded on a worker while the process ends.
    static auto& told = *new Told;
    const QString address = url.absoluteString();
    {
        std::lock_guard lock(told.mutex);
        // The set stays bounded: at 4096 addresses it is emptied, so an address told before may be
        // told once more after that.
        if (told.addresses.size() >= 4096)
            told.addresses.clear();
        // Checking and inserting under one lock means two workers refusing the same address log it
        // only once.
        if (told.addresses.contains(address))
            return;
        told.addresses.insert(address);
    }
    // The warning is written after the lock is released, so logging never holds other decodes
    // back.
    if (refusal == ImageRefusal::TooManyScans)
        qCWarning(lcPictures) << "the picture at" << address << "is a JPEG of more than"
                              << maxJpegScans
                              << "scans, each a pass over the whole picture; not shown";
    else if (refusal == ImageRefusal::TooManySegments)
        qCWarning(lcPictures) << "the picture at" << address << "is a JPEG of more than"
                              << maxJpegKeptSegments
                              << "comments and APP1, APP2 segments, each read again for the next; "
                                 "not shown";
    else
        qCWarning(lcPictures) << "the picture at" << address << "costs too much to read; not shown";
}

// The picture in `bytes`, which are let go before this returns; nothing when the decode throws
// (out of memory).
std::optional<QImage> decoded(const Url& url, QByteArray bytes, const Decode& decode)
{
    ImageRefusal refusal = ImageRefusal::None;
    std::optional<QImage> image;
    try {
        // Only std::exception is caught here; a refusal the decode set before it threw is still
        // noted below.
        image = decode(bytes, &refusal);
    } catch (const std::exception& e) {
        qCWarning(lcPictures) << "the picture at" << url.absoluteString()
                              << "could not be read:" << e.what();
    }
    noteRefused(url, refusal);
    return image;
}

std::shared_ptr<UrlSessionDataTask> loadUnshared(
    UrlSession& session, const UrlRequest& request, Decode decode, Completion completion)
{
    auto task = session.dataTask(request,
        [fromURL = request.url, decode = std::move(decode), completion = std::move(completion)](
            std::optional<QByteArray> data, std::optional<UrlResponse>, std::optional<Error>) {
            std::optional<QImage> image;
            // std::exchange moves the bytes into decoded and leaves data empty, so the body is let
            // go before the completion runs.
            if (data)
                image = decoded(fromURL, *std::exchange(data, std::nullopt), decode);
            // An empty completion is allowed; the picture is then dropped.
            if (completion)
                completion(std::move(image));
        });
    task->resume();
    return task;
}

} // namespace

std::shared_ptr<UrlSessionDataTask> load(UrlSession& session, const UrlRequest& request,
    Decode decode, Completion completion, Share share)
{
    if (share == Share::None)
        return loadUnshared(session, request, std::move(decode), std::move(completion));

    StoryPictureTransfers& transfers = StoryPictureTransfers::shared();
    std::shared_ptr<PicturePlace> place = transfers.place();
    // The progress callbacks keep only this weak pointer, so they never keep the place alive;
    // inLine still reaches the place after the shared pointer moves into the completion.
    const std::weak_ptr<PicturePlace> watched = place;
    PicturePlace& inLine = *place;
    auto task = session.dataTask(request,
        [fromURL = request.url, place = std::move(place), owner = session.shared_from_this(),
            decode = std::move(decode),
            completion = std::move(completion)](std::optional<QByteArray> data,
            std::optional<UrlResponse>, std::optional<Error>) mutable {
            // Taking the place out of the capture ties its lifetime to this call rather than to
            // the stored completion.
            std::shared_ptr<PicturePlace> held = std::move(place);
            if (!data) {
                // On a failed transfer the place is released before the completion is told there
                // is no picture.
                held.reset();
                if (completion)
                    completion(std::nullopt);
                return;
            }
            // The body's size is recorded with the place, which stays held until the decode has
            // run.
            held->arrived(data->size());
            // Told by the walk of its structure that the decode takes first anyway: linear in its
            // bytes, it reads no pixel. What it costs hardly depends on the size it is drawn at.
            const bool costly
                = readingWork(*data, UrlLoadingDecoders::storyPictureUse()) > costlyReadingWork;
            // Decoded off the session's queue, so that one costly picture holds back no other
            // picture's completion; the completion comes back to the queue.
            PictureDecodes::shared().run(
                [fromURL, held = std::move(held), bytes = *std::exchange(data, {}),
                    owner = std::move(owner), decode = std::move(decode),
                    completion = std::move(completion)]() mutable {
                    // The bytes are moved in, so decoded frees them before the place is released.
                    std::optional<QImage> image = decoded(fromURL, std::move(bytes), decode);
                    // The place is released only once the decode is done, so the body counts as
                    // held for the whole decode.
                    held.reset();
                    // owner, the session's own shared pointer, keeps the session alive until the
                    // picture is posted to its delegate queue.
                    owner->delegateQueue().addOperation(
                        [completion = std::move(completion), image = std::move(image)]() mutable {
                            if (completion)
                                completion(std::move(image));
                        });
                },
                costly);
        });
    // Progress is watched at the pace of storyPicturePaceBytes per storyPicturePaceSeconds; each
    // report reaches the place only while it still lives.
    task->watchProgress({ .bytes = storyPicturePaceBytes,
        .seconds = storyPicturePaceSeconds,
        .received =
            [watched](qint64 bytes) {
                if (const std::shared_ptr<PicturePlace> held = watched.lock())
                    held->received(bytes);
            },
        .slowed =
            [watched] {
                if (const std::shared_ptr<PicturePlace> held = watched.lock())
                    held->slowed();
            } });
    // The task is handed over only after its watchers are set, and StoryPictureTransfers starts it
    // when its turn comes.
    transfers.startInTurn(inLine, task);
    return task;
}

namespace Testing {

// Each test hook forwards to the shared StoryPictureTransfers.
qint64 bytesHeld() { return StoryPictureTransfers::shared().bytesHeld(); }

qint64 mostBytesHeld() { return StoryPictureTransfers::shared().mostBytesHeld(); }

void resetMostBytesHeld() { StoryPictureTransfers::shared().resetMostBytesHeld(); }

void setBudget(qint64 bytes) { StoryPictureTransfers::shared().setBudget(bytes); }

int transfersStarted() { return StoryPictureTransfers::shared().transfersStarted(); }

} // namespace Testing

} // namespace Tickerly::Data::PictureLoading
