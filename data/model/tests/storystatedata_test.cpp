/*
 * Tests StoryStateData and ArchivedStoriesData against the shared defaults suite. The tests cover
 * states replaced and forgotten, the 500-record cap ordered by the time of setting, per-object
 * caches that only a flush refreshes, and records other writers may leave behind. RawRecord
 * archives hand-made records under the stored keys to feed the readers odd or damaged input. The
 * two-process tests start helper programs that hold the store or write to it concurrently, then
 * check that kept changes are read at once, retried, announced and merged with the other program's
 * writes.
 */
#include "data/model/ArchivedStoriesData.h"
#include "data/model/Shared.h"
#include "data/model/StoryStateData.h"
#include "data/model/StoredStoriesData.h"
#include "data/model/tests/StoryTestSupport.h"
#include "platform/foundation/base/NotificationCenter.h"
#include "platform/foundation/store/tests/StoreTestSupport.h"
#include "testsupport/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace Tickerly;
using namespace Tickerly::Foundation;
using namespace Tickerly::Data;
using namespace Tickerly::TestSupport;

using namespace Qt::Literals::StringLiterals;
using StoryTest::linkNumber;
using StoryTest::linksOf;
using StoryTest::story;

namespace {

// A raw state record as another program or a damaged store may have written it.
class RawRecord : public Coding {
public:
    // Each optional part left empty is simply not encoded, so a reader finds the key missing
    // rather than a null value.
    RawRecord(QString cls, std::optional<QString> storyLink, std::optional<qint64> stateNumber,
        std::shared_ptr<Coding> story)
        : className(std::move(cls))
        , link(std::move(storyLink))
        , state(stateNumber)
        , storyObject(std::move(story))
    {
    }
    // Written as the record's archived class name, so a record can pass for any stored type.
    QString className;
    std::optional<QString> link;
    std::optional<qint64> state;
    std::shared_ptr<Coding> storyObject;
    // Lets a test claim the class name the real readers expect without being that class.
    QString archivedClassName() const override { return className; }
    // Only the present keys are written, in the order link, story, state; a link must be text
    // Url::fromString accepts, since its result is used without a check.
    void encodeWithCoder(KeyedArchiver& coder) const override
    {
        if (link)
            coder.encodeUrl(*Url::fromString(*link), u"storyLink"_s);
        if (storyObject)
            coder.encodeObject(*storyObject, u"story"_s);
        if (state)
            coder.encodeInteger(*state, u"state"_s);
    }
};

} // namespace

// The test starts from an empty suite, as the assertions on the first reads show.
TEST(StoryStateData, ReplacesStatesAndForgetsThemOnNone)
{
    StoryStateData states;
    // An empty link answers None without loading the stored list, so nothing is cached yet.
    EXPECT_EQ(states.stateForLink(u""_s), StoryState::None);
    EXPECT_FALSE(states.cachedData());

    // A real link loads the stored list; with nothing stored that list is empty but present.
    EXPECT_EQ(states.stateForLink(linkNumber(1)), StoryState::None);
    ASSERT_TRUE(states.cachedData());
    EXPECT_TRUE(states.cachedData()->isEmpty());

    const auto s = story(linkNumber(1));
    (void)states.setState(*s, StoryState::Read);
    (void)states.setState(*story(linkNumber(2)), StoryState::Read);
    (void)states.setState(*s, StoryState::Deleted);
    // Each setState drops the cached list and leaves the link cache empty, so the next read loads
    // the store again.
    EXPECT_FALSE(states.cachedData());
    ASSERT_TRUE(states.linkStateCache());
    EXPECT_TRUE(states.linkStateCache()->isEmpty());
    EXPECT_EQ(states.stateForStory(*s), StoryState::Deleted);
    // Two records remain for three writes: the second write of link 1 replaced its record and
    // moved it to the front.
    ASSERT_EQ(states.cachedData()->size(), 2);
    EXPECT_EQ(states.cachedData()->first()->storyLink->absoluteString(), linkNumber(1));

    (void)states.setState(*s, StoryState::None);
    // Setting None removes the record rather than storing a None state, leaving only link 2.
    EXPECT_EQ(states.stateForLink(linkNumber(1)), StoryState::None);
    EXPECT_EQ(states.cachedData()->size(), 1);
    // Links are compared as exact texts.
    EXPECT_EQ(states.stateForLink(linkNumber(2) + u'/'), StoryState::None);
    EXPECT_EQ(states.stateForLink(linkNumber(2)), StoryState::Read);

    // A story without link changes nothing.
    (void)states.setState(*story(QString()), StoryState::Read);
    // A new object reads link 2 from the store, so the state outlived the object that set it.
    EXPECT_EQ(StoryStateData().stateForLink(linkNumber(2)), StoryState::Read);
}

