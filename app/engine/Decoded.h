/*
 * Carries either a decoded value or an error text, and is built only through success and failure.
 */
#pragma once

#include <QString>

#include <optional>
#include <utility>

// A decoded record, or why the reply did not fit it.
template <class T>
class Decoded {
public:
    static Decoded success(T value) { return Decoded(std::move(value), {}); }
    static Decoded failure(QString error) { return Decoded(std::nullopt, std::move(error)); }

    explicit operator bool() const { return value_.has_value(); }
    bool ok() const { return value_.has_value(); }
    // Only valid when ok(): the value is read without a check.
    const T& value() const& { return *value_; }
    // On an rvalue the value is moved out, leaving this Decoded holding a moved-from value.
    T&& value() && { return std::move(*value_); }
    // Empty on success.
    const QString& error() const { return error_; }

private:
    Decoded(std::optional<T> value, QString error) : value_(std::move(value)), error_(std::move(error)) {}

    std::optional<T> value_;
    QString error_;
};
