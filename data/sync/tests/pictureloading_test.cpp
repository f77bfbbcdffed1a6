#include "data/sync/PictureLoading_p.h"
#include "data/sync/UrlLoadingDecoders_p.h"
#include "data/sync/UrlSessionExtensions.h"
#include "platform/foundation/network/UrlSessionTesting.h"
#include "testsupport/Http2Front.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/TestSupport.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

using namespace Tickerly;
using namespace Tickerly::Foundation;
using namespace Tickerly::Data;

using namespace Qt::Literals::StringLiterals;
using TestSupport::bodyReply;
using TestSupport::LoopbackServer;
using TestSupport::ScriptedReply;

namespace {

// A PNG of noise, which compresses to about its pixels' bytes.
QByteArray noisePng(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator noise(7);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = noise.generate() | 0xFF000000;
    }
    return TestSupport::encodedImage(image, "PNG");
}

Url urlOf(const QString& text) { return *Url::fromString(text); }

// The pictures a test asked for: how many came, and with a picture or nothing. Kept by the
// completions, which may come after a failed test has ended.
struct Arrivals : std::enable_shared_from_this<Arrivals> {
    std::mutex mutex;
    std::vector<int> pictures;
    std::vector<int> nothings;

    std::function<void(std::optional<QImage>)> completion(int i)
    {
        return [self = shared_from_this(), i](std::optional<QImage> image) {
            std::lock_guard lock(self->mutex);
            (image ? self->pictures : self->nothings).push_back(i);
        };
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return int(pictures.size() + nothings.size());
    }
};

// Decodes that wait, those of the bodies `holds` picks, until they are let go (at the latest as
// the test ends); the others read as ever.
struct HeldDecodes : std::enable_shared_from_this<HeldDecodes> {
    std::mutex mutex;
    std::condition_variable let;
    bool go = false;
    int waiting = 0;

    PictureLoading::Decode decode(std::function<bool(const QByteArray&)> holds)
    {
        return [self = shared_from_this(), holds = std::move(holds)](
                   const QByteArray& bytes, ImageRefusal* refusal) {
            if (holds(bytes)) {
                std::unique_lock lock(self->mutex);
                ++self->waiting;
                self->let.wait(lock, [&] { return self->go; });
            }
            return UrlLoadingDecoders::image(bytes, 1, refusal);
        };
    }
    int waitingNow()
    {
        std::lock_guard lock(mutex);
        return waiting;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        go = true;
        let.notify_all();
    }
    // Lets them go however the test ends, so that no lane waits for ever.
    struct Releaser {
        std::shared_ptr<HeldDecodes> held;
        ~Releaser() { held->release(); }
    };
};

class PictureLoadingTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const QString& host : { u"news.example.test"_s, u"slow-a.example.test"_s,
                 u"slow-b.example.test"_s, u"slow-c.example.test"_s, u"slow-d.example.test"_s })
            UrlSessionTesting::mapToLoopback(u"http"_s, host, 80, server.port());
        session = UrlSession::create();
        PictureLoading::Testing::resetMostBytesHeld();
    }
    void TearDown() override
    {
        session->invalidateAndCancel();
        // Every load ended lets go of what it held.
        EXPECT_TRUE(TestSupport::waitFor([] { return PictureLoading::Testing::bytesHeld() == 0; }));
        PictureLoading::Testing::setBudget(0);
        UrlSessionTesting::removeLoopbackMappings();
        UrlSessionTesting::closeIdleConnections();
    }

    LoopbackServer server { 32 };
    std::shared_ptr<UrlSession> session;
};

} // namespace

