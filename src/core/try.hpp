#pragma once

#include <expected>
#include <utility>

// Binds `name` to the value of a std::expected expression, or returns its
// error from the enclosing function: the one early return every step needs.
#define MORVANE_TRY(name, expr) \
    auto name = (expr);         \
    if (!name) return std::unexpected(std::move(name).error())
