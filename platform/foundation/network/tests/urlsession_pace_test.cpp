#include "platform/foundation/network/UrlSession.h"
#include "platform/foundation/network/UrlSessionTesting.h"
#include "platform/foundation/network/tests/CompletionRecorder.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

using namespace Tickerly;
using namespace Tickerly::Foundation;

using namespace Qt::Literals::StringLiterals;
using TestSupport::bodyReply;
using TestSupport::LoopbackServer;
using TestSupport::ScriptedReply;

namespace {

UrlRequest requestFor(const QString& url) { return UrlRequest(*Url::fromString(url)); }

bool timedOut(CompletionRecorder& outcome)
{
    std::lock_guard lock(outcome.mutex);
    return outcome.error && outcome.error->is(UrlError::domain, UrlError::TimedOut);
}

// What a task's watch heard.
struct Watched {
    std::atomic<qint64> received = 0;
    std::atomic<int> slowed = 0;

    UrlSessionDataTask::ProgressWatch watch(qint64 bytes, double seconds)
    {
        return { .bytes = bytes,
            .seconds = seconds,
            .received = [this](qint64 n) { received += n; },
            .slowed = [this] { ++slowed; } };
    }
};

} // namespace

// The slowest rate lets go of an answer that trickles once it falls behind, counted from its first
// byte: a server that waits before it answers and then sends at a steady pace is not let go, nor is
// one whose whole body takes longer than any bound in all would allow.
TEST(UrlSessionPace, AnAnswerSlowerThanTheSlowestRateEndsAndOnlyThat)
{
    LoopbackServer server;
    ScriptedReply trickle = bodyReply(QByteArray(20000, 't'));
    trickle.trickleAfter = 5000;
    trickle.trickleMs = 50;
    server.reply(u"/trickle"_s, trickle);
    ScriptedReply late = bodyReply(QByteArray(6000, 'l'));
    late.delayMs = 600;
    server.reply(u"/late"_s, late);
    // A slow line, steadily over the slowest rate: its whole body takes a second.
    LoopbackServer slowLine;
    slowLine.setLine(std::make_shared<TestSupport::PacedLine>(40000));
    slowLine.reply(u"/steady"_s, bodyReply(QByteArray(40000, 's')));

    UrlSessionConfiguration configuration;
    configuration.timeoutIntervalForResource = std::numeric_limits<double>::infinity();
    configuration.minimumRate = { .bytes = 4000, .seconds = 0.4 };
    auto session = UrlSession::create(configuration);
    CompletionRecorder trickled, waited, paced;
    session->dataTask(requestFor(server.url(u"/trickle"_s)), trickled.handler())->resume();
    session->dataTask(requestFor(server.url(u"/late"_s)), waited.handler())->resume();
    session->dataTask(requestFor(slowLine.url(u"/steady"_s)), paced.handler())->resume();
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return trickled.done() && waited.done() && paced.done(); }));
    EXPECT_TRUE(timedOut(trickled));
    for (auto [outcome, size] : { std::pair { &waited, 6000 }, std::pair { &paced, 40000 } }) {
        std::lock_guard lock(outcome->mutex);
        EXPECT_FALSE(outcome->error.has_value()) << outcome->error->description().toStdString();
        EXPECT_EQ(outcome->data.value_or(QByteArray()).size(), size);
    }
    session->invalidateAndCancel();
}

