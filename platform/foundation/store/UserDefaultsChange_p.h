#pragma once

// What every change of the store carries beside its kind, and how a change is taken apart by its
// kind. Internal to TickerlyFoundation; LifeOfAChange.md follows one change through the files.

#include "platform/foundation/Namespace.h"

#include <QString>

#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace Tickerly::Foundation {

// When a change is made: wall-clock nanoseconds, never less than one past the last given in this
// process, so that this process's own changes keep their order whatever the clock does. Given as
// a change is written or kept.
qint64 nextChangeStamp();

// Who made a change: this run of the program, or one that ended and left it in its journal.
enum class Origin { ThisRun, RunThatEnded };

// The common head of a change, whatever its kind.
struct ChangeHead {
    // Empty for changes of several keys (setValues) or of none (keepAside).
    QString key {};
    // When it was made (nextChangeStamp): 0 until it is written or kept, and in the journals of
    // older builds, which had no stamps.
    qint64 madeAt = 0;
    Origin origin = Origin::ThisRun;
    // Learns how a kept change ended (true: written, or overtaken by a later change).
    std::function<void(bool written)> done {};
};

namespace ChangeKinds {

template <typename... Arms> struct EveryArm : Arms... {
    using Arms::operator()...;
};
template <typename... Arms> EveryArm(Arms...) -> EveryArm<Arms...>;

template <typename Visitor, typename Variant> struct HasAnArmForEach;
template <typename Visitor, typename... Kinds>
struct HasAnArmForEach<Visitor, std::variant<Kinds...>>
    : std::bool_constant<(std::is_invocable_v<Visitor&, Kinds&> && ...)> {
};
template <typename Visitor, typename... Kinds>
struct HasAnArmForEach<Visitor, const std::variant<Kinds...>>
    : std::bool_constant<(std::is_invocable_v<Visitor&, const Kinds&> && ...)> {
};

} // namespace ChangeKinds

// Calls the arm of `arms` that takes the kind `kinds` holds (as an lvalue: an arm may move from
// it). Every kind has an arm of its own (no catch-all), so that the compiler names every place
// that takes a change apart once a kind is added: the store's kind check
// (tests/change_kinds_check.cmake) adds one and counts the places.
template <typename Variant, typename... Arms>
decltype(auto) visitKinds(Variant& kinds, Arms... arms)
{
    ChangeKinds::EveryArm every { std::move(arms)... };
    if constexpr (ChangeKinds::HasAnArmForEach<decltype(every), Variant>::value) {
        return std::visit(every, kinds);
    } else {
        static_assert(ChangeKinds::HasAnArmForEach<decltype(every), Variant>::value,
            "a kind of change has no arm here");
    }
}

} // namespace Tickerly::Foundation
