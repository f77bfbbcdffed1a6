// What the journals' entries make again: the replayers the libraries register by kind, and the
// changes they make of the entries a run that ended left, read as stored data.

#include "platform/foundation/store/UserDefaultsJournal_p.h"

#include "platform/foundation/serialization/Cbor_p.h"
#include "platform/foundation/serialization/PropertyListCoding_p.h"

#include <map>
#include <mutex>

namespace Tickerly::Foundation {

using namespace Qt::Literals::StringLiterals;

namespace {

struct Replayers {
    std::mutex mutex;
    std::map<QString, UserDefaults::Replayer> byKind;
};

Replayers& replayers()
{
    static auto& all = *new Replayers; // never destroyed: a worker's change may still look it up
    return all;
}

std::optional<UserDefaults::Replayer> replayerFor(const QString& kind)
{
    auto& all = replayers();
    std::lock_guard lock(all.mutex);
    const auto it = all.byKind.find(kind);
    if (it == all.byKind.end())
        return std::nullopt;
    return it->second;
}

} // namespace

// Registering a kind again replaces its earlier replayer, so later lookups use only the newest
// one.
void UserDefaults::registerReplayer(const QString& kind, Replayer replayer)
{
    auto& all = replayers();
    std::lock_guard lock(all.mutex);
    all.byKind[kind] = std::move(replayer);
}

// Turns a journal's read into the changes still due. Entries already applied are passed over. The
// first entry whose kind is neither a plain value nor a registered replayer sets unknownKind and
// ends the walk, so no later entry is taken. An entry that is refused or throws adds to bad, which
// starts at the read's own skipped count. ids and changes stay parallel, one of each per accepted
// entry.
SuiteJournal::Orphan SuiteJournal::orphanOf(const KeptJournal::ReadResult& read)
{
    Orphan orphan;
    orphan.bad = read.skipped;
    for (const KeptJournal::Entry& entry : read.entries) {
        if (isApplied(entry.id))
            continue;
        if (entry.kind != journalValueKind && !replayerFor(entry.kind)) {
            orphan.unknownKind = true;
            break;
        }
        std::optional<KeptChange::Kind> kind;
        std::function<void(bool)> done;
        // Anything a replayer or the decoding throws makes the entry count as bad rather than
        // ending the walk.
        try {
            kind = kindOf(entry, done);
        } catch (...) {
        }
        if (!kind) {
            ++orphan.bad;
            continue;
        }
        orphan.ids.push_back(entry.id);
        // Each accepted change is marked as coming from a run that ended, and carries the
        // replayer's done callback.
        orphan.changes.push_back({ .head = { .key = entry.key,
                                       .madeAt = entry.madeAt,
                                       .origin = Origin::RunThatEnded,
                                       .done = std::move(done) },
            .kind = std::move(*kind),
            .unstampedSeen = entry.unstampedSeen });
    }
    return orphan;
}

std::optional<KeptChange::Kind> SuiteJournal::kindOf(
    const KeptJournal::Entry& entry, std::function<void(bool)>& done)
{
    // A plain value needs a map with an integer "seen". Its "value" may be missing, which gives a
    // KeptValue without bytes. If "value" is present, it must be bytes that are either a one-byte
    // string or decodable.
    if (entry.kind == journalValueKind) {
        const CborItem* seen = entry.arguments.find(u"seen"_s);
        const CborItem* value = entry.arguments.find(u"value"_s);
        // Bytes a reader would not take for a value are not stored.
        if (entry.arguments.kind != CborItem::Kind::Map || !seen
            || seen->kind != CborItem::Kind::Integer
            || (value
                && (value->kind != CborItem::Kind::Bytes
                    || (!Cbor::isOneByteString(value->bytes) && !decodeValue(value->bytes)))))
            return std::nullopt;
        return KeptValue { .bytes = value ? std::optional(value->bytes) : std::nullopt,
            .writesSeen = seen->integer };
    }
    // orphanOf only calls this once it has found a replayer for the kind, so the dereference below
    // depends on that order.
    const auto replayer = replayerFor(entry.kind);
    const auto arguments = fromItem(entry.arguments);
    if (!arguments)
        return std::nullopt;
    std::optional<UserDefaults::Replayed> made
        = (*replayer)(m_database.suiteName(), entry.key, *arguments);
    // A replayer answering nullopt refuses these arguments, and the entry counts as bad.
    if (!made)
        return std::nullopt;
    done = std::move(made->done);
    return visitKinds(
        made->edit,
        [](const UserDefaults::WholeValue& w) -> std::optional<KeptChange::Kind> {
            // An invalid QVariant becomes a KeptValue with no bytes, the same shape as a plain
            // entry without "value".
            if (!w.value.isValid())
                return KeptValue {};
            const auto item = toItem(w.value, 0);
            if (!item)
                return std::nullopt;
            return KeptValue { .bytes = Cbor::encode(*item) };
        },
        [](UserDefaults::Update& u) -> std::optional<KeptChange::Kind> {
            // An update with no function is refused; a FormUpdate also needs its form.
            if (!u.update)
                return std::nullopt;
            return std::move(u);
        },
        [](UserDefaults::ItemUpdate& u) -> std::optional<KeptChange::Kind> {
            if (!u.update)
                return std::nullopt;
            return std::move(u);
        },
        [](UserDefaults::FormUpdate& u) -> std::optional<KeptChange::Kind> {
            if (!u.form || !u.update)
                return std::nullopt;
            return std::move(u);
        });
}

} // namespace Tickerly::Foundation
