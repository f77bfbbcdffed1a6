#include "platform/foundation/network/NetworkEngineDetail_p.h"

// The network thread's side of a transfer's time: its bound without progress, its slowest pace
// and its bound in all, the moment its watch hears that it slowed, and how long the loop may
// wait before the nearest of them.

namespace Tickerly::Foundation {

using namespace NetworkDetail;

namespace {

Clock::duration seconds(double s)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// When an active transfer's time runs out: the nearest of its bound without progress, its bound
// in all and its slowest pace.
std::optional<Clock::time_point> timeRunsOut(const Transfer& t)
{
    auto end = idleEnd(t);
    if (t.deadline)
        end = std::min(end, *t.deadline);
    if (t.rateMark)
        end = std::min(end, t.rateMark->at + seconds(t.minimumRate.seconds));
    return end;
}

// When the transfer's watch is to hear that it slowed; none once told, or when nobody listens.
std::optional<Clock::time_point> slowsDown(const Transfer& t)
{
    if (t.slowedTold || !t.watch.slowed || t.watch.bytes <= 0)
        return std::nullopt;
    return t.watchMark.at + seconds(t.watch.seconds);
}

} // namespace

Clock::time_point NetworkDetail::idleEnd(const Transfer& t)
{
    return t.lastActivity + seconds(t.timeout);
}

void NetworkEngine::Private::checkTimeouts()
{
    const auto now = Clock::now();
    std::vector<Transfer*> expired;
    for (auto& [key, t] : transfers) {
        if (t->phase != Transfer::Phase::Active)
            continue;
        if (const auto end = timeRunsOut(*t); end && now >= *end)
            expired.push_back(t.get());
        else if (const auto slowed = slowsDown(*t); slowed && now >= *slowed) {
            t->slowedTold = true;
            t->watch.slowed();
        }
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
        for (const std::optional<Clock::time_point> end : { timeRunsOut(*t), slowsDown(*t) }) {
            if (!end)
                continue;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*end - now)
                + std::chrono::milliseconds(1);
            wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
        }
    }
    if (!eligible.empty() && active < NetworkEngine::maximumTransfers())
        wait = std::chrono::milliseconds(0);
    return static_cast<int>(wait.count());
}

} // namespace Tickerly::Foundation
