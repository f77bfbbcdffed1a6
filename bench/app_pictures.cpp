// A program's peak and resident memory once it shows a feed of 20 stories whose pictures are all
// of one kind: small pictures, 6000 by 4000 camera photos, or the same photos progressive.
// Measured on the program as a person starts it, on an X server, one loopback source: the
// application with its stories window opened, or the widget host with its panel. By hand, one
// kind a start:
//
//   xvfb-run -a -s "-screen 0 1600x1800x24" dbus-run-session --
//       build/release/bin/app_pictures build/release/bin/Tickerly_Mac small|camera|progressive|...
//
// (one line; Tickerly_Widget_Host in place of Tickerly_Mac for the panel). The figures are read
// once every picture was asked for and the program has been idle for a second.
//
// `crowded`: the feed's four newest stories name pictures on four slow sites (each sends its
// headers and then a byte a second), the next four costly pictures (6000 by 4000 progressive
// photos whose smallest scan is repeated to 200 scans), the twelve others a small picture of one
// colour. `uncrowded`: the same feed with small pictures of another colour in place of those
// eight. Besides the memory, when the last of the twelve plain pictures was asked for and when
// the last was shown (the window's pixels of their colour reached their most), counted from the
// first picture asked for.
//
// `slowline`: the twenty pictures, photos of about 965 KB in the plain colour each on a site of its
// own, all over one line of 2 Mbit/s, their sum far past 30 s of it (`slowline-small`: 330 KB
// each): when the first and the last were shown, beside the line's own time for them all.
// `trickling`: the four newest stories name 4.3 MB pictures on a site that sends 95 % of each at
// once and then a byte a second, the sixteen others plain pictures: when the last plain picture
// was shown.
// `http2`: the twenty stories' pictures, grainy photos of 7.5 MB, come from one site over HTTP/2
// (nghttpx before a loopback server, as the HTTP/2 benchmark has it), each sent on there from its
// plain HTTP address: when the first and the last were shown, and the memory. The programs must be
// of a test build (`-DTICKERLY_TESTS=ON`) to trust the front's certificate.

#include "PeakMemory.h"
#include "PictureFeed.h"
#include "TemporaryHomes.h"

#include "app/tests/e2e/Desktop.h"

#include "data/model/Shared.h"
#include "data/model/Source.h"
#include "data/model/SourceIconData.h"
#include "data/sync/UrlLoadingDecoders_p.h"
#include "testsupport/Http2Front.h"
#include "testsupport/TestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using namespace Tickerly;
using namespace Tickerly::Foundation;
using namespace Tickerly::Data;
using namespace Tickerly::App;

using namespace Qt::Literals::StringLiterals;

namespace {

const QString sourcesTitle = u"Tickerly"_s;
const QString storiesTitle = u"Stories"_s;

constexpr int slowSites = 4, costlyPictures = 4;
// Ten scans of its own, repeats to 200: costly, and still within a bound on scans of a few hundred.
constexpr int repeatedScans = 190;
constexpr QRgb plainColour = qRgb(255, 0, 255);
constexpr QRgb standInColour = qRgb(0, 200, 200);
constexpr qint64 slowLineRate = 2'000'000 / 8;

QByteArray plainPicture(QRgb colour)
{
    QImage image(1024, 1024, QImage::Format_RGB32);
    image.fill(colour);
    return TestSupport::encodedImage(image, "PNG");
}

// A JPEG of about `bytes` in `colour`, with grain enough that it compresses no further: as large
// as a photo, and as plainly coloured once drawn small. Written at `quality` (-1: the writer's
// own).
QByteArray grainyPicture(QRgb colour, qint64 bytes, int quality = -1)
{
    const auto encoded = [colour, quality](int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        QRandomGenerator noise(29);
        const auto grain
            = [&noise](int c) { return std::clamp(c - 8 + int(noise.bounded(9)), 0, 255); };
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x]
                    = qRgb(grain(qRed(colour)), grain(qGreen(colour) + 8), grain(qBlue(colour)));
        }
        return TestSupport::encodedImage(image, "JPEG", false, quality);
    };
    // The size grows about as the pixels do: a few guesses come within a percent.
    double width = 400;
    QByteArray guess = encoded(400, 300);
    for (int i = 0; i < 3; ++i) {
        width *= std::sqrt(double(bytes) / double(guess.size()));
        guess = encoded(int(width), int(width * 3 / 4));
    }
    return guess;
}

// When pictures were asked for, on the driver's clock.
struct Asked {
    std::mutex mutex;
    QElapsedTimer clock;
    std::optional<qint64> first;
    QList<qint64> plain;

