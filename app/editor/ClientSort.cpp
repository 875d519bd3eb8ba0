#include "editor/ClientSort.h"

#include "engine/QueryResult.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uiter.h>
#include <unicode/uset.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> tableKeysEnabled{true};

// While sorting, a row's two top bits hold its kind; rows stay below 2^30.
constexpr quint32 rowMask = 0x3fffffffu;
constexpr quint32 numberKind = 0u << 30, textKind = 1u << 30, nullKind = 2u << 30;

#pragma pack(push, 4)
// One row while sorting: eight bytes of its key (big-endian, so they compare as a number)
// and its row. The array of them lives in the memory that then holds the order.
struct Entry {
    quint64 key;
    quint32 row;
};
#pragma pack(pop)
static_assert(sizeof(Entry) == 12);

// A lambda rather than a function, so std::sort inlines it.
constexpr auto entryBefore = [](const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : (a.row & rowMask) < (b.row & rowMask);
};

// The platform's file-name order: case-insensitive (secondary strength, so accents still
// count), locale-aware, and runs of digits compared by their value.
class Collator {
public:
    Collator()
    {
        const QLocale locale;
        // The C locale names no language: ICU's root order then.
        name_ = locale.language() == QLocale::C ? QByteArray() : locale.name().toLatin1();
        UErrorCode status = U_ZERO_ERROR;
        collator_ = ucol_open(name_.constData(), &status);
        if (U_FAILURE(status) || !collator_) {
            status = U_ZERO_ERROR;
            name_.clear();
            collator_ = ucol_open("", &status);
        }
        ucol_setAttribute(collator_, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
        ucol_setStrength(collator_, UCOL_SECONDARY);
    }
    ~Collator() { ucol_close(collator_); }
    Collator(const Collator&) = delete;
    Collator& operator=(const Collator&) = delete;

    UCollator* get() const { return collator_; }
    const QByteArray& name() const { return name_; }

    // The key of the UTF-16 text in `out`, without ICU's closing NUL (so no byte is zero).
    void key(const UChar* chars, int32_t size, std::vector<quint8>& out) const
    {
        if (out.size() < size_t(size) * 3 + 16)
            out.resize(size_t(size) * 3 + 16);
        int32_t length = ucol_getSortKey(collator_, chars, size, out.data(), int32_t(out.size()));
        if (size_t(length) > out.size()) {
            out.resize(size_t(length));
            length = ucol_getSortKey(collator_, chars, size, out.data(), length);
        }
        out.resize(length > 0 ? size_t(length - 1) : 0);
    }

    // The first `limit` bytes of the same key (all of it for SIZE_MAX): ICU works out only as
    // much of it as is asked for, which for a long text's first bytes is a fraction of the whole.
    void keyPrefix(const UChar* chars, int32_t size, size_t limit, std::vector<quint8>& out) const
    {
        UCharIterator text;
        uiter_setString(&text, chars, size);
        uint32_t state[2] = {0, 0};
        out.clear();
        for (;;) {
            const size_t at = out.size();
            const size_t want = std::min<size_t>(limit - at, 64);
            out.resize(at + want);
            UErrorCode status = U_ZERO_ERROR;
            const int32_t got = ucol_nextSortKeyPart(collator_, &text, state, out.data() + at, int32_t(want), &status);
            out.resize(at + size_t(std::max(got, 0)));
            if (U_FAILURE(status) || size_t(got) < want || out.size() >= limit)
                return;
        }
    }

private:
    UCollator* collator_ = nullptr;
    QByteArray name_;
};

// Keys without ICU for texts of the characters below tableEnd (ASCII, Latin-1 and Latin
// Extended-A), made from the collator's own collation elements: the ranks of the text's primary
// weights, one byte each, where a run of digits is one byte for its length without leading zeros
// (those bytes sort where digits sort) and then its digits two to a byte; and, when one of its
// secondary weights (accents) is not the common one, a byte 1 and the ranks of the secondary
// weights outside digit runs. Pairs the collator contracts (Danish "aa") count as one. Comparing
// these bytes gives the collator's order: secondaries count only after all primaries, every
// secondary is above the common one, and a digit run's elements all carry the common one. The
// table is checked against the collator itself before it is used; characters it cannot stand for
// send the sort through ICU.
constexpr char32_t tableEnd = 0x180;

// A character's (or pair's) collation elements as ranks: a primary of 0 is none (an accent).
struct Elements {
    quint8 count = 0;
    bool accented = false;  // an element without a primary, or with a secondary other than the common one
    quint8 primary[3] = {};
    quint8 secondary[3] = {};
};

struct KeyTable {
    bool usable = false;
    bool covered[tableEnd] = {};
    bool startsPair[tableEnd] = {};
    Elements chars[tableEnd];
    std::vector<std::pair<quint32, Elements>> pairs;  // by first << 16 | second
    bool allAscii = false;                            // every ASCII character is covered
    quint8 commonSecondary = 1;
    quint8 digitBase = 0;   // the byte of a run of one digit; a run of n digits has digitBase + n - 1
    size_t longestRun = 0;  // longer runs of digits go through ICU

