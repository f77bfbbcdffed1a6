/*
 * Paces story-picture downloads: each picture takes a PicturePlace from place(), which joins the
 * end of one shared line, and hands its transfer in through startInTurn. Places report received
 * bytes, slowing and arrival to the singleton, which keeps each place's stage and byte count under
 * one mutex. Each event that can free a turn reruns takeThoseWhoseTurnCame, which walks the line
 * in order and moves due tasks out; start resumes them after the lock is released. A place's
 * destructor subtracts its bytes and removes it from the line.
 */
#include "data/sync/StoryPictureTransfers_p.h"

#include "data/sync/PictureLoading_p.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace Tickerly::Data::PictureLoading {

using namespace Tickerly::Foundation;

PicturePlace::~PicturePlace() { m_transfers.letGo(*this); }

void PicturePlace::received(qint64 bytes) { m_transfers.received(*this, bytes); }

void PicturePlace::slowed() { m_transfers.slowed(*this); }

void PicturePlace::arrived(qint64 size) { m_transfers.arrived(*this, size); }

StoryPictureTransfers& StoryPictureTransfers::shared()
{
    static auto& transfers = *new StoryPictureTransfers;
    return transfers;
}

std::shared_ptr<PicturePlace> StoryPictureTransfers::place()
{
    std::lock_guard lock(m_mutex);
    auto place = std::make_shared<PicturePlace>(*this);
    // The line keeps a raw pointer, which stays valid because the place's destructor removes it
    // through letGo.
    m_places.push_back(place.get());
    return place;
}

void StoryPictureTransfers::startInTurn(
    PicturePlace& place, std::shared_ptr<UrlSessionDataTask> task)
{
    std::vector<std::shared_ptr<UrlSessionDataTask>> due;
    {
        std::lock_guard lock(m_mutex);
        place.m_task = std::move(task);
        due = takeThoseWhoseTurnCame();
    }
    start(due);
}

void StoryPictureTransfers::received(PicturePlace& place, qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    // Received bytes only add to what is held, which can block a start but never allow one, so the
    // line is not walked again.
    hold(place, bytes);
}

void StoryPictureTransfers::slowed(PicturePlace& place)
{
    std::vector<std::shared_ptr<UrlSessionDataTask>> due;
    {
        std::lock_guard lock(m_mutex);
        if (place.m_stage != PicturePlace::Stage::Arriving)
            return;
        // A slowed place stops counting as going, and its bytes leave the budget sum while m_held
        // keeps them, so this may free a turn.
        place.m_stage = PicturePlace::Stage::Slowed;
        due = takeThoseWhoseTurnCame();
    }
    start(due);
}

void StoryPictureTransfers::arrived(PicturePlace& place, qint64 size)
{
    // The count is topped up to the full size: 300 bytes received and a size of 1000 hold 700
    // more, leaving m_bytes at 1000. Once Arrived, the place no longer counts as going or
    // arriving, but its bytes still count toward the budget until letGo.
    std::vector<std::shared_ptr<UrlSessionDataTask>> due;
    {
        std::lock_guard lock(m_mutex);
        // A body answered from the kept answers was never counted as it came.
        hold(place, size - place.m_bytes);
        // Its turn is over: the next may start, within the budget.
        place.m_stage = PicturePlace::Stage::Arrived;
        due = takeThoseWhoseTurnCame();
    }
    start(due);
}

void StoryPictureTransfers::letGo(PicturePlace& place)
{
    std::vector<std::shared_ptr<UrlSessionDataTask>> due;
    {
        std::lock_guard lock(m_mutex);
        m_held -= place.m_bytes;
        m_places.erase(std::find(m_places.begin(), m_places.end(), &place));
        due = takeThoseWhoseTurnCame();
    }
    start(due);
}

std::vector<std::shared_ptr<UrlSessionDataTask>> StoryPictureTransfers::takeThoseWhoseTurnCame()
{
    using Stage = PicturePlace::Stage;
    int going = 0; // arriving at a picture's pace
    int arriving = 0; // slowed ones too
    qint64 heldByTheGoing = 0; // and by bodies waiting to be decoded
    for (const PicturePlace* place : m_places) {
        going += place->m_stage == Stage::Arriving;
        arriving += place->m_stage == Stage::Arriving || place->m_stage == Stage::Slowed;
        if (place->m_stage != Stage::Slowed)
            heldByTheGoing += place->m_bytes;
    }
    const qint64 budget = m_budget > 0 ? m_budget : storyPictureBudget;
    std::vector<std::shared_ptr<UrlSessionDataTask>> due;
    for (PicturePlace* place : m_places) {
        // Example: after setBudget(1000), two arriving places holding 600 and an arrived one
        // holding 500 sum to 1100, so nothing starts until one is let go or slows.
        if (going >= storyPictureTransfers || arriving >= storyPictureTransfersInAll
            || heldByTheGoing >= budget)
            break;
        // A place whose task is not made yet keeps its turn: the line keeps the order asked.
        if (place->m_stage != Stage::InLine)
            continue;
        if (!place->m_task)
            break;
        place->m_stage = Stage::Arriving;
        due.push_back(std::move(place->m_task));
        ++going;
        ++arriving;
        ++m_started;
    }
    return due;
}

void StoryPictureTransfers::start(const std::vector<std::shared_ptr<UrlSessionDataTask>>& tasks)
{
    for (const auto& task : tasks) {
        // Out of memory: the task ends, and its place with it, rather than keep its turn for ever.
        try {
            task->resume();
        } catch (const std::exception& e) {
            qCWarning(lcPictures) << "a story picture's transfer could not start:" << e.what();
            // Errors from cancel are swallowed so that one failed task does not stop the rest of
            // the batch.
            try {
                task->cancel();
            } catch (const std::exception&) {
            }
        }
    }
}

void StoryPictureTransfers::hold(PicturePlace& place, qint64 bytes)
{
    place.m_bytes += bytes;
    m_held += bytes;
    // High-water mark of m_held, which tests read and resetMostBytesHeld sets back to the current
    // value.
    m_mostHeld = std::max(m_mostHeld, m_held);
}

qint64 StoryPictureTransfers::bytesHeld()
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

qint64 StoryPictureTransfers::mostBytesHeld()
{
    std::lock_guard lock(m_mutex);
    return m_mostHeld;
}

void StoryPictureTransfers::resetMostBytesHeld()
{
    std::lock_guard lock(m_mutex);
    m_mostHeld = m_held;
}

void StoryPictureTransfers::setBudget(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    // A negative budget clamps to 0, which makes takeThoseWhoseTurnCame fall back to
    // storyPictureBudget.
    m_budget = std::max<qint64>(bytes, 0);
}

int StoryPictureTransfers::transfersStarted()
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

} // namespace Tickerly::Data::PictureLoading
