// 240 sources on one host (the channel feeds of a video site, the blogs of a blog platform), each
// answer delayed 200 ms. Over HTTP/2 with TLS the transfers share the host's connection; beside
// it, the same 240 over HTTP/1.1, six connections at a time, and the floor: one answer alone.
//
// The HTTP/2 side is nghttpx (Debian package nghttp2-proxy, which set-up installs) with a
// throwaway certificate, in front of the delayed loopback server. Without it the HTTP/2 cases skip.

#include "platform/foundation/network/UrlSession.h"
#include "platform/foundation/network/UrlSessionTesting.h"
#include "testsupport/Http2Front.h"
#include "testsupport/LoopbackServer.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

using namespace Tickerly;
using namespace Tickerly::Foundation;
using namespace Tickerly::TestSupport;

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int sourceCount = 240;

TestSupport::LoopbackServer& backend()
{
    static TestSupport::LoopbackServer* server = [] {
        auto* s = new TestSupport::LoopbackServer(sourceCount + 16);
        for (int i = 0; i < sourceCount; ++i) {
            TestSupport::ScriptedReply reply;
            reply.body = "<rss version=\"2.0\"><channel><title>Channel " + QByteArray::number(i)
                + "</title></channel></rss>";
            reply.delayMs = 200;
            s->reply(u"/channel%1.xml"_s.arg(i), reply);
        }
        return s;
    }();
    return *server;
}

// Fetches `count` channels from `base`; false when any failed.
bool fetch(const QString& base, int count)
{
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0;
    bool ok = true;
    auto session = UrlSession::create();
    for (int i = 0; i < count; ++i) {
        session
            ->dataTask(UrlRequest(*Url::fromString(base + u"/channel%1.xml"_s.arg(i))),
                [&](std::optional<QByteArray> data, std::optional<UrlResponse> response,
                    std::optional<Error>) {
                    std::lock_guard lock(mutex);
                    ++done;
                    ok = ok && data && response && response->statusCode == 200;
                    finished.notify_all();
                })
            ->resume();
    }
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done == count; });
    return ok;
}

void run(benchmark::State& state, const QString& base, int count)
{
    for (auto _ : state) {
        if (!fetch(base, count)) {
            state.SkipWithError("a transfer failed");
            break;
        }
        state.PauseTiming();
        UrlSessionTesting::closeIdleConnections(); // every round starts cold
        state.ResumeTiming();
    }
}

void BM_OneHostOverHttp2(benchmark::State& state)
{
    TestSupport::Http2Front front(backend().port());
    if (!front.start()) {
        state.SkipWithError(qPrintable(front.error()));
        return;
    }
    UrlSessionTesting::trustCertificates(front.certificateFile());
    run(state, front.baseUrl(), int(state.range(0)));
    UrlSessionTesting::trustCertificates({});
}
BENCHMARK(BM_OneHostOverHttp2)
    ->ArgName("transfers")
    ->Arg(1)
    ->Arg(sourceCount)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_OneHostOverHttp1(benchmark::State& state)
{
    run(state, u"http://127.0.0.1:%1"_s.arg(backend().port()), int(state.range(0)));
}
BENCHMARK(BM_OneHostOverHttp1)
    ->ArgName("transfers")
    ->Arg(1)
    ->Arg(sourceCount)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
