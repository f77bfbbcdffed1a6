// The kept changes of a backlog written key by key, each key's in one read-modify-write.

#include "platform/foundation/store/UserDefaultsKept_p.h"

#include "platform/foundation/serialization/Cbor_p.h"
#include "platform/foundation/serialization/PropertyListCoding_p.h"

#include <any>
#include <map>

namespace Tickerly::Foundation {

namespace {

// What one key holds as its kept changes run, inside one savepoint of the write transaction: the
// stored value until one of them wrote it, then plain bytes or a value; or, along a run of changes
// of one form, that form's held value, encoded only once the run ends. Lives for that savepoint.
class KeyRun {
public:
    using End = KeptRun::End;

    // `all` and `own` are the key's whole writes as the file counts them, and this process's;
    // `unstamped` its writes by older builds.
    KeyRun(StoreDatabase& database, const QString& key, qint64 all, qint64 own, qint64 unstamped)
        : m_database(database)
        , m_key(key)
        , m_all(all)
        , m_own(own)
        , m_unstamped(unstamped)
        , m_stamp(database.stampOf(key, QString(), all))
    {
    }

    // Runs `k`, its outcome added to `ran`. False when the stored value could not be kept aside.
    bool run(KeptChange& k, std::vector<KeptRun>& ran)
    {
        bool keptOk = true;
        End end = End::Failed;
        try {
            end = visitKinds(
                k.kind, [&](const KeptValue& v) { return writeWhole(k, v); },
                [&](const UserDefaults::Update& u) { return runUpdate(u.update, &keptOk); },
                [&](const UserDefaults::ItemUpdate& u) {
                    return isLatestOfItem(k, u.item) ? runUpdate(u.update, &keptOk) : End::GaveWay;
                },
                [&](const UserDefaults::FormUpdate& u) { return runForm(u, &keptOk); });
        } catch (...) {
            end = End::Failed;
        }
        if (!keptOk)
            return false;
        ran.push_back(
            { .key = m_key, .done = std::move(k.head.done), .end = end, .origin = k.head.origin });
        return true;
    }

    // What the changes made of the key, written, with the stamps of what they set.
    bool store()
    {
        settle();
        return (!m_touched || storeValue()) && m_database.stampItems(m_key, m_itemsMade);
    }

private:
    bool storeValue()
    {
        if (!m_loaded && !m_database.keepAsideIfDamaged(m_key))
            return false;
        // Whole when a whole value of the backlog is in it, even with updates run on it.
        const auto how = m_whole ? StoreDatabase::Written::Whole : StoreDatabase::Written::ByUpdate;
        if (m_isBytes)
            return m_database.write(m_key, m_bytes, how, m_wholeMadeAt);
        if (!m_value)
            return m_database.write(m_key, std::nullopt, how, m_wholeMadeAt);
        // Checked once, as the key's value is encoded: checking each update's result would
        // convert a long list once a change.
        const auto item = toItem(*m_value, 0);
        if (!item)
            qCWarning(lcUserDefaults)
                << "not a property-list value for" << m_key << m_value->metaType().name();
        return item && m_database.write(m_key, Cbor::encode(*item), how, m_wholeMadeAt);
    }

    // Whether an older build, which leaves no stamps, wrote the key since `k` was kept: its
    // write may have been made later, whether it was whole or an update.
    bool olderBuildWroteSince(const KeptChange& k) const
    {
        return k.unstampedSeen && m_unstamped > *k.unstampedSeen;
    }

    // Whether a whole value is the key's latest: made after the one stored, when the stamps know
    // it; else, as builds before them did, when nobody else wrote the key whole since it was kept
    // (a replayed change counts every write since; this process's own, only the others', and a
    // replay of another's journal in this transaction is its own write), nor an older build at all.
    bool isLatest(const KeptChange& k, const KeptValue& v) const
    {
        const ChangeHead& head = k.head;
        if (head.madeAt > 0 && m_stamp)
            return head.madeAt > *m_stamp;
        if (olderBuildWroteSince(k))
            return false;
        // A kind that journals no count: it ran whatever was stored, as an update did.
        if (!v.writesSeen)
            return true;
        return (head.origin == Origin::RunThatEnded ? m_all : m_all - m_own) <= *v.writesSeen;
    }

    End writeWhole(const KeptChange& k, const KeptValue& v)
    {
        const ChangeHead& head = k.head;
        if (!isLatest(k, v)) {
            qCWarning(lcUserDefaults)
                << "a value of" << m_key << "kept for suite" << m_database.suiteName()
                << "was dropped:"
                << (head.madeAt > 0 && m_stamp       ? "one made later was written first"
                           : olderBuildWroteSince(k) ? "an older build wrote it since"
                                                     : "another process wrote it since");
            return End::GaveWay;
        }
        // Written over whole: what a form held is dropped unencoded.
        m_heldChanged = false;
        settle();
        m_bytes = v.bytes;
        m_isBytes = m_touched = m_whole = true;
        // What the key holds from now on (the later of this run follow in order).
        m_wholeMadeAt = head.madeAt;
        if (head.madeAt > 0)
            m_stamp = head.madeAt;
        else
            m_stamp.reset();
        return End::Written;
    }