// Sites that send a picture's headers, or half of it, and then nothing (as a site that trickles
// does between its bytes) hold only the bytes they sent: every other picture is asked for,
// arrives and is decoded while they are still open.
TEST_F(PictureLoadingTest, APictureStillArrivingKeepsNoOtherWaiting)
{
    const QByteArray photo = noisePng(200, 150);
    const QStringList slowHosts
        = { u"slow-a"_s, u"slow-b"_s, u"slow-c"_s, u"slow-d"_s, u"slow-a"_s, u"slow-b"_s };
    ScriptedReply stalled = bodyReply(photo);
    stalled.stallMs = 600'000; // until the server stops
    for (int i = 0; i < slowHosts.size(); ++i) {
        stalled.cutAfter = i % 2 ? 0 : photo.size() / 2;
        server.reply(u"/stalled/%1"_s.arg(i), stalled);
    }
    constexpr int plain = 12;
    for (int i = 0; i < plain; ++i)
        server.reply(u"/plain/%1"_s.arg(i), bodyReply(photo));

    const auto slow = std::make_shared<Arrivals>();
    const auto others = std::make_shared<Arrivals>();
    std::vector<std::shared_ptr<UrlSessionDataTask>> slowTasks;
    for (int i = 0; i < slowHosts.size(); ++i)
        slowTasks.push_back(loadImage(*session,
            urlOf(u"http://%1.example.test/stalled/%2"_s.arg(slowHosts[i]).arg(i)),
            slow->completion(i)));
    ASSERT_TRUE(TestSupport::waitFor([&] {
        for (int i = 0; i < slowHosts.size(); ++i)
            if (server.requestCount(u"/stalled/%1"_s.arg(i)) == 0)
                return false;
        return true;
    }));
    for (int i = 0; i < plain; ++i)
        loadImage(
            *session, urlOf(u"http://news.example.test/plain/%1"_s.arg(i)), others->completion(i));

    ASSERT_TRUE(TestSupport::waitFor([&] { return others->count() == plain; }));
    EXPECT_EQ(others->pictures.size(), size_t(plain));
    EXPECT_EQ(slow->count(), 0);
    for (const auto& task : slowTasks)
        EXPECT_EQ(task->state(), UrlSessionDataTask::State::Running);
    // What the open ones hold is what they were sent.
    const qint64 sent = (slowHosts.size() + 1) / 2 * (photo.size() / 2);
    EXPECT_TRUE(TestSupport::waitFor([&] { return PictureLoading::Testing::bytesHeld() == sent; }))
        << PictureLoading::Testing::bytesHeld() << " held, " << sent << " sent";
    // Cancelled, they end as nothing.
    for (const auto& task : slowTasks)
        task->cancel();
    ASSERT_TRUE(TestSupport::waitFor([&] { return slow->count() == slowHosts.size(); }));
    EXPECT_TRUE(slow->pictures.empty());
}

// A load whose decode or completion throws (as out of memory does) still lets its bytes go: its
// completion hears of no picture, and the pictures asked for after it load as ever.
TEST_F(PictureLoadingTest, AThrowingDecodeOrCompletionLetsItsBytesGo)
{
    const QByteArray photo = noisePng(200, 150);
    // Held by a load that never let go, a few pictures' bytes would stop every later one.
    PictureLoading::Testing::setBudget(2 * photo.size());
    constexpr int throwing = 6, after = 6;
    for (int i = 0; i < throwing + after; ++i)
        server.reply(u"/picture/%1"_s.arg(i), bodyReply(photo));
    const auto picture
        = [](int i) { return urlOf(u"http://news.example.test/picture/%1"_s.arg(i)); };

    const auto completionsThrown = std::make_shared<std::atomic<int>>(0);
    const auto decodesThrown = std::make_shared<Arrivals>();
    const auto later = std::make_shared<Arrivals>();
    for (int i = 0; i < throwing; ++i) {
        loadImage(*session, picture(i), [completionsThrown](std::optional<QImage>) {
            ++*completionsThrown;
            throw std::bad_alloc();
        });
        PictureLoading::load(
            *session, UrlRequest(picture(i)),
            [](const QByteArray&, ImageRefusal*) -> std::optional<QImage> {
                throw std::bad_alloc();
            },
            decodesThrown->completion(i), PictureLoading::Share::StoryPictures);
    }
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return *completionsThrown == throwing && decodesThrown->count() == throwing; }));
    EXPECT_TRUE(decodesThrown->pictures.empty());

    for (int i = throwing; i < throwing + after; ++i)
        loadImage(*session, picture(i), later->completion(i));
    ASSERT_TRUE(TestSupport::waitFor([&] { return later->count() == after; }));
    EXPECT_EQ(later->pictures.size(), size_t(after));
}

