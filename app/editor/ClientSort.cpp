#include "editor/ClientSort.h"

#include "editor/FileNameCollator.h"
#include "editor/LatinKeyTable.h"
#include "engine/QueryResult.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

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

// The keys of the rows' texts, from the table or from ICU.
class TextKeys {
public:
    TextKeys(const ClientSort::CellReader& cell, bool boolColumn, const FileNameCollator& collator,
             const LatinKeyTable* table)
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
            table_->key(bytes, limit, out);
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
            return table_->chunk(bytes, level);
        keyOf(bytes, level * 8 + 8, scratch_);
        quint64 value = 0;
        for (size_t b = level * 8; b < level * 8 + 8; ++b)
            value = (value << 8) | (b < scratch_.size() ? scratch_[b] : 0);
        return value;
    }

private:
    const ClientSort::CellReader& cell_;
    bool boolColumn_;
    const FileNameCollator& collator_;
    const LatinKeyTable* table_;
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
                                bool descending, Progress* progress, KeySource keys)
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

    const FileNameCollator collator;
    static const LatinKeyTable noTable;
    const LatinKeyTable& table = keys == KeySource::latinTable ? LatinKeyTable::of(collator) : noTable;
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
            if (useTable && !table.fits(text)) {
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
                                  return table.fits(cell(e.row & rowMask).value_or(QByteArrayView()));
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