TEST(StoryStateData, KeepsTheFiveHundredStatesSetLast)
{
    // 500 records, the one of link 0 set longest ago.
    QList<std::shared_ptr<StoryStateData::StateDescription>> full;
    // Appending from link 499 down to 0 puts the record set longest ago, link 0, last in the list.
    for (int i = 499; i >= 0; --i)
        full.append(std::make_shared<StoryStateData::StateDescription>(
            *Url::fromString(linkNumber(i)), StoryState::Read));
    (void)sharedDefaults()->set(
        u"velmora.Tickerly.statedStoriesKey"_s, KeyedArchiver::archivedDataWithRootObjects(full));

    StoryStateData states;
    // An existing record moves to the front; nothing is dropped.
    (void)states.setState(*story(linkNumber(0)), StoryState::Deleted);
    // Moving link 0 to the front keeps all 500, so link 1 is still read.
    EXPECT_EQ(states.stateForLink(linkNumber(1)), StoryState::Read);
    EXPECT_EQ(states.cachedData()->size(), 500);
    EXPECT_EQ(states.cachedData()->first()->storyLink->absoluteString(), linkNumber(0));
    // A new one pushes out the record set longest ago.
    (void)states.setState(*story(linkNumber(500)), StoryState::Read);
    // The list is now 0, 499, 498 … 1, so adding link 500 drops link 1, the last record, not link
    // 0.
    EXPECT_EQ(states.stateForLink(linkNumber(1)), StoryState::None);
    EXPECT_EQ(states.stateForLink(linkNumber(0)), StoryState::Deleted);
    EXPECT_EQ(states.cachedData()->size(), 500);
}

// Each object caches the store separately: b's write reaches a only once a drops its cache.
TEST(StoryStateData, SeesAnotherObjectsStatesOnlyAfterAFlush)
{
    StoryStateData a;
    StoryStateData b;
    EXPECT_EQ(a.stateForLink(linkNumber(1)), StoryState::None);
    (void)b.setState(*story(linkNumber(1)), StoryState::Read);
    EXPECT_EQ(a.stateForLink(linkNumber(1)), StoryState::None);
    a.flushCache();
    EXPECT_EQ(a.stateForLink(linkNumber(1)), StoryState::Read);

    // A's stale cache does not make its next write lose B's state.
    (void)b.setState(*story(linkNumber(2)), StoryState::Deleted);
    (void)a.setState(*story(linkNumber(3)), StoryState::Read);
    // a's write of link 3 came after b's write of link 2, yet link 2 is still Deleted, so a's
    // write did not store its stale list over b's.
    EXPECT_EQ(a.stateForLink(linkNumber(2)), StoryState::Deleted);
}

