#include "data/sync/PictureLoading_p.h"

#include "platform/foundation/base/OperationQueue.h"
#include "platform/foundation/process/FreedMemory.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace Tickerly::Data::PictureLoading {

using namespace Tickerly::Foundation;
using namespace Qt::Literals::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcPictures, "tickerly.pictures")

class PictureTurns;

// One story picture's share of the budget, from its request until its bytes are let go. The
// load's completion owns it, then the decode: it is let go however those end, a decode or a
// completion that throws included.
class Hold {
public:
    explicit Hold(PictureTurns& turns)
        : m_turns(turns)
    {
    }
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Asked by the transfer before it keeps `bytes` more of the body.
    bool mayReceive(qint64 bytes);
    // The whole body is in, `size` bytes: held at that until it is decoded.
    void arrived(qint64 size);

private:
    friend class PictureTurns;
    PictureTurns& m_turns;
    // Guarded by the turns' mutex.
    std::weak_ptr<UrlSessionDataTask> m_task;
    qint64 m_bytes = 0;
    bool m_arriving = true;
    bool m_heldBack = false;
};

// The story pictures' share of the process: the bytes of their bodies, from the first piece that
// arrives until the picture is decoded, against one budget, and the decodes under way, a few at
// once on lanes of their own. Thread-safe.
class PictureTurns {
public:
    static PictureTurns& shared()
    {
        // Never destroyed: transfers and decodes still let go of their holds while the process
        // ends.
        static auto& turns = *new PictureTurns;
        return turns;
    }

    std::shared_ptr<Hold> hold()
    {
        std::lock_guard lock(m_mutex);
        auto hold = std::make_shared<Hold>(*this);
        m_holds.push_back(hold.get());
        return hold;
    }

    // The transfer that asks before it keeps bytes, to be told when it may ask again.
    void attach(Hold& hold, const std::shared_ptr<UrlSessionDataTask>& task)
    {
        std::lock_guard lock(m_mutex);
        hold.m_task = task;
    }

    bool mayReceive(Hold& hold, qint64 bytes)
    {
        std::lock_guard lock(m_mutex);
        // While nothing is being decoded no bytes are about to be let go: the two pictures
        // nearest to whole go on past the budget, so that bodies that fill it never wait on each
        // other, and one of them that stops sending (a site that sent most of a picture, then
        // trickles) holds back no other.
        if (m_held + bytes <= m_budget || (!decoding() && leads(hold))) {
            take(hold, bytes);
            return true;
        }
        hold.m_heldBack = true;
        return false;
    }

    void arrived(Hold& hold, qint64 size)
    {
        std::lock_guard lock(m_mutex);
        // A body answered from the kept answers was never asked about.
        take(hold, size - hold.m_bytes);
        hold.m_arriving = false;
    }

    void letGo(Hold& hold)
    {
        std::lock_guard lock(m_mutex);
        m_held -= hold.m_bytes;
        m_holds.erase(std::find(m_holds.begin(), m_holds.end(), &hold));
        // Every picture held back asks again, the earliest asked for first: the network thread
        // takes the requests in order. Out of memory, one not asked now asks at the next bytes
        // let go, or ends at its bound.
        try {
            for (Hold* other : m_holds) {
                if (!other->m_heldBack)
                    continue;
                if (auto task = other->m_task.lock())
                    task->resumeReceiving();
                other->m_heldBack = false;
            }
        } catch (const std::exception&) {
        }
    }

    // Runs `job` on a free decode lane, or once one is free, after the jobs already waiting.
    void decode(std::function<void()> job)
    {
        OperationQueue* lane = nullptr;
        {
            std::lock_guard lock(m_mutex);
            m_decodes.push_back(std::move(job));
            if (m_freeLanes.empty())
                return;
            lane = m_freeLanes.back();
            m_freeLanes.pop_back();
        }
        lane->addOperation([this, lane] { runDecodes(*lane); });
    }

    qint64 bytesHeld()
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    qint64 mostBytesHeld()
    {
        std::lock_guard lock(m_mutex);
        return m_mostHeld;
    }
    void resetMostBytesHeld()
    {
        std::lock_guard lock(m_mutex);
        m_mostHeld = m_held;
    }
    void setBudget(qint64 bytes)
    {
        std::lock_guard lock(m_mutex);
        m_budget = bytes > 0 ? bytes : storyPictureBudget;
    }

private:
    PictureTurns()
    {
        for (int i = 0; i < storyPictureDecodes; ++i)
            m_freeLanes.push_back(new OperationQueue(u"Story pictures %1"_s.arg(i + 1)));
    }

    // Whether a body is in, waiting for its decode or under it.
    bool decoding() const
    {
        return std::any_of(
            m_holds.cbegin(), m_holds.cend(), [](const Hold* other) { return !other->m_arriving; });
    }