    void note(bool isPlain)
    {
        std::lock_guard lock(mutex);
        const qint64 now = clock.elapsed();
        if (!first)
            first = now;
        if (isPlain)
            plain.append(now);
    }
};

// Answers `path` of `server` with `reply`, noting when it is asked for.
void serveNoted(TestSupport::LoopbackServer& server, const QString& path,
    TestSupport::ScriptedReply reply, Asked& asked, bool isPlain)
{
    server.replyWith(path, [reply, &asked, isPlain](const TestSupport::RecordedRequest&) {
        asked.note(isPlain);
        return reply;
    });
}

// The crowded feed or the uncrowded one; the slow sites serve their pictures on servers of their
// own, each an origin of its own.
void serveCrowdedFeed(TestSupport::LoopbackServer& server,
    std::vector<std::unique_ptr<TestSupport::LoopbackServer>>& slow, bool crowded, Asked& asked)
{
    const QByteArray plain = plainPicture(plainColour);
    const QByteArray standIn = plainPicture(standInColour);
    const QByteArray costly
        = withRepeatedScan(picture(PictureKind::ProgressivePhoto), repeatedScans);
    if (crowded) {
        QElapsedTimer decode;
        decode.start();
        const bool read = Data::UrlLoadingDecoders::image(costly).has_value();
        std::printf("costly picture: %lld KiB, read as a story's picture: %s, in %lld ms\n",
            qlonglong(costly.size() / 1024), read ? "yes" : "no", qlonglong(decode.elapsed()));
    }
    QStringList pictures;
    for (int i = 0; i < pictureStoryCount; ++i) {
        TestSupport::ScriptedReply reply = TestSupport::bodyReply(i < slowSites + costlyPictures
                ? (crowded ? (i < slowSites ? plain : costly) : standIn)
                : plain);
        reply.headers = { { "Content-Type", "image/jpeg" } };
        TestSupport::LoopbackServer* site = &server;
        if (crowded && i < slowSites) {
            reply.trickleMs = 1000;
            site = slow.emplace_back(std::make_unique<TestSupport::LoopbackServer>()).get();
        }
        serveNoted(*site, picturePath(i), reply, asked, i >= slowSites + costlyPictures);
        pictures.append(site->url(picturePath(i)));
    }
    serveFeed(server, pictures);
}

// Twenty grainy plain pictures, each on a site of its own, all sending over one slow line; returns
// the line's own time for them all, in seconds.
double serveSlowLineFeed(TestSupport::LoopbackServer& server,
    std::vector<std::unique_ptr<TestSupport::LoopbackServer>>& sites, qint64 pictureBytes,
    Asked& asked)
{
    const QByteArray grainy = grainyPicture(plainColour, pictureBytes);
    const auto line = std::make_shared<TestSupport::PacedLine>(slowLineRate);
    QStringList pictures;
    for (int i = 0; i < pictureStoryCount; ++i) {
        TestSupport::ScriptedReply reply = TestSupport::bodyReply(grainy);
        reply.headers = { { "Content-Type", "image/jpeg" } };
        TestSupport::LoopbackServer* site
            = sites.emplace_back(std::make_unique<TestSupport::LoopbackServer>()).get();
        site->setLine(line);
        serveNoted(*site, picturePath(i), reply, asked, true);
        pictures.append(site->url(picturePath(i)));
    }
    serveFeed(server, pictures);
    std::printf("pictures: %d of %lld KiB over %.1f Mbit/s\n", pictureStoryCount,
        qlonglong(grainy.size() / 1024), slowLineRate * 8 / 1e6);
    return double(grainy.size()) * pictureStoryCount / double(slowLineRate);
}

// Four large pictures that come almost whole and then trickle, on a site of their own, and
// sixteen plain ones.
void serveTricklingFeed(TestSupport::LoopbackServer& server,
    std::vector<std::unique_ptr<TestSupport::LoopbackServer>>& sites, Asked& asked)
{
    const QByteArray plain = plainPicture(plainColour);
    TestSupport::ScriptedReply trickling
        = TestSupport::bodyReply(grainyPicture(standInColour, 4'300'000));
    trickling.headers = { { "Content-Type", "image/jpeg" } };
    trickling.trickleAfter = trickling.body.size() * 95 / 100;
    trickling.trickleMs = 1000;
    TestSupport::LoopbackServer* slowSite
        = sites.emplace_back(std::make_unique<TestSupport::LoopbackServer>()).get();
    QStringList pictures;
    for (int i = 0; i < pictureStoryCount; ++i) {
        const bool trickles = i < slowSites;
        TestSupport::ScriptedReply reply = trickles ? trickling : TestSupport::bodyReply(plain);
        if (!trickles)
            reply.headers = { { "Content-Type", "image/png" } };
        TestSupport::LoopbackServer* site = trickles ? slowSite : &server;
        serveNoted(*site, picturePath(i), reply, asked, !trickles);
        pictures.append(site->url(picturePath(i)));
    }
    serveFeed(server, pictures);
}

