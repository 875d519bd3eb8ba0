#include "editor/ClientSort.h"

#include "engine/QueryResult.h"

#include <QLocale>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <unicode/ucol.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <sys/mman.h>
#include <numeric>
#include <vector>

namespace {

// Large scratch arrays come from transparent huge pages where the system offers them: the sort
// touches every byte of arrays of tens of megabytes once, and faulting them in 4 KiB at a time
// cost more than the sort itself.
template <class T>
struct BigAllocator {
    using value_type = T;
    BigAllocator() = default;
    template <class U>
    BigAllocator(const BigAllocator<U>&) noexcept {}
    static constexpr size_t huge = size_t(2) << 20;
    static size_t rounded(size_t n) { return (n * sizeof(T) + huge - 1) / huge * huge; }
    T* allocate(size_t n)
    {
        if (n * sizeof(T) < huge)
            return std::allocator<T>().allocate(n);
        void* p = mmap(nullptr, rounded(n) + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        // Align to a huge page so the kernel can back it with them; trim the rest.
        const auto base = reinterpret_cast<uintptr_t>(p);
        const uintptr_t aligned = (base + huge - 1) / huge * huge;
        if (aligned > base)
            munmap(p, aligned - base);
        if (const size_t tail = base + rounded(n) + huge - (aligned + rounded(n)))
            munmap(reinterpret_cast<void*>(aligned + rounded(n)), tail);
        madvise(reinterpret_cast<void*>(aligned), rounded(n), MADV_HUGEPAGE);
        return reinterpret_cast<T*>(aligned);
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (n * sizeof(T) < huge)
            std::allocator<T>().deallocate(p, n);
        else
            munmap(p, rounded(n));
    }
    template <class U>
    bool operator==(const BigAllocator<U>&) const noexcept { return true; }
};
template <class T>
using BigVector = std::vector<T, BigAllocator<T>>;

enum Category : quint8 { number = 0, text = 1, null = 2 };

// One row's sort key. Text keys are ICU collation keys kept in per-chunk buffers; their
// first sixteen bytes are copied in here (big-endian) so most comparisons touch no other memory.
struct Key {
    double value = 0;
    quint64 prefix = 0;
    quint64 prefix2 = 0;
    const quint8* collation = nullptr;
    quint32 collationLength = 0;
    Category category = null;
    qint64 row = 0;
};

int compareCollation(const Key& a, const Key& b)
{
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix ? -1 : 1;
    if (a.prefix2 != b.prefix2)
        return a.prefix2 < b.prefix2 ? -1 : 1;
    const quint32 n = std::min(a.collationLength, b.collationLength);
    if (const int c = n > 16 ? std::memcmp(a.collation + 16, b.collation + 16, n - 16) : 0)
        return c;
    return a.collationLength < b.collationLength ? -1 : (a.collationLength > b.collationLength ? 1 : 0);
}

// The platform's file-name order: case-insensitive (secondary strength, so accents still
// count), locale-aware, and runs of digits compared by their value.
class FileNameCollator {
public:
    FileNameCollator()
    {
        const QLocale locale;
        // The C locale names no language: ICU's root order then.
        const QByteArray name = locale.language() == QLocale::C ? QByteArray() : locale.name().toLatin1();
        UErrorCode status = U_ZERO_ERROR;
        collator_ = ucol_open(name.constData(), &status);
        if (U_FAILURE(status) || !collator_) {
            status = U_ZERO_ERROR;
            collator_ = ucol_open("", &status);
        }
        ucol_setAttribute(collator_, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
        ucol_setStrength(collator_, UCOL_SECONDARY);
    }
    ~FileNameCollator() { ucol_close(collator_); }
    FileNameCollator(const FileNameCollator&) = delete;
    FileNameCollator& operator=(const FileNameCollator&) = delete;

    // Appends the key of the UTF-16 text to `out` (without ICU's closing NUL); `scratch` is
    // reused between calls so a key costs no allocation of its own.
    std::pair<size_t, quint32> appendKey(const UChar* chars, int32_t size, std::vector<quint8>& scratch,
                                         std::vector<quint8>& out) const
    {
        if (scratch.size() < size_t(size) * 3 + 16)
            scratch.resize(size_t(size) * 3 + 16);
        int32_t length = ucol_getSortKey(collator_, chars, size, scratch.data(), int32_t(scratch.size()));
        if (size_t(length) > scratch.size()) {
            scratch.resize(size_t(length));
            length = ucol_getSortKey(collator_, chars, size, scratch.data(), length);
        }
        const quint32 withoutNul = length > 0 ? quint32(length - 1) : 0;
        const size_t at = out.size();
        out.insert(out.end(), scratch.data(), scratch.data() + withoutNul);
        return {at, withoutNul};
    }

private:
    UCollator* collator_ = nullptr;
};

// The cell as UTF-16 in `wide`: ASCII is widened in place (the common case, no allocation);
// anything else goes through QString's decoding, invalid UTF-8 becoming U+FFFD.
void cellText(QByteArrayView bytes, bool boolColumn, std::vector<UChar>& wide)
{
    if (boolColumn && bytes.size() == 1 && (bytes[0] == 't' || bytes[0] == 'f'))
        bytes = bytes[0] == 't' ? QByteArrayView("true") : QByteArrayView("false");
    wide.resize(size_t(bytes.size()));
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = quint8(bytes[i]);
        if (c >= 0x80) {
            const QString text = QString::fromUtf8(bytes);
            wide.assign(text.utf16(), text.utf16() + text.size());
            return;
        }
        wide[size_t(i)] = c;
    }
}

// Fills in the collation keys of the given keys from their cells' bytes, in parallel chunks
// (one collator and one key buffer per chunk). The buffers are returned: the keys point into them.
std::vector<std::vector<quint8>> collate(BigVector<Key*>& keys, const BigVector<QByteArrayView>& cells,
                                         bool boolColumn)
{
    const size_t chunkSize = 8192;
    const size_t chunkCount = (keys.size() + chunkSize - 1) / chunkSize;
    std::vector<std::vector<quint8>> buffers(chunkCount);
    std::vector<size_t> chunks(chunkCount);
    std::iota(chunks.begin(), chunks.end(), 0);
    const auto work = [&](size_t chunk) {
        const FileNameCollator collator;
        std::vector<quint8>& buffer = buffers[chunk];
        const size_t from = chunk * chunkSize, to = std::min(keys.size(), from + chunkSize);
        std::vector<std::pair<size_t, quint32>> spans;
        spans.reserve(to - from);
        size_t textBytes = 0;
        for (size_t i = from; i < to; ++i)
            textBytes += size_t(cells[i].size());
        buffer.reserve(textBytes * 2 + (to - from) * 8);
        std::vector<UChar> wide;
        std::vector<quint8> scratch;
        for (size_t i = from; i < to; ++i) {
            cellText(cells[i], boolColumn, wide);
            spans.push_back(collator.appendKey(wide.data(), int32_t(wide.size()), scratch, buffer));
        }
        // Only now is the buffer's final place known.
        for (size_t i = from; i < to; ++i) {
            Key& key = *keys[i];
            const auto [at, length] = spans[i - from];
            key.collation = buffer.data() + at;
            key.collationLength = length;
            quint64 prefix = 0, prefix2 = 0;
            for (quint32 b = 0; b < 8; ++b) {
                prefix = (prefix << 8) | (b < length ? key.collation[b] : 0);
                prefix2 = (prefix2 << 8) | (b + 8 < length ? key.collation[b + 8] : 0);
            }
            key.prefix = prefix;
            key.prefix2 = prefix2;
        }
    };
    if (chunkCount <= 1)
        std::for_each(chunks.begin(), chunks.end(), work);
    else
        QtConcurrent::blockingMap(chunks, work);
    return buffers;
}

// Sorts in parallel parts that are then merged pairwise; the order is total, so the result is
// the same as one std::sort's. Merges go between the array and one scratch array of its size.
template <class T, class Less>
void parallelSort(BigVector<T>& items, Less less)
{
    const size_t n = items.size();
    const size_t parts = size_t(std::clamp(QThread::idealThreadCount(), 1, 8));
    if (n < 50000 || parts < 2) {
        std::sort(items.begin(), items.end(), less);
        return;
    }
    std::vector<size_t> bounds;
    for (size_t i = 0; i <= parts; ++i)
        bounds.push_back(n * i / parts);
    std::vector<size_t> indexes(parts);
    std::iota(indexes.begin(), indexes.end(), 0);
    QtConcurrent::blockingMap(indexes, [&](size_t i) {
        std::sort(items.begin() + qsizetype(bounds[i]), items.begin() + qsizetype(bounds[i + 1]), less);
    });
    BigVector<T> scratch(n);
    BigVector<T>* from = &items;
    BigVector<T>* to = &scratch;
    for (size_t width = 1; width < parts; width *= 2) {
        std::vector<size_t> starts;
        for (size_t i = 0; i < parts; i += 2 * width)
            starts.push_back(i);
        QtConcurrent::blockingMap(starts, [&](size_t i) {
            const auto first = from->begin();
            const size_t mid = bounds[std::min(i + width, parts)], end = bounds[std::min(i + 2 * width, parts)];
            std::merge(first + qsizetype(bounds[i]), first + qsizetype(mid), first + qsizetype(mid),
                       first + qsizetype(end), to->begin() + qsizetype(bounds[i]), less);
        });
        std::swap(from, to);
    }
    if (from != &items)
        items.swap(*from);
}

} // namespace

std::optional<double> ClientSort::parseNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 400)
        return std::nullopt;
    switch (text[0]) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case '\0':
        return std::nullopt;
    default:
        break;
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char buffer[401];
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = '\0';
    char* end = nullptr;
    const double value = strtod_l(buffer, &end, cLocale);
    if (end != buffer + text.size())
        return std::nullopt;
    return value;
}

