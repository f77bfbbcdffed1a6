// A store shared with a program of an older build, which writes a setting or a story's state as
// a plain update and leaves no stamp: of two changes, the later made still stays.

#include "platform/foundation/base/OperationQueue.h"
#include "platform/foundation/store/UserDefaults.h"
#include "platform/foundation/store/tests/JournalTestSupport.h"
#include "platform/foundation/store/tests/StoreTestSupport.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace Tickerly;
using namespace Tickerly::Foundation;
using namespace Tickerly::TestSupport;

using namespace Qt::Literals::StringLiterals;
using namespace StoreTest;

namespace {

const QString suite = u"olderbuild.suite"_s;

// Writes over `key` what `from` holds, as the build before stamps wrote a setting or a story's
// state: an update of the stored row, counted as an update (the file's trigger counts the write),
// with no stamp.
void updateAsTheBuildBeforeStamps(const QString& key, const QString& from)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(databasePath(suite).toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    const QByteArray k = key.toUtf8();
    const QByteArray f = from.toUtf8();
    for (const char* sql : { "BEGIN IMMEDIATE",
             "UPDATE defaults SET value = (SELECT value FROM defaults WHERE key = ?2) "
             "WHERE key = ?1",
             "INSERT INTO key_updates (key, count) VALUES (?1, 1) "
             "ON CONFLICT (key) DO UPDATE SET count = count + 1",
             "COMMIT" }) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sql;
        const int parameters = sqlite3_bind_parameter_count(stmt);
        if (parameters > 0)
            sqlite3_bind_text(stmt, 1, k.constData(), int(k.size()), SQLITE_STATIC);
        if (parameters > 1)
            sqlite3_bind_text(stmt, 2, f.constData(), int(f.size()), SQLITE_STATIC);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db);
        if (parameters > 1) {
            EXPECT_EQ(sqlite3_changes(db), 1) << "no row of " << key.toStdString();
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
}

UserDefaults::ItemUpdate settingItem(const QString& item, const QString& value)
{
    return { item, [item, value](const std::optional<QVariant>& current) {
                QVariantMap items = current.value_or(QVariant()).toMap();
                items.insert(item, value);
                return std::optional<QVariant>(QVariant(items));
            } };
}

QString itemOf(const UserDefaults& defaults, const QString& item)
{
    return defaults.dictionary(u"states"_s).value_or(QVariantMap()).value(item).toString();
}

} // namespace

