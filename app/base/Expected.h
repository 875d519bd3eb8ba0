#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// The one value-or-error type of the front end: an engine call's value or its EngineError, a
// decoded reply or why it did not fit, a save that worked or the text saying why not. It is the
// part of C++23's std::expected that we use, spelled the same (has_value, value, error,
// Unexpected for std::unexpected), so it can become an alias once the compiler has it.
// Reading value() of an error or error() of a value is a programming fault and throws.
// [[nodiscard]]: a caller must look at it, so a failure is never taken for success.

template <class E>
class Unexpected {
public:
    explicit Unexpected(E error) : error_(std::move(error)) {}

    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

template <class T>
inline constexpr bool isUnexpected = false;
template <class E>
inline constexpr bool isUnexpected<Unexpected<E>> = true;

template <class T, class E>
class [[nodiscard]] Expected {
public:
    template <class U = T>
    requires(std::is_convertible_v<U&&, T> && !std::is_same_v<std::remove_cvref_t<U>, Expected> && !isUnexpected<std::remove_cvref_t<U>>)
        Expected(U&& value) : outcome_(std::in_place_index<0>, std::forward<U>(value))
    {
    }
    template <class G>
    Expected(const Unexpected<G>& error) : outcome_(std::in_place_index<1>, error.error())
    {
    }
    template <class G>
    Expected(Unexpected<G>&& error) : outcome_(std::in_place_index<1>, std::move(error).error())
    {
    }

    bool has_value() const { return outcome_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    const T& value() const& { return std::get<0>(outcome_); }
    T& value() & { return std::get<0>(outcome_); }
    T&& value() && { return std::get<0>(std::move(outcome_)); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& { return std::get<1>(outcome_); }
    E&& error() && { return std::get<1>(std::move(outcome_)); }

private:
    // By index, so a value and an error of one type stay apart.
    std::variant<T, E> outcome_;
};

// Success carries nothing: a save, a commit.
template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;
    template <class G>
    Expected(const Unexpected<G>& error) : error_(error.error())
    {
    }
    template <class G>
    Expected(Unexpected<G>&& error) : error_(std::move(error).error())
    {
    }

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }

    const E& error() const& { return error_.value(); }
    E&& error() && { return std::move(error_).value(); }

private:
    std::optional<E> error_;
};
