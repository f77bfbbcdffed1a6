#include "data/sync/PictureDecodes_p.h"

#include "data/sync/PictureLoading_p.h"
#include "platform/foundation/base/OperationQueue.h"
#include "platform/foundation/process/FreedMemory.h"

#include <algorithm>
#include <exception>

namespace Tickerly::Data::PictureLoading {

using namespace Tickerly::Foundation;
using namespace Qt::Literals::StringLiterals;

PictureDecodes& PictureDecodes::shared()
{
    static auto& decodes = *new PictureDecodes;
    return decodes;
}

PictureDecodes::PictureDecodes()
{
    for (int i = 0; i < storyPictureDecodes; ++i)
        m_freeLanes.push_back(new OperationQueue(u"Story pictures %1"_s.arg(i + 1)));
}

void PictureDecodes::run(std::function<void()> job, bool costly)
{
    OperationQueue* lane = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back({ std::move(job), costly });
        // A costly job that may not run yet leaves the lanes free for the next cheap one.
        if (m_freeLanes.empty() || (costly && m_costlyRunning >= costlyStoryPictureDecodes))
            return;
        lane = m_freeLanes.back();
        m_freeLanes.pop_back();
    }
    lane->addOperation([this, lane] { runOn(*lane); });
}

bool PictureDecodes::takeNext(Job& job)
{
    const bool costlyMayRun = m_costlyRunning < costlyStoryPictureDecodes;
    const auto next = std::find_if(m_waiting.begin(), m_waiting.end(),
        [costlyMayRun](const Job& waiting) { return !waiting.costly || costlyMayRun; });
    if (next == m_waiting.end())
        return false;
    job = std::move(*next);
    m_waiting.erase(next);
    m_costlyRunning += job.costly;
    return true;
}

void PictureDecodes::runOn(OperationQueue& lane)
{
    bool costlyEnded = false;
    for (;;) {
        Job job;
        {
            std::lock_guard lock(m_mutex);
            m_costlyRunning -= costlyEnded;
            if (!takeNext(job)) {
                m_freeLanes.push_back(&lane);
                return;
            }
        }
        // The lane outlives whatever one job does.
        try {
            job.work();
        } catch (const std::exception& e) {
            qCWarning(lcPictures) << "a story picture's decode failed:" << e.what();
        } catch (...) {
            qCWarning(lcPictures) << "a story picture's decode failed";
        }
        job.work = nullptr;
        // What a decode freed goes back at once: decodes run on several threads, and each
        // thread's heap would otherwise keep as much as the largest picture it read.
        releaseFreedMemory();
        costlyEnded = job.costly;
    }
}

} // namespace Tickerly::Data::PictureLoading
