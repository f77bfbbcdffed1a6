/*
 * Runs every transfer on one thread that owns a libcurl multi handle; other threads only queue
 * commands (start, cancel, continue a redirect, close idle connections) under the mutex and wake
 * the multi. Each round of run() takes the queued commands, starts what may start, drives libcurl,
 * finishes completed handles, flushes streamed bodies, checks time bounds and polls until the
 * nearest bound. A transfer goes through beginHop (checks, cache, host queue), then finish and
 * possibly redirect, then complete, which releases and erases it before delivering the result. The
 * engine is stopped from an atexit handler.
 */
#include "platform/foundation/network/NetworkEngineDetail_p.h"

#include "platform/foundation/network/UrlSessionTesting.h"

#include <algorithm>
#include <cstdlib>

#include <sys/resource.h>

namespace Tickerly::Foundation {

using namespace Qt::Literals::StringLiterals;
using namespace NetworkDetail;

namespace {
// Set only when instance() creates the engine, so the exit handler can stop it without making one.
std::atomic<NetworkEngine*> madeEngine = nullptr;
std::atomic<int> transferLimitSetting { 0 }; // 0: as the descriptors allow
// Incremented once per loop round and read only through the testing hook.
std::atomic<quint64> loopRounds = 0;
}

// Divides the descriptors left after kept connections and those reserved for files by the
// descriptors each transfer needs, then clamps into 8 to transferCap; a negative count stands for
// no limit and yields transferCap at once.
int NetworkEngine::transferLimitFor(qint64 descriptors)
{
    if (descriptors < 0)
        return transferCap;
    const qint64 room
        = (descriptors - keptConnections - descriptorsKeptForFiles) / descriptorsPerTransfer;
    // Some downloads still go on under the tightest limits, a few at a time.
    return int(std::clamp<qint64>(room, 8, transferCap));
}

quint64 UrlSessionTesting::networkLoopRounds() { return loopRounds.load(); }

int NetworkEngine::maximumTransfers()
{
    // A positive limit set for tests overrides the computed one.
    if (const int set = transferLimitSetting.load(); set > 0)
        return set;
    // Computed once from the soft descriptor limit: 1024 is assumed if getrlimit fails, an
    // infinite limit maps to -1, and finite limits above 2^30 are cut down before the conversion.
    static const int limit = [] {
        rlimit files {};
        if (getrlimit(RLIMIT_NOFILE, &files) != 0)
            return transferLimitFor(1024);
        return transferLimitFor(files.rlim_cur == RLIM_INFINITY
                ? -1
                : qint64(std::min<rlim_t>(files.rlim_cur, 1 << 30)));
    }();
    return limit;
}

int UrlSessionTesting::transferLimitFor(qint64 descriptors)
{
    return NetworkEngine::transferLimitFor(descriptors);
}

void UrlSessionTesting::setMaximumTransfers(int limit)
{
    // Negative limits become zero, which restores the computed limit.
    transferLimitSetting = std::max(limit, 0);
}

NetworkEngine& NetworkEngine::instance()
{
    // Never destroyed: the thread is stopped at exit, before the TLS library cleans up.
    static NetworkEngine* engine = [] {
        auto* e = new NetworkEngine;
        // Stored before the exit handler is registered, so the handler always finds it.
        madeEngine = e;
        std::atexit(NetworkEngine::stopIfMade);
        return e;
    }();
    return *engine;
}

void NetworkEngine::stopIfMade()
{
    if (NetworkEngine* engine = madeEngine.load())
        engine->stop();
}

void NetworkEngine::stop()
{
    {
        std::lock_guard lock(d->mutex);
        // A second call returns at once; the first sets the flag, which the loop sees at the top
        // of its next round and returns.
        if (d->stopping)
            return;
        d->stopping = true;
        // Woken under the mutex because closeIdle swaps and cleans up the multi handle under the
        // same mutex.
        curl_multi_wakeup(d->multi);
    }
    // Releases any closeIdleConnections caller, whose request the stopped loop would never count
    // as done.
    d->idleClosed.notify_all();
    if (d->thread.joinable())
        d->thread.join();
}

NetworkEngine::NetworkEngine()
    : d(std::make_unique<Private>())
{
    // Global setup precedes the first multi handle, and the thread starts only after the handle is
    // configured.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    d->multi = curl_multi_init();
    Private::configure(d->multi);
    d->thread = std::thread([p = d.get()] { p->run(); });
}

NetworkEngine::~NetworkEngine() = default;

void NetworkEngine::start(const std::shared_ptr<UrlSessionDataTask>& task)
{
    {
        std::lock_guard lock(d->mutex);
        // Commands run in queue order on the loop thread; there, a Start for a task already known
        // is dropped.
        d->commands.push_back({ Command::Kind::Start, task, std::nullopt });
        curl_multi_wakeup(d->multi);
    }
}

void NetworkEngine::cancel(const std::shared_ptr<UrlSessionDataTask>& task)
{
    {
        std::lock_guard lock(d->mutex);
        d->commands.push_back({ Command::Kind::Cancel, task, std::nullopt });
        curl_multi_wakeup(d->multi);
    }
}

void NetworkEngine::continueRedirect(
    const std::shared_ptr<UrlSessionDataTask>& task, std::optional<UrlRequest> request)
{
    {
        std::lock_guard lock(d->mutex);
        d->commands.push_back({ Command::Kind::Continue, task, std::move(request) });
        curl_multi_wakeup(d->multi);
    }
}

void NetworkEngine::closeIdleConnections()
{
    std::unique_lock lock(d->mutex);
    if (d->stopping)
        return;
    d->commands.push_back({ Command::Kind::CloseIdle, nullptr, std::nullopt });
    // Each call takes a ticket and waits until the loop has done that many close requests, or
    // until the engine stops.
    const quint64 ticket = ++d->closeRequests;
    curl_multi_wakeup(d->multi);
    d->idleClosed.wait(lock, [&] { return d->closesDone >= ticket || d->stopping; });
}

void NetworkEngine::Private::run()
{
    for (;;) {
        ++loopRounds;
        std::vector<Command> batch;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            // Swapping takes the whole queue, so commands are handled without the lock and later
            // ones wait for the next round.
            batch.swap(commands);
        }
        for (auto& command : batch)
            handle(command);
        // Started before perform so newly added handles are driven in this same round.
        startEligible();

        int running = 0;
        const Clock::time_point roundStart = Clock::now();
        curl_multi_perform(multi, &running);
        int left = 0;
        // Only CURLMSG_DONE ends a transfer; the Transfer is found through the private pointer on
        // its easy handle, and a handle without one is skipped.
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
            if (t)
                finish(t, message->data.result);
        }
        for (auto& [key, t] : transfers) {
            if (t->phase == Transfer::Phase::Active && t->streams && !t->body.isEmpty())
                flush(t.get());
        }
        checkTimeouts();
        // A second pass fills slots freed by transfers finished, cancelled or timed out in this
        // round.
        startEligible();
        readMultiplexedConnectionsAgain(roundStart);
        // Sleeps until socket activity, a wakeup or the wait from waitMilliseconds, which is zero
        // when queued transfers could start.
        curl_multi_poll(multi, nullptr, 0, waitMilliseconds(), nullptr);
    }
}

