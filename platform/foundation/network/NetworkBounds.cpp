#include "platform/foundation/network/NetworkEngineDetail_p.h"

// The network thread's side of a transfer's time: its bound without progress and its bound in
// all, and how long the loop may wait before the nearest of them.

namespace Tickerly::Foundation {

using namespace NetworkDetail;

void NetworkEngine::Private::checkTimeouts()
{
    const auto now = Clock::now();
    std::vector<Transfer*> expired;
    for (auto& [key, t] : transfers) {
        if (t->phase != Transfer::Phase::Active)
            continue;
        if (now - t->lastActivity >= std::chrono::duration<double>(t->timeout)
            || (t->deadline && now >= *t->deadline))
            expired.push_back(t.get());
    }
    for (Transfer* t : expired) {
        if (t->streams)
            flush(t);
        complete(t, std::nullopt, UrlError::make(UrlError::TimedOut));
    }
}

int NetworkEngine::Private::waitMilliseconds() const
{
    const auto now = Clock::now();
    auto wait = std::chrono::milliseconds(1000);
    for (const auto& [key, t] : transfers) {
        if (t->phase != Transfer::Phase::Active)
            continue;
        auto end = t->lastActivity
            + std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(t->timeout));
        if (t->deadline)
            end = std::min(end, *t->deadline);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now)
            + std::chrono::milliseconds(1);
        wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
    }
    if (!eligible.empty() && active < NetworkEngine::maximumTransfers())
        wait = std::chrono::milliseconds(0);
    return static_cast<int>(wait.count());
}

} // namespace Tickerly::Foundation
