#include "editor/LatinKeyTable.h"

#include "editor/FileNameCollator.h"

#include <QByteArray>
#include <QString>

#include <unicode/ucoleitr.h>
#include <unicode/uset.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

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
void forEachUnit(const LatinKeyTable& table, QByteArrayView text, Visit&& visit)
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
        const LatinKeyTable::Elements* elements = &table.chars[c];
        if (table.startsPair[c] && i + length < n) {
            size_t nextLength = 0;
            const char32_t next = tableCharAt(s, i + length, nextLength);
            if (const LatinKeyTable::Elements* pair = table.pair(c, next)) {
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
void encodeTable(const LatinKeyTable& table, QByteArrayView text, Sink& sink)
{
    bool accents = false;
    forEachUnit(table, text, [&](const LatinKeyTable::Elements* e, const quint8* digits, size_t runLength) {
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
    forEachUnit(table, text, [&](const LatinKeyTable::Elements* e, const quint8*, size_t) {
        for (quint8 k = 0; e && k < e->count && !sink.full(); ++k) {
            if (e->secondary[k])
                sink.put(e->secondary[k]);
        }
        return !sink.full();
    });
}

std::vector<quint8> icuKey(const FileNameCollator& collator, const std::u16string& text)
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
bool findCoveredCharacters(const FileNameCollator& collator, LatinKeyTable& table, std::vector<std::u16string>& pairs)
{
    UErrorCode status = U_ZERO_ERROR;
    if (ucol_getAttribute(collator.get(), UCOL_FRENCH_COLLATION, &status) != UCOL_OFF
        || ucol_getAttribute(collator.get(), UCOL_CASE_LEVEL, &status) != UCOL_OFF
        || ucol_getAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, &status) != UCOL_NON_IGNORABLE || U_FAILURE(status))
        return false;

    USet* contractions = uset_openEmpty();
    USet* expansions = uset_openEmpty();
    ucol_getContractionsAndExpansions(collator.get(), contractions, expansions, true, &status);
    for (char32_t c = 0; c < LatinKeyTable::end; ++c)
        table.covered[c] = true;
    for (int32_t i = 0, count = uset_getItemCount(contractions); U_SUCCESS(status) && i < count; ++i) {
        UChar32 start = 0, end = 0;
        UChar string[32];
        UErrorCode itemStatus = U_ZERO_ERROR;
        const int32_t length = uset_getItem(contractions, i, &start, &end, string, 32, &itemStatus);
        if (length <= 0 || U_FAILURE(itemStatus) || !std::all_of(string, string + length, [](UChar c) { return c < LatinKeyTable::end; }))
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
bool readUnits(const FileNameCollator& collator, LatinKeyTable& table, const std::vector<std::u16string>& pairs, Weights& zero,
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
    for (char32_t c = 0; c < LatinKeyTable::end; ++c) {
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
bool rankUnits(LatinKeyTable& table, const Units& units, const Weights& zero)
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
        LatinKeyTable::Elements e;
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
bool keysAgree(const LatinKeyTable& table, const FileNameCollator& collator)
{
    std::vector<std::u16string> probes;
    std::u16string others, pairChars;
    for (char32_t c = 0x80; c < LatinKeyTable::end; ++c) {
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
        if (!table.fits(bytes))
            continue;
        icu.push_back(icuKey(collator, probe));
        mine.emplace_back();
        table.key(QByteArrayView(bytes), SIZE_MAX, mine.back());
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
LatinKeyTable buildKeyTable(const FileNameCollator& collator)
{
    LatinKeyTable table;
    std::vector<std::u16string> pairs;
    Weights zero;
    Units units;
    if (findCoveredCharacters(collator, table, pairs) && readUnits(collator, table, pairs, zero, units)
        && rankUnits(table, units, zero))
        table.usable = keysAgree(table, collator);
    return table;
}

}  // namespace

const LatinKeyTable& LatinKeyTable::of(const FileNameCollator& collator)
{
    static std::mutex mutex;
    static std::map<QByteArray, std::unique_ptr<LatinKeyTable>> tables;
    const std::lock_guard lock(mutex);
    auto it = tables.find(collator.name());
    if (it == tables.end())
        it = tables.emplace(collator.name(), std::make_unique<LatinKeyTable>(buildKeyTable(collator))).first;
    return *it->second;
}

const LatinKeyTable::Elements* LatinKeyTable::pair(char32_t first, char32_t second) const
{
    const quint32 id = quint32(first) << 16 | quint32(second);
    const auto it = std::lower_bound(pairs.begin(), pairs.end(), id, [](const auto& p, quint32 v) { return p.first < v; });
    return it != pairs.end() && it->first == id ? &it->second : nullptr;
}

bool LatinKeyTable::fits(QByteArrayView text) const
{
    const auto* s = reinterpret_cast<const quint8*>(text.data());
    const size_t n = size_t(text.size());
    // The common case, eight bytes at a time: ASCII, every character of it covered, and too
    // short for a digit run past the limit.
    if (allAscii && n <= longestRun) {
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
            if (!covered[c])
                return false;
            run = isDigit(c) ? run + 1 : 0;
            if (run > longestRun)
                return false;
            ++i;
            continue;
        }
        // Two bytes of UTF-8 (C2–C5 reach U+017F); anything else goes through ICU.
        if (c < 0xc2 || c > 0xc5 || i + 1 >= n || (s[i + 1] & 0xc0) != 0x80)
            return false;
        if (!covered[char32_t(c & 0x1f) << 6 | char32_t(s[i + 1] & 0x3f)])
            return false;
        run = 0;
        i += 2;
    }
    return true;
}

void LatinKeyTable::key(QByteArrayView text, size_t limit, std::vector<quint8>& out) const
{
    struct Sink {
        std::vector<quint8>& out;
        size_t limit;
        bool full() const { return out.size() >= limit; }
        void put(quint8 b) { out.push_back(b); }
    } sink{out, limit};
    encodeTable(*this, text, sink);
}

quint64 LatinKeyTable::chunk(QByteArrayView text, size_t level) const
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
    encodeTable(*this, text, sink);
    return sink.value;
}