// Over a fast network every picture would be in before the first is decoded: the bodies arriving
// and waiting to be decoded hold the budget and at most one body past it for each transfer
// running, the rest not asked for until decodes let bytes go; then every picture is shown.
TEST_F(PictureLoadingTest, HoldsNoMoreThanTheBudgetHoweverFastPicturesArrive)
{
    const QByteArray photo = noisePng(200, 150);
    constexpr int pictures = 20;
    // Each on a site of its own, as a list's pictures mostly are: no site's own turns bound them.
    for (int i = 0; i < pictures; ++i) {
        server.reply(u"/picture/%1"_s.arg(i), bodyReply(photo));
        UrlSessionTesting::mapToLoopback(
            u"http"_s, u"site-%1.example.test"_s.arg(i), 80, server.port());
    }
    const qint64 budget = 5 * photo.size() / 2;
    PictureLoading::Testing::setBudget(budget);
    PictureLoading::Testing::resetMostBytesHeld();
    const auto held = std::make_shared<HeldDecodes>();
    const HeldDecodes::Releaser releaser { held };
    const auto arrivals = std::make_shared<Arrivals>();
    const PictureLoading::Decode decode = held->decode([](const QByteArray&) { return true; });
    for (int i = 0; i < pictures; ++i)
        PictureLoading::load(*session,
            UrlRequest(urlOf(u"http://site-%1.example.test/picture/%1"_s.arg(i))), decode,
            arrivals->completion(i), PictureLoading::Share::StoryPictures);
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return PictureLoading::Testing::bytesHeld() > budget - photo.size(); }));
    held->release();
    ASSERT_TRUE(TestSupport::waitFor([&] { return arrivals->count() == pictures; }));
    EXPECT_EQ(arrivals->pictures.size(), size_t(pictures));
    EXPECT_LE(PictureLoading::Testing::mostBytesHeld(),
        budget + PictureLoading::storyPictureTransfers * photo.size());
    // The server lets an answer go a moment after its last byte left.
    EXPECT_LE(server.mostAnswersAtOnce(), PictureLoading::storyPictureTransfersInAll);
}

// A site that sends most of a large picture at once and then trickles holds more than the budget,
// and is nearest to whole of all: the pictures asked for after it still arrive, one after
// another, while it stays open.
TEST_F(PictureLoadingTest, APictureThatStopsPastTheBudgetKeepsNoOtherWaiting)
{
    const QByteArray photo = noisePng(200, 150);
    const QByteArray large = noisePng(400, 300);
    PictureLoading::Testing::setBudget(photo.size());
    ScriptedReply stalled = bodyReply(large);
    stalled.cutAfter = 3 * large.size() / 4;
    stalled.stallMs = 600'000; // until the server stops
    server.reply(u"/stalled"_s, stalled);
    constexpr int plain = 8;
    for (int i = 0; i < plain; ++i)
        server.reply(u"/plain/%1"_s.arg(i), bodyReply(photo));

    const auto slow = std::make_shared<Arrivals>();
    const auto task
        = loadImage(*session, urlOf(u"http://slow-a.example.test/stalled"_s), slow->completion(0));
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return PictureLoading::Testing::bytesHeld() == *stalled.cutAfter; }));
    const auto others = std::make_shared<Arrivals>();
    for (int i = 0; i < plain; ++i)
        loadImage(
            *session, urlOf(u"http://news.example.test/plain/%1"_s.arg(i)), others->completion(i));
    ASSERT_TRUE(TestSupport::waitFor([&] { return others->count() == plain; }));
    EXPECT_EQ(others->pictures.size(), size_t(plain));
    EXPECT_EQ(slow->count(), 0);
    EXPECT_EQ(task->state(), UrlSessionDataTask::State::Running);
    task->cancel();
    ASSERT_TRUE(TestSupport::waitFor([&] { return slow->count() == 1; }));
}

