/*
 * Exercises the session loaders (loadData, loadSource, loadJSON, loadImage) and the image decoders
 * against a loopback server reached through the host name news.example.test. Each test registers
 * scripted replies on the server and starts loads whose completions record into a Received holder.
 * It then waits until every holder has been called and checks the values, the queue each
 * completion ran on, and the headers the server saw. The fixture routes the host to the server
 * before each test and cancels the session and drops the routing after it. PictureLog swaps in a
 * message handler for one test's lifetime to count log lines in the pictures category.
 */
#include "data/sync/MobileUserAgent.h"
#include "data/sync/UrlLoadingDecoders_p.h"
#include "data/sync/UrlSessionExtensions.h"
#include "platform/foundation/base/OperationQueue.h"
#include "platform/foundation/network/UrlSessionTesting.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <mutex>

using namespace Tickerly;
using namespace Tickerly::Foundation;
using namespace Tickerly::Data;
using namespace Tickerly::TestSupport;

using namespace Qt::Literals::StringLiterals;
using TestSupport::bodyReply;
using TestSupport::LoopbackServer;
using TestSupport::ScriptedReply;

namespace {

// Encodes a solid red ARGB image as PNG in memory; tests use the whole bytes for a valid file or
// their first 40 bytes for a damaged one.
QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Holds what a completion received, and where it ran.
template <typename T> struct Received {
    // The mutex guards all four fields, since the completion runs on the session's delegate queue
    // while the test thread polls arrived().
    std::mutex mutex;
    int calls = 0;
    std::optional<T> value;
    bool onDelegateQueue = false;

    // The returned function captures this, so the Received must outlive the load; it counts calls,
    // keeps the last value, and notes whether it ran on the delegate queue taken here when it was
    // made.
    std::function<void(std::optional<T>)> completion(UrlSession& session)
    {
        OperationQueue* queue = &session.delegateQueue();
        return [this, queue](std::optional<T> v) {
            std::lock_guard lock(mutex);
            ++calls;
            value = std::move(v);
            // Compares the running queue with the session's delegate queue by address; a
            // completion run on any other queue leaves this false.
            onDelegateQueue = OperationQueue::current() == queue;
        };
    }
    bool arrived()
    {
        std::lock_guard lock(mutex);
        return calls > 0;
    }
};

// One opaque colour and no alpha, a plain image the picture tests encode as JPEG or PNG.
QImage filled(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    return image;
}

// Unwraps fromString's result without a check, so only literal, well-formed addresses are given
// here.
Url urlOf(const QString& text) { return *Url::fromString(text); }

class UrlSessionExtensionsTest : public testing::Test {
protected:
    // Requests for news.example.test on port 80 go to the loopback server's own port; the session
    // is created after that mapping is in place.
    void SetUp() override
    {
        UrlSessionTesting::mapToLoopback(u"http"_s, u"news.example.test"_s, 80, server.port());
        session = UrlSession::create();
    }
    // Cancels outstanding tasks first, then drops the host mapping and idle connections, so no
    // connection carries over to the next test.
    void TearDown() override
    {
        session->invalidateAndCancel();
        UrlSessionTesting::removeLoopbackMappings();
        UrlSessionTesting::closeIdleConnections();
    }

    // Constructed before SetUp runs, so its port is already known when the mapping is made.
    LoopbackServer server;
    std::shared_ptr<UrlSession> session;
};

} // namespace

// Pins the shared user agent: its length, that it holds no space, and that every call returns the
// same object rather than a fresh string.
TEST(MobileUserAgent, IsTheFixedTextOfAMobileBrowser)
{
    EXPECT_EQ(iOSUserAgentString().size(), 127);
    EXPECT_FALSE(iOSUserAgentString().contains(u' '));
    EXPECT_EQ(&iOSUserAgentString(), &iOSUserAgentString());
}