    const Elements* pair(char32_t first, char32_t second) const
    {
        const quint32 id = quint32(first) << 16 | quint32(second);
        const auto it = std::lower_bound(pairs.begin(), pairs.end(), id, [](const auto& p, quint32 v) { return p.first < v; });
        return it != pairs.end() && it->first == id ? &it->second : nullptr;
    }
};

bool isDigit(quint8 c)
{
    return c >= '0' && c <= '9';
}

// The code point at `i` of a text the table covers (one or two bytes of UTF-8), and its length.
inline char32_t tableCharAt(const quint8* s, size_t i, size_t& length)
{
    if (s[i] < 0x80) {
        length = 1;
        return s[i];
    }
    length = 2;
    return char32_t(s[i] & 0x1f) << 6 | char32_t(s[i + 1] & 0x3f);
}

// Walks the text's units (characters, contracted pairs, digit runs) in order.
template <class Visit>
void forEachUnit(const KeyTable& table, QByteArrayView text, Visit&& visit)
{
    const auto* s = reinterpret_cast<const quint8*>(text.data());
    const size_t n = size_t(text.size());
    for (size_t i = 0; i < n;) {
        if (isDigit(s[i])) {
            size_t end = i;
            while (end < n && isDigit(s[end]))
                ++end;
            if (!visit(nullptr, s + i, end - i))
                return;
            i = end;
            continue;
        }
        size_t length = 0;
        const char32_t c = tableCharAt(s, i, length);
        const Elements* elements = &table.chars[c];
        if (table.startsPair[c] && i + length < n) {
            size_t nextLength = 0;
            const char32_t next = tableCharAt(s, i + length, nextLength);
            if (const Elements* pair = table.pair(c, next)) {
                elements = pair;
                length += nextLength;
            }
        }
        if (!visit(elements, nullptr, 0))
            return;
        i += length;
    }
}

// Feeds the table key of the text to `sink` until the sink is full.
template <class Sink>
void encodeTable(const KeyTable& table, QByteArrayView text, Sink& sink)
{
    bool accents = false;
    forEachUnit(table, text, [&](const Elements* e, const quint8* digits, size_t runLength) {
        if (e) {
            accents = accents || e->accented;
            for (quint8 k = 0; k < e->count && !sink.full(); ++k) {
                if (e->primary[k])
                    sink.put(e->primary[k]);
            }
            return !sink.full();
        }
        size_t first = 0;
        while (first + 1 < runLength && digits[first] == '0')
            ++first;
        if (!sink.full())
            sink.put(quint8(table.digitBase + (runLength - first) - 1));
        for (size_t d = first; d < runLength && !sink.full(); d += 2)
            sink.put(quint8(d + 1 < runLength ? 1 + (digits[d] - '0') * 10 + (digits[d + 1] - '0') : 1 + (digits[d] - '0')));
        return !sink.full();
    });
    if (!accents || sink.full())
        return;
    sink.put(1);
    forEachUnit(table, text, [&](const Elements* e, const quint8*, size_t) {
        for (quint8 k = 0; e && k < e->count && !sink.full(); ++k) {
            if (e->secondary[k])
                sink.put(e->secondary[k]);
        }
        return !sink.full();
    });
}

// Appends the table key of the text to `out`, stopping once it holds `limit` bytes.
void tableKey(const KeyTable& table, QByteArrayView text, size_t limit, std::vector<quint8>& out)
{
    struct Sink {
        std::vector<quint8>& out;
        size_t limit;
        bool full() const { return out.size() >= limit; }
        void put(quint8 b) { out.push_back(b); }
    } sink{out, limit};
    encodeTable(table, text, sink);
}

// Bytes 8 × level … 8 × level + 7 of the table key, as tableKey writes them, zero past its end.
quint64 tableChunk(const KeyTable& table, QByteArrayView text, size_t level)
{
    struct Sink {
        size_t from, to, at = 0;
        quint64 value = 0;
        bool full() const { return at >= to; }
        void put(quint8 b)
        {
            if (at >= from)
                value |= quint64(b) << (8 * (7 - (at - from)));
            ++at;
        }
    } sink{level * 8, level * 8 + 8};
    encodeTable(table, text, sink);
    return sink.value;
}

// Whether the text can take a table key: valid UTF-8 of covered characters, with no digit run
// too long for the table.
bool tableFits(const KeyTable& table, QByteArrayView text)
{
    const auto* s = reinterpret_cast<const quint8*>(text.data());
    const size_t n = size_t(text.size());
    // The common case, eight bytes at a time: ASCII, every character of it covered, and too
    // short for a digit run past the limit.
    if (table.allAscii && n <= table.longestRun) {
        quint64 high = 0;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            quint64 word;
            std::memcpy(&word, s + i, 8);
            high |= word;
        }
        for (; i < n; ++i)
            high |= s[i];
        if ((high & 0x8080808080808080ull) == 0)
            return true;
    }
    size_t run = 0;
    for (size_t i = 0; i < n;) {
        const quint8 c = s[i];
        if (c < 0x80) {
            if (!table.covered[c])
                return false;
            run = isDigit(c) ? run + 1 : 0;
            if (run > table.longestRun)
                return false;
            ++i;
            continue;
        }
        // Two bytes of UTF-8 (C2–C5 reach U+017F); anything else goes through ICU.
        if (c < 0xc2 || c > 0xc5 || i + 1 >= n || (s[i + 1] & 0xc0) != 0x80)
            return false;
        if (!table.covered[char32_t(c & 0x1f) << 6 | char32_t(s[i + 1] & 0x3f)])
            return false;
        run = 0;
        i += 2;
    }
    return true;
}

