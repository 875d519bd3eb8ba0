#pragma once

#include <QString>
#include <QStringView>

// What a filter field finds: the names that contain the typed text with letter case ignored
// and canonically equal forms equal, so a letter stored decomposed ("e" and U+0301) is the
// same letter as its composed form; diacritics count ("cafe" does not find "café"), and only
// whole user-perceived characters match (an "e" never finds the "e" of an "é"). The typed text
// is taken as it is, blanks included. Every filter of names (the sidebar, quick open, the
// connections window) compares this way.
class NameFilter {
public:
    explicit NameFilter(const QString& typed);

    // Nothing typed: every name passes.
    bool isEmpty() const { return sought_.isEmpty(); }
    bool matches(const QString& name) const;

    // `text` in the form filters compare: canonically composed (NFC).
    static QString canonical(const QString& text);
    // The first place at or after `from` where `sought` occurs in `text` starting and ending
    // between whole characters, or -1. Both are compared as given (see canonical).
    static qsizetype find(QStringView text, QStringView sought, qsizetype from, Qt::CaseSensitivity cs);
    // Whether `at` falls between two user-perceived characters of `text` (or at an end).
    static bool atCharacterBoundary(QStringView text, qsizetype at);

private:
    QString sought_;
};
