#pragma once

#include "data/Namespace.h"
#include "platform/foundation/network/UrlSession.h"

#include <memory>
#include <mutex>
#include <vector>

namespace Tickerly::Data::PictureLoading {

class StoryPictureTransfers;

// One story picture's place among the others, from when it is asked for until its bytes are let
// go: in line, its body arriving, then held until decoded. The load's completion owns it, then
// the decode: it is let go however those end, a decode or a completion that throws included.
class PicturePlace {
public:
    explicit PicturePlace(StoryPictureTransfers& transfers)
        : m_transfers(transfers)
    {
    }
    ~PicturePlace();
    PicturePlace(const PicturePlace&) = delete;
    PicturePlace& operator=(const PicturePlace&) = delete;

    // What the transfer says as it goes (on the network thread).
    void received(qint64 bytes);
    void slowed();
    // The whole body is in, `size` bytes: held at that until it is decoded.
    void arrived(qint64 size);

private:
    friend class StoryPictureTransfers;
    enum class Stage { InLine, Arriving, Slowed, Arrived };

    StoryPictureTransfers& m_transfers;
    // Guarded by the transfers' mutex.
    std::shared_ptr<Foundation::UrlSessionDataTask> m_task; // until it starts
    Stage m_stage = Stage::InLine;
    qint64 m_bytes = 0;
};

// When each story picture's transfer starts. Pictures start in the order asked for (a list asks
// top row first), a few at once, so that on a slow line they fill in from the top at the line's
// pace rather than all arriving together at the end; and a new one starts only while the bodies
// arriving and waiting to be decoded hold less than the budget, so what they hold is bounded
// whatever the protocol (a stream of a multiplexed connection goes on arriving however it is
// paused). A transfer whose answer has slowed below a picture's pace gives up its turn at once
// and counts for the budget no more (its own bounds let it go soon), so a site that stalls or
// trickles keeps no other picture waiting; at most twice as many transfers run in all.
// Thread-safe; one for the process, never destroyed (transfers and decodes still let go of their
// places while it ends).
class StoryPictureTransfers {
public:
    static StoryPictureTransfers& shared();

    // A place at the end of the line.
    std::shared_ptr<PicturePlace> place();
    // Starts `task` for `place` once its turn comes (at once when it has come).
    void startInTurn(PicturePlace& place, std::shared_ptr<Foundation::UrlSessionDataTask> task);

    // For tests.
    qint64 bytesHeld();
    qint64 mostBytesHeld();
    void resetMostBytesHeld();
    void setBudget(qint64 bytes);
    int transfersStarted();

private:
    friend class PicturePlace;
    StoryPictureTransfers() = default;

    void received(PicturePlace& place, qint64 bytes);
    void slowed(PicturePlace& place);
    void arrived(PicturePlace& place, qint64 size);
    void letGo(PicturePlace& place);

    // The tasks whose turn has come, taken out of their places; resumed by the caller once the
    // lock is let go.
    std::vector<std::shared_ptr<Foundation::UrlSessionDataTask>> takeThoseWhoseTurnCame();
    static void start(const std::vector<std::shared_ptr<Foundation::UrlSessionDataTask>>& tasks);
    void hold(PicturePlace& place, qint64 bytes);

    std::mutex m_mutex;
    qint64 m_budget = 0; // 0: storyPictureBudget
    qint64 m_held = 0; // by every place, slowed ones included
    qint64 m_mostHeld = 0;
    int m_started = 0;
    std::vector<PicturePlace*> m_places; // in the order they were asked for
};

} // namespace Tickerly::Data::PictureLoading
