// The engine's one error record and the value-or-error type every unit returns.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace ovrin {

// The thirteen codes are the only ones the engine ever produces.
namespace code {
inline constexpr std::string_view request = "REQUEST";
inline constexpr std::string_view internal = "INTERNAL";
inline constexpr std::string_view connect = "CONNECT";
inline constexpr std::string_view closed = "CLOSED";
inline constexpr std::string_view query = "QUERY";
inline constexpr std::string_view cancelled = "CANCELLED";
inline constexpr std::string_view ssh_connect = "SSH_CONNECT";
inline constexpr std::string_view ssh_auth = "SSH_AUTH";
inline constexpr std::string_view ssh_key = "SSH_KEY";
inline constexpr std::string_view ssh_key_passphrase = "SSH_KEY_PASSPHRASE";
inline constexpr std::string_view ssh_channel = "SSH_CHANNEL";
inline constexpr std::string_view hostkey_unknown = "HOSTKEY_UNKNOWN";
inline constexpr std::string_view hostkey_mismatch = "HOSTKEY_MISMATCH";
}  // namespace code

struct CoreError {
    std::string code;
    std::string message;
    std::optional<std::string> fingerprint;  // only with the two HOSTKEY codes

    static CoreError make(std::string_view code, std::string message)
    {
        return CoreError{std::string(code), std::move(message), std::nullopt};
    }
    bool operator==(const CoreError&) const = default;
};

// Texts, not strings: a call still running on another thread while the process exits
// must not meet one freed by the exit handlers.
inline constexpr std::string_view cancelled_message = "Query cancelled";
inline CoreError cancelled_error() { return CoreError::make(code::cancelled, std::string(cancelled_message)); }
inline constexpr std::string_view closed_message = "The connection to the server was closed";

// A value or the error that replaced it: the error record, unless a unit keeps a richer
// error of its own until it becomes one (the PostgreSQL client's). The one value-or-error
// shape of the engine. Cheap to move. Callers check ok() first: reading the side it does not
// hold is a bug, which throws std::bad_variant_access; the fault guard at the boundary turns
// that into an INTERNAL error record, so such a bug costs one call, never the process.
template <class T, class E = CoreError>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

// For operations that give nothing back but may fail.
struct Unit {
    bool operator==(const Unit&) const = default;
};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace ovrin