void NetworkEngine::Private::handle(Command& command)
{
    if (command.kind == Command::Kind::CloseIdle) {
        closeIdle();
        return;
    }
    // Tasks are keyed by raw pointer; a Cancel or Continue for an unknown task, and a Continue for
    // a transfer not parked at a redirect, are ignored.
    UrlSessionDataTask* key = command.task.get();
    auto found = transfers.find(key);
    Transfer* t = found == transfers.end() ? nullptr : found->second.get();
    switch (command.kind) {
    case Command::Kind::Start:
        if (!t)
            start(command.task);
        return;
    case Command::Kind::Cancel:
        if (t)
            cancel(t);
        return;
    case Command::Kind::Continue:
        if (t && t->phase == Transfer::Phase::Parked)
            continueParked(t, command.request);
        return;
    // Handled above; kept so the switch lists every kind.
    case Command::Kind::CloseIdle:
        return;
    }
}

void NetworkEngine::Private::closeIdle()
{
    // A new multi handle forgets the old one's cached connections; only done when idle.
    if (transfers.empty()) {
        // The fresh handle is configured before the swap, so wakeups from other threads always
        // reach a live handle; the old one is cleaned up outside the lock.
        CURLM* fresh = curl_multi_init();
        configure(fresh);
        CURLM* old = nullptr;
        {
            std::lock_guard lock(mutex);
            old = multi;
            multi = fresh;
        }
        curl_multi_cleanup(old);
    }
    {
        std::lock_guard lock(mutex);
        // Counted even when transfers were running and nothing was closed, so the waiting caller
        // is always released.
        ++closesDone;
    }
    idleClosed.notify_all();
}