// Each load waits for its completion before the next starts, so the server's requests are in call
// order: Mobile, Desktop, then the overload without a version.
TEST_F(UrlSessionExtensionsTest, AsksForMobilePagesWithTheMobileIdentityOnly)
{
    server.reply(u"/page"_s, bodyReply("page"));
    Received<QByteArray> mobile;
    Received<QByteArray> desktop;
    Received<QByteArray> byDefault;
    loadData(*session, SiteVersion::Mobile, urlOf(u"http://news.example.test/page"_s),
        mobile.completion(*session));
    ASSERT_TRUE(TestSupport::waitFor([&] { return mobile.arrived(); }));
    loadData(*session, SiteVersion::Desktop, urlOf(u"http://news.example.test/page"_s),
        desktop.completion(*session));
    ASSERT_TRUE(TestSupport::waitFor([&] { return desktop.arrived(); }));
    loadData(*session, urlOf(u"http://news.example.test/page"_s), byDefault.completion(*session));
    ASSERT_TRUE(TestSupport::waitFor([&] { return byDefault.arrived(); }));

    EXPECT_EQ(mobile.value, QByteArray("page"));
    EXPECT_TRUE(mobile.onDelegateQueue);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    // The mobile load sends exactly this identity.
    EXPECT_EQ(QString::fromLatin1(requests[0].header("User-Agent")),
        u"Mozilla/5.0(iPhone;U;CPUiPhoneOS4_0likeMacOSX;en-us)AppleWebKit/532.9(KHTML,likeGecko)Version/4.0.5Mobile/8A293Safari/6531.22.7"_s);
    // A Desktop load does not send it, while the overload without a version sends it like Mobile.
    EXPECT_NE(QString::fromLatin1(requests[1].header("User-Agent")), iOSUserAgentString());
    EXPECT_EQ(QString::fromLatin1(requests[2].header("User-Agent")), iOSUserAgentString());

    // Without the mobile identity the session's own user agent goes.
    UrlSessionConfiguration configuration;
    // A session configured with its own User-Agent keeps it for Desktop loads, so the extension
    // replaces the agent only for mobile pages.
    configuration.httpAdditionalHeaders.setValue(u"User-Agent"_s, u"DesktopReader"_s);
    auto own = UrlSession::create(configuration);
    Received<QByteArray> plain;
    loadData(*own, SiteVersion::Desktop, urlOf(u"http://news.example.test/page"_s),
        plain.completion(*own));
    ASSERT_TRUE(TestSupport::waitFor([&] { return plain.arrived(); }));
    EXPECT_EQ(server.requests().last().header("User-Agent"), QByteArray("DesktopReader"));
}

// Mobile loads whose address text ends in .mp4, whether in the path, query or fragment, are
// refused synchronously. loadSource returns no task, and the completion has already run once with
// nothing before it returns.
TEST_F(UrlSessionExtensionsTest, RefusesVideoAddressesBeforeReturningButLoadsOtherCases)
{
    server.reply(u"/clip.MP4"_s, bodyReply("not refused"));
    for (const QString& text : { u"http://news.example.test/clip.mp4"_s,
             u"http://news.example.test/a?f=x.mp4"_s, u"http://news.example.test/a#t.mp4"_s }) {
        int calls = 0;
        // Starts as a value, so an empty completion can be told apart from one that never ran.
        std::optional<QString> value = u"unset"_s;
        const auto task
            = loadSource(*session, SiteVersion::Mobile, urlOf(text), [&](std::optional<QString> v) {
                  ++calls;
                  value = v;
              });
        EXPECT_EQ(task, nullptr);
        EXPECT_EQ(calls, 1) << text.toStdString();
        EXPECT_FALSE(value.has_value());
    }
    // The refused loads never reached the server.
    EXPECT_TRUE(server.requests().isEmpty());

    // A Desktop load of an upper-case .MP4 path still returns a task and the page's text.
    Received<QString> capitals;
    const auto task = loadSource(*session, SiteVersion::Desktop,
        urlOf(u"http://news.example.test/clip.MP4"_s), capitals.completion(*session));
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(TestSupport::waitFor([&] { return capitals.arrived(); }));
    EXPECT_EQ(capitals.value, u"not refused"_s);
}