QList<qint64> ClientSort::order(qint64 rowCount, const CellReader& cell, bool numeric, bool boolColumn,
                                bool descending)
{
    BigVector<Key> keys(size_t(std::max<qint64>(rowCount, 0)));
    // Rows whose order needs their text: every non-NULL cell of a text column, and in a numeric
    // column the cells that are no number (equal numbers are settled by their texts below).
    BigVector<Key*> textKeys;
    BigVector<QByteArrayView> textCells;
    textKeys.reserve(keys.size());
    textCells.reserve(keys.size());
    for (qint64 row = 0; row < rowCount; ++row) {
        Key& key = keys[size_t(row)];
        key.row = row;
        const auto bytes = cell(row);
        if (!bytes)
            continue;
        if (numeric) {
            if (const auto value = parseNumber(*bytes); value && !std::isnan(*value)) {
                key.category = number;
                key.value = *value;
                continue;
            }
        }
        key.category = text;
        textKeys.push_back(&key);
        textCells.push_back(*bytes);
    }
    const auto buffers = collate(textKeys, textCells, boolColumn);

    // Category, then value, then row: ascending as given, descending with categories and
    // values reversed but rows still in result order.
    const auto before = [descending](const Key& a, const Key& b) {
        if (a.category != b.category)
            return descending ? a.category > b.category : a.category < b.category;
        if (a.category == number && a.value != b.value)
            return descending ? a.value > b.value : a.value < b.value;
        if (a.category != null) {
            if (const int c = compareCollation(a, b))
                return descending ? c > 0 : c < 0;
        }
        return a.row < b.row;
    };
    // Equal numbers are ordered by their texts: only those runs need collation keys, so the
    // first sort leaves their keys empty (equal) and the runs are sorted again with them.
    parallelSort(keys, before);
    std::vector<std::pair<size_t, size_t>> runs;
    BigVector<Key*> runKeys;
    BigVector<QByteArrayView> runCells;
    for (size_t i = 0; i < keys.size();) {
        size_t j = i + 1;
        while (j < keys.size() && keys[i].category == number && keys[j].category == number
               && keys[j].value == keys[i].value)
            ++j;
        if (j - i > 1) {
            runs.emplace_back(i, j);
            for (size_t k = i; k < j; ++k) {
                runKeys.push_back(&keys[k]);
                runCells.push_back(*cell(keys[k].row));
            }
        }
        i = j;
    }
    const auto runBuffers = collate(runKeys, runCells, boolColumn);
    for (const auto& [from, to] : runs)
        std::sort(keys.begin() + qsizetype(from), keys.begin() + qsizetype(to), before);

    QList<qint64> out;
    out.reserve(qsizetype(keys.size()));
    for (const Key& key : keys)
        out.append(key.row);
    return out;
}

QList<qint64> ClientSort::order(const QueryResult& result, qint64 column, bool descending)
{
    const bool numeric = column >= 0 && column < result.meta().columns.size()
        && result.meta().columns[column].numeric;
    return order(
        result.rowCount(), [&](qint64 row) { return result.cell(row, column); }, numeric,
        result.boolColumns().contains(column), descending);
}
