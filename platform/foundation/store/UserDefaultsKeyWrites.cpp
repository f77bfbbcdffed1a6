// What the file counts and stamps of each key's writes: how often it was written, by anyone, whole
// and by builds that leave no stamps, what this process wrote, and when the change each key, or
// item of it, holds was made.

#include "platform/foundation/store/UserDefaultsDatabase_p.h"

namespace Tickerly::Foundation {

namespace {

const char* const writesOfKey = "SELECT count FROM key_writes WHERE key = ?1";

} // namespace

qint64 StoreDatabase::writesSoFar(const QString& key)
{
    // No table yet: nobody has counted a write.
    sqlite3_stmt* stmt = prepared(writesOfKey);
    if (!stmt)
        return 0;
    const QByteArray k = key.toUtf8();
    sqlite3_bind_text(stmt, 1, k.constData(), int(k.size()), SQLITE_STATIC);
    const qint64 count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_reset(stmt);
    return count;
}

namespace {

// What `sql` counts of `key` (?1) on `on`: its first column, less its second where it has two.
// Where the file lacks what `sql` reads (a file older builds made), the key's count of writes; no
// table of writes: none counted.
qint64 countOfKey(sqlite3* on, const char* sql, const QString& key)
{
    sqlite3_stmt* stmt = nullptr;
    if (!on
        || (sqlite3_prepare_v2(on, sql, -1, &stmt, nullptr) != SQLITE_OK
            && sqlite3_prepare_v2(on, writesOfKey, -1, &stmt, nullptr) != SQLITE_OK))
        return 0;
    const QByteArray k = key.toUtf8();
    sqlite3_bind_text(stmt, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
    qint64 count = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        count = sqlite3_column_int64(stmt, 0);
        if (sqlite3_column_count(stmt) > 1)
            count -= sqlite3_column_int64(stmt, 1);
    }
    sqlite3_finalize(stmt);
    return count;
}

} // namespace

qint64 StoreDatabase::wholeWritesOf(sqlite3* on, const QString& key)
{
    // No table of updates yet: every counted write was whole.
    return countOfKey(on,
        "SELECT (SELECT count FROM key_writes WHERE key = ?1), "
        "(SELECT count FROM key_updates WHERE key = ?1)",
        key);
}

qint64 StoreDatabase::unstampedWritesOf(sqlite3* on, const QString& key)
{
    // No count of stamping writes yet: no write of the key stamped.
    return countOfKey(on, "SELECT count - stamping FROM key_writes WHERE key = ?1", key);
}

bool StoreDatabase::countStampingWrite(const QString& key)
{
    // The row the file's trigger just counted the write in: no page more is written.
    sqlite3_stmt* stmt = prepared("UPDATE key_writes SET stamping = stamping + 1 WHERE key = ?1");
    if (!stmt)
        return false;
    const QByteArray k = key.toUtf8();
    sqlite3_bind_text(stmt, 1, k.constData(), int(k.size()), SQLITE_STATIC);
    const bool counted = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    return counted;
}

namespace {

// How many items of one key keep their stamps: the newest, far more than any list of items (the
// states of stories) holds.
constexpr int itemStampsKept = 1000;

} // namespace

std::optional<qint64> StoreDatabase::stampOf(
    const QString& key, const QString& item, qint64 wholeWrites)
{
    // No table yet: nothing was stamped. No count of older builds' writes beside it (a stamp
    // of a build that kept none): not trusted.
    sqlite3_stmt* stmt = prepared(
        "SELECT stamp FROM key_stamps WHERE key = ?1 AND item = ?2 AND whole = ?3 AND unstamped = "
        "IFNULL((SELECT count - stamping FROM key_writes WHERE key = ?1), 0)");
    if (!stmt)
        return std::nullopt;
    const QByteArray k = key.toUtf8();
    const QByteArray i = item.toUtf8();
    sqlite3_bind_text(stmt, 1, k.constData(), int(k.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, i.constData(), int(i.size()), SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 3, wholeWrites);
    std::optional<qint64> stamp;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        stamp = sqlite3_column_int64(stmt, 0);
    sqlite3_reset(stmt);
    return stamp;
}

bool StoreDatabase::stampItems(const QString& key, const std::map<QString, qint64>& items)
{
    bool stamped = false;
    for (const auto& [item, madeAt] : items) {
        if (item.isEmpty() || madeAt <= 0)
            continue;
        if (!stamp(key, item, madeAt))
            return false;
        stamped = true;
    }
    if (!stamped)
        return true;
    // Only the newest items keep theirs.
    sqlite3_stmt* stmt
        = prepared("DELETE FROM key_stamps WHERE key = ?1 AND item <> '' AND stamp < (SELECT "
                   "stamp FROM key_stamps WHERE key = ?1 AND item <> '' ORDER BY stamp DESC "
                   "LIMIT 1 OFFSET ?2)");
    if (!stmt)
        return false;
    const QByteArray k = key.toUtf8();
    sqlite3_bind_text(stmt, 1, k.constData(), int(k.size()), SQLITE_STATIC);
    sqlite3_bind_int(stmt, 2, itemStampsKept);
    const bool pruned = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    return pruned;
}

bool StoreDatabase::stamp(const QString& key, const QString& item, qint64 madeAt)
{
    // With the key's whole writes, and its writes by older builds, counted once this write is:
    // a stamp is known only while both stay so, since a build that knows nothing of stamps
    // writes without one, a setting or a story's state as an update as often as whole.
    sqlite3_stmt* stmt = prepared(
        "INSERT INTO key_stamps (key, item, stamp, whole, unstamped) VALUES (?1, ?2, ?3, "
        "IFNULL((SELECT count FROM key_writes WHERE key = ?1), 0) - "
        "IFNULL((SELECT count FROM key_updates WHERE key = ?1), 0), "
        "IFNULL((SELECT count - stamping FROM key_writes WHERE key = ?1), 0)) "
        "ON CONFLICT (key, item) DO UPDATE SET stamp = excluded.stamp, whole = excluded.whole, "
        "unstamped = excluded.unstamped");
    if (!stmt)
        return false;
    const QByteArray k = key.toUtf8();
    const QByteArray i = item.toUtf8();
    sqlite3_bind_text(stmt, 1, k.constData(), int(k.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, i.constData(), int(i.size()), SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 3, madeAt);
    const bool stamped = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    return stamped;
}

void StoreDatabase::makeKeyWrites()
{
    if (m_keyWritesReady)
        return;
    // Triggers, so that a build that knows nothing of the count counts too; the table of values
    // stays as it was, for older builds to read.
    const auto counting = [](const char* event, const char* row) {
        // No conflict clause: inside a trigger the one of the statement that fired it rules.
        const QByteArray key = QByteArray(row) + ".key";
        return QByteArray("CREATE TRIGGER IF NOT EXISTS key_written_") + event + " AFTER " + event
            + " ON defaults BEGIN UPDATE key_writes SET count = count + 1 WHERE key = " + key
            + "; INSERT INTO key_writes (key, count) SELECT " + key
            + ", 1 WHERE NOT EXISTS (SELECT 1 FROM key_writes WHERE key = " + key + "); END";
    };
    // Beside each count, the writes of builds that stamp what they set, counted by them with
    // each write (a trigger would count every build's); older builds leave it as it is.
    m_keyWritesReady = exec("CREATE TABLE IF NOT EXISTS key_writes (key TEXT PRIMARY KEY NOT NULL, "
                            "count INTEGER NOT NULL, stamping INTEGER NOT NULL DEFAULT 0) "
                            "WITHOUT ROWID")
            == SQLITE_OK
        && (hasColumn("key_writes", "stamping")
            || exec("ALTER TABLE key_writes ADD COLUMN stamping INTEGER NOT NULL DEFAULT 0")
                == SQLITE_OK)
        && exec(counting("INSERT", "new").constData()) == SQLITE_OK
        && exec(counting("UPDATE", "new").constData()) == SQLITE_OK
        && exec(counting("DELETE", "old").constData()) == SQLITE_OK
        && exec("CREATE TABLE IF NOT EXISTS key_updates (key TEXT PRIMARY KEY NOT NULL, "
                "count INTEGER NOT NULL) WITHOUT ROWID")
            == SQLITE_OK
        // Older builds never read it, nor does anything they read change. The writes by builds
        // that leave no stamps, as counted when a stamp was made, are a column the builds before
        // it do not fill (nothing, then) and leave as it was when they stamp.
        && exec("CREATE TABLE IF NOT EXISTS key_stamps (key TEXT NOT NULL, item TEXT NOT NULL, "
                "stamp INTEGER NOT NULL, whole INTEGER NOT NULL, unstamped INTEGER, "
                "PRIMARY KEY (key, item)) WITHOUT ROWID")
            == SQLITE_OK
        && (hasColumn("key_stamps", "unstamped")
            || exec("ALTER TABLE key_stamps ADD COLUMN unstamped INTEGER") == SQLITE_OK);
}

bool StoreDatabase::hasColumn(const char* table, const char* column)
{
    sqlite3_stmt* stmt = nullptr;
    const QByteArray sql = QByteArray("SELECT ") + column + " FROM " + table + " LIMIT 0";
    const bool has = sqlite3_prepare_v2(m_db, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK;
    sqlite3_finalize(stmt);
    return has;
}

qint64 StoreDatabase::ownWholeWrites(const QString& key)
{
    std::lock_guard lock(m_ownWritesMutex);
    const auto it = m_ownWrites.find(key);
    return it == m_ownWrites.end() ? 0 : it->second;
}

qint64 StoreDatabase::ownWholeWritesSoFar(const QString& key)
{
    const auto pending = m_pendingOwnWrites.find(key);
    return ownWholeWrites(key) + (pending == m_pendingOwnWrites.end() ? 0 : pending->second);
}

} // namespace Tickerly::Foundation
