#include "platform/foundation/network/UrlSession.h"
#include "platform/foundation/network/UrlSessionTesting.h"
#include "testsupport/Http2Front.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace Tickerly;
using namespace Tickerly::Foundation;

using namespace Qt::Literals::StringLiterals;
using TestSupport::LoopbackServer;

namespace {

// Feeds and pictures of one site: 8 KB to a quarter of a megabyte, each its own bytes.
QByteArray bodyOf(int n)
{
    const QByteArray letters = "abcdefghijklmnopqrstuvwxyz";
    const qsizetype size = 8000 + (n * 7919) % 250000;
    return (letters.mid(n % 26) + letters.left(n % 26)).repeated(size / 26 + 1).left(size);
}

} // namespace

// A refresh starts every feed of a site at once, a story list every picture: hundreds of
// transfers share the site's HTTP/2 connections, and every one must arrive whole, a third of
// them watched as pictures are. Round after round on one session, none may fail, and so none may
// wait out its idle bound: a transfer left behind ends with it as timed out.
TEST(UrlSessionOverHttp2, HundredsOfTransfersAtOnceToOneHostAllArriveRoundAfterRound)
{
    constexpr int transfers = 240;
    constexpr int rounds = 20;
    LoopbackServer server(transfers + 16);
    for (int n = 0; n < transfers; ++n)
        server.reply(u"/item%1"_s.arg(n), TestSupport::bodyReply(bodyOf(n)));
    TestSupport::Http2Front front(server.port());
    ASSERT_TRUE(front.start()) << front.error().toStdString();
    UrlSessionTesting::trustCertificates(front.certificateFile());

    UrlSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = 10; // the story list's idle bound
    auto session = UrlSession::create(configuration);
    for (int round = 0; round < rounds; ++round) {
        std::mutex mutex;
        int done = 0;
        QStringList failures;
        const auto watched = std::make_shared<std::atomic<qint64>>(0);
        for (int n = 0; n < transfers; ++n) {
            auto task = session->dataTask(
                UrlRequest(*Url::fromString(front.baseUrl() + u"/item%1"_s.arg(n))),
                [&, n](std::optional<QByteArray> data, std::optional<UrlResponse> response,
                    std::optional<Error> error) {
                    std::lock_guard lock(mutex);
                    ++done;
                    if (!data || !response || response->statusCode != 200 || *data != bodyOf(n))
                        failures.append(u"item %1: %2 of %3 bytes, %4"_s.arg(n)
                                            .arg(data ? data->size() : -1)
                                            .arg(bodyOf(n).size())
                                            .arg(error ? error->description() : u"no error"_s));
                });
            if (n % 3 == 0)
                task->watchProgress({ .bytes = 4096,
                    .seconds = 1,
                    .received = [watched](qint64 bytes) { *watched += bytes; },
                    .slowed = {} });
            task->resume();
        }
        ASSERT_TRUE(TestSupport::waitFor(
            [&] {
                std::lock_guard lock(mutex);
                return done == transfers;
            },
            60'000))
            << "round " << round << ": " << done << " of " << transfers << " ended";
        std::lock_guard lock(mutex);
        ASSERT_TRUE(failures.isEmpty()) << "round " << round << ": " << failures.size()
                                        << " failed: " << failures.join(u"; "_s).toStdString();
        qint64 watchedBodies = 0;
        for (int n = 0; n < transfers; n += 3)
            watchedBodies += bodyOf(n).size();
        EXPECT_EQ(*watched, watchedBodies);
    }
    // Every request came to the site over HTTP/2, as nghttpx says in what it passes on.
    const QList<TestSupport::RecordedRequest> requests = server.requests();
    EXPECT_EQ(requests.size(), transfers * rounds);
    EXPECT_TRUE(std::all_of(requests.begin(), requests.end(),
        [](const TestSupport::RecordedRequest& r) { return r.header("via").startsWith("2 "); }))
        << requests.value(0).header("via").toStdString();

    session->invalidateAndCancel();
    UrlSessionTesting::trustCertificates({});
    UrlSessionTesting::closeIdleConnections();
}