// Valid UTF-8 is decoded as UTF-8. Bytes that are not valid UTF-8, such as e9 and ef here, become
// one character each, so the Latin-1 page reads "café naïve".
TEST_F(UrlSessionExtensionsTest, ReadsTextAsUtf8OrElseByteForByte)
{
    server.reply(u"/utf8"_s, bodyReply("caf\xc3\xa9 \xe2\x82\xac"));
    server.reply(u"/latin1"_s, bodyReply("caf\xe9 na\xefve"));
    server.reply(u"/error"_s, bodyReply("<h1>Not found</h1>", 404));
    Received<QString> utf8;
    Received<QString> latin1;
    Received<QString> error;
    loadSource(*session, SiteVersion::Mobile, urlOf(u"http://news.example.test/utf8"_s),
        utf8.completion(*session));
    loadSource(*session, SiteVersion::Mobile, urlOf(u"http://news.example.test/latin1"_s),
        latin1.completion(*session));
    loadSource(*session, SiteVersion::Mobile, urlOf(u"http://news.example.test/error"_s),
        error.completion(*session));
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return utf8.arrived() && latin1.arrived() && error.arrived(); }));
    EXPECT_EQ(utf8.value, u"café €"_s);
    EXPECT_EQ(latin1.value, u"café naïve"_s);
    // The status is never looked at: an error page is a page.
    EXPECT_EQ(error.value, u"<h1>Not found</h1>"_s);
    EXPECT_TRUE(utf8.onDelegateQueue);
}

// Only a top-level JSON object reaches the completion; an array, a scalar, an empty body or a
// cut-off object all give nothing, and the 500 status is ignored.
TEST_F(UrlSessionExtensionsTest, PassesOnOnlyJsonObjects)
{
    server.reply(u"/object"_s,
        bodyReply(
            R"({"results":[{"artworkUrl512":"http://x.test/a.png"}],"n":12345678901234})", 500));
    server.reply(u"/array"_s, bodyReply("[1,2,3]"));
    server.reply(u"/scalar"_s, bodyReply("\"text\""));
    server.reply(u"/empty"_s, bodyReply(""));
    server.reply(u"/broken"_s, bodyReply("{\"a\":"));
    std::map<QString, std::unique_ptr<Received<nlohmann::json>>> results;
    for (const QString& path :
        { u"/object"_s, u"/array"_s, u"/scalar"_s, u"/empty"_s, u"/broken"_s }) {
        // Heap-allocated because each Received holds a mutex and must stay at one address while
        // its completion is pending.
        results[path] = std::make_unique<Received<nlohmann::json>>();
        loadJSON(*session, urlOf(u"http://news.example.test"_s + path),
            results[path]->completion(*session));
    }
    ASSERT_TRUE(TestSupport::waitFor([&] {
        for (auto& [path, r] : results) {
            if (!r->arrived())
                return false;
        }
        return true;
    }));
    ASSERT_TRUE(results[u"/object"_s]->value.has_value());
    EXPECT_EQ(
        (*results[u"/object"_s]->value)["results"][0]["artworkUrl512"], "http://x.test/a.png");
    // The number is beyond 32 bits; it must come through as the same 64-bit integer.
    EXPECT_EQ((*results[u"/object"_s]->value)["n"].get<std::int64_t>(), 12345678901234);
    for (const QString& path : { u"/array"_s, u"/scalar"_s, u"/empty"_s, u"/broken"_s })
        EXPECT_FALSE(results[path]->value.has_value()) << path.toStdString();
    // All five loads run at once, so whichever request arrived first is checked; every loadJSON
    // request sends the mobile identity.
    EXPECT_EQ(
        QString::fromLatin1(server.requests().first().header("User-Agent")), iOSUserAgentString());
}

// A PNG decodes to its 30×20 size. An HTML page, a truncated PNG and a file: address each give
// nothing, though the file: load still returns a task.
TEST_F(UrlSessionExtensionsTest, DecodesImagesAndNothingElse)
{
    ScriptedReply png = bodyReply(pngBytes(30, 20));
    png.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
    server.reply(u"/icon.png"_s, png);
    server.reply(u"/page.html"_s, bodyReply("<html><body>no image</body></html>"));
    server.reply(u"/truncated.png"_s, bodyReply(pngBytes(30, 20).left(40)));
    Received<QImage> image;
    Received<QImage> html;
    Received<QImage> truncated;
    Received<QImage> local;
    loadImage(*session, urlOf(u"http://news.example.test/icon.png"_s), image.completion(*session));
    loadImage(*session, urlOf(u"http://news.example.test/page.html"_s), html.completion(*session));
    loadImage(*session, urlOf(u"http://news.example.test/truncated.png"_s),
        truncated.completion(*session));
    const auto task = loadImage(*session, urlOf(u"file:///usr/share/pixmaps/debian-logo.png"_s),
        local.completion(*session));
    EXPECT_NE(task, nullptr);
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return image.arrived() && html.arrived() && truncated.arrived() && local.arrived();
    }));
    ASSERT_TRUE(image.value.has_value());
    EXPECT_EQ(image.value->size(), QSize(30, 20));
    EXPECT_FALSE(html.value.has_value());
    EXPECT_FALSE(truncated.value.has_value());
    EXPECT_FALSE(local.value.has_value());
    // A plain request: no identity of its own.
    for (const auto& request : server.requests())
        EXPECT_NE(QString::fromLatin1(request.header("User-Agent")), iOSUserAgentString());
}