// At the writer's highest quality 7.5 MB of grain is a photo of 12.5 million pixels, as a
// camera's; at its own, one of 300 million, which no program reads.
constexpr int photoQuality = 100;

// Twenty grainy photos of 7.5 MB on one HTTP/2 site, served by `pictures` behind `front`. A feed's
// picture addresses are read as plain HTTP ones, as most are: each is sent on there, as sites do.
void serveHttp2Feed(TestSupport::LoopbackServer& server, TestSupport::LoopbackServer& pictures,
    const TestSupport::Http2Front& front, Asked& asked)
{
    TestSupport::ScriptedReply photo
        = TestSupport::bodyReply(grainyPicture(plainColour, 7'500'000, photoQuality));
    photo.headers = { { "Content-Type", "image/jpeg" } };
    QStringList addresses;
    for (int i = 0; i < pictureStoryCount; ++i) {
        serveNoted(pictures, picturePath(i), photo, asked, true);
        server.reply(u"/sent-on"_s + picturePath(i),
            TestSupport::redirectTo(front.baseUrl() + picturePath(i), 301));
        addresses.append(server.url(u"/sent-on"_s + picturePath(i)));
    }
    serveFeed(server, addresses);
    std::printf("pictures: %d of %lld KiB over HTTP/2\n", pictureStoryCount,
        qlonglong(photo.body.size() / 1024));
}