std::vector<quint8> icuKey(const Collator& collator, const std::u16string& text)
{
    std::vector<quint8> key;
    collator.key(reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), key);
    return key;
}

// A collation element's primary (32 bits) and secondary (16 bits) weights.
struct Weights {
    quint32 primary = 0;
    quint32 secondary = 0;
};

// The collation elements of the text, without those that weigh nothing at the first two levels.
std::vector<Weights> elementsOf(UCollationElements* iterator, const std::u16string& text)
{
    std::vector<Weights> out;
    UErrorCode status = U_ZERO_ERROR;
    ucol_setText(iterator, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &status);
    // A 64-bit element comes as two of 32 bits: the high halves of its weights, then (marked
    // by 0xc0 in the low byte) the low halves.
    for (int32_t ce = ucol_next(iterator, &status); U_SUCCESS(status) && ce != UCOL_NULLORDER; ce = ucol_next(iterator, &status)) {
        const auto bits = quint32(ce);
        if ((bits & 0xc0) == 0xc0 && !out.empty()) {
            out.back().primary |= bits >> 16;
            out.back().secondary |= (bits >> 8) & 0xff;
            continue;
        }
        out.push_back({bits & 0xffff0000u, bits & 0xff00u});
    }
    if (U_FAILURE(status))
        return {Weights{}, Weights{}, Weights{}, Weights{}};  // more than a table entry holds: not covered
    std::erase_if(out, [](const Weights& w) { return w.primary == 0 && w.secondary == 0; });
    return out;
}

// The units of a table: single characters and contracted pairs, each with its collation elements.
using Units = std::vector<std::pair<std::u16string, std::vector<Weights>>>;

// Marks the characters the table covers and finds the contracted pairs it can stand for (in
// `pairs`); false when the collator's order is one the key cannot follow: secondaries compared
// backwards, a case level, or punctuation that only counts at a level past the second.
bool findCoveredCharacters(const Collator& collator, KeyTable& table, std::vector<std::u16string>& pairs)
{
    UErrorCode status = U_ZERO_ERROR;
    if (ucol_getAttribute(collator.get(), UCOL_FRENCH_COLLATION, &status) != UCOL_OFF
        || ucol_getAttribute(collator.get(), UCOL_CASE_LEVEL, &status) != UCOL_OFF
        || ucol_getAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, &status) != UCOL_NON_IGNORABLE || U_FAILURE(status))
        return false;

    USet* contractions = uset_openEmpty();
    USet* expansions = uset_openEmpty();
    ucol_getContractionsAndExpansions(collator.get(), contractions, expansions, true, &status);
    for (char32_t c = 0; c < tableEnd; ++c)
        table.covered[c] = true;
    for (int32_t i = 0, count = uset_getItemCount(contractions); U_SUCCESS(status) && i < count; ++i) {
        UChar32 start = 0, end = 0;
        UChar string[32];
        UErrorCode itemStatus = U_ZERO_ERROR;
        const int32_t length = uset_getItem(contractions, i, &start, &end, string, 32, &itemStatus);
        if (length <= 0 || U_FAILURE(itemStatus) || !std::all_of(string, string + length, [](UChar c) { return c < tableEnd; }))
            continue;
        if (length == 2 && !isDigit(quint8(std::min<UChar>(string[0], 0xff))) && !isDigit(quint8(std::min<UChar>(string[1], 0xff))))
            pairs.emplace_back(string, string + length);
        else
            table.covered[string[0]] = false;
    }
    uset_close(contractions);
    uset_close(expansions);
    return U_SUCCESS(status);
}

