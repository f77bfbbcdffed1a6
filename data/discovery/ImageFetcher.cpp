/*
 * Finds a preview image for a page by loading the desktop page and passing its text to two rules:
 * the sharing-image rule, then the card-image rule. It stops at the first rule that loads an
 * image. Each rule searches the page as markupOutsideScripts returns it and resolves the link it
 * finds against the fetcher's address. The optional willLoadImage runs just before each image load
 * starts, once per rule that found a link, so it can run twice when the first image fails.
 * fetchImage returns the task of the page load.
 */
#include "data/discovery/ImageFetcher.h"

#include "data/model/Shared.h"
#include "data/sync/UrlSessionExtensions.h"
#include "data/text/StringExtensions.h"
#include "platform/foundation/network/UrlSession.h"

namespace Tickerly::Data {

using namespace Tickerly::Foundation;
using namespace Qt::Literals::StringLiterals;

std::shared_ptr<UrlSessionDataTask> ImageFetcher::fetchImage(const Url& forURL,
    std::shared_ptr<UrlSession> session, std::function<void()> willLoadImage, Completion completion)
{
    // The fetcher is held only by the callbacks of the pending load, which capture it through
    // shared_from_this.
    auto fetcher = std::make_shared<ImageFetcher>(forURL, std::move(session));
    return fetcher->getImage(std::move(willLoadImage), std::move(completion));
}

ImageFetcher::ImageFetcher(Url url, std::shared_ptr<UrlSession> session)
    : m_url(std::move(url))
    , m_session(session ? std::move(session) : UrlSession::create())
{
}

std::shared_ptr<UrlSessionDataTask> ImageFetcher::getImage(
    std::function<void()> willLoadImage, Completion completion)
{
    auto self = shared_from_this();
    return loadSource(*m_session, SiteVersion::Desktop, m_url,
        [self, willLoadImage = std::move(willLoadImage), completion = std::move(completion)](
            std::optional<QString> page) {
            if (!page) {
                if (completion)
                    completion(std::nullopt);
                return;
            }
            self->getImage(*page, willLoadImage, completion);
        });
}

void ImageFetcher::getImage(
    const QString& source, std::function<void()> willLoadImage, Completion completion)
{
    tryMethods({ std::make_shared<FacebookShareImageFetcher>(*this, source),
                   std::make_shared<TwitterCardsImageFetcher>(*this, source) },
        std::move(willLoadImage), std::move(completion));
}

void ImageFetcher::tryMethods(QList<std::shared_ptr<ImageFetcherMethod>> methods,
    std::function<void()> willLoadImage, Completion completion)
{
    if (methods.isEmpty()) {
        if (completion)
            completion(std::nullopt);
        return;
    }
    const auto method = methods.takeFirst();
    debugprint(u"Trying to get image from "_s + m_url.absoluteString() + u" by "_s
        + method->description());
    auto self = shared_from_this();
    // willLoadImage is passed on unchanged to every rule, so each rule that finds a link calls it
    // again.
    method->tryImage(willLoadImage,
        [self, method, rest = std::move(methods), willLoadImage, completion](
            std::optional<QImage> image) {
            if (image) {
                if (completion)
                    completion(std::move(image));
                return;
            }
            self->tryMethods(rest, willLoadImage, completion);
        });
}

// The page passes through markupOutsideScripts once here, so no rule's pattern sees the raw page.
ImageFetcherMethod::ImageFetcherMethod(ImageFetcher& owner, QString page)
    : fetcher(owner)
    , source(markupOutsideScripts(page))
{
}

ImageFetcherMethod::~ImageFetcherMethod() = default;

void ImageFetcherMethod::tryImage(
    std::function<void()> willLoadImage, ImageFetcher::Completion completion)
{
    // With no link, the rule fails at once and willLoadImage is not called.
    const std::optional<Url> link = imageLink();
    if (!link) {
        if (completion)
            completion(std::nullopt);
        return;
    }
    if (willLoadImage)
        willLoadImage();
    loadImage(*fetcher.session(), *link, std::move(completion));
}

std::optional<Url> ImageFetcherMethod::linkOfTag(const QString& pattern) const
{
    const std::optional<QString> tag = find(source, pattern);
    if (!tag)
        return std::nullopt;
    // Uses findQuotedLink's default attribute. The patterns stop before the closing ">", so the
    // tag text ends at its last attribute.
    return findQuotedLink(*tag, fetcher.url());
}

std::optional<Url> FacebookShareImageFetcher::linkRelImageSrcLink() const
{
    return linkOfTag(u"<link[^>]*rel=[\"']image_src[\"'][^>]*"_s);
}

std::optional<Url> FacebookShareImageFetcher::metaOgImageLink() const
{
    return linkOfTag(u"<meta[^>]*property=[\"']og:image[\"'][^>]*"_s);
}

std::optional<Url> FacebookShareImageFetcher::imageLink() const
{
    // When both tags are present, the image_src link wins over og:image.
    if (auto link = linkRelImageSrcLink())
        return link;
    return metaOgImageLink();
}

QString FacebookShareImageFetcher::description() const { return u"the page's sharing image"_s; }

std::optional<Url> TwitterCardsImageFetcher::twitterImageSrcLink() const
{
    return linkOfTag(u"<meta[^>]*name=[\"']twitter:image:src[\"'][^>]*"_s);
}

// The card rule has one source only, so a page without a twitter:image:src tag ends the chain with
// no image.
std::optional<Url> TwitterCardsImageFetcher::imageLink() const { return twitterImageSrcLink(); }

QString TwitterCardsImageFetcher::description() const { return u"the page's card image"_s; }

} // namespace Tickerly::Data
