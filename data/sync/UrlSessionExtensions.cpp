#include "data/sync/UrlSessionExtensions.h"

#include "data/sync/MobileUserAgent.h"
#include "data/sync/PictureLoading_p.h"
#include "data/sync/UrlLoadingDecoders_p.h"
#include "platform/foundation/images/ImageDecoding.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace Tickerly::Data {

using namespace Tickerly::Foundation;
using namespace Qt::Literals::StringLiterals;

namespace UrlLoadingDecoders {

std::optional<QString> text(const QByteArray& bytes)
{
    // FIXME: use the shared text reading of the string utilities once it is in the library.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString decoded = utf8(bytes);
    if (!utf8.hasError())
        return decoded;
    // Pages in an 8-bit encoding stay readable.
    return QString::fromLatin1(bytes);
}

std::optional<nlohmann::json> dictionary(const QByteArray& bytes)
{
    nlohmann::json value = nlohmann::json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

ImageUse storyPictureUse(qreal pixelRatio)
{
    // A ratio no screen has must not let a picture grow past what a row could draw.
    const qreal ratio = std::isfinite(pixelRatio) ? std::clamp<qreal>(pixelRatio, 1, 4) : 1;
    const QSize cover(int(std::ceil(storyPictureSize.width() * ratio)),
        int(std::ceil(storyPictureSize.height() * ratio)));
    // Held whole only for the moment it is scaled, by one of the few decodes that run at once.
    constexpr qint64 maxWholeStoryPicturePixels = 2048 * 2048;
    return { .cover = cover, .maxWholePixels = maxWholeStoryPicturePixels };
}

std::optional<QImage> image(const QByteArray& bytes, qreal pixelRatio, ImageRefusal* refusal)
{
    const ImageUse use = storyPictureUse(pixelRatio);
    const QSize cover = use.cover;
    QImage decoded = decodeImage(bytes, use, refusal);
    if (decoded.isNull())
        return std::nullopt;
    // A row shows the middle of the picture cut to the row's shape; the rest is never drawn, and
    // a long strip read whole would keep all of it. A picture no larger than the row is kept.
    const QSize shown = cover.scaled(decoded.size(), Qt::KeepAspectRatio);
    if (shown.isEmpty() || shown == decoded.size()
        || qint64(decoded.width()) * decoded.height() <= qint64(cover.width()) * cover.height())
        return decoded;
    return decoded.copy(QRect(
        QPoint((decoded.width() - shown.width()) / 2, (decoded.height() - shown.height()) / 2),
        shown));
}

std::optional<QImage> icon(const QByteArray& bytes, ImageRefusal* refusal)
{
    // Icons are stored 96 points square, cut from the middle of the picture; twice that keeps
    // the scaling smooth. Pictures of ordinary icon sizes are read whole, as before; a larger
    // one that cannot be read at a smaller size is no icon.
    constexpr int drawn = 2 * 96;
    QImage decoded = decodeImage(bytes,
        { .cover = QSize(drawn, drawn),
            .readWholeUpTo = maxWholePixelsForSmallUse,
            .maxWholePixels = maxWholePixelsForSmallUse },
        refusal);
    if (decoded.isNull())
        return std::nullopt;
    return decoded;
}

} // namespace UrlLoadingDecoders

namespace {

std::shared_ptr<UrlSessionDataTask> start(UrlSession& session, UrlRequest request,
    std::function<void(std::optional<QByteArray>)> completion)
{
    auto task = session.dataTask(request,
        [completion = std::move(completion)](
            std::optional<QByteArray> data, std::optional<UrlResponse>, std::optional<Error>) {
            if (completion)
                completion(std::move(data));
        });
    task->resume();
    return task;
}

UrlRequest pageRequest(SiteVersion version, const Url& url, qint64 bodyLimit)
{
    UrlRequest request(url);
    request.maximumBodySize = bodyLimit;
    if (version == SiteVersion::Mobile)
        request.setValue(iOSUserAgentString(), u"User-Agent"_s);
    return request;
}

// The most pixels a point of any screen holds. The screens are read on the GUI thread only; other
// threads take what was last read there, or a high-density screen's ratio before that.
qreal screenPixelRatio()
{
    static std::atomic<double> lastRead { 2.0 };
    const auto* app = qobject_cast<const QGuiApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return lastRead.load(std::memory_order_relaxed);
    double most = 1.0;
    for (const QScreen* screen : QGuiApplication::screens())
        most = std::max(most, double(screen->devicePixelRatio()));
    lastRead.store(most, std::memory_order_relaxed);
    return most;
}

} // namespace

std::shared_ptr<UrlSessionDataTask> loadData(UrlSession& session, SiteVersion version,
    const Url& url, std::function<void(std::optional<QByteArray>)> completion)
{
    return start(
        session, pageRequest(version, url, UrlRequest::pageBodyLimit), std::move(completion));
}

std::shared_ptr<UrlSessionDataTask> loadData(
    UrlSession& session, const Url& url, std::function<void(std::optional<QByteArray>)> completion)
{
    return loadData(session, SiteVersion::Mobile, url, std::move(completion));
}

std::shared_ptr<UrlSessionDataTask> loadFeedOrPage(
    UrlSession& session, const Url& url, std::function<void(std::optional<QByteArray>)> completion)
{
    return start(session, pageRequest(SiteVersion::Desktop, url, UrlRequest::feedBodyLimit),
        std::move(completion));
}

std::shared_ptr<UrlSessionDataTask> loadSource(UrlSession& session, SiteVersion version,
    const Url& url, std::function<void(std::optional<QString>)> completion)
{
    if (url.absoluteString().contains(u".mp4"_s)) {
        if (completion)
            completion(std::nullopt);
        return nullptr;
    }
    return loadData(session, version, url,
        [completion = std::move(completion)](std::optional<QByteArray> data) {
            if (completion)
                completion(data ? UrlLoadingDecoders::text(*data) : std::nullopt);
        });
}

std::shared_ptr<UrlSessionDataTask> loadJSON(UrlSession& session, const Url& url,
    std::function<void(std::optional<nlohmann::json>)> completion)
{
    return start(session, pageRequest(SiteVersion::Mobile, url, UrlRequest::jsonBodyLimit),
        [completion = std::move(completion)](std::optional<QByteArray> data) {
            if (completion)
                completion(data ? UrlLoadingDecoders::dictionary(*data) : std::nullopt);
        });
}

std::shared_ptr<UrlSessionDataTask> loadImage(
    UrlSession& session, const Url& fromURL, std::function<void(std::optional<QImage>)> completion)
{
    const qreal ratio = screenPixelRatio();
    return PictureLoading::load(
        session, pageRequest(SiteVersion::Desktop, fromURL, UrlRequest::imageBodyLimit),
        [ratio](const QByteArray& bytes, ImageRefusal* refusal) {
            return UrlLoadingDecoders::image(bytes, ratio, refusal);
        },
        std::move(completion), PictureLoading::Share::StoryPictures);
}

UrlSessionConfiguration storyPictureSessionConfiguration()
{
    UrlSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = PictureLoading::storyPictureSilence;
    configuration.timeoutIntervalForResource = std::numeric_limits<double>::infinity();
    configuration.minimumRate = { .bytes = PictureLoading::storyPictureSlowestBytes,
        .seconds = PictureLoading::storyPictureSlowestSeconds };
    return configuration;
}

std::shared_ptr<UrlSessionDataTask> loadIcon(
    UrlSession& session, const Url& fromURL, std::function<void(std::optional<QImage>)> completion)
{
    return PictureLoading::load(
        session, pageRequest(SiteVersion::Desktop, fromURL, UrlRequest::imageBodyLimit),
        [](const QByteArray& bytes, ImageRefusal* refusal) {
            return UrlLoadingDecoders::icon(bytes, refusal);
        },
        std::move(completion), PictureLoading::Share::None);
}

} // namespace Tickerly::Data