void NetworkEngine::Private::start(const std::shared_ptr<UrlSessionDataTask>& task)
{
    UrlSessionDataTask* key = task.get();
    auto t = std::make_unique<Transfer>();
    t->task = task;
    std::shared_ptr<UrlSession> session;
    {
        std::lock_guard lock(key->d->mutex);
        session = key->d->session;
        // A task without a completion handler streams its body as it arrives.
        t->streams = !key->d->handler;
        t->watch = key->d->watch;
    }
    if (!session) // cannot happen for a running task; nothing to report to
        return;
    const UrlSessionConfiguration& configuration = session->configuration();
    const UrlRequest& request = key->originalRequest();
    // The request's own interval wins; with none set and a session interval of 30, the bound is 30
    // s.
    t->timeout = request.timeoutInterval.value_or(configuration.timeoutIntervalForRequest);
    if (!(t->timeout > 0))
        t->timeout = 60; // a zero, negative or undefined interval would fail every task at once
    // Endless in effect, yet still countable in milliseconds: the wait of the loop is
    // worked out from it.
    t->timeout = std::min(t->timeout, 1e9);
    // A resource interval that is not positive, NaN included, gives 180 s.
    t->resourceTimeout = configuration.timeoutIntervalForResource > 0
        ? std::min(configuration.timeoutIntervalForResource, 1e9)
        : 180;
    t->minimumRate = configuration.minimumRate;
    t->cachePolicy = request.cachePolicy == UrlCachePolicy::UseProtocolDefault
        ? configuration.requestCachePolicy
        : request.cachePolicy;
    t->sessionHeaders = configuration.httpAdditionalHeaders;
    t->authorizationOrigin = originOf(request.url);
    Transfer* raw = t.get();
    // The map owns the transfer from here; raw stays valid until complete() erases it.
    transfers.emplace(key, std::move(t));
    beginHop(raw, request);
}

void NetworkEngine::Private::cancel(Transfer* t)
{
    // A streaming task gets what arrived before the cancellation error.
    if (t->phase == Transfer::Phase::Active && t->streams)
        flush(t);
    complete(t, std::nullopt, UrlError::make(UrlError::Cancelled));
}

// A transfer parked at a redirect goes on with `request`, or ends with the redirect's answer.
void NetworkEngine::Private::continueParked(Transfer* t, std::optional<UrlRequest>& request)
{
    if (request) {
        beginHop(t, std::move(*request));
        return;
    }
    // The delegate stops at the redirect: its answer is the task's answer.
    QByteArray body = std::move(t->redirectBody);
    // When streaming, the redirect body goes out as data and completion carries an empty body;
    // otherwise it is the completion's body.
    if (t->streams) {
        NetworkEngine::deliverData(t->task, body);
        body.clear();
    }
    complete(t, body, std::nullopt);
}

// Starts (or restarts, after a redirect) the transfer for `request`, or ends the task when the
// request may not be loaded.
void NetworkEngine::Private::beginHop(Transfer* t, UrlRequest request)
{
    // Checks run in order and the first failure wins: valid absolute URL, http or https, a host,
    // no step from https down to http, and, in loopback-only mode, a loopback host or a mapped
    // port.
    const QString scheme = request.url.scheme().toLower();
    std::optional<Error> refusal;
    if (!request.url.isValid() || !request.url.isAbsolute())
        refusal = UrlError::make(UrlError::BadUrl, request.url.absoluteString());
    else if (scheme != u"http" && scheme != u"https")
        refusal = UrlError::make(UrlError::UnsupportedUrl, request.url.absoluteString());
    else if (request.url.host().isEmpty())
        refusal = UrlError::make(UrlError::BadUrl, request.url.absoluteString());
    else if (t->previousScheme == u"https" && scheme == u"http")
        refusal = UrlError::make(UrlError::SecureConnectionRequired, request.url.absoluteString());
    else if (loopbackOnly() && !isLoopbackHost(request.url.host()) && !loopbackPortFor(request.url))
        // Refused before any name server is asked.
        refusal
            = UrlError::make(UrlError::CannotConnectToHost, u"refused: not a loopback address"_s);
    {
        // Updated even for a refused hop, so the task reports the address that failed.
        std::lock_guard lock(t->task->d->mutex);
        t->task->d->currentRequest = request;
    }
    t->request = std::move(request);
    if (refusal) {
        complete(t, std::nullopt, refusal);
        return;
    }
    // Recorded only for accepted hops, so the next redirect is checked against it.
    t->previousScheme = scheme;
    // Only the protocol-default policy consults the cache: a fresh entry answers at once, a stale
    // one is kept for revalidation.
    t->cacheable = t->cachePolicy == UrlCachePolicy::UseProtocolDefault && cacheApplies(*t);
    t->revalidating.reset();
    if (t->cacheable) {
        UrlCache::Lookup kept = UrlCache::shared().lookup(t->request);
        if (kept.entry && kept.fresh) {
            answerFromCache(t, kept.entry);
            return;
        }
        t->revalidating = std::move(kept.entry);
    }
    t->phase = Transfer::Phase::Waiting;
    t->hostKey = originOf(t->request.url);
    // Each hop gets a sequence number later than any given before.
    t->sequence = nextSequence++;
    Host& host = hosts[t->hostKey];
    host.waiting.push_back(t);
    refreshHost(t->hostKey);
}