// The covered characters' and pairs' collation elements, and those of "0" (in `zero`), whose
// lead byte the digits share. A character with more elements than an entry holds, or one that
// sorts among the digits, is left uncovered, and so is the first of a pair that cannot be an
// entry. False when the collator gives no elements to read or "0" is not a single one.
bool readUnits(const Collator& collator, KeyTable& table, const std::vector<std::u16string>& pairs, Weights& zero,
               Units& units)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UCollationElements, decltype(&ucol_closeElements)> iterator(
        ucol_openElements(collator.get(), nullptr, 0, &status), &ucol_closeElements);
    if (U_FAILURE(status))
        return false;
    const std::vector<Weights> zeros = elementsOf(iterator.get(), u"0");
    if (zeros.size() != 1)
        return false;
    zero = zeros[0];
    for (char32_t c = 0; c < tableEnd; ++c) {
        if (isDigit(quint8(std::min<char32_t>(c, 0xff))) || !table.covered[c])
            continue;
        std::vector<Weights> weights = elementsOf(iterator.get(), std::u16string(1, char16_t(c)));
        // Other digits (superscripts, fractions) share the digits' lead byte: through ICU.
        const bool digitLike = std::any_of(weights.begin(), weights.end(), [&](const Weights& w) { return (w.primary >> 24) == (zero.primary >> 24); });
        if (weights.size() > 3 || digitLike)
            table.covered[c] = false;
        else
            units.emplace_back(std::u16string(1, char16_t(c)), std::move(weights));
    }
    for (const std::u16string& p : pairs) {
        std::vector<Weights> weights = elementsOf(iterator.get(), p);
        if (weights.size() > 3 || !table.covered[p[0]] || !table.covered[p[1]])
            table.covered[p[0]] = false;
        else
            units.emplace_back(p, std::move(weights));
    }
    return true;
}