// A watch hears every byte kept, and once, when the answer slowed: at once for a site that stalls
// after its headers or half its body, never for a body that comes at its pace. A body answered
// from the kept answers or a redirect's followed body is not counted.
TEST(UrlSessionPace, AWatchHearsTheBytesKeptAndOnceWhenTheAnswerSlowed)
{
    LoopbackServer server;
    const QByteArray body(300000, 'b');
    server.reply(u"/whole"_s, bodyReply(body));
    ScriptedReply redirect = TestSupport::redirectTo(u"/whole"_s);
    redirect.body = QByteArray(50000, 'r');
    server.reply(u"/redirect"_s, redirect);
    ScriptedReply stalled = bodyReply(body);
    stalled.cutAfter = body.size() / 2;
    stalled.stallMs = 60000;
    server.reply(u"/half"_s, stalled);
    stalled.cutAfter = 0;
    server.reply(u"/headers"_s, stalled);

    auto session = UrlSession::create();
    std::vector<std::unique_ptr<Watched>> watched;
    std::vector<std::unique_ptr<CompletionRecorder>> outcomes;
    std::vector<std::shared_ptr<UrlSessionDataTask>> tasks;
    for (const QString& path : { u"/whole"_s, u"/redirect"_s, u"/half"_s, u"/headers"_s }) {
        watched.push_back(std::make_unique<Watched>());
        outcomes.push_back(std::make_unique<CompletionRecorder>());
        tasks.push_back(
            session->dataTask(requestFor(server.url(path)), outcomes.back()->handler()));
        tasks.back()->watchProgress(watched.back()->watch(4096, 0.3));
        tasks.back()->resume();
    }
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return outcomes[0]->done() && outcomes[1]->done() && watched[2]->slowed == 1
            && watched[3]->slowed == 1;
    }));
    EXPECT_EQ(watched[0]->received, body.size());
    EXPECT_EQ(watched[0]->slowed, 0);
    EXPECT_EQ(watched[1]->received, body.size());
    EXPECT_EQ(watched[1]->slowed, 0);
    EXPECT_EQ(watched[2]->received, body.size() / 2);
    EXPECT_EQ(watched[3]->received, 0);
    EXPECT_FALSE(outcomes[2]->done());
    // Told once: still nothing more by the time it is cancelled.
    tasks[2]->cancel();
    tasks[3]->cancel();
    ASSERT_TRUE(TestSupport::waitFor([&] { return outcomes[2]->done() && outcomes[3]->done(); }));
    EXPECT_EQ(watched[2]->slowed, 1);
    EXPECT_EQ(watched[3]->slowed, 1);
    session->invalidateAndCancel();
}

// Redirects followed through long bodies, many at once (a feed whose pictures all redirect so):
// their bodies are never read, and none is kept while the transfers go on.
TEST(UrlSessionPace, ARedirectsBodyIsNotKeptWhenTheRedirectIsFollowed)
{
#if defined(__SANITIZE_ADDRESS__)
    // A child forked beside the server's threads once waited out its bound there under load.
    GTEST_SKIP() << "the sanitizer's runtime is not made to go on in a forked child";
#endif
    LoopbackServer server { 32 };
    ScriptedReply redirect = TestSupport::redirectTo(u"/picture"_s);
    redirect.body = QByteArray(8 * 1024 * 1024, 'r');
    server.reply(u"/redirect"_s, redirect);
    server.reply(u"/picture"_s, bodyReply("small"));
    constexpr int transfers = 24;

    const double grewMiB = TestSupport::peakGrowthMiB([&] {
        auto session = UrlSession::create();
        std::vector<std::unique_ptr<CompletionRecorder>> outcomes;
        for (int i = 0; i < transfers; ++i) {
            outcomes.push_back(std::make_unique<CompletionRecorder>());
            UrlRequest request = requestFor(server.url(u"/redirect"_s));
            request.maximumBodySize = 10 * 1024 * 1024;
            session->dataTask(request, outcomes.back()->handler())->resume();
        }
        int whole = 0;
        TestSupport::waitFor([&] {
            whole = 0;
            for (auto& outcome : outcomes) {
                std::lock_guard lock(outcome->mutex);
                whole += outcome->calls && outcome->data == "small";
            }
            return whole == transfers;
        });
        if (whole != transfers)
            std::_Exit(1);
    });
    // Each kept would be 8 MiB.
    EXPECT_GE(grewMiB, 0) << "a redirect was not followed to its picture";
    EXPECT_LT(grewMiB, 32);
}