void NetworkEngine::Private::finish(Transfer* t, CURLcode code)
{
    // Done for every finished hop, before its result is looked at.
    learnHowHostAnswers(*t);
    // A successful hop answered by a redirect frees its handle and goes on to the next address
    // instead of completing.
    if (code == CURLE_OK && t->redirectCandidate) {
        release(t);
        redirect(t);
        return;
    }
    if (t->streams)
        flush(t);
    // Success from libcurl without a fully parsed header still counts as a bad response.
    if (code == CURLE_OK && !t->parser.complete) {
        complete(t, std::nullopt, UrlError::make(UrlError::BadServerResponse));
        return;
    }
    // A 304 to a revalidating request refreshes the kept entry, which then answers.
    if (code == CURLE_OK && t->revalidating && t->parser.statusCode == 304) {
        answerFromCache(t,
            UrlCache::shared().refresh(
                t->request, t->revalidating, t->parser.fields, t->hopRequestTime, UrlCache::now()));
        return;
    }
    if (code == CURLE_OK) {
        QByteArray body = t->body.take();
        updateCache(t, body);
        complete(t, std::move(body), std::nullopt);
        return;
    }
    // Flags set on the transfer take precedence over libcurl's code, checked in this order.
    if (t->overCap)
        complete(t, std::nullopt, UrlError::make(UrlError::DataLengthExceedsMaximum));
    else if (t->lengthOutOfRange)
        complete(t, std::nullopt,
            UrlError::make(UrlError::BadServerResponse, u"the announced length is out of range"_s));
    else if (code == CURLE_OUT_OF_MEMORY && !t->parser.complete)
        // What the network library says of a header line past its limit.
        complete(t, std::nullopt,
            UrlError::make(
                UrlError::BadServerResponse, u"a header line of the answer is too long"_s));
    else if (t->refusedAddress)
        complete(t, std::nullopt,
            UrlError::make(UrlError::CannotConnectToHost, u"refused: not a loopback address"_s));
    else
        complete(t, std::nullopt, errorFor(code, t->errorBuffer));
}

void NetworkEngine::Private::redirect(Transfer* t)
{
    const int status = t->parser.statusCode;
    // Location is resolved against the current URL; a missing or unresolvable one ends the task.
    const std::optional<Url> next
        = Url::resolved(t->parser.fields.value(u"Location"_s), t->request.url);
    if (!next) {
        complete(t, std::nullopt,
            UrlError::make(UrlError::BadServerResponse, u"unusable redirect address"_s));
        return;
    }
    // Counted before the check, so with a maximum of N the redirect numbered N+1 fails.
    if (++t->redirects > NetworkEngine::maximumRedirects) {
        complete(t, std::nullopt, UrlError::make(UrlError::TooManyRedirects));
        return;
    }
    UrlRequest request = t->request;
    request.url = *next;
    const QString method = request.httpMethod;
    // 303 turns every method except HEAD into GET; 301 and 302 do so only for POST. A POST
    // answered 302 goes on as a GET without body or content headers.
    if (status == 303 ? method != u"HEAD"
                      : ((status == 301 || status == 302) && method == u"POST")) {
        request.httpMethod = u"GET"_s;
        request.httpBody.clear();
        request.headerFields.remove(u"Content-Type"_s);
        request.headerFields.remove(u"Content-Length"_s);
    }
    // Credentials go no further when the redirect leaves the origin.
    if (originOf(*next) != originOf(t->request.url))
        request.headerFields.remove(u"Authorization"_s);

    UrlResponse response;
    {
        std::lock_guard lock(t->task->d->mutex);
        response = t->task->d->response.value_or(UrlResponse {});
    }
    if (NetworkEngine::hasDelegate(*t->task)) {
        // Waits parked until a Continue command brings the delegate's choice.
        t->phase = Transfer::Phase::Parked;
        NetworkEngine::askRedirect(t->task, std::move(response), std::move(request));
        return;
    }
    beginHop(t, std::move(request));
}

void NetworkEngine::Private::complete(
    Transfer* t, std::optional<QByteArray> body, std::optional<Error> error)
{
    release(t);
    // Copied because erasing the map entry destroys the transfer t points to.
    auto task = t->task;
    transfers.erase(task.get());
    NetworkEngine::deliverCompletion(task, std::move(body), std::move(error));
}

void NetworkEngine::Private::flush(Transfer* t)
{
    // Nothing is handed on when no body is waiting.
    if (!t->body.isEmpty())
        handOnBody(t);
}

} // namespace Tickerly::Foundation