// One record carries state 7 and one has no link at all; neither may make loading fail.
TEST(StoryStateData, ReadsOddRecordsAndReplacesUnreadableValues)
{
    auto store = sharedDefaults();
    RawRecord seven(
        u"TickerlyDataMac.StoryStateData.StateDescription"_s, linkNumber(1), 7, nullptr);
    RawRecord linkless(
        u"TickerlyDataMac.StoryStateData.StateDescription"_s, std::nullopt, 1, nullptr);
    QList<std::shared_ptr<const Coding>> records { std::make_shared<RawRecord>(seven),
        std::make_shared<RawRecord>(linkless) };
    (void)store->set(
        u"velmora.Tickerly.statedStoriesKey"_s, KeyedArchiver::archivedDataWithRootArray(records));

    StoryStateData states;
    // State 7 does not read as a state of link 1, yet both records stay in the list, as the size
    // of two shows.
    EXPECT_EQ(states.stateForLink(linkNumber(1)), StoryState::None);
    EXPECT_EQ(states.cachedData()->size(), 2);
    (void)states.setState(*story(linkNumber(1)), StoryState::Read);
    EXPECT_EQ(states.stateForLink(linkNumber(1)), StoryState::Read);
    // Setting link 1 replaces its odd record; the linkless record is kept, so the size stays two.
    EXPECT_EQ(states.cachedData()->size(), 2);

    // Neither a string nor bytes that are no archive may stop a fresh object from reading or
    // writing.
    for (const QVariant& junk :
        { QVariant(u"text"_s), QVariant(QByteArray("\xff\x00garbage", 9)) }) {
        (void)store->set(u"velmora.Tickerly.statedStoriesKey"_s, junk);
        StoryStateData fresh;
        EXPECT_EQ(fresh.stateForLink(linkNumber(1)), StoryState::None);
        (void)fresh.setState(*story(linkNumber(4)), StoryState::Read);
        EXPECT_EQ(fresh.stateForLink(linkNumber(4)), StoryState::Read);
    }
}

// The helper marks other/0 … other/59 Deleted while this process marks this/0 … this/59 Read, so
// both write to the suite at once.
TEST(StoryStateData, KeepsStatesSetByTwoProgramsAtOnce)
{
    QProcess other;
    other.start(TestSupport::helperPath(u"story_states_helper"_s), { u"other/"_s, u"60"_s });
    ASSERT_TRUE(other.waitForStarted(30000));
    StoryStateData states;
    for (int i = 0; i < 60; ++i)
        (void)states.setState(
            *story(u"http://news.example/this/"_s + QString::number(i)), StoryState::Read);
    ASSERT_TRUE(other.waitForFinished(60000));
    // The helper exits with 0 only when its own kept changes were retried within thirty seconds.
    ASSERT_EQ(other.exitCode(), 0);
    // The main thread keeps a change rather than wait long for the other program; it lands soon.
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return states.localStore()->keptChanges() == 0; }, 30000));

    // The flush makes the check read what both programs left in the store rather than this
    // object's cache.
    states.flushCache();
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(states.stateForLink(u"http://news.example/this/"_s + QString::number(i)),
            StoryState::Read)
            << i;
        EXPECT_EQ(states.stateForLink(u"http://news.example/other/"_s + QString::number(i)),
            StoryState::Deleted)
            << i;
    }
}

