#pragma once

#include "data/Namespace.h"

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace Tickerly::Foundation {
class OperationQueue;
}

namespace Tickerly::Data::PictureLoading {

// The decodes of story pictures, a few at once on lanes of their own, off the sessions' queues,
// in the order their bodies arrived. What one may cost is bounded by the pictures it accepts (at
// most maxReadingWork); costly ones (past costlyReadingWork, as a large progressive photo's) never
// take every lane: however many costly pictures come, a lane goes on with the rest meanwhile.
// Thread-safe; one for the process, never destroyed, as its lanes.
class PictureDecodes {
public:
    static PictureDecodes& shared();

    // Runs `job` on a free lane, or once one is free, after the jobs already waiting that may run.
    void run(std::function<void()> job, bool costly);

private:
    struct Job {
        std::function<void()> work;
        bool costly = false;
    };
    PictureDecodes();

    // Runs waiting jobs one after another, then frees the lane.
    void runOn(Foundation::OperationQueue& lane);
    // The first job that may run now, taken from the line; none when no such job waits.
    bool takeNext(Job& job);

    std::mutex m_mutex;
    std::deque<Job> m_waiting;
    int m_costlyRunning = 0;
    std::vector<Foundation::OperationQueue*> m_freeLanes;
};

} // namespace Tickerly::Data::PictureLoading
