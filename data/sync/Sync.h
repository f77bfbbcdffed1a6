#pragma once

#include "data/Namespace.h"
#include "data/model/NewsStory.h"
#include "data/model/Source.h"
#include "data/model/StoredStoriesData.h"
#include "data/sync/FeedParser.h"
#include "platform/foundation/network/UrlSession.h"

#include "tickerlydatamac_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Tickerly::Foundation {
class OperationQueue;
} // namespace Tickerly::Foundation

namespace Tickerly::Data {

class FirstSightings;

// The refresh engine: downloads every source's feed at once over a session of its own, parses
// them into stories and stores them newest first (StoredStoriesData), then tells its caller on
// the main queue whether the stored list was replaced.
//
// Made through create() and owned by the caller; while a run is under way its session and the
// block queued on the main queue keep it alive too. updateStories runs on the caller's thread;
// every download callback runs on the session's delegate queue, one at a time, which alone
// touches the maps and counters while downloads are under way. Each feed is read as it arrives,
// piece by piece, side by side with the others on reader queues of the object's own, and its
// stories are archived as soon as its download completes; once the session has ended and every
// read is done, the gathering, sorting and storing follow on a parse queue of its own, one feed
// after another in one fixed order, as if every feed were read only then. cancel() may come from
// any thread. One run at a time per object.
class TICKERLYDATAMAC_EXPORT Sync : public Foundation::UrlSessionDelegate,
                                    public std::enable_shared_from_this<Sync> {
public:
    using Completion = std::function<void(bool)>;

    static std::shared_ptr<Sync> create();
    ~Sync() override;

    // Starts a run over the sources of the shared suite. The completion gets true, on the main
    // queue, when the stored list was replaced (or kept to be, while another program holds the
    // store), and false when every download failed, none could be made, no download brought a
    // feed, or the store refused the stories (storeRefused()). With no source at all an empty
    // list is stored and the completion gets true at once (false if refused), on the calling
    // thread. Never called for a cancelled run; a cancelled object starts nothing.
    void updateStories(
        std::optional<Foundation::UrlSessionConfiguration> sessionConfiguration = std::nullopt,
        Completion completion = {});
    // Ends the run: downloads are cancelled and no completion follows. For good.
    void cancel();

    bool isCancelled() const { return m_isCancelled; }
    // Whether the store refused the stories of the last run; read it in the completion.
    bool storeRefused() const { return m_storeRefused; }
    // The sources, completion and session of the run under way (read them on the caller's
    // thread between runs).
    const std::optional<QList<std::shared_ptr<Source>>>& sources() const { return m_sources; }
    const Completion& completion() const { return m_completion; }
    std::shared_ptr<Foundation::UrlSession> session() const;
    // Stays empty: each feed's stories are archived as they are read, and let go.
    const std::optional<QList<std::shared_ptr<NewsStory>>>& workingStories() const
    {
        return m_workingStories;
    }

protected:
    Sync();

    // The run's session: `sessionConfiguration` (or the default one) made to bypass every cache,
    // with this object as its delegate.
    std::shared_ptr<Foundation::UrlSession> createSession(
        std::optional<Foundation::UrlSessionConfiguration> sessionConfiguration);
    // The download of `source`, not started; null when its link is not a URL.
    std::shared_ptr<Foundation::UrlSessionDataTask> taskForSource(
        Foundation::UrlSession& session, const std::shared_ptr<Source>& source);
    // The steps of a feed's reading, which a subclass may watch or alter: each piece of its body
    // given to the parser as it arrives, then its end, on the feed's reader (a bad_alloc costs the
    // feed its stories); then, on the parse queue once every feed is read, its stories joined to
    // the run's, one feed after another in the sources' order.
    virtual void readPiece(FeedParser& parser, QByteArrayView piece);
    virtual void finishFeed(FeedParser& parser);
    virtual void didGatherFeed(const Source& source);

    void didReceiveData(Foundation::UrlSession& session, Foundation::UrlSessionDataTask& task,
        const QByteArray& data) override;
    void didCompleteWithError(Foundation::UrlSession& session, Foundation::UrlSessionDataTask& task,
        const std::optional<Foundation::Error>& error) override;
    void didBecomeInvalidWithError(
        Foundation::UrlSession& session, const std::optional<Foundation::Error>& error) override;

private:
    void parseStories();
    // Calls the completion on the main queue (unless cancelled by then), then cleans up there.
    void reportOnMainQueue(bool success);
    void cleanup();

    std::optional<QList<std::shared_ptr<Source>>> m_sources;
    Completion m_completion;
    // Guarded: cancel() may read it from any thread while the run clears it.
    mutable std::mutex m_sessionMutex;
    std::shared_ptr<Foundation::UrlSession> m_session;
    std::atomic<bool> m_isCancelled = false;
    std::optional<QList<std::shared_ptr<NewsStory>>> m_workingStories;
    int m_totalTasks = 0;
    int m_failedTasks = 0;
    // What the run's downloads brought, on the delegate queue; read once they are over.
    qint64 m_receivedBytes = 0;
    // Set on the parse queue before the completion is queued, read after it on the main queue.
    bool m_storeRefused = false;
    // Each feed is read as it arrives: each piece goes to the feed's reader queue and is let go
    // once read, so no body is held whole. The map is the delegate queue's; the parser and flags
    // are touched on the reader only (but `dropped`, set when the download fails).
    struct ArrivingFeed {
        explicit ArrivingFeed(std::shared_ptr<Source> source)
            : parser(std::move(source))
        {
        }
        FeedParser parser;
        Foundation::OperationQueue* reader = nullptr;
        std::atomic<bool> dropped = false;
        bool outOfMemory = false;
    };
    std::unordered_map<qint64, std::shared_ptr<ArrivingFeed>> m_arriving;
    std::unordered_map<qint64, std::shared_ptr<Source>> m_sourceMap;
    // A feed's stories as the store takes them: archived one after another into one buffer, each
    // with the time it is sorted by (FirstSightings::rankingTime) and where it ends.
    struct ArchivedFeed {
        bool isFeed = false;
        QByteArray archive;
        struct Story {
            qint64 time;
            qsizetype end;
        };
        std::vector<Story> stories;
        // Those of its stories that carry a first sighting, each by its place in the feed.
        std::vector<StoredStoriesData::Sighting> sightings;
    };
    static ArchivedFeed archivedFeed(const FeedParser& parser, FirstSightings& sightings);
    // A story of the run by where its feed archived it, with the time it is sorted by.
    struct RankedStory {
        qint64 time;
        quint32 feed;
        quint32 story;
    };
    // The run's stories, newest first.
    static std::vector<RankedStory> storyOrder(const std::vector<ArchivedFeed>& feeds);
    // The run's first sightings, made as it starts.
    std::shared_ptr<FirstSightings> m_sightings;
    // A read is over: the feed's stories, archived, when it was read to its end; the last read
    // starts the gathering once the session has ended.
    void endRead(qint64 identifier, std::optional<ArchivedFeed> archived);
    void gatherOnParseQueue(bool failed);
    // The read feeds' stories, in the sources' order.
    std::vector<ArchivedFeed> gatherFeeds();
    // Stores the feeds' stories in `order` (storeRefused() then says how the store took them).
    void storeStories(std::vector<ArchivedFeed>& feeds, std::vector<RankedStory> order);

    // Feeds read to their end, by task, and the reads still under way; guarded by m_readMutex.
    std::mutex m_readMutex;
    std::unordered_map<qint64, ArchivedFeed> m_readFeeds;
    int m_readsUnderWay = 0;
    // The session ended while reads were under way: the last one starts the gathering.
    std::optional<bool> m_gatherAfterReads;
    std::unique_ptr<Foundation::OperationQueue> m_parseQueue;
    // Feeds are read side by side; each download takes one reader in turn.
    std::vector<std::unique_ptr<Foundation::OperationQueue>> m_readers;
    size_t m_nextReader = 0;
};

} // namespace Tickerly::Data