// While another program holds the store, a story read or removed reads so at once in this
// process (a new object, the stored list's current stories), and once it is written the views
// are told; the state is then in the store for the other program too.
TEST(StoryStateData, StatesKeptWhileAnotherProgramHoldsTheStoreReadAsSetAtOnceAndAreAnnounced)
{
    StoreTest::WaitLimit limit(150);
    const auto read = story(u"http://story/1"_s, 2000);
    const auto removed = story(u"http://story/2"_s, 1000);
    ASSERT_EQ(StoredStoriesData().storeStories({ read, removed }), UserDefaults::Outcome::Done);
    QList<QVariantMap> told;
    const ObserverToken token
        = NotificationCenter::defaultCenter().addObserver(StoryStateData::keptChangeNotification(),
            nullptr, [&](const Notification& n) { told.append(n.userInfo); });
    auto holder
        = StoreTest::startHelper({ u"hold"_s, sharedDefaults()->suiteName(), u"other"_s, u"x"_s });
    // The holder prints "holding" once it has the store and waits for "go" before it lets go.
    ASSERT_EQ(StoreTest::readLine(*holder), u"holding"_s);

    StoryStateData states;
    // With the store held, the write cannot land now and is reported as Kept.
    EXPECT_EQ(states.setState(*read, StoryState::Read), UserDefaults::Outcome::Kept);
    EXPECT_EQ(states.setState(*removed, StoryState::Deleted), UserDefaults::Outcome::Kept);
    // Fresh objects already see the kept states, so readers in this process need no written store.
    EXPECT_EQ(StoryStateData().stateForStory(*read), StoryState::Read);
    EXPECT_EQ(StoryStateData().stateForStory(*removed), StoryState::Deleted);
    // The deleted story drops out of the current stories at once; only story 1 is left.
    EXPECT_EQ(linksOf(StoredStoriesData().currentStories()), QStringList { u"http://story/1"_s });
    TestSupport::processEvents();
    // The kept-change notification is posted only after a kept change is written, so none may
    // arrive while the holder still waits.
    EXPECT_TRUE(told.isEmpty()) << "nothing is written yet";

    holder->write("go\n");
    ASSERT_TRUE(StoreTest::finishedOk(*holder));
    // One notification is expected for each of the two kept writes once the holder finishes.
    ASSERT_TRUE(TestSupport::waitFor([&] { return told.size() >= 2; }, 10000));
    // The first announcement carries no refused-change key: the write was accepted.
    EXPECT_FALSE(told[0].contains(StoryStateData::refusedChangeKey()));
    EXPECT_EQ(sharedDefaults()->keptChanges(), 0);
    // Read from the store now: nothing of this process is pending any more.
    EXPECT_TRUE(sharedDefaults()->value(u"velmora.Tickerly.statedStoriesKey"_s).isValid());
    EXPECT_EQ(StoryStateData().stateForStory(*read), StoryState::Read);
    EXPECT_EQ(StoryStateData().stateForStory(*removed), StoryState::Deleted);
}

// While another program holds the store this one marks two stories read; as it frees, before
// this one's retry, the other program removes the first. The removal, made later, stays; the
// second story's state, kept here, is written beside it.
TEST(StoryStateData, AKeptStateGivesWayToAnotherProgramsLaterStateOfTheStoryAndOthersStillLand)
{
    // Here the helper's single story is later0, the same link this process kept as Read.
    StoreTest::WaitLimit limit(150);
    const QString removed = u"http://news.example/later0"_s;
    const QString read = u"http://news.example/mine"_s;
    auto holder
        = StoreTest::startHelper({ u"hold"_s, sharedDefaults()->suiteName(), u"other"_s, u"x"_s });
    ASSERT_EQ(StoreTest::readLine(*holder), u"holding"_s);
    StoryStateData states;
    EXPECT_EQ(states.setState(*story(removed), StoryState::Read), UserDefaults::Outcome::Kept);
    EXPECT_EQ(states.setState(*story(read), StoryState::Read), UserDefaults::Outcome::Kept);
    holder->write("go\n");
    ASSERT_TRUE(StoreTest::finishedOk(*holder));
    // Nothing of this process writes meanwhile: its retry waits for this thread.
    QProcess other;
    other.start(TestSupport::helperPath(u"story_states_helper"_s), { u"later"_s, u"1"_s });
    ASSERT_TRUE(other.waitForFinished(60000));
    ASSERT_EQ(other.exitCode(), 0);

    // The retry must finish within thirty seconds and report success.
    EXPECT_TRUE(states.localStore()->retryKeptChanges(std::chrono::seconds(30)));
    StoryStateData fresh;
    // The retry does not overwrite the later Deleted with its older Read, but still writes the
    // other kept state.
    EXPECT_EQ(fresh.stateForLink(removed), StoryState::Deleted);
    EXPECT_EQ(fresh.stateForLink(read), StoryState::Read);
}