// Ranks the weights the units use and fills the table's entries with the ranks; false when
// they do not fit in a byte each with room for the digit runs' lengths.
bool rankUnits(KeyTable& table, const Units& units, const Weights& zero)
{
    std::vector<quint32> primaries{zero.primary}, secondaries;
    for (const auto& [unit, weights] : units) {
        if (unit.size() == 1 && !table.covered[unit[0]])
            continue;
        for (const Weights& w : weights) {
            if (w.primary)
                primaries.push_back(w.primary);
            if (w.secondary)
                secondaries.push_back(w.secondary);
        }
    }
    std::sort(primaries.begin(), primaries.end());
    primaries.erase(std::unique(primaries.begin(), primaries.end()), primaries.end());
    std::sort(secondaries.begin(), secondaries.end());
    secondaries.erase(std::unique(secondaries.begin(), secondaries.end()), secondaries.end());
    // The bytes 2 … 255 hold the primaries' ranks, the digits' rank widened to the runs' lengths.
    const int lengths = 254 - int(primaries.size()) + 1;
    if (lengths < 32 || secondaries.empty() || secondaries.size() > 254 || secondaries[0] != zero.secondary)
        return false;
    table.longestRun = size_t(std::min(lengths, 254));  // ICU splits runs of more than 254 digits
    const auto digitsAt = size_t(std::lower_bound(primaries.begin(), primaries.end(), zero.primary) - primaries.begin());
    table.digitBase = quint8(2 + digitsAt);
    const auto primaryRank = [&](quint32 p) -> quint8 {
        const auto at = size_t(std::lower_bound(primaries.begin(), primaries.end(), p) - primaries.begin());
        return quint8(2 + at + (at > digitsAt ? size_t(lengths - 1) : 0));
    };
    const auto secondaryRank = [&](quint32 s) { return quint8(1 + (std::lower_bound(secondaries.begin(), secondaries.end(), s) - secondaries.begin())); };
    table.commonSecondary = 1;
    for (const auto& [unit, weights] : units) {
        if (unit.size() == 1 && !table.covered[unit[0]])
            continue;
        Elements e;
        for (const Weights& w : weights) {
            e.primary[e.count] = w.primary ? primaryRank(w.primary) : 0;
            e.secondary[e.count] = w.secondary ? secondaryRank(w.secondary) : 0;
            e.accented = e.accented || !w.primary || e.secondary[e.count] != table.commonSecondary;
            ++e.count;
        }
        if (unit.size() == 1) {
            table.chars[unit[0]] = e;
        } else {
            table.pairs.emplace_back(quint32(unit[0]) << 16 | unit[1], e);
            table.startsPair[unit[0]] = true;
        }
    }
    std::sort(table.pairs.begin(), table.pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    table.allAscii = std::all_of(table.covered, table.covered + 128, [](bool c) { return c; });
    return true;
}

// Whether the table's keys order the probes as the collator's do: every text of one or two
// ASCII characters; each other covered character alone and beside a few ASCII ones, accents
// and digits; three characters around each contracted pair; and digit runs with leading zeros,
// lengths and accents.
bool keysAgree(const KeyTable& table, const Collator& collator)
{
    std::vector<std::u16string> probes;
    std::u16string others, pairChars;
    for (char32_t c = 0x80; c < tableEnd; ++c) {
        if (table.covered[c])
            others += char16_t(c);
    }
    for (const auto& [id, e] : table.pairs) {
        for (const char16_t c : {char16_t(id >> 16), char16_t(id & 0xffff)}) {
            if (pairChars.find(c) == std::u16string::npos)
                pairChars += c;
        }
    }
    for (char16_t a = 0; a < 128; ++a) {
        probes.push_back(std::u16string(1, a));
        for (char16_t b = 0; b < 128; ++b)
            probes.push_back(std::u16string{a, b});
    }
    const std::u16string neighbours = u"aAeEzZ09 -.,'_\u0001\u007f\u00e9\u00e5\u00e6\u00f8\u00fc\u00e4\u00c5";
    for (const char16_t c : others) {
        probes.push_back(std::u16string(1, c));
        for (const char16_t n : neighbours) {
            probes.push_back(std::u16string{c, n});
            probes.push_back(std::u16string{n, c});
        }
    }
    const std::u16string around = pairChars + u"bB0 \u00e9\u00c9";
    for (const char16_t a : around) {
        for (const char16_t b : around) {
            for (const char16_t c : around)
                probes.push_back(std::u16string{a, b, c});
        }
    }
    for (const char16_t* extra : {u"007", u"0", u"00", u"7", u"10", u"a01", u"a1", u"a10b", u"a9b", u"1.5", u"1.50", u"x 12y",
                                  u"12 x", u"123", u"1234", u"12345", u"9999", u"10000", u"99a", u"100a", u"a123b", u"a124",
                                  u"a1230", u"\u00e91", u"e1\u00e9", u"1\u00e9", u"e1e", u"e01\u00e9", u"\u00e901e", u"\u00e912",
                                  u"e12\u00e9", u"aa1", u"a1a", u"\u00e5 1"})
        probes.push_back(extra);
    // Probes with characters the table leaves to ICU are not the table's to answer.
    std::vector<std::vector<quint8>> icu, mine;
    for (const std::u16string& probe : probes) {
        const QByteArray bytes = QString::fromStdU16String(probe).toUtf8();
        if (!tableFits(table, bytes))
            continue;
        icu.push_back(icuKey(collator, probe));
        mine.emplace_back();
        tableKey(table, QByteArrayView(bytes), SIZE_MAX, mine.back());
    }
    std::vector<size_t> byIcu(icu.size());
    for (size_t i = 0; i < byIcu.size(); ++i)
        byIcu[i] = i;
    std::sort(byIcu.begin(), byIcu.end(), [&](size_t a, size_t b) { return icu[a] < icu[b]; });
    for (size_t i = 1; i < byIcu.size(); ++i) {
        const auto& a = byIcu[i - 1];
        const auto& b = byIcu[i];
        const bool icuEqual = icu[a] == icu[b];
        if (icuEqual ? mine[a] != mine[b] : !(mine[a] < mine[b]))
            return false;
    }
    return true;
}

// The table for the collator, usable only when each step succeeds and the probes agree.
KeyTable buildKeyTable(const Collator& collator)
{
    KeyTable table;
    std::vector<std::u16string> pairs;
    Weights zero;
    Units units;
    if (findCoveredCharacters(collator, table, pairs) && readUnits(collator, table, pairs, zero, units)
        && rankUnits(table, units, zero))
        table.usable = keysAgree(table, collator);
    return table;
}

// The table for the collator's locale, built once per locale.
const KeyTable& keyTable(const Collator& collator)
{
    static std::mutex mutex;
    static std::map<QByteArray, std::unique_ptr<KeyTable>> tables;
    const std::lock_guard lock(mutex);
    auto it = tables.find(collator.name());
    if (it == tables.end())
        it = tables.emplace(collator.name(), std::make_unique<KeyTable>(buildKeyTable(collator))).first;
    return *it->second;
}

// The keys of the rows' texts, from the table or from ICU.
class TextKeys {
public:
    TextKeys(const ClientSort::CellReader& cell, bool boolColumn, const Collator& collator, const KeyTable* table)
        : cell_(cell), boolColumn_(boolColumn), collator_(collator), table_(table)
    {
    }

    // The text a cell sorts by: a boolean column's "t" and "f" as "true" and "false".
    QByteArrayView text(QByteArrayView bytes) const
    {
        if (boolColumn_ && bytes.size() == 1 && (bytes[0] == 't' || bytes[0] == 'f'))
            bytes = bytes[0] == 't' ? QByteArrayView("true") : QByteArrayView("false");
        return bytes;
    }
    QByteArrayView text(quint32 row) const { return text(cell_(qint64(row)).value_or(QByteArrayView())); }

    // The text's key bytes in `out`: at least `limit` of them when the key is that long.
    void keyOf(QByteArrayView bytes, size_t limit, std::vector<quint8>& out)
    {
        out.clear();
        if (table_) {
            tableKey(*table_, bytes, limit, out);
            return;
        }
        // ASCII is widened in place (no allocation); anything else through QString's decoding,
        // invalid UTF-8 becoming U+FFFD.
        wide_.resize(size_t(bytes.size()));
        bool ascii = true;
        for (qsizetype i = 0; i < bytes.size() && ascii; ++i) {
            ascii = quint8(bytes[i]) < 0x80;
            wide_[size_t(i)] = UChar(quint8(bytes[i]));
        }
        if (!ascii) {
            const QString decoded = QString::fromUtf8(bytes);
            wide_.assign(decoded.utf16(), decoded.utf16() + decoded.size());
        }
        collator_.keyPrefix(wide_.data(), int32_t(wide_.size()), limit, out);
    }

    // Bytes 8 × level … 8 × level + 7 of the text's key, zero past its end.
    quint64 chunkOf(QByteArrayView bytes, size_t level)
    {
        if (table_)
            return tableChunk(*table_, bytes, level);
        keyOf(bytes, level * 8 + 8, scratch_);
        quint64 value = 0;
        for (size_t b = level * 8; b < level * 8 + 8; ++b)
            value = (value << 8) | (b < scratch_.size() ? scratch_[b] : 0);
        return value;
    }

private:
    const ClientSort::CellReader& cell_;
    bool boolColumn_;
    const Collator& collator_;
    const KeyTable* table_;
    std::vector<UChar> wide_;
    std::vector<quint8> scratch_;
};

// A key chunk that holds the end of its key (keys have no zero bytes).
bool endsKey(quint64 chunk, bool descending)
{
    return (chunk & 0xff) == (descending ? 0xff : 0);
}

// Orders ranges of entries that tie on their current keys by the following bytes of their
// text keys, level by level; small ranges by their whole keys at once.
class TieBreaker {
public:
    TieBreaker(TextKeys& keys, bool descending, ClientSort::Progress* progress)
        : keys_(keys), descending_(descending), progress_(progress)
    {
    }

    // Every run of equal keys in the sorted range [from, to); `level` is the chunk to look at
    // next. `always`: runs are refined even when their chunk ends the key (runs of equal numbers).
    bool settle(Entry* from, Entry* to, size_t level, bool always)
    {
        pushRuns(from, to, level, always);
        while (!work_.empty()) {
            if (progress_ && progress_->cancelled.load(std::memory_order_relaxed))
                return false;
            const Task task = work_.back();
            work_.pop_back();
            if (task.to - task.from <= 32) {
                sortByWholeKeys(task.from, task.to);
                continue;
            }
            forEachText(task.from, task.to, [&](Entry& e, QByteArrayView text) {
                const quint64 chunk = keys_.chunkOf(text, task.level);
                e.key = descending_ ? ~chunk : chunk;
            });
            std::sort(task.from, task.to, entryBefore);
            pushRuns(task.from, task.to, task.level + 1, false);
        }
        return true;
    }

    // Calls `f` with each entry of [from, to) and its row's text. The rows lie anywhere in the
    // result, so their texts are looked up a batch at a time and fetched ahead: the cache misses
    // then overlap instead of coming one after another (twice as fast on large sorts).
    template <class F>
    void forEachText(Entry* from, Entry* to, F&& f)
    {
        constexpr qsizetype batch = 32;
        QByteArrayView texts[batch];
        for (Entry* e = from; e < to; e += batch) {
            const qsizetype count = std::min<qsizetype>(batch, to - e);
            for (qsizetype k = 0; k < count; ++k) {
                texts[k] = keys_.text(e[k].row & rowMask);
                __builtin_prefetch(texts[k].data());
            }
            for (qsizetype k = 0; k < count; ++k)
                f(e[k], texts[k]);
        }
    }

private:
    struct Task {
        Entry* from;
        Entry* to;
        size_t level;
    };

    void pushRuns(Entry* from, Entry* to, size_t level, bool always)
    {
        for (Entry* i = from; i != to;) {
            Entry* j = i + 1;
            while (j != to && j->key == i->key)
                ++j;
            if (j - i > 1 && (always || !endsKey(i->key, descending_)))
                work_.push_back({i, j, level});
            i = j;
        }
    }

    void sortByWholeKeys(Entry* from, Entry* to)
    {
        const size_t n = size_t(to - from);
        bytes_.clear();
        spans_.clear();
        forEachText(from, to, [&](Entry& e, QByteArrayView text) {
            keys_.keyOf(text, SIZE_MAX, key_);
            spans_.push_back({bytes_.size(), key_.size(), e.row});
            bytes_.insert(bytes_.end(), key_.begin(), key_.end());
        });
        std::sort(spans_.begin(), spans_.end(), [&](const Span& a, const Span& b) {
            const int c = compare(a, b);
            if (c != 0)
                return descending_ ? c > 0 : c < 0;
            return (a.row & rowMask) < (b.row & rowMask);
        });
        for (size_t i = 0; i < n; ++i)
            from[i].row = spans_[i].row;
    }

    struct Span {
        size_t at;
        size_t length;
        quint32 row;
    };

    int compare(const Span& a, const Span& b) const
    {
        const size_t n = std::min(a.length, b.length);
        if (const int c = n ? std::memcmp(bytes_.data() + a.at, bytes_.data() + b.at, n) : 0)
            return c;
        return a.length < b.length ? -1 : (a.length > b.length ? 1 : 0);
    }

    TextKeys& keys_;
    bool descending_;
    ClientSort::Progress* progress_;
    std::vector<Task> work_;
    std::vector<quint8> bytes_;
    std::vector<quint8> key_;
    std::vector<Span> spans_;
};

// A number's order as an unsigned integer; -0 and 0 are the same number.
quint64 numberKey(double value)
{
    if (value == 0)
        value = 0;
    const auto bits = std::bit_cast<quint64>(value);
    return (bits >> 63) ? ~bits : bits | (quint64(1) << 63);
}

}  // namespace