// On a slow line the pictures fill in from the top, a few at once, each bound only by its own
// time: a bound in all shorter than the whole list needs lets every picture arrive, where
// pictures that all started at once would share the line and all run out of it together.
TEST_F(PictureLoadingTest, OnASlowLinePicturesArriveInTheOrderAskedEachBoundByItsOwnTime)
{
    const QByteArray photo = noisePng(100, 100);
    constexpr int pictures = 16;
    const qint64 lineRate = photo.size() * pictures / 2; // the whole list in two seconds
    server.setLine(std::make_shared<TestSupport::PacedLine>(lineRate));
    // Each on a site of its own, as a list's pictures mostly are.
    for (int i = 0; i < pictures; ++i) {
        server.reply(u"/picture/%1"_s.arg(i), bodyReply(photo));
        UrlSessionTesting::mapToLoopback(
            u"http"_s, u"site-%1.example.test"_s.arg(i), 80, server.port());
    }
    UrlSessionConfiguration configuration = storyPictureSessionConfiguration();
    configuration.timeoutIntervalForResource = 1.5; // three quarters of the whole list's time
    const auto slowLine = UrlSession::create(configuration);

    struct Order {
        std::mutex mutex;
        std::vector<int> arrived;
    };
    const auto order = std::make_shared<Order>();
    const auto arrivals = std::make_shared<Arrivals>();
    for (int i = 0; i < pictures; ++i) {
        const auto completion = arrivals->completion(i);
        loadImage(*slowLine, urlOf(u"http://site-%1.example.test/picture/%1"_s.arg(i)),
            [order, completion, i](std::optional<QImage> image) {
                {
                    std::lock_guard lock(order->mutex);
                    order->arrived.push_back(i);
                }
                completion(std::move(image));
            });
    }
    ASSERT_TRUE(TestSupport::waitFor([&] { return arrivals->count() == pictures; }));
    slowLine->invalidateAndCancel();
    EXPECT_EQ(arrivals->pictures.size(), size_t(pictures));
    // Each picture arrives among the few asked for about as early as it was.
    std::lock_guard lock(order->mutex);
    for (int place = 0; place < pictures; ++place)
        EXPECT_LT(std::abs(order->arrived[place] - place), PictureLoading::storyPictureTransfers)
            << "picture " << order->arrived[place] << " arrived at place " << place;
    // The server lets an answer go a moment after its last byte left.
    EXPECT_LE(server.mostAnswersAtOnce(), PictureLoading::storyPictureTransfersInAll);
}

// Large pictures at the top that arrive almost whole and then trickle give up their turns and
// their share of the budget once they slow, so every other picture arrives meanwhile, and their
// own slowest pace lets them go soon after.
TEST_F(PictureLoadingTest, PicturesThatArriveAlmostWholeThenTrickleKeepNoOtherWaiting)
{
    const QByteArray photo = noisePng(100, 100);
    const QByteArray large = noisePng(400, 300);
    PictureLoading::Testing::setBudget(2 * large.size());
    ScriptedReply trickling = bodyReply(large);
    trickling.trickleAfter = large.size() * 95 / 100;
    trickling.trickleMs = 500;
    constexpr int slow = 4, plain = 12;
    for (int i = 0; i < slow; ++i)
        server.reply(u"/trickling/%1"_s.arg(i), trickling);
    for (int i = 0; i < plain; ++i)
        server.reply(u"/plain/%1"_s.arg(i), bodyReply(photo));
    const auto pictureSession = UrlSession::create(storyPictureSessionConfiguration());

    const auto slowOnes = std::make_shared<Arrivals>();
    const auto others = std::make_shared<Arrivals>();
    for (int i = 0; i < slow; ++i)
        loadImage(*pictureSession, urlOf(u"http://slow-a.example.test/trickling/%1"_s.arg(i)),
            slowOnes->completion(i));
    for (int i = 0; i < plain; ++i)
        loadImage(*pictureSession, urlOf(u"http://news.example.test/plain/%1"_s.arg(i)),
            others->completion(i));
    ASSERT_TRUE(TestSupport::waitFor([&] { return others->count() == plain; }));
    EXPECT_EQ(others->pictures.size(), size_t(plain));
    ASSERT_TRUE(TestSupport::waitFor([&] { return slowOnes->count() == slow; }));
    EXPECT_TRUE(slowOnes->pictures.empty());
    pictureSession->invalidateAndCancel();
}