TEST_F(UrlSessionExtensionsTest, ReportsTransportFailuresAndCancellationAsNothing)
{
    // A port nothing listens on: find one by closing a server.
    int closedPort = 0;
    {
        LoopbackServer gone;
        closedPort = gone.port();
    }
    const QString refused = u"http://127.0.0.1:%1/feed"_s.arg(closedPort);
    Received<QByteArray> data;
    Received<QString> text;
    Received<nlohmann::json> json;
    Received<QImage> image;
    loadData(*session, urlOf(refused), data.completion(*session));
    loadSource(*session, SiteVersion::Desktop, urlOf(refused), text.completion(*session));
    loadJSON(*session, urlOf(refused), json.completion(*session));
    loadImage(*session, urlOf(refused), image.completion(*session));
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return data.arrived() && text.arrived() && json.arrived() && image.arrived(); }));
    EXPECT_FALSE(data.value.has_value());
    EXPECT_FALSE(text.value.has_value());
    EXPECT_FALSE(json.value.has_value());
    EXPECT_FALSE(image.value.has_value());

    ScriptedReply slow = bodyReply("late");
    // The five-second delay keeps the task running long enough to cancel it mid-flight.
    slow.delayMs = 5000;
    server.reply(u"/slow"_s, slow);
    Received<QByteArray> cancelled;
    const auto task = loadData(
        *session, urlOf(u"http://news.example.test/slow"_s), cancelled.completion(*session));
    EXPECT_EQ(task->state(), UrlSessionDataTask::State::Running);
    task->cancel();
    ASSERT_TRUE(TestSupport::waitFor([&] { return cancelled.arrived(); }));
    EXPECT_FALSE(cancelled.value.has_value());
    // Cancelling calls the completion exactly once, with nothing.
    EXPECT_EQ(cancelled.calls, 1);
}

// A story row draws the middle of its picture some dozens of points wide: a camera photo, a banner
// or a tiny file announcing a huge canvas must not be held at full size, twenty stories at a time.
TEST_F(UrlSessionExtensionsTest, ReadsAStoryPictureNoLargerThanARowDrawsIt)
{
    // coversRow says whether the decoded picture must be at least as wide as the row's picture
    // column.
    const struct {
        const char* path;
        QByteArray body;
        bool coversRow;
    } pictures[] = {
        { "/photo.jpg", TestSupport::encodedImage(filled(3000, 2000), "JPEG"), true },
        { "/banner.png", TestSupport::encodedImage(filled(4000, 500), "PNG"), true },
        { "/progressive.jpg", TestSupport::encodedImage(filled(1600, 1000), "JPEG", true), true },
        // Read whole, as no smaller size covers the row; only the part a row shows is kept.
        { "/strip.png", TestSupport::encodedImage(filled(8000, 40), "PNG"), false },
    };
    // The size check confirms the file is tiny while its header declares a 4096×4096 canvas.
    const QByteArray hugeGif = TestSupport::gifOfCanvas(QSize(4096, 4096));
    ASSERT_EQ(hugeGif.size(), 35);
    server.reply(u"/huge.gif"_s, bodyReply(hugeGif));
    server.reply(u"/small.gif"_s, bodyReply(TestSupport::gifOfCanvas(QSize(40, 30))));
    // One holder per entry of pictures, matched by index.
    Received<QImage> received[std::size(pictures)];
    for (size_t i = 0; i < std::size(pictures); ++i) {
        server.reply(QString::fromLatin1(pictures[i].path), bodyReply(pictures[i].body));
        loadImage(*session, urlOf(u"http://news.example.test"_s + QLatin1String(pictures[i].path)),
            received[i].completion(*session));
    }
    Received<QImage> huge, small;
    loadImage(*session, urlOf(u"http://news.example.test/huge.gif"_s), huge.completion(*session));
    loadImage(*session, urlOf(u"http://news.example.test/small.gif"_s), small.completion(*session));
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return std::all_of(
                   std::begin(received), std::end(received), [](auto& r) { return r.arrived(); })
            && huge.arrived() && small.arrived();
    }));

    // The row's picture column is 50×75 points.
    const QSize row(50, 75); // the picture column by the row's height, in points
    for (size_t i = 0; i < std::size(pictures); ++i) {
        const auto& picture = received[i].value;
        ASSERT_TRUE(picture.has_value()) << pictures[i].path;
        // In the row's shape, at no more than a dense screen's pixels.
        EXPECT_NEAR(picture->width() * row.height(), picture->height() * row.width(), row.height())
            << pictures[i].path << " " << picture->width() << "x" << picture->height();
        // At most 200 pixels wide, four times the row width.
        EXPECT_LE(picture->width(), 4 * row.width()) << pictures[i].path;
        if (pictures[i].coversRow) {
            // The strip is exempt: at 40 pixels tall, the row's shape gives a width of about
            // 40×50/75 ≈ 27, narrower than the row.
            EXPECT_GE(picture->width(), row.width()) << pictures[i].path;
        }
    }
    // Read whole before it could be scaled: past an ordinary photo's size it is no picture.
    EXPECT_FALSE(huge.value.has_value());
    ASSERT_TRUE(small.value.has_value());
    // A 40×30 picture comes back unchanged rather than enlarged.
    EXPECT_EQ(small.value->size(), QSize(40, 30)); // already no larger than the row
}

