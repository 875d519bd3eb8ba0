#include "editor/ClientSort.h"

#include "engine/QueryResult.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <unicode/ucol.h>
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
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> asciiKeysEnabled{true};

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

bool entryBefore(const Entry& a, const Entry& b)
{
    return a.key != b.key ? a.key < b.key : (a.row & rowMask) < (b.row & rowMask);
}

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

private:
    UCollator* collator_ = nullptr;
    QByteArray name_;
};

// ASCII keys without ICU: one byte per character, the rank of its primary weight among the
// ASCII characters' (0 for characters the collator ignores), and for a run of digits one
// byte for its length without leading zeros, which sorts where digits sort, then its digits
// two to a byte. Comparing these bytes gives the collator's order whenever ASCII characters
// neither contract nor expand and differ at most in case, which is checked against the
// collator itself before the table is used.
struct AsciiTable {
    bool usable = false;
    quint8 rank[128] = {};
    quint8 digitBase = 0;   // the byte of a run of one digit; a run of n digits has digitBase + n - 1
    size_t longestRun = 0;  // longer runs of digits go through ICU
};

bool isDigit(quint8 c)
{
    return c >= '0' && c <= '9';
}

// Feeds the table key of the ASCII text to `sink` until the sink is full.
template <class Sink>
void encodeAscii(const AsciiTable& table, QByteArrayView text, Sink& sink)
{
    const auto* s = reinterpret_cast<const quint8*>(text.data());
    const size_t n = size_t(text.size());
    for (size_t i = 0; i < n && !sink.full();) {
        const quint8 c = s[i];
        if (isDigit(c)) {
            size_t end = i;
            while (end < n && isDigit(s[end]))
                ++end;
            size_t first = i;
            while (first + 1 < end && s[first] == '0')
                ++first;
            sink.put(quint8(table.digitBase + (end - first) - 1));
            for (size_t d = first; d < end && !sink.full(); d += 2)
                sink.put(quint8(d + 1 < end ? 1 + (s[d] - '0') * 10 + (s[d + 1] - '0') : 1 + (s[d] - '0')));
            i = end;
        } else {
            if (const quint8 r = table.rank[c])
                sink.put(r);
            ++i;
        }
    }
}

// Appends the table key of the ASCII text to `out`, stopping once it holds `limit` bytes.
void asciiKey(const AsciiTable& table, QByteArrayView text, size_t limit, std::vector<quint8>& out)
{
    struct Sink {
        std::vector<quint8>& out;
        size_t limit;
        bool full() const { return out.size() >= limit; }
        void put(quint8 b) { out.push_back(b); }
    } sink{out, limit};
    encodeAscii(table, text, sink);
}

// Bytes 8 × level … 8 × level + 7 of the table key, as asciiKey writes them, zero past its end.
quint64 asciiChunk(const AsciiTable& table, QByteArrayView text, size_t level)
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
    encodeAscii(table, text, sink);
    return sink.value;
}

// Whether the text can take a table key: ASCII with no digit run too long for it.
bool asciiFits(QByteArrayView text, size_t longestDigitRun)
{
    size_t run = 0;
    for (const char ch : text) {
        const auto c = quint8(ch);
        if (c >= 0x80)
            return false;
        run = isDigit(c) ? run + 1 : 0;
        if (run > longestDigitRun)
            return false;
    }
    return true;
}

std::vector<quint8> icuKey(const Collator& collator, const std::u16string& text)
{
    std::vector<quint8> key;
    collator.key(reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), key);
    return key;
}