void ClientSort::setTableKeys(bool enabled)
{
    tableKeysEnabled.store(enabled);
}

bool ClientSort::tableKeysCover(QByteArrayView text)
{
    const Collator collator;
    const KeyTable& table = keyTable(collator);
    return table.usable && tableFits(table, text);
}

std::optional<double> ClientSort::parseNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 400)
        return std::nullopt;
    switch (text[0]) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '\0':
        return std::nullopt;
    default:
        break;
    }
    // The common decimal forms read by from_chars, which rounds exactly as strtod does; signs,
    // hexadecimal and anything it stops short on go to strtod itself.
    double quick = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), quick);
    if (error == std::errc() && end == text.data() + text.size())
        return quick;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char buffer[401];
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = '\0';
    char* stop = nullptr;
    const double value = strtod_l(buffer, &stop, cLocale);
    if (stop != buffer + text.size())
        return std::nullopt;
    return value;
}

QList<qint64> ClientSort::order(qint64 rowCount, const CellReader& cell, bool numeric, bool boolColumn,
                                bool descending, Progress* progress)
{
    const auto cancelled = [progress] { return progress && progress->cancelled.load(std::memory_order_relaxed); };
    const auto report = [progress](int perMille) {
        if (progress)
            progress->perMille.store(perMille, std::memory_order_relaxed);
    };
    const size_t n = size_t(std::clamp<qint64>(rowCount, 0, qint64(rowMask)));
    // The entries take the memory of the order itself (12 bytes a row, the order then 8).
    QList<qint64> out;
    out.resize(qsizetype((n * sizeof(Entry) + sizeof(qint64) - 1) / sizeof(qint64)));
    auto* entries = reinterpret_cast<Entry*>(out.data());

    const Collator collator;
    static const KeyTable noTable;
    const KeyTable& table = tableKeysEnabled.load() ? keyTable(collator) : noTable;
    // Texts take table keys unless one of them cannot; then all of them go through ICU.
    bool useTable = table.usable;
    size_t numbers = 0, texts = 0, nulls = 0;
    for (bool done = false; !done;) {
        done = true;
        numbers = texts = nulls = 0;
        TextKeys keys(cell, boolColumn, collator, useTable ? &table : nullptr);
        for (size_t row = 0; row < n; ++row) {
            if ((row & 4095) == 0) {
                if (cancelled())
                    return {};
                report(int(row * 800 / n));
            }
            Entry& e = *new (entries + row) Entry{0, quint32(row)};
            const std::optional<QByteArrayView> bytes = cell(qint64(row));
            if (!bytes) {
                e.row |= nullKind;
                ++nulls;
                continue;
            }
            if (numeric) {
                if (const auto value = parseNumber(*bytes); value && !std::isnan(*value)) {
                    const quint64 k = numberKey(*value);
                    e.key = descending ? ~k : k;
                    e.row |= numberKind;
                    ++numbers;
                    continue;
                }
            }
            e.row |= textKind;
            ++texts;
            const QByteArrayView text = keys.text(*bytes);
            if (useTable && !tableFits(table, text)) {
                useTable = false;
                done = false;
                break;
            }
            const quint64 k = keys.chunkOf(text, 0);
            e.key = descending ? ~k : k;
        }
    }

    // Ascending: numbers, texts, NULLs; descending the other way round.
    const auto kind = [](const Entry& e) { return e.row & ~rowMask; };
    Entry* const begin = entries;
    Entry* const end = entries + n;
    Entry* firstCut = std::partition(begin, end, [&](const Entry& e) { return kind(e) == (descending ? nullKind : numberKind); });
    Entry* secondCut = std::partition(firstCut, end, [&](const Entry& e) { return kind(e) == textKind; });
    Entry* const numberFrom = descending ? secondCut : begin;
    Entry* const numberTo = descending ? end : firstCut;
    Entry* const textFrom = firstCut;
    Entry* const textTo = secondCut;
    Entry* const nullFrom = descending ? begin : secondCut;
    Entry* const nullTo = descending ? firstCut : end;
    if (cancelled())
        return {};
    std::sort(nullFrom, nullTo, entryBefore);
    std::sort(textFrom, textTo, entryBefore);
    report(850);
    if (cancelled())
        return {};
    {
        TextKeys keys(cell, boolColumn, collator, useTable ? &table : nullptr);
        if (!TieBreaker(keys, descending, progress).settle(textFrom, textTo, 1, false))
            return {};
    }
    report(900);
    std::sort(numberFrom, numberTo, entryBefore);
    // Equal numbers are ordered by their texts: each run of them is settled on its own.
    for (Entry* i = numberFrom; i != numberTo;) {
        Entry* j = i + 1;
        while (j != numberTo && j->key == i->key)
            ++j;
        if (j - i > 1) {
            const bool fits = table.usable && std::all_of(i, j, [&](const Entry& e) {
                                  return tableFits(table, cell(e.row & rowMask).value_or(QByteArrayView()));
                              });
            TextKeys keys(cell, boolColumn, collator, fits ? &table : nullptr);
            TieBreaker breaker(keys, descending, progress);
            breaker.forEachText(i, j, [&](Entry& e, QByteArrayView text) {
                const quint64 k = keys.chunkOf(text, 0);
                e.key = descending ? ~k : k;
            });
            std::sort(i, j, entryBefore);
            if (!breaker.settle(i, j, 1, false))
                return {};
        }
        i = j;
    }
    (void)numbers;
    (void)texts;
    (void)nulls;

    // Rows into the same memory, front to back: row i's 8 bytes never reach past entry i.
    auto* raw = reinterpret_cast<char*>(out.data());
    for (size_t i = 0; i < n; ++i) {
        Entry e;
        std::memcpy(&e, raw + i * sizeof(Entry), sizeof(Entry));
        const qint64 row = qint64(e.row & rowMask);
        std::memcpy(raw + i * sizeof(qint64), &row, sizeof(qint64));
    }
    // The entries' last third is free now. A squeeze would copy the order; instead its pages
    // go back to the system and the allocation stays as it is (nothing reads past the size).
    const qsizetype entryWords = out.size();
    out.resize(qsizetype(n));
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t unusedFrom = (uintptr_t(raw + n * sizeof(qint64)) + page - 1) / page * page;
    const uintptr_t unusedTo = uintptr_t(raw + size_t(entryWords) * sizeof(qint64)) / page * page;
    if (unusedTo > unusedFrom)
        madvise(reinterpret_cast<void*>(unusedFrom), unusedTo - unusedFrom, MADV_DONTNEED);
    report(1000);
    return out;
}

QList<qint64> ClientSort::order(const QueryResult& result, qint64 column, bool descending, Progress* progress)
{
    const bool numeric = column >= 0 && column < result.meta().columns.size()
        && result.meta().columns[column].numeric;
    return order(
        result.rowCount(), [&](qint64 row) { return result.cell(row, column); }, numeric,
        result.boolColumns().contains(column), descending, progress);
}