// Costly readings (pictures whose decoder passes over far more than a plain one's) never take
// every lane: however many costly pictures come first, a lane decodes the rest meanwhile.
TEST_F(PictureLoadingTest, CostlyPicturesLeaveALaneAndTheRestAreDecodedMeanwhile)
{
    QImage huge(6000, 4000, QImage::Format_RGB32);
    huge.fill(Qt::darkGreen);
    const QByteArray costly = TestSupport::encodedImage(huge, "PNG");
    ASSERT_GT(readingWork(costly, UrlLoadingDecoders::storyPictureUse()), costlyReadingWork);
    const QByteArray plain = noisePng(100, 100);
    ASSERT_LT(readingWork(plain, UrlLoadingDecoders::storyPictureUse()), costlyReadingWork);
    constexpr int costlyOnes = 3, plainOnes = 8;
    for (int i = 0; i < costlyOnes; ++i)
        server.reply(u"/costly/%1"_s.arg(i), bodyReply(costly));
    for (int i = 0; i < plainOnes; ++i)
        server.reply(u"/plain/%1"_s.arg(i), bodyReply(plain));

    const auto held = std::make_shared<HeldDecodes>();
    const HeldDecodes::Releaser releaser { held };
    const PictureLoading::Decode decode
        = held->decode([costly](const QByteArray& bytes) { return bytes == costly; });
    const auto costlyArrivals = std::make_shared<Arrivals>();
    const auto plainArrivals = std::make_shared<Arrivals>();
    for (int i = 0; i < costlyOnes; ++i)
        PictureLoading::load(*session,
            UrlRequest(urlOf(u"http://news.example.test/costly/%1"_s.arg(i))), decode,
            costlyArrivals->completion(i), PictureLoading::Share::StoryPictures);
    for (int i = 0; i < plainOnes; ++i)
        PictureLoading::load(*session,
            UrlRequest(urlOf(u"http://news.example.test/plain/%1"_s.arg(i))), decode,
            plainArrivals->completion(i), PictureLoading::Share::StoryPictures);

    ASSERT_TRUE(TestSupport::waitFor([&] { return plainArrivals->count() == plainOnes; }));
    EXPECT_EQ(plainArrivals->pictures.size(), size_t(plainOnes));
    EXPECT_EQ(costlyArrivals->count(), 0);
    EXPECT_EQ(held->waitingNow(), PictureLoading::costlyStoryPictureDecodes);
    held->release();
    ASSERT_TRUE(TestSupport::waitFor([&] { return costlyArrivals->count() == costlyOnes; }));
    EXPECT_EQ(costlyArrivals->pictures.size(), size_t(costlyOnes));
}

// Over HTTP/2 a stream goes on arriving into the network library however its body is paused, up
// to its window: what story pictures hold is bounded by how many of their transfers start, and so
// by the budget, whatever the protocol. With the decodes waiting until the bodies held fill it,
// the process holds far less than all the pictures at once.
TEST(PictureLoadingOverHttp2, HoldsNoMoreThanTheBodiesOfTheTransfersTheBudgetLetsStart)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime is not made to go on in a forked child, and it keeps "
                    "what is freed for a while, which a peak then counts";
#endif
    const QByteArray photo = noisePng(800, 600); // 1.8 MiB
    constexpr int pictures = 20;
    LoopbackServer server(pictures + 4);
    for (int i = 0; i < pictures + 1; ++i)
        server.reply(u"/picture/%1"_s.arg(i), bodyReply(photo));
    TestSupport::Http2Front front(server.port());
    ASSERT_TRUE(front.start()) << front.error().toStdString();
    UrlSessionTesting::trustCertificates(front.certificateFile());
    const auto address = [&](int i) { return urlOf(front.baseUrl() + u"/picture/%1"_s.arg(i)); };

    // In a child, whose network thread starts there: its peak is what the loads held.
    const double grewMiB = TestSupport::peakGrowthMiB([&] {
        const auto session = UrlSession::create(storyPictureSessionConfiguration());
        // Once the site is known to multiplex, its transfers are no longer bound by connections.
        const auto first = std::make_shared<Arrivals>();
        loadImage(*session, address(pictures), first->completion(0));
        if (!TestSupport::waitFor([&] { return first->count() == 1; }))
            std::_Exit(1);
        const qint64 budget = 5 * photo.size() / 2;
        PictureLoading::Testing::setBudget(budget);
        const auto held = std::make_shared<HeldDecodes>();
        const HeldDecodes::Releaser releaser { held };
        const auto arrivals = std::make_shared<Arrivals>();
        const PictureLoading::Decode decode = held->decode([](const QByteArray&) { return true; });
        for (int i = 0; i < pictures; ++i)
            PictureLoading::load(*session, UrlRequest(address(i)), decode, arrivals->completion(i),
                PictureLoading::Share::StoryPictures);
        if (!TestSupport::waitFor(
                [&] { return PictureLoading::Testing::bytesHeld() > budget - photo.size(); }))
            std::_Exit(1);
        held->release();
        if (!TestSupport::waitFor([&] { return arrivals->count() == pictures; })
            || arrivals->pictures.size() != size_t(pictures))
            std::_Exit(1);
    });
    UrlSessionTesting::trustCertificates({});
    EXPECT_GE(grewMiB, 0) << "not every picture arrived";
    // Every picture at once in the network library grew the peak by 54-56 MiB.
    EXPECT_LT(grewMiB, double(pictures) * photo.size() / (1024 * 1024));
}
