#include "platform/foundation/network/NetworkEngineDetail_p.h"

#include <algorithm>

// The network thread's scheduling: how many transfers run at once, over all hosts and per host,
// the line each host's waiting transfers keep, and the slot a transfer gives back.

namespace Tickerly::Foundation {

using namespace Qt::Literals::StringLiterals;
using namespace NetworkDetail;

// Transfers to one host share its connections where it speaks HTTP/2. No connection cap per
// host in libcurl: it counts every host behind one proxy as one.
void NetworkEngine::Private::configure(CURLM* multi)
{
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, long(NetworkEngine::keptConnections));
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(
        multi, CURLMOPT_MAX_CONCURRENT_STREAMS, long(NetworkEngine::streamsPerConnection));
}

void NetworkEngine::Private::refreshHost(const QString& key)
{
    auto it = hosts.find(key);
    if (it == hosts.end())
        return;
    Host& host = it->second;
    if (host.waiting.empty()) {
        if (host.active == 0)
            hosts.erase(it);
        return;
    }
    Transfer* head = host.waiting.front();
    const int room = multiplexingHosts.count(key) ? NetworkEngine::maximumStreamsPerHost
                                                  : NetworkEngine::maximumTransfersPerHost;
    if (host.active < room)
        eligible.emplace(head->sequence, head);
    else
        eligible.erase(head->sequence);
}

void NetworkEngine::Private::startEligible()
{
    while (active < NetworkEngine::maximumTransfers() && !eligible.empty()) {
        Transfer* t = eligible.begin()->second;
        eligible.erase(eligible.begin());
        Host& host = hosts[t->hostKey];
        host.waiting.pop_front();
        ++host.active;
        ++active;
        t->phase = Transfer::Phase::Active;
        const QString key = t->hostKey;
        if (!activate(t)) {
            release(t);
            complete(t, std::nullopt,
                UrlError::make(UrlError::Unknown, u"could not start the transfer"_s));
        }
        refreshHost(key);
    }
}

// Gives back the transfer's slot and its easy handle.
void NetworkEngine::Private::release(Transfer* t)
{
    if (t->easy) {
        // What it leaves of a shared connection's input may be others' (NetworkMultiplexing.cpp).
        if (t->phase == Transfer::Phase::Active && multiplexed(*t)) {
            if (std::optional<ConnectionKey> connection = connectionOf(t->easy))
                connectionsLeft.insert(std::move(*connection));
        }
        curl_multi_remove_handle(multi, t->easy);
        curl_easy_cleanup(t->easy);
        t->easy = nullptr;
    }
    curl_slist_free_all(t->headerList);
    t->headerList = nullptr;
    curl_slist_free_all(t->connectTo);
    t->connectTo = nullptr;
    if (t->phase == Transfer::Phase::Active) {
        auto it = hosts.find(t->hostKey);
        if (it != hosts.end())
            --it->second.active;
        --active;
        refreshHost(t->hostKey);
    } else if (t->phase == Transfer::Phase::Waiting) {
        auto it = hosts.find(t->hostKey);
        if (it != hosts.end()) {
            auto& waiting = it->second.waiting;
            if (!waiting.empty() && waiting.front() == t)
                eligible.erase(t->sequence);
            waiting.erase(std::remove(waiting.begin(), waiting.end(), t), waiting.end());
            refreshHost(t->hostKey);
        }
    }
    t->phase = Transfer::Phase::Parked;
}

} // namespace Tickerly::Foundation
