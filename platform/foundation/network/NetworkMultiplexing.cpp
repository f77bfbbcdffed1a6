#include "platform/foundation/network/NetworkEngineDetail_p.h"

#include <algorithm>

// Transfers that share a connection (HTTP/2). libcurl (7.88) reads such a connection for one
// transfer at a time, into a buffer of the connection's, and hands every other transfer's frames
// to that transfer's receive buffer (CURLOPT_BUFFERSIZE). When one of those buffers is full it
// stops there: the rest of what it read, often other transfers' last frames, waits in the
// connection's buffer until some transfer on the connection reads again. Nothing makes one:
// the socket has nothing more to say once the server has sent all, libcurl's own check for
// input it holds never reports it, and the transfer that stopped it is marked to read again
// without being woken (or has ended, when that was its last frame). Its neighbours then wait,
// silent, until the idle bound ends them, or until the loop's one-second wait runs out.
//
// So after each round in which a multiplexed connection gave something to a transfer or lost
// one, libcurl is asked to read that connection again at once, as it does itself when a paused
// transfer goes on; rounds go on while the connection still gives, and the first that gives
// nothing has emptied what libcurl held.

namespace Tickerly::Foundation {

using namespace NetworkDetail;

namespace NetworkDetail {

std::optional<ConnectionKey> connectionOf(CURL* easy)
{
    long localPort = 0;
    long remotePort = 0;
    char* remoteAddress = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &localPort) != CURLE_OK || localPort <= 0
        || curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &remotePort) != CURLE_OK
        || curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &remoteAddress) != CURLE_OK
        || !remoteAddress)
        return std::nullopt;
    return "port " + std::to_string(localPort) + " to " + remoteAddress + " port "
        + std::to_string(remotePort);
}

} // namespace NetworkDetail

bool NetworkEngine::Private::multiplexed(const Transfer& t) const
{
    if (multiplexingHosts.count(t.hostKey))
        return true;
    long version = CURL_HTTP_VERSION_NONE;
    return t.easy && curl_easy_getinfo(t.easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK
        && version >= CURL_HTTP_VERSION_2_0;
}

void NetworkEngine::Private::learnHowHostAnswers(const Transfer& t)
{
    long version = CURL_HTTP_VERSION_NONE;
    if (!t.easy || curl_easy_getinfo(t.easy, CURLINFO_HTTP_VERSION, &version) != CURLE_OK
        || version == CURL_HTTP_VERSION_NONE)
        return;
    if (version >= CURL_HTTP_VERSION_2_0)
        multiplexingHosts.insert(t.hostKey);
    else
        multiplexingHosts.erase(t.hostKey);
}

void NetworkEngine::Private::readMultiplexedConnectionsAgain(Clock::time_point roundStart)
{
    std::set<ConnectionKey> toRead = std::move(connectionsLeft);
    connectionsLeft.clear();
    const auto gave = [&](const Transfer& t) {
        return t.phase == Transfer::Phase::Active && t.easy && t.lastActivity >= roundStart
            && multiplexed(t);
    };
    if (toRead.empty() && std::none_of(transfers.begin(), transfers.end(), [&](const auto& entry) {
            return gave(*entry.second);
        }))
        return;

    // One transfer a connection: libcurl reads the connection for whichever of its transfers
    // runs first.
    std::map<ConnectionKey, Transfer*> readers;
    for (auto& [key, t] : transfers) {
        if (t->phase != Transfer::Phase::Active || !t->easy || !multiplexed(*t))
            continue;
        const std::optional<ConnectionKey> connection = connectionOf(t->easy);
        if (!connection)
            continue;
        if (gave(*t))
            toRead.insert(*connection);
        readers.emplace(*connection, t.get());
    }
    for (const ConnectionKey& connection : toRead) {
        auto reader = readers.find(connection);
        if (reader == readers.end())
            continue;
        // A pause of the sending side taken back at once: libcurl then reads the connection at
        // its next round, without a window change the server would hear of.
        curl_easy_pause(reader->second->easy, CURLPAUSE_SEND);
        curl_easy_pause(reader->second->easy, CURLPAUSE_CONT);
    }
}

} // namespace Tickerly::Foundation