    // One of the two pictures arriving that hold the most, the earlier asked for of equals.
    bool leads(const Hold& hold) const
    {
        int ahead = 0;
        bool askedBefore = true;
        for (const Hold* other : m_holds) {
            if (other == &hold)
                askedBefore = false;
            else if (other->m_arriving
                && (other->m_bytes > hold.m_bytes
                    || (other->m_bytes == hold.m_bytes && askedBefore)))
                ++ahead;
        }
        return ahead < 2;
    }

    void take(Hold& hold, qint64 bytes)
    {
        hold.m_bytes += bytes;
        m_held += bytes;
        m_mostHeld = std::max(m_mostHeld, m_held);
    }

    // Runs the waiting decodes one after another, then frees the lane.
    void runDecodes(OperationQueue& lane)
    {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(m_mutex);
                if (m_decodes.empty()) {
                    m_freeLanes.push_back(&lane);
                    return;
                }
                job = std::move(m_decodes.front());
                m_decodes.pop_front();
            }
            // The lane outlives whatever one job does.
            try {
                job();
                job = nullptr;
                // What a decode freed goes back at once: decodes run on several threads, and each
                // thread's heap would otherwise keep as much as the largest picture it read.
                releaseFreedMemory();
            } catch (const std::exception& e) {
                qCWarning(lcPictures) << "a story picture's decode failed:" << e.what();
            } catch (...) {
                qCWarning(lcPictures) << "a story picture's decode failed";
            }
        }
    }

    std::mutex m_mutex;
    qint64 m_budget = storyPictureBudget;
    qint64 m_held = 0;
    qint64 m_mostHeld = 0;
    std::vector<Hold*> m_holds; // in the order they were asked for
    std::deque<std::function<void()>> m_decodes;
    std::vector<OperationQueue*> m_freeLanes; // never destroyed, as the turns
};

Hold::~Hold() { m_turns.letGo(*this); }

bool Hold::mayReceive(qint64 bytes) { return m_turns.mayReceive(*this, bytes); }

void Hold::arrived(qint64 size) { m_turns.arrived(*this, size); }

// A picture refused for what it costs is said once per address: a list shows the same ones at
// every refresh.
void noteRefused(const Url& url, ImageRefusal refusal)
{
    if (refusal != ImageRefusal::TooLarge && refusal != ImageRefusal::TooManyScans)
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
        if (told.addresses.size() >= 4096)
            told.addresses.clear();
        if (told.addresses.contains(address))
            return;
        told.addresses.insert(address);
    }
    if (refusal == ImageRefusal::TooManyScans)
        qCWarning(lcPictures) << "the picture at" << address << "is a JPEG of more than"
                              << maxJpegScans
                              << "scans, each a pass over the whole picture; not shown";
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
            if (data)
                image = decoded(fromURL, *std::exchange(data, std::nullopt), decode);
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

    PictureTurns& turns = PictureTurns::shared();
    std::shared_ptr<Hold> hold = turns.hold();
    const std::weak_ptr<Hold> gateHold = hold;
    auto task = session.dataTask(request,
        [&turns, fromURL = request.url, hold = std::move(hold), owner = session.shared_from_this(),
            decode = std::move(decode),
            completion = std::move(completion)](std::optional<QByteArray> data,
            std::optional<UrlResponse>, std::optional<Error>) mutable {
            std::shared_ptr<Hold> held = std::move(hold);
            if (!data) {
                held.reset();
                if (completion)
                    completion(std::nullopt);
                return;
            }
            held->arrived(data->size());
            // Decoded off the session's queue, so that one costly picture holds back no other
            // picture's completion; the completion comes back to the queue.
            turns.decode([fromURL, held = std::move(held), bytes = *std::exchange(data, {}),
                             owner = std::move(owner), decode = std::move(decode),
                             completion = std::move(completion)]() mutable {
                std::optional<QImage> image = decoded(fromURL, std::move(bytes), decode);
                held.reset();
                owner->delegateQueue().addOperation(
                    [completion = std::move(completion), image = std::move(image)]() mutable {
                        if (completion)
                            completion(std::move(image));
                    });
            });
        });
    if (const std::shared_ptr<Hold> held = gateHold.lock())
        turns.attach(*held, task);
    task->setReceiveGate([gateHold](qint64 bytes) {
        const std::shared_ptr<Hold> held = gateHold.lock();
        return !held || held->mayReceive(bytes);
    });
    task->resume();
    return task;
}

namespace Testing {

qint64 bytesHeld() { return PictureTurns::shared().bytesHeld(); }

qint64 mostBytesHeld() { return PictureTurns::shared().mostBytesHeld(); }

void resetMostBytesHeld() { PictureTurns::shared().resetMostBytesHeld(); }

void setBudget(qint64 bytes) { PictureTurns::shared().setBudget(bytes); }

} // namespace Testing

} // namespace Tickerly::Data::PictureLoading
