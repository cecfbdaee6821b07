#pragma once

#include <expected>
#include <type_traits>
#include <utility>

// Binds `name` to the value of a std::expected expression, or returns its
// error from the enclosing function: the one early return every step needs.
#define MORVANE_TRY(name, expr) \
    auto name = (expr);         \
    if (!name) return std::unexpected(std::move(name).error())

// The same for a step without a value. A value would be dropped at once,
// and with it a lock or a handle it holds, so that is a build error.
#define MORVANE_TRY_VOID(expr)                                                                     \
    do {                                                                                           \
        auto morvane_step_ = (expr);                                                               \
        static_assert(std::is_void_v<typename decltype(morvane_step_)::value_type>,                \
                      "MORVANE_TRY_VOID is for steps without a value; bind one with MORVANE_TRY"); \
        if (!morvane_step_) return std::unexpected(std::move(morvane_step_).error());              \
    } while (false)