namespace {

// Top half red, bottom half blue, so a rotation shows as where the red half ends up.
QImage redOverBlue(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height / 2; ++y)
        std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)), width, qRgb(255, 0, 0));
    return image;
}

// Samples two pixels at mid-height, one near each side edge; true only for strong red on the right
// and strong blue on the left.
bool redOnTheRight(const QImage& image)
{
    const QColor right = image.pixelColor(image.width() - 2, image.height() / 2);
    const QColor left = image.pixelColor(1, image.height() / 2);
    return right.red() > 200 && right.blue() < 60 && left.blue() > 200 && left.red() < 60;
}

// What the process logs in the category of pictures, while it lives.
class PictureLog {
public:
    // Installs the handler for this object's lifetime and restores the previous one on
    // destruction; copying is deleted so only one object restores it.
    PictureLog() { previous = qInstallMessageHandler(&PictureLog::handle); }
    ~PictureLog() { qInstallMessageHandler(previous); }
    PictureLog(const PictureLog&) = delete;
    PictureLog& operator=(const PictureLog&) = delete;

    int mentions(const QString& text) const
    {
        std::lock_guard lock(mutex);
        return int(std::count_if(
            lines.cbegin(), lines.cend(), [&](const QString& l) { return l.contains(text); }));
    }

private:
    // Static because qInstallMessageHandler takes a plain function pointer, which is also why the
    // mutex and lines are static. Messages of other categories are dropped here and not passed to
    // the previous handler.
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (qstrcmp(context.category, "tickerly.pictures") != 0)
            return;
        std::lock_guard lock(mutex);
        lines.append(message);
    }
    static inline std::mutex mutex;
    static inline QStringList lines;
    QtMessageHandler previous = nullptr;
};

} // namespace