// While the store is held, this program keeps a setting and another program a story's state,
// both stamped before; the older build then sets both, later, as updates. Its values stay, though
// this build wrote the list of states again first. From that write on its stamps are trusted
// again: a state kept by a third program gives way to this one's made later, and one kept after
// the older build wrote lands.
TEST(UserDefaultsOlderBuild, AKeptSettingOrStateGivesWayToItsLaterUpdateAndLaterStampsHoldAgain)
{
    WaitLimit limit(150);
    UserDefaults defaults(suite);
    ASSERT_EQ(defaults.set(u"setting"_s, u"first"_s), UserDefaults::Outcome::Done);
    ASSERT_EQ(defaults.changeOrKeep(u"states"_s, settingItem(u"x"_s, u"first"_s)),
        UserDefaults::Outcome::Done);
    // What the older build writes, stored aside first: no write of this process may come
    // between its keeping and its retry.
    ASSERT_EQ(defaults.setValues({ { u"older.setting"_s, u"newer"_s },
                  { u"older.states"_s, QVariantMap { { u"x"_s, u"newer"_s } } } }),
        UserDefaults::Outcome::Done);
    ASSERT_TRUE(OperationQueue::waitUntilNoOperationRuns(
        std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    {
        LogCollector log;
        auto holder = holding(suite);
        ASSERT_EQ(defaults.set(u"setting"_s, u"older"_s), UserDefaults::Outcome::Kept);
        auto other
            = startHelper({ u"keep-item-then-retry"_s, suite, u"states"_s, u"x"_s, u"older"_s });
        ASSERT_EQ(readLine(*other), u"kept"_s);
        letGo(*holder);
        updateAsTheBuildBeforeStamps(u"setting"_s, u"older.setting"_s);
        updateAsTheBuildBeforeStamps(u"states"_s, u"older.states"_s);
        EXPECT_TRUE(defaults.retryKeptChanges(std::chrono::seconds(30)));
        EXPECT_EQ(defaults.string(u"setting"_s), u"newer"_s);
        EXPECT_EQ(log.count(u"an older build wrote"_s), 1) << log.text().toStdString();
        ASSERT_EQ(defaults.changeOrKeep(u"states"_s, settingItem(u"y"_s, u"first"_s)),
            UserDefaults::Outcome::Done);
        other->write("go\n");
        EXPECT_EQ(readLine(*other), u"newer"_s);
        EXPECT_TRUE(finishedOk(*other));
    }

    auto holder = holding(suite);
    auto third = startHelper({ u"keep-item-then-retry"_s, suite, u"states"_s, u"x"_s, u"older"_s });
    ASSERT_EQ(readLine(*third), u"kept"_s);
    ASSERT_EQ(defaults.changeOrKeep(u"states"_s, settingItem(u"y"_s, u"kept"_s)),
        UserDefaults::Outcome::Kept);
    letGo(*holder);
    ASSERT_EQ(defaults.changeOrKeep(u"states"_s, settingItem(u"x"_s, u"latest"_s)),
        UserDefaults::Outcome::Done);
    third->write("go\n");
    EXPECT_EQ(readLine(*third), u"latest"_s);
    EXPECT_TRUE(finishedOk(*third));
    EXPECT_EQ(itemOf(defaults, u"y"_s), u"kept"_s);
}

// A program keeps a setting and ends while the store is held, its journal left; the older build
// then sets it as an update. The next opening, which writes what the program left, leaves the
// older build's later value.
TEST(UserDefaultsOlderBuild, AChangeLeftByARunThatEndedGivesWayToItsLaterUpdate)
{
    UserDefaults defaults(suite);
    ASSERT_EQ(defaults.setValues({ { u"left"_s, u"first"_s }, { u"older.left"_s, u"newer"_s } }),
        UserDefaults::Outcome::Done);
    auto holder = holding(suite);
    auto keeper = startHelper({ u"keep-at-exit"_s, suite, u"left"_s, u"older"_s, u"100"_s });
    ASSERT_EQ(readLine(*keeper), u"kept"_s);
    keeper->write("end\n");
    ASSERT_TRUE(finishedOk(*keeper));
    ASSERT_EQ(JournalTest::journals(suite).size(), 1);
    letGo(*holder);
    updateAsTheBuildBeforeStamps(u"left"_s, u"older.left"_s);

    EXPECT_TRUE(defaults.retryKeptChanges(std::chrono::seconds(30)));
    EXPECT_TRUE(JournalTest::journalsGone(defaults));
    EXPECT_EQ(defaults.string(u"left"_s), u"newer"_s);
}

// A file whose table of stamps the build before made, without the count of older builds' writes
// beside each stamp: its stamps are read as unknown, the count is added by this build's first
// write, and from that write on the later of two states stays as before.
TEST(UserDefaultsOlderBuild, AFileTheBuildBeforeStampedTakesTheCountAndLaterStampsHold)
{
    const QString upgraded = u"upgraded.suite"_s;
    auto first = startHelper({ u"set-number"_s, upgraded, u"states"_s, u"1"_s });
    ASSERT_TRUE(finishedOk(*first));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(databasePath(upgraded).toUtf8().constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                  "ALTER TABLE key_stamps DROP COLUMN unstamped; "
                  "ALTER TABLE key_writes DROP COLUMN stamping",
                  nullptr, nullptr, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);

    auto holder = holding(upgraded);
    auto other
        = startHelper({ u"keep-item-then-retry"_s, upgraded, u"states"_s, u"x"_s, u"older"_s });
    ASSERT_EQ(readLine(*other), u"kept"_s);
    letGo(*holder);
    UserDefaults defaults(upgraded);
    ASSERT_EQ(defaults.changeOrKeep(u"states"_s, settingItem(u"x"_s, u"latest"_s)),
        UserDefaults::Outcome::Done);
    other->write("go\n");
    EXPECT_EQ(readLine(*other), u"latest"_s);
    EXPECT_TRUE(finishedOk(*other));
}