AsciiTable buildAsciiTable(const Collator& collator)
{
    AsciiTable table;
    UErrorCode status = U_ZERO_ERROR;
    USet* contractions = uset_openEmpty();
    USet* expansions = uset_openEmpty();
    USet* ascii = uset_open(0, 0x7f);
    ucol_getContractionsAndExpansions(collator.get(), contractions, expansions, true, &status);
    bool composes = U_SUCCESS(status) && !uset_containsSome(expansions, ascii);
    for (int32_t i = 0, count = uset_getItemCount(contractions); composes && i < count; ++i) {
        UChar32 start = 0, end = 0;
        UChar string[32];
        UErrorCode itemStatus = U_ZERO_ERROR;
        const int32_t length = uset_getItem(contractions, i, &start, &end, string, 32, &itemStatus);
        if (length > 0 && length <= 32 && std::all_of(string, string + length, [](UChar c) { return c < 0x80; }))
            composes = false;
    }
    uset_close(contractions);
    uset_close(expansions);
    uset_close(ascii);
    if (!composes)
        return table;

    // Each character's primary weight and secondary part; every secondary must be the same.
    std::vector<std::pair<std::vector<quint8>, int>> primaries;  // (weight, character or -1 for digits)
    std::vector<quint8> commonSecondary;
    bool haveSecondary = false;
    for (int c = 0; c < 128; ++c) {
        if (isDigit(quint8(c)) && c != '0')
            continue;
        const std::vector<quint8> key = icuKey(collator, std::u16string(1, char16_t(c)));
        const auto separator = std::find(key.begin(), key.end(), quint8(1));
        std::vector<quint8> primary(key.begin(), separator);
        const std::vector<quint8> secondary(separator == key.end() ? key.end() : separator + 1, key.end());
        if (primary.empty())
            continue;
        if (!haveSecondary) {
            commonSecondary = secondary;
            haveSecondary = true;
        } else if (secondary != commonSecondary) {
            return table;
        }
        primaries.emplace_back(std::move(primary), c == '0' ? -1 : c);
    }
    std::sort(primaries.begin(), primaries.end());
    int ranks = 0;
    for (size_t i = 0; i < primaries.size(); ++i) {
        if (i == 0 || primaries[i].first != primaries[i - 1].first)
            ++ranks;
    }
    // The bytes after the digits' rank up to the next character's are the runs' lengths.
    const int lengths = 255 - ranks;
    if (lengths < 32)
        return table;
    table.longestRun = size_t(std::min(lengths, 254));  // ICU splits runs of more than 254 digits
    int rank = 0;
    bool afterDigits = false;
    for (size_t i = 0; i < primaries.size(); ++i) {
        if (i == 0 || primaries[i].first != primaries[i - 1].first)
            ++rank;
        if (primaries[i].second < 0) {
            table.digitBase = quint8(rank);
            afterDigits = true;
        } else {
            table.rank[primaries[i].second] = quint8(afterDigits ? rank + lengths - 1 : rank);
        }
    }

    // Every text of one or two ASCII characters, and some digit runs, must order the same
    // by table key as by the collator's key.
    std::vector<std::u16string> probes;
    for (int a = 0; a < 128; ++a) {
        probes.push_back(std::u16string(1, char16_t(a)));
        for (int b = 0; b < 128; ++b)
            probes.push_back(std::u16string{char16_t(a), char16_t(b)});
    }
    for (const char* extra : {"007", "0", "00", "7", "10", "a01", "a1", "a10b", "a9b", "1.5", "1.50", "x 12y", "12 x",
                              "123", "1234", "12345", "9999", "10000", "99a", "100a", "a123b", "a124", "a1230"})
        probes.push_back(std::u16string(extra, extra + std::strlen(extra)));
    std::vector<std::vector<quint8>> icu(probes.size()), mine(probes.size());
    for (size_t i = 0; i < probes.size(); ++i) {
        icu[i] = icuKey(collator, probes[i]);
        const QByteArray bytes = QString::fromStdU16String(probes[i]).toLatin1();
        asciiKey(table, QByteArrayView(bytes), SIZE_MAX, mine[i]);
    }
    std::vector<size_t> byIcu(probes.size());
    for (size_t i = 0; i < byIcu.size(); ++i)
        byIcu[i] = i;
    std::sort(byIcu.begin(), byIcu.end(), [&](size_t a, size_t b) { return icu[a] < icu[b]; });
    for (size_t i = 1; i < byIcu.size(); ++i) {
        const auto& a = byIcu[i - 1];
        const auto& b = byIcu[i];
        const bool icuEqual = icu[a] == icu[b];
        if (icuEqual ? mine[a] != mine[b] : !(mine[a] < mine[b]))
            return table;
    }
    table.usable = true;
    return table;
}

// The table for the collator's locale, built once per locale.
AsciiTable asciiTable(const Collator& collator)
{
    static std::mutex mutex;
    static std::map<QByteArray, AsciiTable> tables;
    const std::lock_guard lock(mutex);
    auto it = tables.find(collator.name());
    if (it == tables.end())
        it = tables.emplace(collator.name(), buildAsciiTable(collator)).first;
    return it->second;
}

// The keys of the rows' texts, from the table or from ICU.
class TextKeys {
public:
    TextKeys(const ClientSort::CellReader& cell, bool boolColumn, const Collator& collator, const AsciiTable* table)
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

    void key(quint32 row, size_t limit, std::vector<quint8>& out) { keyOf(text(row), limit, out); }
    quint64 chunk(quint32 row, size_t level) { return chunkOf(text(row), level); }

    // The text's key bytes in `out`: at least `limit` of them when the key is that long.
    void keyOf(QByteArrayView bytes, size_t limit, std::vector<quint8>& out)
    {
        out.clear();
        if (table_) {
            asciiKey(*table_, bytes, limit, out);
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
        collator_.key(wide_.data(), int32_t(wide_.size()), out);
    }

    // Bytes 8 × level … 8 × level + 7 of the text's key, zero past its end.
    quint64 chunkOf(QByteArrayView bytes, size_t level)
    {
        if (table_)
            return asciiChunk(*table_, bytes, level);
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
    const AsciiTable* table_;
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
            for (Entry* e = task.from; e != task.to; ++e) {
                const quint64 chunk = keys_.chunk(e->row & rowMask, task.level);
                e->key = descending_ ? ~chunk : chunk;
            }
            std::sort(task.from, task.to, entryBefore);
            pushRuns(task.from, task.to, task.level + 1, false);
        }
        return true;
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
        for (Entry* e = from; e != to; ++e) {
            keys_.key(e->row & rowMask, SIZE_MAX, key_);
            spans_.push_back({bytes_.size(), key_.size(), e->row});
            bytes_.insert(bytes_.end(), key_.begin(), key_.end());
        }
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

void ClientSort::setAsciiKeys(bool enabled)
{
    asciiKeysEnabled.store(enabled);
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
    const AsciiTable table = asciiKeysEnabled.load() ? asciiTable(collator) : AsciiTable();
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
            if (useTable && !asciiFits(text, table.longestRun)) {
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
            const bool fits = table.usable && asciiKeysEnabled.load()
                && std::all_of(i, j, [&](const Entry& e) { return asciiFits(cell(e.row & rowMask).value_or(QByteArrayView()), table.longestRun); });
            TextKeys keys(cell, boolColumn, collator, fits ? &table : nullptr);
            TieBreaker breaker(keys, descending, progress);
            for (Entry* e = i; e != j; ++e) {
                const quint64 k = keys.chunk(e->row & rowMask, 0);
                e->key = descending ? ~k : k;
            }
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
