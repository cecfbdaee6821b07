// A failure that is one of a closed set of module failure types. Each
// workflow names the set it can fail with; a wider set takes a narrower one
// whole, so the original type (and its exact text) reaches the caller.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace morvane {

// The text of one kind of failure: fixed, or a prefix that the failure's
// reason follows. Each failure type answers its kinds' texts from a switch
// over the kind, so that a kind without its text does not build.
struct KindText {
    std::string_view text;
    bool reason_follows = false;

    std::string with(const std::string& reason) const {
        std::string whole(text);
        if (reason_follows) whole += reason;
        return whole;
    }
};

template <class T, class... Ts>
inline constexpr bool kOneOf = (std::same_as<T, Ts> || ...);

template <class... Errors>
class Failure {
public:
    using Value = std::variant<Errors...>;

    template <class E>
    requires kOneOf<std::remove_cvref_t<E>, Errors...> Failure(E&& error) : value_(std::forward<E>(error)) {}

    template <class... Narrower>
    requires(kOneOf<Narrower, Errors...>&&...) Failure(Failure<Narrower...> narrower)
        : value_(std::visit([](auto&& error) -> Value { return std::move(error); }, std::move(narrower).value())) {}

    const Value& value() const& { return value_; }
    Value&& value() && { return std::move(value_); }

    template <class E>
    const E* get_if() const {
        return std::get_if<E>(&value_);
    }

    std::string display() const {
        return std::visit([](const auto& error) { return error.display(); }, value_);
    }

private:
    Value value_;
};

}  // namespace morvane