    // Whether an update of `item` is its latest, made after the one that set it last when the
    // stamps know that one; the update stamps it then. Without a stamp, an older build's write
    // of the key since it was kept may have set the item later: it gives way to that.
    bool isLatestOfItem(const KeptChange& k, const QString& item)
    {
        const ChangeHead& head = k.head;
        if (item.isEmpty() || head.madeAt <= 0)
            return true;
        auto it = m_items.find(item);
        if (it == m_items.end())
            it = m_items.emplace(item, m_database.stampOf(m_key, item, m_all)).first;
        const bool later = it->second ? head.madeAt > *it->second : !olderBuildWroteSince(k);
        if (!later) {
            qCWarning(lcUserDefaults) << "a change of an item of" << m_key << "kept for suite"
                                      << m_database.suiteName() << "was dropped:"
                                      << (it->second ? "one made later was written first"
                                                     : "an older build wrote the key since");
            return false;
        }
        it->second = head.madeAt;
        m_itemsMade[item] = head.madeAt;
        return true;
    }

    End runUpdate(const UserDefaults::Updater& update, bool* keptOk)
    {
        const std::optional<QVariant> stored = current(keptOk);
        if (!*keptOk)
            return End::Failed;
        const std::optional<QVariant> next = update(stored);
        if (next) {
            m_value = next->isValid() ? next : std::nullopt;
            m_isBytes = false;
            m_touched = true;
        }
        return End::Written;
    }

    End runForm(const UserDefaults::FormUpdate& u, bool* keptOk)
    {
        if (m_heldForm != u.form.get()) {
            const std::optional<QVariant> stored = current(keptOk);
            if (!*keptOk)
                return End::Failed;
            m_held = u.form->decode(stored);
            m_heldForm = u.form.get();
        }
        const bool changed = u.update(m_held);
        m_heldChanged = m_heldChanged || changed;
        return End::Written;
    }

    void settle()
    {
        if (m_heldForm && m_heldChanged) {
            QVariant encoded = m_heldForm->encode(m_held);
            m_value = encoded.isValid() ? std::optional(std::move(encoded)) : std::nullopt;
            m_isBytes = false;
            m_touched = true;
        }
        m_heldForm = nullptr;
        m_held.reset();
        m_heldChanged = false;
    }

    std::optional<QVariant> current(bool* keptOk)
    {
        settle();
        if (m_touched)
            return m_isBytes ? (m_bytes ? decodeValue(*m_bytes) : std::nullopt) : m_value;
        if (!m_loaded)
            m_value = m_database.readForChange(m_key, keptOk);
        m_loaded = true;
        return m_value;
    }

    StoreDatabase& m_database;
    const QString& m_key;
    const qint64 m_all;
    const qint64 m_own;
    const qint64 m_unstamped;
    // When the whole value the key holds was made, when known; and the made-at of the whole value
    // this run writes (0: not known).
    std::optional<qint64> m_stamp;
    qint64 m_wholeMadeAt = 0;
    // The items' stamps read, and those this run sets.
    std::map<QString, std::optional<qint64>> m_items;
    std::map<QString, qint64> m_itemsMade;
    bool m_loaded = false;
    bool m_touched = false;
    bool m_isBytes = false;
    bool m_whole = false;
    std::optional<QByteArray> m_bytes;
    std::optional<QVariant> m_value;
    const UserDefaults::Form* m_heldForm = nullptr;
    std::any m_held;
    bool m_heldChanged = false;
};

} // namespace

void runBacklog(StoreDatabase& database, std::deque<KeptChange>& backlog, std::vector<KeptRun>& ran)
{
    std::vector<QString> order;
    std::map<QString, std::vector<KeptChange*>> byKey;
    for (KeptChange& k : backlog) {
        auto& ofKey = byKey[k.head.key];
        if (ofKey.empty())
            order.push_back(k.head.key);
        ofKey.push_back(&k);
    }
    for (const QString& key : order) {
        const qint64 own = database.ownWholeWritesSoFar(key);
        const qint64 all = StoreDatabase::wholeWritesOf(database.writer(), key);
        const qint64 unstamped = StoreDatabase::unstampedWritesOf(database.writer(), key);
        std::vector<KeptRun> ofKey;
        const bool ok = database.transaction([&] {
            KeyRun run(database, key, all, own, unstamped);
            for (KeptChange* k : byKey[key]) {
                if (!run.run(*k, ofKey))
                    return false;
            }
            return run.store();
        });
        for (KeptRun& r : ofKey) {
            if (!ok)
                r.end = KeptRun::End::Failed;
            ran.push_back(std::move(r));
        }
    }
}

} // namespace Tickerly::Foundation