TEST(ArchivedStoriesData, KeepsTheStoryGivenLastForALink)
{
    // Unlike StoryStateData, this store keeps the story itself with its state.
    ArchivedStoriesData archive;
    EXPECT_TRUE(archive.storiesWithState(StoryState::Read).isEmpty());
    EXPECT_FALSE(archive.suggestedMaxAge());

    (void)archive.setState(story(linkNumber(1), 10, u"first"_s), StoryState::Read);
    (void)archive.setState(story(linkNumber(2), 20), StoryState::Read);
    (void)archive.setState(story(linkNumber(1), 10, u"second"_s), StoryState::Deleted);
    (void)archive.setState(story(QString()), StoryState::Read);
    EXPECT_EQ(linksOf(archive.storiesWithState(StoryState::Read)), QStringList { linkNumber(2) });
    const auto deleted = archive.storiesWithState(StoryState::Deleted);
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted.first()->headline(), u"second"_s);
    EXPECT_EQ(archive.stateForLink(linkNumber(1)), StoryState::Deleted);
    EXPECT_EQ(archive.stateForStory(*story(QString())), StoryState::None);
    // Link 1, set last, comes first, as in the state list.
    EXPECT_EQ(linksOf(archive.storiesMatchingPredicate([](const auto&) { return true; })),
        (QStringList { linkNumber(1), linkNumber(2) }));
}

TEST(ArchivedStoriesData, SuggestsTheOldestDateOnceFull)
{
    // Set from newest to oldest story, so the cap drops the newest, not the oldest.
    QList<std::shared_ptr<ArchivedStoriesData::StateDescription>> records;
    // Link 0 is appended last and so counts as set longest ago, though its date, 1,000,000, is the
    // newest.
    for (int i = 498; i >= 0; --i)
        records.append(std::make_shared<ArchivedStoriesData::StateDescription>(
            story(linkNumber(i), 1'000'000 - i), StoryState::Read));
    (void)sharedDefaults()->set(u"velmora.Tickerly.archivedStoriesKey"_s,
        KeyedArchiver::archivedDataWithRootObjects(records));

    ArchivedStoriesData archive;
    // With 499 records the store is not full, so no age is suggested.
    EXPECT_FALSE(archive.suggestedMaxAge());
    (void)archive.setState(story(linkNumber(499), 1'000'000 - 499), StoryState::Read);
    // At 500 records the suggestion is the oldest story date, link 499's 999,501.
    ASSERT_TRUE(archive.suggestedMaxAge());
    EXPECT_EQ(archive.suggestedMaxAge()->toSecsSinceEpoch(), 1'000'000 - 499);

    (void)archive.setState(story(linkNumber(500), 2'000'000), StoryState::Read);
    EXPECT_EQ(archive.storiesWithState(StoryState::Read).size(), 500);
    // Adding link 500 drops link 0, the record set longest ago, whose date was the newest; the
    // oldest date stays 999,501.
    EXPECT_EQ(archive.stateForLink(linkNumber(0)), StoryState::None);
    EXPECT_EQ(archive.suggestedMaxAge()->toSecsSinceEpoch(), 1'000'000 - 499);

    (void)archive.setState(story(linkNumber(501)), StoryState::Read);
    // After a story made without a date is added, no age is suggested at all.
    EXPECT_FALSE(archive.suggestedMaxAge());
}

TEST(ArchivedStoriesData, SkipsDamagedRecords)
{
    // The three records carry the class name the reader expects; none has a link of its own.
    const QString cls = u"TickerlyDataMac.ArchivedStoriesData.StateDescription"_s;
    StoryTest::ArchivedStoryFixture good;
    good.link = linkNumber(1);
    good.sourceObject = StoryTest::source();
    auto goodStory = std::make_shared<StoryTest::ArchivedStoryFixture>(good);
    QList<std::shared_ptr<const Coding>> records {
        std::make_shared<RawRecord>(cls, std::nullopt, 9, goodStory),
        std::make_shared<RawRecord>(cls, std::nullopt, 1, nullptr),
        std::make_shared<RawRecord>(cls, std::nullopt, 2, goodStory),
    };
    (void)sharedDefaults()->set(u"velmora.Tickerly.archivedStoriesKey"_s,
        KeyedArchiver::archivedDataWithRootArray(records));
    ArchivedStoriesData archive;
    // Only one story survives the three records: a record without a story is dropped.
    EXPECT_EQ(linksOf(archive.storiesMatchingPredicate([](const auto&) { return true; })),
        QStringList { linkNumber(1) });
    // The surviving story reads Deleted, the state the third record carries.
    EXPECT_EQ(archive.stateForLink(linkNumber(1)), StoryState::Deleted);
}
