// The five enumerations of a saved connection. Files and the engine carry them by
// their text values, so each case maps to exactly one fixed text.
#pragma once

#include "engine/Dialect.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

enum class DatabaseKind { postgres,
                          sqlite };
// none is a new record's default and the one case with an empty badge label.
enum class ConnectionEnvironment { none,
                                   local,
                                   development,
                                   testing,
                                   staging,
                                   production };
// Nine colours; displayColor gives each a fixed RGB value, and gray is a new record's default.
enum class ConnectionColor { gray,
                             red,
                             orange,
                             yellow,
                             green,
                             teal,
                             blue,
                             purple,
                             pink };
// verifyFull is stored as "verify-full", the one text that differs from its case's name.
enum class SSLMode { disable,
                     prefer,
                     require,
                     verifyFull };
enum class SSHAuth { password,
                     key };

// Each enumeration's cases in declaration order with their text values.
template <class E> struct EnumTexts;

// A new enumeration case needs an entry in its table and a larger array size; a case left out gets
// an empty text from textValue and can never be read back by caseFromText.
template <> struct EnumTexts<DatabaseKind> {
    static constexpr std::array<std::pair<DatabaseKind, std::string_view>, 2> cases{{
        {DatabaseKind::postgres, "postgres"},
        {DatabaseKind::sqlite, "sqlite"},
    }};
};

template <> struct EnumTexts<ConnectionEnvironment> {
    static constexpr std::array<std::pair<ConnectionEnvironment, std::string_view>, 6> cases{{
        {ConnectionEnvironment::none, "none"},
        {ConnectionEnvironment::local, "local"},
        {ConnectionEnvironment::development, "development"},
        {ConnectionEnvironment::testing, "testing"},
        {ConnectionEnvironment::staging, "staging"},
        {ConnectionEnvironment::production, "production"},
    }};
};

template <> struct EnumTexts<ConnectionColor> {
    static constexpr std::array<std::pair<ConnectionColor, std::string_view>, 9> cases{{
        {ConnectionColor::gray, "gray"},
        {ConnectionColor::red, "red"},
        {ConnectionColor::orange, "orange"},
        {ConnectionColor::yellow, "yellow"},
        {ConnectionColor::green, "green"},
        {ConnectionColor::teal, "teal"},
        {ConnectionColor::blue, "blue"},
        {ConnectionColor::purple, "purple"},
        {ConnectionColor::pink, "pink"},
    }};
};

template <> struct EnumTexts<SSLMode> {
    static constexpr std::array<std::pair<SSLMode, std::string_view>, 4> cases{{
        {SSLMode::disable, "disable"},
        {SSLMode::prefer, "prefer"},
        {SSLMode::require, "require"},
        {SSLMode::verifyFull, "verify-full"},
    }};
};

template <> struct EnumTexts<SSHAuth> {
    static constexpr std::array<std::pair<SSHAuth, std::string_view>, 2> cases{{
        {SSHAuth::password, "password"},
        {SSHAuth::key, "key"},
    }};
};

// A linear search over at most nine pairs; a value with no entry gives an empty string. Latin-1
// suffices because every text in the tables is plain ASCII.
template <class E> QString textValue(E value)
{
    for (const auto& [c, text] : EnumTexts<E>::cases)
        if (c == value)
            return QString::fromLatin1(text.data(), qsizetype(text.size()));
    return {};
}

// Exact, case-sensitive match; any other text names no case.
template <class E> std::optional<E> caseFromText(QStringView text)
{
    // The text is compared with a Latin-1 view of each stored text, so "Postgres" or " postgres"
    // is absent, while "verify-full" gives SSLMode::verifyFull; the first matching entry wins.
    for (const auto& [c, value] : EnumTexts<E>::cases)
        if (text == QLatin1StringView(value.data(), qsizetype(value.size())))
            return c;
    return std::nullopt;
}

template <class E> QList<E> allCases()
{
    // The order is the table order, which for all five enumerations is their declaration order.
    QList<E> list;
    for (const auto& entry : EnumTexts<E>::cases)
        list.append(entry.first);
    return list;
}

// The SQL dialect a database of this kind speaks.
Dialect dialectOf(DatabaseKind kind);

// The environment's label; none has no label.
QString badgeText(ConnectionEnvironment environment);