// Pictures of the plain colour the window shows, in pixels.
qint64 plainPixels(const QRect& window)
{
    const QImage shown
        = QGuiApplication::primaryScreen()
              ->grabWindow(0, window.x(), window.y(), window.width(), window.height())
              .toImage()
              .convertToFormat(QImage::Format_RGB32);
    qint64 pixels = 0;
    for (int y = 0; y < shown.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x)
            pixels += qRed(line[x]) > 240 && qGreen(line[x]) < 16 && qBlue(line[x]) > 240;
    }
    return pixels;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    useTemporaryHomes(home);
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QStringList kinds = { u"small"_s, u"camera"_s, u"progressive"_s, u"crowded"_s,
        u"uncrowded"_s, u"slowline"_s, u"slowline-small"_s, u"trickling"_s, u"http2"_s };
    if (args.size() < 3 || !kinds.contains(args[2]) || !E2E::Desktop::available()) {
        std::fprintf(stderr,
            "usage (on an X server with xdotool): %s Tickerly_Mac|Tickerly_Widget_Host "
            "small|camera|progressive|crowded|uncrowded|slowline|slowline-small|trickling|http2\n",
            argv[0]);
        return 2;
    }
    const QString executable = args[1];
    const QString kind = args[2];
    const bool timed = kinds.indexOf(kind) >= 3;
    TestSupport::LoopbackServer server;
    std::vector<std::unique_ptr<TestSupport::LoopbackServer>> slow;
    Asked asked;
    asked.clock.start();
    std::optional<double> lineTime;
    std::unique_ptr<TestSupport::LoopbackServer> pictureSite;
    std::unique_ptr<TestSupport::Http2Front> front;
    int plainCount = pictureStoryCount - slowSites - costlyPictures;
    if (kind.startsWith(u"slowline"_s)) {
        lineTime
            = serveSlowLineFeed(server, slow, kind == u"slowline"_s ? 965'000 : 330'000, asked);
        plainCount = pictureStoryCount;
    } else if (kind == u"trickling"_s) {
        serveTricklingFeed(server, slow, asked);
        plainCount = pictureStoryCount - slowSites;
    } else if (kind == u"http2"_s) {
        pictureSite = std::make_unique<TestSupport::LoopbackServer>(pictureStoryCount + 4);
        front = std::make_unique<TestSupport::Http2Front>(pictureSite->port());
        if (!front->start()) {
            std::fprintf(stderr, "no HTTP/2 front: %s\n", qPrintable(front->error()));
            return 1;
        }
        serveHttp2Feed(server, *pictureSite, *front, asked);
        plainCount = pictureStoryCount;
    } else if (timed) {
        serveCrowdedFeed(server, slow, kind == u"crowded"_s, asked);
    } else {
        servePictureFeed(server, picture(PictureKind(kinds.indexOf(kind))));
    }
    const QList<std::shared_ptr<Source>> sources
        = { std::make_shared<Source>(u"Feed"_s, server.url(u"/feed"_s)) };
    (void)sharedDefaults()->set(
        u"velmora.Tickerly.sources"_s, KeyedArchiver::archivedDataWithRootObjects(sources));
    // Its icon stored, as a person's sources have theirs: each program reads it as it starts.
    QImage icon(96, 96, QImage::Format_ARGB32);
    icon.fill(Qt::darkBlue);
    SourceIconData::setIconForSourceLink(sources.front()->link(), icon);
    // Every story a row of the panel, so that the plain pictures below the eight are in sight.
    if (timed)
        (void)sharedDefaults()->set(u"velmora.Tickerly.NumberOfStories"_s, pictureStoryCount);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"LANG"_s, u"en_US.UTF-8"_s);
    env.insert(u"TICKERLY_LOOPBACK_ONLY"_s, u"1"_s);
    if (front)
        env.insert(u"TICKERLY_TEST_TRUSTED_CERTIFICATES"_s, front->certificateFile());
    E2E::Desktop desktop(home.path());
    E2E::Program program(executable, env.toStringList());
    // The panel shows its stories as it starts; the application, once its stories window opens.
    const bool host = QFileInfo(executable).fileName() == u"Tickerly_Widget_Host"_s;
    const std::optional<QString> panel
        = host ? desktop.waitForWindowOf(program.pid()) : std::nullopt;
    if (host && !panel) {
        std::fprintf(stderr, "no panel: %s\n", qPrintable(program.output()));
        return 1;
    }
    if (!host && !desktop.waitForWindow(sourcesTitle, 60000)) {
        std::fprintf(stderr, "no sources window: %s\n", qPrintable(program.output()));
        return 1;
    }
    const std::optional<QString> stories
        = host ? panel : desktop.openWith(sourcesTitle, u"ctrl+1"_s, storiesTitle);
    if (!stories) {
        std::fprintf(stderr, "no stories window\n");
        return 1;
    }
    if (timed) {
        // Tall enough for every row (on a screen as tall), as a person drags the window.
        if (!host)
            QProcess::execute(u"xdotool"_s,
                { u"windowsize"_s, u"--sync"_s, *stories, u"420"_s,
                    QString::number(pictureStoryCount * 80) });
        // The plain pictures' pixels reach their most once the last of them is shown.
        constexpr double pixelsAPicture = 50 * 75;
        qint64 most = 0, mostAt = 0;
        std::optional<qint64> firstShown;
        const bool settled = E2E::poll(
            [&] {
                const qint64 pixels = plainPixels(desktop.geometry(*stories));
                const qint64 now = asked.clock.elapsed();
                if (pixels > most) {
                    most = pixels;
                    mostAt = now;
                }
                if (!firstShown && pixels > pixelsAPicture / 2)
                    firstShown = now;
                std::lock_guard lock(asked.mutex);
                // Settled once all are shown, or, off a slow line (where a picture may take its
                // time), once some are and no more came for five seconds.
                return asked.plain.size() == plainCount
                    && (most > (plainCount - 0.5) * pixelsAPicture
                        || (!lineTime && most > 0 && now - mostAt > 5000));
            },
            300000, 100);
        std::lock_guard lock(asked.mutex);
        const double first = double(asked.first.value_or(0));
        std::printf("%s: settled: %s, %lld of %d plain pictures asked for, the last at +%.1f s; "
                    "the first shown at +%.1f s, the last at +%.1f s (%.1f pictures' pixels)\n",
            qPrintable(kind), settled ? "yes" : "no", qlonglong(asked.plain.size()), plainCount,
            asked.plain.isEmpty() ? -1.0 : (asked.plain.last() - first) / 1000,
            firstShown ? (double(*firstShown) - first) / 1000 : -1.0,
            (double(mostAt) - first) / 1000, double(most) / pixelsAPicture);
        if (lineTime)
            std::printf(
                "%s: the line's own time for every picture: %.1f s\n", qPrintable(kind), *lineTime);
    }
    const bool every = timed || E2E::poll([&] { return everyPictureAsked(server); }, 120000, 200);
    for (qint64 ticks = -2; processCpuTicks(program.pid()) != ticks;) {
        ticks = processCpuTicks(program.pid());
        E2E::poll([] { return false; }, 1000, 250);
    }
    std::printf("%s: every picture asked for: %s, peak %.1f MiB, resident %.1f MiB\n",
        qPrintable(kind), every ? "yes" : "no", processStatusMiB(program.pid(), "VmHWM"),
        processStatusMiB(program.pid(), "VmRSS"));
    std::fflush(stdout);
    if (host)
        desktop.key(*panel, u"ctrl+q"_s);
    else
        desktop.typeUntil(sourcesTitle, u"ctrl+q"_s, [&] { return !program.isRunning(); });
    program.waitForExit(60000);
    return 0;
}
