#include "platform/foundation/network/NetworkEngineDetail_p.h"

// The network thread's side of a transfer's time: its bound without progress and its bound in
// all, and how long the loop may wait before the nearest of them. A transfer its gate holds back
// makes no progress by its own choice: only its bound in all runs then.

namespace Tickerly::Foundation {

using namespace NetworkDetail;

namespace {

// When an active transfer's time runs out, the nearer of its two bounds that runs; none when
// neither does.
std::optional<Clock::time_point> timeRunsOut(const Transfer& t)
{
    if (t.heldBack)
        return t.deadline;
    const auto idleEnd = t.lastActivity
        + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t.timeout));
    return t.deadline ? std::min(*t.deadline, idleEnd) : idleEnd;
}

} // namespace

void NetworkEngine::Private::checkTimeouts()
{
    const auto now = Clock::now();
    std::vector<Transfer*> expired;
    for (auto& [key, t] : transfers) {
        if (t->phase != Transfer::Phase::Active)
            continue;
        if (const auto end = timeRunsOut(*t); end && now >= *end)
            expired.push_back(t.get());
    }
    for (Transfer* t : expired) {
        reportTimeOut(*t, now);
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
        const std::optional<Clock::time_point> end = timeRunsOut(*t);
        if (!end)
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*end - now)
            + std::chrono::milliseconds(1);
        wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
    }
    if (!eligible.empty() && active < NetworkEngine::maximumTransfers())
        wait = std::chrono::milliseconds(0);
    return static_cast<int>(wait.count());
}

void NetworkEngine::Private::resumeHeldBack(Transfer* t)
{
    if (!t->heldBack || !t->easy)
        return;
    t->heldBack = false;
    // The time held back was not the server's: the idle bound starts again. The piece held
    // back is offered again at once, and may be held back again.
    t->lastActivity = Clock::now();
    curl_easy_pause(t->easy, CURLPAUSE_CONT);
}

} // namespace Tickerly::Foundation
