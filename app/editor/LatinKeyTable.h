#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <cstddef>
#include <utility>
#include <vector>

class FileNameCollator;

// Keys without ICU for texts of the characters below `end` (ASCII, Latin-1 and Latin
// Extended-A), made from the collator's own collation elements: the ranks of the text's primary
// weights, one byte each, where a run of digits is one byte for its length without leading zeros
// (those bytes sort where digits sort) and then its digits two to a byte; and, when one of its
// secondary weights (accents) is not the common one, a byte 1 and the ranks of the secondary
// weights outside digit runs. Pairs the collator contracts (Danish "aa") count as one. Comparing
// these bytes gives the collator's order: secondaries count only after all primaries, every
// secondary is above the common one, and a digit run's elements all carry the common one. The
// table is checked against the collator itself before it is used; characters it cannot stand for
// are left to ICU. Not changed once built, so any thread may read it.
struct LatinKeyTable {
    static constexpr char32_t end = 0x180;

    // A character's (or pair's) collation elements as ranks: a primary of 0 is none (an accent).
    struct Elements {
        quint8 count = 0;
        bool accented = false;  // an element without a primary, or with a secondary other than the common one
        quint8 primary[3] = {};
        quint8 secondary[3] = {};
    };

    // The table for the collator's locale, built once per locale; usable only when each step
    // of building it succeeds and its keys order the probes as the collator does.
    static const LatinKeyTable& of(const FileNameCollator& collator);

    // Whether the table is usable and the text can take its key.
    bool covers(QByteArrayView text) const { return usable && fits(text); }
    // Whether the text can take a table key: valid UTF-8 of covered characters, with no digit
    // run too long for the table.
    bool fits(QByteArrayView text) const;
    // Appends the key of the text to `out`, stopping once it holds `limit` bytes.
    void key(QByteArrayView text, size_t limit, std::vector<quint8>& out) const;
    // Bytes 8 × level … 8 × level + 7 of the key, as key() writes them, zero past its end.
    quint64 chunk(QByteArrayView text, size_t level) const;
    const Elements* pair(char32_t first, char32_t second) const;

    bool usable = false;
    bool covered[end] = {};
    bool startsPair[end] = {};
    Elements chars[end];
    std::vector<std::pair<quint32, Elements>> pairs;  // by first << 16 | second
    bool allAscii = false;                            // every ASCII character is covered
    quint8 commonSecondary = 1;
    quint8 digitBase = 0;   // the byte of a run of one digit; a run of n digits has digitBase + n - 1
    size_t longestRun = 0;  // longer runs of digits go through ICU
};