// Sites' optimisers write progressive JPEG and palette, gray or 16-bit PNG; a phone says in its
// Exif block how it was held. Each is read at a row's size, upright, as is an icon.
TEST(UrlLoadingDecoders, ReadsEveryCommonKindOfPhotoUprightAtARowsSize)
{
    // Three 3000×2000 sources in indexed, grayscale and 16-bit-per-channel formats, each encoded
    // as PNG below.
    QImage palette(3000, 2000, QImage::Format_Indexed8);
    palette.setColorTable({ qRgb(30, 120, 200) });
    palette.fill(0);
    QImage gray(3000, 2000, QImage::Format_Grayscale8);
    gray.fill(QColor(90, 90, 90));
    QImage deep(3000, 2000, QImage::Format_RGBA64);
    deep.fill(QColor(30, 120, 200));
    const struct {
        const char* kind;
        QByteArray bytes;
    } photos[] = {
        { "progressive JPEG", TestSupport::encodedImage(filled(3000, 2000), "JPEG", true) },
        { "palette PNG", TestSupport::encodedImage(palette, "PNG") },
        { "gray PNG", TestSupport::encodedImage(gray, "PNG") },
        { "16-bit PNG", TestSupport::encodedImage(deep, "PNG") },
    };
    for (const auto& photo : photos) {
        // With 2 as the second argument, every kind comes back 100×150, twice the 50×75 row.
        const std::optional<QImage> picture = UrlLoadingDecoders::image(photo.bytes, 2);
        ASSERT_TRUE(picture.has_value()) << photo.kind;
        EXPECT_EQ(picture->size(), QSize(100, 150)) << photo.kind;
    }

    // A 1200×900 photo tagged with Exif orientation 6, which turns it a quarter-turn clockwise, so
    // the red top half must end up on the right.
    const QByteArray held = TestSupport::withExifOrientation(
        TestSupport::encodedImage(redOverBlue(1200, 900), "JPEG"), 6);
    const std::optional<QImage> story = UrlLoadingDecoders::image(held, 2);
    ASSERT_TRUE(story.has_value());
    // Upright it is 900×1200, and read at the row's size it is still 100×150.
    EXPECT_EQ(story->size(), QSize(100, 150));
    EXPECT_TRUE(redOnTheRight(*story));
    // The icon keeps the upright 3:4 shape: 900/1200 and 192/256 are both 0.75.
    const std::optional<QImage> icon = UrlLoadingDecoders::icon(held);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->size(), QSize(192, 256));
    EXPECT_TRUE(redOnTheRight(*icon));
}

// A picture refused for what it costs is said once per address, and why: too large, or of far
// more scans than encoders write.
TEST_F(UrlSessionExtensionsTest, SaysOncePerAddressThatAPictureCostsTooMuchToShow)
{
    // Installed before any load, so every pictures-category line the loads log is counted.
    PictureLog log;
    server.reply(u"/huge-one.gif"_s, bodyReply(TestSupport::gifOfCanvas(QSize(4096, 4096))));
    server.reply(u"/huge-two.gif"_s, bodyReply(TestSupport::gifOfCanvas(QSize(4096, 4096))));
    server.reply(u"/broken.png"_s, bodyReply(pngBytes(30, 20).left(40)));
    server.reply(u"/scans.jpg"_s,
        bodyReply(TestSupport::jpegOfScans(
            TestSupport::encodedImage(filled(64, 64), "JPEG", true), 100'000)));
    // A valid 64×64 JPEG with a four-byte segment inserted after its first two bytes, repeated
    // maxJpegKeptSegments + 1 times.
    const QByteArray jpeg = TestSupport::encodedImage(filled(64, 64), "JPEG");
    server.reply(u"/comments.jpg"_s,
        bodyReply(jpeg.left(2) + QByteArray("\xff\xfe\0\2", 4).repeated(maxJpegKeptSegments + 1)
            + jpeg.mid(2)));
    // Addresses repeat so that "once per address" is tested: huge-one.gif is loaded three times
    // but must be named once.
    for (const QString& path : { u"/huge-one.gif"_s, u"/huge-two.gif"_s, u"/huge-one.gif"_s,
             u"/broken.png"_s, u"/huge-one.gif"_s, u"/scans.jpg"_s, u"/scans.jpg"_s,
             u"/comments.jpg"_s, u"/comments.jpg"_s }) {
        Received<QImage> picture;
        loadImage(
            *session, urlOf(u"http://news.example.test"_s + path), picture.completion(*session));
        ASSERT_TRUE(TestSupport::waitFor([&] { return picture.arrived(); }));
        EXPECT_FALSE(picture.value.has_value());
    }
    EXPECT_EQ(log.mentions(u"/huge-one.gif"_s), 1);
    EXPECT_EQ(log.mentions(u"/huge-two.gif"_s), 1);
    // A damaged file is refused without a log line.
    EXPECT_EQ(log.mentions(u"/broken.png"_s), 0); // damaged, not too large
    EXPECT_EQ(log.mentions(u"/scans.jpg"_s), 1);
    // The reason is given along with the address, once for that one file.
    EXPECT_EQ(log.mentions(u"scans"_s), 1);
    EXPECT_EQ(log.mentions(u"/comments.jpg"_s), 1);
    EXPECT_EQ(log.mentions(u"comments"_s), 1);
}
