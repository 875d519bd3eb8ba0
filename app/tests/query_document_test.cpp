// The query document against real SQLite files and the PostgreSQL fixture, the shared query
// history and its file, and the client-side sort.
#include "connections/ConnectionConfig.h"
#include "connections/ConnectionStore.h"
#include "damaged_file_table.h"
#include "editor/ClientSort.h"
#include "editor/FileNameCollator.h"
#include "editor/LatinKeyTable.h"
#include "editor/QueryDocument.h"
#include "editor/QueryHistory.h"
#include "base/BackgroundPool.h"
#include "fake_tab_host.h"
#include "platform/Settings.h"
#include "special_files.h"
#include "stalled_server.h"
#include "wait_until.h"
#include "workspace/Workspace.h"
#include "test_servers.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <numeric>
#include <thread>

namespace {

// ---------------------------------------------------------------------------------------
// Client sort

std::vector<std::optional<QByteArray>> cellsOf(std::initializer_list<const char*> values)
{
    // Builds one column from C strings. A null pointer becomes std::nullopt, which the sort treats
    // as an SQL NULL; any other string is copied into its own QByteArray, so the cases can write
    // NULLs inline.
    std::vector<std::optional<QByteArray>> out;
    for (const char* v : values)
        out.push_back(v ? std::optional<QByteArray>(QByteArray(v)) : std::nullopt);
    return out;
}

// Wraps ClientSort::order and returns the row indices in their sorted order. It passes the row
// count and a reader that gives a view into the cell, or nullopt for a NULL. The views point into
// cells, so cells must outlive the call. The fixed false and nullptr arguments are the same in
// every call in this file. keys picks the key source: the Latin table by default, or ICU when a
// test compares the two.
QList<qint64> sorted(const std::vector<std::optional<QByteArray>>& cells, bool numeric, bool descending,
                     ClientSort::KeySource keys = ClientSort::KeySource::latinTable)
{
    return ClientSort::order(
        qint64(cells.size()),
        [&](qint64 row) -> std::optional<QByteArrayView> {
            // A NULL cell gives no view at all. An empty text still gives an empty view, so NULL
            // and the empty text stay two different values to the sort.
            if (!cells[size_t(row)])
                return std::nullopt;
            return QByteArrayView(*cells[size_t(row)]);
        },
        numeric, false, descending, nullptr, keys);
}

// Each case gives the expected row order both ways. Take the first case: "10", "9", NULL, "2.5" as
// numbers. Ascending is 2.5 (row 3), 9 (row 1), 10 (row 0), then NULL (row 2), which gives {3, 1,
// 0, 2}. Descending puts the NULL first and gives {2, 0, 1, 3}.
TEST(ClientSortTest, OrdersByTheColumnsKind)
{
    // what names the case in failure messages. cells is the column, numeric picks number or text
    // comparison, and the two lists are the expected orders.
    struct Case {
        const char* what;
        std::vector<std::optional<QByteArray>> cells;
        bool numeric;
        QList<qint64> ascending, descending;
    };
    // The descending order is not the ascending one reversed, because equal values keep their row
    // order both ways. For "x", "y", "x", "X", case is ignored, so rows 0, 2 and 3 are equal.
    // Ascending gives {0, 2, 3, 1}; descending moves "y" to the front but keeps {0, 2, 3} in
    // order, giving {1, 0, 2, 3}. Likewise "nan" parses as no number, so it sorts as text after
    // "b".
    const std::vector<Case> cases = {
        {"numbers, NULL last ascending and first descending", cellsOf({"10", "9", nullptr, "2.5"}), true, {3, 1, 0, 2}, {2, 0, 1, 3}},
        {"text compares digit runs by value", cellsOf({"a10", "a9", "A1"}), false, {2, 1, 0}, {0, 1, 2}},
        {"equal values keep their result order both ways", cellsOf({"x", "y", "x", "X"}), false, {0, 2, 3, 1}, {1, 0, 2, 3}},
        {"accents count, case does not", cellsOf({"f", "\xc3\xa9", "e", "\xc3\x89"}), false, {2, 1, 3, 0}, {0, 1, 3, 2}},
        {"numbers in a text column sort as text with digit runs", cellsOf({"10", "9"}), false, {1, 0}, {0, 1}},
        {"equal numbers fall back to their texts", cellsOf({"1.0", "1", "1e0"}), true, {1, 0, 2}, {2, 0, 1}},
        {"texts and NaN after numbers", cellsOf({"nan", "b", "3", "a", "-1"}), true, {4, 2, 3, 1, 0}, {0, 1, 3, 2, 4}},
        {"a leading blank does not parse", cellsOf({" 5", "7"}), true, {1, 0}, {0, 1}},
        {"hexadecimal and infinity parse", cellsOf({"inf", "0x10", "20"}), true, {1, 2, 0}, {0, 2, 1}},
        {"empty", {}, true, {}, {}},
    };
    // Both directions are checked for every case, so a case that passes one way but not the other
    // still fails, named by its what text.
    for (const Case& c : cases) {
        EXPECT_EQ(sorted(c.cells, c.numeric, false), c.ascending) << c.what;
        EXPECT_EQ(sorted(c.cells, c.numeric, true), c.descending) << c.what;
    }
}

// A mix of numbers, texts, NaN, infinities, hex and empty texts in one numeric column. A
// comparison that is not a strict weak order could make std::sort lose or repeat rows. So the test
// checks that the result is still a permutation of every row.
TEST(ClientSortTest, MixedNumericColumnIsATotalOrder)
{
    // SQLite columns accept anything: a mix that a naive comparison orders inconsistently.
    std::vector<std::optional<QByteArray>> cells;
    // Twelve pieces, and 7 shares no factor with 12. So (i * 7) % 12 walks through all of them,
    // and each piece appears about 250 times among the 3000 rows.
    const char* pieces[] = {"10", "nan", "abc", "9", "-inf", "NaN", "2", "x10", "1e3", "", "0x1p3", "b"};
    // Every 17th row, starting at row 0, is NULL. Row 0 is NULL, so the first-row check below has
    // a NULL to find.
    for (int i = 0; i < 3000; ++i)
        cells.push_back(i % 17 == 0 ? std::nullopt : std::optional<QByteArray>(pieces[(i * 7) % 12]));
    for (bool descending : {false, true}) {
        // The order is sorted and compared with 0..n-1. Any row that is dropped or repeated makes
        // the two lists differ.
        const QList<qint64> order = sorted(cells, true, descending);
        QList<qint64> seen = order;
        std::sort(seen.begin(), seen.end());
        QList<qint64> all(qsizetype(cells.size()));
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(seen, all);
        // NULLs are at the end ascending and at the start descending.
        EXPECT_EQ(!cells[size_t(order.first())].has_value(), descending);
    }
    // Large enough to be sorted in parallel parts and merged: still in file-name order.
    std::vector<std::optional<QByteArray>> texts;
    // 7919 shares no factor with 60000, so (i * 7919) % 60000 gives each number from 0 to 59999
    // exactly once. The rows start out shuffled, and no two texts differ only by case.
    for (int i = 0; i < 60000; ++i)
        texts.push_back(QByteArray(i % 3 ? "Item " : "item ") + QByteArray::number((i * 7919) % 60000));
    // Qt's English collator with numeric mode and case ignored is the reference for file-name
    // order. Each neighbouring pair in the result is checked against it.
    QCollator collator{QLocale(QLocale::English)};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const QList<qint64> order = sorted(texts, false, false);
    ASSERT_EQ(order.size(), 60000);
    // Each neighbouring pair must compare strictly less, or equal with the earlier row first. That
    // checks the order and its stability in one pass.
    for (qsizetype i = 1; i < order.size(); ++i) {
        const int c = collator.compare(QString::fromUtf8(*texts[size_t(order[i - 1])]), QString::fromUtf8(*texts[size_t(order[i])]));
        ASSERT_TRUE(c < 0 || (c == 0 && order[i - 1] < order[i])) << i;
    }
    // parseNumber takes an exponent, a signed hexadecimal and a leading plus sign. It refuses an
    // exponent with no digits, a comma as the decimal sign, and a view whose two bytes end in a
    // NUL. So a byte after the digits is never ignored.
    EXPECT_EQ(ClientSort::parseNumber("1e3"), 1000.0);
    EXPECT_EQ(ClientSort::parseNumber("-0x10"), -16.0);
    EXPECT_EQ(ClientSort::parseNumber("+2.5"), 2.5);
    EXPECT_EQ(ClientSort::parseNumber("0.1"), 0.1);
    EXPECT_FALSE(ClientSort::parseNumber("1e"));
    EXPECT_FALSE(ClientSort::parseNumber("1,5"));
    EXPECT_FALSE(ClientSort::parseNumber(QByteArrayView("1\0", 2)));
}

// Stability is checked only between neighbours in the result that hold the same bytes. Differently
// written equal numbers, such as "1" and "1.0", differ as bytes, so this check does not compare
// them.
TEST(ClientSortTest, LongRunsOfEqualKeysKeepTheirRowOrder)
{
    // Rows with equal values must stay in row order however many there are and whichever way
    // their keys are compared: short keys, keys longer than one compared chunk (in runs large
    // and small), keys made by ICU, numbers, and NULLs.
    struct Case {
        const char* what;
        int distinct;
        bool numeric;
        std::function<QByteArray(int)> value;
    };
    // Longer than one compared chunk, so ties between these keys have to be settled past the first
    // chunk.
    const QByteArray longPrefix = QByteArrayLiteral("a long shared prefix, past one chunk ");
    // Each case maps a number k below distinct to a cell text. The long and non-ASCII cases push
    // ties past one chunk, and the non-ASCII ones go through ICU.
    const std::vector<Case> cases = {
        {"three short texts", 3, false, [](int k) { return QByteArray(1, char('x' + k)); }},
        {"three long texts", 3, false, [&](int k) { return longPrefix + QByteArray::number(k); }},
        {"400 long texts, runs of 25", 400, false, [&](int k) { return longPrefix + QByteArray::number(k); }},
        {"three non-ASCII texts", 3, false, [&](int k) { return "\xc3\xa9" + longPrefix + QByteArray::number(k); }},
        {"400 non-ASCII texts, runs of 25", 400, false, [&](int k) { return "\xc3\xa9" + longPrefix + QByteArray::number(k); }},
        {"three numbers", 3, true, [](int k) { return QByteArray::number(k * 1.5); }},
        {"three numbers written differently", 3, true, [](int k) { return QByteArrayList{"1", "1.0", "1e0"}[k]; }},
    };
    // 10000 rows over 400 values gives about 25 rows per value before the NULLs are taken out;
    // three values give runs of thousands.
    const int rows = 10000;
    for (const Case& c : cases) {
        std::vector<std::optional<QByteArray>> cells;
        for (int i = 0; i < rows; ++i)
            cells.push_back(i % 7 == 3 ? std::nullopt : std::optional<QByteArray>(c.value((i * 7919) % c.distinct)));
        for (bool descending : {false, true}) {
            const QList<qint64> order = sorted(cells, c.numeric, descending);
            ASSERT_EQ(order.size(), rows) << c.what;
            for (qsizetype i = 1; i < order.size(); ++i) {
                // std::optional equality makes two NULLs equal here too, so the NULL run is held
                // to row order as well.
                if (cells[size_t(order[i - 1])] == cells[size_t(order[i])]) {
                    ASSERT_LT(order[i - 1], order[i]) << c.what << ", descending " << descending << ", at " << i;
                }
            }
        }
    }
}

// The Latin key table is a fast path. It must give exactly the order ICU keys give, in both
// numeric modes and both directions, over texts that reach each of its branches.
TEST(ClientSortTest, AsciiTableKeysOrderAsTheCollatorDoes)
{
    // Texts built to meet every path of the table keys: case, punctuation, blanks, characters
    // the collator ignores, digit runs with leading zeros, and ties that go past eight bytes.
    const QByteArray alphabet = QByteArrayLiteral("aAbBzZ09 0_-.,/~^`'\"!#\t\x01\x7f"
                                                  "5");
    // The alphabet literal above ends in a separate "5" literal. Written together, C++ would read
    // "\x7f5" as one hex escape rather than \x7f followed by 5.
    std::vector<std::optional<QByteArray>> cells;
    // A fixed linear congruential generator with seed 7. Every run makes the same 20000 texts, so
    // a failure can be reproduced.
    quint32 seed = 7;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 20000; ++i) {
        // Every fifth text starts with the same long prefix, so many ties are decided only past
        // eight bytes.
        QByteArray text = (i % 5 == 0) ? QByteArrayLiteral("same prefix for long ties ") : QByteArray();
        // Only the upper bits of each step are used; the lowest bits of this generator repeat in
        // short cycles. The length is between 0 and 11, so empty texts occur too.
        const int length = int(next() >> 16) % 12;
        for (int c = 0; c < length; ++c)
            text += alphabet[int(next() >> 16) % alphabet.size()];
        // Every 97th text becomes NULL, and row 0 is one of them.
        cells.push_back(i % 97 == 0 ? std::nullopt : std::optional<QByteArray>(text));
    }
    // The same cells are sorted once with the table keys and once with ICU keys. The two orders
    // must match exactly, ties included.
    for (bool numeric : {false, true}) {
        for (bool descending : {false, true}) {
            const QList<qint64> fast = sorted(cells, numeric, descending);
            const QList<qint64> icu = sorted(cells, numeric, descending, ClientSort::KeySource::icu);
            EXPECT_EQ(fast, icu) << "numeric " << numeric << " descending " << descending;
        }
    }
    // Beside Qt's collator too, texts mixed with non-ASCII ones (those go through ICU). Qt's
    // collator orders texts that differ only by ignored characters by their code points, so
    // those are left out here.
    QCollator collator{QLocale(QLocale::English)};
    // The same settings as the earlier check: English, digit runs by value, case ignored.
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (bool withAccents : {false, true}) {
        std::vector<std::optional<QByteArray>> texts(cells.begin(), cells.end());
        // NULLs are dropped here; the collator has no NULL. Texts holding \x01 or \x7f are dropped
        // for the reason given above.
        std::erase_if(texts, [](const auto& t) { return !t || t->contains('\x01') || t->contains('\x7f'); });
        // In the second pass, one non-ASCII text is added. That text goes through ICU, and so does
        // every text sorted with it, so the ICU path is checked against Qt's collator too.
        if (withAccents)
            texts.push_back(QByteArray("\xc3\xa9t\xc3\xa9"));
        const QList<qint64> order = sorted(texts, false, false);
        // The same neighbour check as before: strictly less, or equal with the earlier row first.
        for (qsizetype i = 1; i < order.size(); ++i) {
            const int c = collator.compare(QString::fromUtf8(*texts[size_t(order[i - 1])]), QString::fromUtf8(*texts[size_t(order[i])]));
            ASSERT_TRUE(c < 0 || (c == 0 && order[i - 1] < order[i])) << i << " accents " << withAccents;
        }
    }
}

// The order ICU's collator gives the cells, the order the sort keeps: secondary strength,
// digit runs by value, texts decoded from UTF-8 with repair; equal texts in row order, NULL
// last ascending and first descending.
QList<qint64> icuOrder(const std::vector<std::optional<QByteArray>>& cells, const char* locale, bool descending)
{
    // ICU functions chain through status. A call made after a failure returns at once, so checking
    // status once after setup covers the open and both settings.
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(locale, &status);
    // Numeric collation compares digit runs by value, so "a9" sorts before "a10".
    ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    // Secondary strength counts base letters and accents but not case, matching the sort being
    // checked.
    ucol_setStrength(collator, UCOL_SECONDARY);
    EXPECT_TRUE(U_SUCCESS(status)) << locale;
    std::vector<std::optional<QString>> texts;
    for (const auto& c : cells)
        texts.push_back(c ? std::optional<QString>(QString::fromUtf8(*c)) : std::nullopt);
    QList<qint64> order(qsizetype(cells.size()));
    std::iota(order.begin(), order.end(), 0);
    // stable_sort keeps equal texts, and two NULLs, in row order. The comparator never reports
    // equal rows as ordered.
    std::stable_sort(order.begin(), order.end(), [&](qint64 a, qint64 b) {
        const auto& ta = texts[size_t(a)];
        const auto& tb = texts[size_t(b)];
        // If either side is NULL: ascending, a row comes first only when it is non-NULL and the
        // other is NULL; descending, only when it is NULL and the other is not. Two NULLs give
        // false, so they stay in row order.
        if (!ta || !tb)
            return descending ? !ta && tb : ta && !tb;
        // The UTF-16 buffers are passed with their lengths, so a text with an embedded NUL is
        // compared whole.
        const UCollationResult c = ucol_strcoll(collator, reinterpret_cast<const UChar*>(ta->utf16()), int32_t(ta->size()),
                                                reinterpret_cast<const UChar*>(tb->utf16()), int32_t(tb->size()));
        // Descending tests for GREATER rather than negating LESS. So equal texts still return
        // false and stay in row order, instead of being reversed.
        return descending ? c == UCOL_GREATER : c == UCOL_LESS;
    });
    ucol_close(collator);
    return order;
}

// Checks three things in each language. Every covered text must be covered by the table, the
// overlong digit run must not be, and sorting must match ICU for the covered set, the mixed set
// and the random set.
TEST(ClientSortTest, TableKeysOrderAsIcuInDanishAndOtherLanguages)
{
    // Texts the table keys take: Danish "aa" in every case against å (and "aA", which is not
    // one letter), æ ø å beside ä ö ü, accents and case, digits, punctuation, blanks, ignored
    // characters, the empty text and NULL, and long common prefixes.
    const QByteArray prefix = QByteArrayLiteral("S\xc3\xb8rensen & S\xc3\xb8rensen, advokater i K\xc3\xb8"
                                                "benhavn og Aarhus ");
    // Texts the table keys are meant to cover. Each is copied up to its first NUL, as the
    // QByteArray constructor from const char* reads it.
    std::vector<std::optional<QByteArray>> covered;
    for (const char* text : {"aa", "Aa", "AA", "aA", "\xc3\xa5", "\xc3\x85", "ab", "az", "z", "\xc3\xa6", "\xc3\x86", "\xc3\xb8",
                             "\xc3\x98", "\xc3\xa4", "\xc3\x84", "\xc3\xb6", "\xc3\x96", "\xc3\xbc", "\xc3\x9c", "y", "u", "aaa",
                             "aab", "aa\xc3\xa5", "a\xc3\xa0", "a\xc3\xa1"
                                                               "b",
                             "A\xc3\x85", "Aage", "\xc3\x85ge", "Aase", "Kaare",
                             "K\xc3\xa5re", "Karen", "Haagensen", "H\xc3\xa5gensen", "Saabye", "Baag\xc3\xb8"
                                                                                               "e",
                             "oe", "\xc5\x93",
                             "\xc5\x92", "\xc3\xb0", "d", "\xc4\x91", "\xc3\xbe", "th", "\xc3\x9f", "ss", "\xc3\xa9", "e",
                             "\xc3\xa8", "\xc3\xaa", "E", "\xc3\x89", "\xc3\xab", "resume", "r\xc3\xa9sum\xc3\xa9", "Resume",
                             "l\xc2\xb7l", "\xc5\x80l", "ll", "\xc5\x82", "\xc5\x81", "l", "\xc4\xb3", "ij", "\xc4\xb1", "i",
                             "\xc4\xb0", "\xc5\x89", "'n", "a1", "a01", "a10", "a9", "a10b", "1", "01", "001", "10", "9", "1.5",
                             "1,5", "\xc3\xa9"
                                    "1",
                             "e1\xc3\xa9", "1\xc3\xa9", "", " ", "!", "-", "_", "a-b", "a b",
                             "a\xc2\xa0"
                             "b",
                             "a\tb", "xy", "x\x01y", "x\x7fy", "a\x01"
                                                               "a",
                             "a\xc2\xad"
                             "a",
                             "A\xc2\xad"
                             "a\xc2\xad"
                             "ge",
                             "\xc2\xa0", "\xc2\xad", "\xc2\xbf", "\xc3\x97",
                             "\xc2\xb5", "12345678901234567890123456789012345678901234567890",
                             "12345678901234567890123456789012345678901234567891"})
        covered.push_back(QByteArray(text));
    // A NULL, and a three-byte text with a NUL in the middle, built with an explicit length so the
    // NUL is kept.
    covered.push_back(std::nullopt);
    covered.push_back(QByteArray("x\0y", 3));
    // Each tail after the long shared prefix, so these texts are decided only after many equal
    // bytes.
    for (const char* tail : {"A", "B", "\xc3\x85", "aa", "Aa", "\xc3\xa6", "a", "10", "9"})
        covered.push_back(prefix + tail);
    // Texts that go through ICU, and with them every text of their sort: invalid UTF-8 bytes,
    // combining marks, characters past Latin Extended-A, other digits, a digit run too long.
    std::vector<std::optional<QByteArray>> others = covered;
    for (const char* text : {"\xff", "a\xc3", "\xc3\x28", "a\xe5", "\xc0\x80", "\xed\xa0\x80", "a\xcc\x8a", "\xe6\x97\xa5",
                             "\xc7\x85", "\xc8\x98", "\xe1\xba\x9e", "\xc2\xb2", "\xc2\xbd", "a\xe2\x80\x8b"
                                                                                             "b",
                             "\xf0\x9f\x98\x80",
                             "\xef\xac\x81"})
        others.push_back(QByteArray(text));
    // A 300-digit run. The covers check below expects the table to refuse it.
    others.push_back(QByteArray(300, '7'));
    // Random texts of the letters where Danish differs from the root order.
    const QByteArrayList letters = {"a", "A", "\xc3\xa5", "\xc3\x85", "\xc3\xa6", "\xc3\xb8", "\xc3\xa4", "\xc3\xb6", "\xc3\xbc",
                                    "\xc3\xa9", "e", "o", "z", "y", " ", "-", "0", "1", "9", "l", "\xc2\xb7", "aa"};
    std::vector<std::optional<QByteArray>> random;
    // Another fixed generator, seed 11. It returns the upper bits, so the texts repeat from run to
    // run.
    quint32 seed = 11;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    // Every fourth text starts with the prefix, followed by zero to ten pieces from letters. The
    // pieces include "aa", so runs of a's form across pieces.
    for (int i = 0; i < 20000; ++i) {
        QByteArray text = i % 4 == 0 ? prefix : QByteArray();
        for (int n = int(next() % 11); n > 0; --n)
            text += letters[qsizetype(next() % letters.size())];
        random.push_back(text);
    }

    // setDefault is process-wide. The default is saved here and restored at the end so later tests
    // do not run in the last language of the loop.
    const QLocale before;
    struct Language {
        QLocale locale;
        const char* icu;
    };
    // Each Qt locale is paired with the ICU locale name that icuOrder opens for the reference
    // order.
    for (const Language& language : {Language{QLocale::c(), ""}, Language{QLocale(QLocale::Danish, QLocale::Denmark), "da"},
                                     Language{QLocale(QLocale::Swedish, QLocale::Sweden), "sv"},
                                     Language{QLocale(QLocale::German, QLocale::Germany), "de"}}) {
        // The default locale is set before anything is asked. The table is looked up afresh for
        // every text, from the collator made in this language.
        QLocale::setDefault(language.locale);
        // Only non-NULL texts are asked. The failure message prints the bytes in hex, because some
        // texts are not printable.
        for (const auto& text : covered)
            EXPECT_TRUE(!text || LatinKeyTable::of(FileNameCollator()).covers(*text)) << language.icu << ": " << text->toHex().constData();
        for (const auto& text : random)
            ASSERT_TRUE(LatinKeyTable::of(FileNameCollator()).covers(*text)) << language.icu << ": " << text->constData();
        // others.back() is the 300-digit run added last; the table must send it on to ICU.
        EXPECT_FALSE(LatinKeyTable::of(FileNameCollator()).covers(others.back().value()));
        // All three sets, both directions, each compared with ICU's order in the same language.
        for (const auto* cells : {&covered, &others, &random}) {
            for (bool descending : {false, true})
                EXPECT_EQ(sorted(*cells, false, descending), icuOrder(*cells, language.icu, descending))
                    << language.icu << ", " << cells->size() << " texts, descending " << descending;
        }
    }
    // Restores the default saved above. An assertion that fails inside the loop returns before
    // this line.
    QLocale::setDefault(before);
}

// ---------------------------------------------------------------------------------------
// Query history

class QueryHistoryTest : public ::testing::Test {
protected:
    // Each test gets its own folder, with its own settings file and history path.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<Settings>(dir.filePath(QStringLiteral("settings.ini")));
        path = dir.filePath(QStringLiteral("history.json"));
    }

    // Waits for the history's writes to reach the file.
    static void flush(const QueryHistory& history)
    {
        // writing() must turn false, which the test takes to mean every queued write has reached
        // the file.
        ASSERT_TRUE(waitUntil([&] { return !history.writing(); }));
    }

    // A history of the file, once the file has been read.
    std::unique_ptr<QueryHistory> open()
    {
        // ASSERT cannot be used in a function that returns a value, so a load that never finishes
        // is reported with EXPECT, and the history is still returned.
        auto history = std::make_unique<QueryHistory>(path);
        history->setSettings(settings.get());
        EXPECT_TRUE(waitUntil([&] { return history->loaded(); }));
        return history;
    }

    QByteArray fileBytes() const
    {
        QFile f(path);
        // A missing or unopenable file reads as empty bytes. Later checks then fail on its
        // contents rather than here.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    std::unique_ptr<Settings> settings;
    QString path;
};

// Records one text on different connections, in different case, and again on the same connection.
// It checks which runs count as repeats, what the file holds after the history is gone, and the
// cap.
TEST_F(QueryHistoryTest, RecordsDedupesCapsAndReadsBack)
{
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    {
        auto history = open();
        EXPECT_TRUE(history->entries().isEmpty());
        // The first record writes the file; flush waits for that write.
        history->record(QStringLiteral("select 1"), a);
        flush(*history);
        EXPECT_TRUE(QFile::exists(path));
        const QUuid firstId = history->entries().first().id;
        // A repeat is the same text on the same connection. So "select 1" on b, on no connection,
        // and "SELECT 1" are three new runs. The last call repeats "select 1" on a and moves it to
        // the front, giving 5 entries, not 6.
        history->record(QStringLiteral("select 2"), a);
        history->record(QStringLiteral("select 1"), b);
        history->record(QStringLiteral("SELECT 1"), a);
        history->record(QStringLiteral("select 1"), std::nullopt);
        history->record(QStringLiteral("select 1"), a);
        ASSERT_EQ(history->entries().size(), 5);
        EXPECT_EQ(history->entries().first().sql, QStringLiteral("select 1"));
        EXPECT_EQ(history->entries().first().connection, a);
        // The run moved to the front gets a new id; the old entry is not reused.
        EXPECT_NE(history->entries().first().id, firstId);
    }
    // The history was destroyed at the end of the scope above, after its writes were flushed, so
    // the file is complete here.
    const QJsonArray written = QJsonDocument::fromJson(fileBytes()).array();
    ASSERT_EQ(written.size(), 5);
    // The id written has no lower-case hex letters, which the test expects of the file's format.
    EXPECT_FALSE(written[0].toObject().value(QLatin1String("id")).toString().contains(QRegularExpression("[a-f]")));
    // Entry 1 is the run with no connection. The key is left out rather than written as null.
    EXPECT_FALSE(written[1].toObject().contains(QLatin1String("connection")));

    auto reread = open();
    ASSERT_EQ(reread->entries().size(), 5);
    EXPECT_EQ(reread->entries()[0].sql, QStringLiteral("select 1"));
    EXPECT_EQ(reread->entries()[1].connection, std::nullopt);
    EXPECT_EQ(reread->entries()[2].sql, QStringLiteral("SELECT 1"));

    // 501 new runs, "select 100" to "select 600", on top of 5 old ones. Newest first, 500 are
    // kept: "select 600" down to "select 101". "select 100" and every older run fall off the end.
    for (int i = 0; i < 501; ++i)
        reread->record(QStringLiteral("select %1").arg(i + 100), a);
    flush(*reread);
    EXPECT_EQ(reread->entries().size(), QueryHistory::limit);
    EXPECT_EQ(QJsonDocument::fromJson(fileBytes()).array().size(), 500);
    EXPECT_EQ(reread->entries().last().sql, QStringLiteral("select 101"));
}

// For each text, the file must equal the list encoded on the test's thread just after the record.
// The save has to encode the list as it stood when it was asked for.
TEST_F(QueryHistoryTest, EachSaveWritesTheListEncodedAsItStoodInOrder)
{
    // Texts whose JSON needs escapes or care, and a large one: they are encoded on the writer's
    // thread, and the file must hold exactly what encoding the list on the GUI thread gives.
    const QStringList texts = {
        QStringLiteral("SELECT \"a\\b\" FROM \"t\"\t-- \x01 and \x1f"),
        QStringLiteral("SELECT '\u00c6\u00d8\u00c5', '\U0001F600', 'p\u2028q\u2029r'"),
        QStringLiteral("SELECT '") + QChar(0) + QStringLiteral("'"),
        QStringLiteral("SELECT '") + QChar(0xd800) + QStringLiteral("' -- a lone surrogate"),
        QStringLiteral("</script><!-- SELECT 1 -->\r\n"),
        QStringLiteral("SELECT '\u00e6\u00f8\u00e5 \"x\"';\n").repeated(5000),
    };
    // The list as one JSON array, as the GUI thread encoded it.
    const auto asArray = [](const QList<QueryHistory::Entry>& entries) {
        // The reference encoding: id, sql and date, plus connection only when there is one, as a
        // compact JSON array.
        QJsonArray array;
        for (const QueryHistory::Entry& e : entries) {
            QJsonObject o{{QStringLiteral("id"), uuidText(e.id)}, {QStringLiteral("sql"), e.sql}, {QStringLiteral("date"), referenceSeconds(e.date)}};
            if (e.connection)
                o.insert(QStringLiteral("connection"), uuidText(*e.connection));
            array.append(o);
        }
        return QJsonDocument(array).toJson(QJsonDocument::Compact);
    };
    auto history = open();
    // Encoding an empty list must match an empty compact array exactly.
    EXPECT_EQ(QueryHistory::encode({}), asArray({}));
    const QUuid connection = QUuid::createUuid();
    for (const QString& sql : texts) {
        // The spy is made before the record, so a save that ends quickly is not missed.
        QSignalSpy saved(history.get(), &QueryHistory::saveFinished);
        history->record(sql, connection);
        // The expected bytes are taken right after record returns, while the save may still be
        // running on the writer's thread.
        const QByteArray expected = asArray(history->entries());
        ASSERT_TRUE(saved.wait(20000));
        EXPECT_EQ(fileBytes(), expected) << sql.left(30).toStdString();
    }
    // Saves queued behind each other, the list changing meanwhile: the last one's list is the file.
    for (int i = 0; i < 40; ++i)
        history->record(texts[i % texts.size()] + QString::number(i), i % 2 ? std::optional(connection) : std::nullopt);
    // Only the last queued save's list must be on disk once writing stops.
    flush(*history);
    EXPECT_EQ(fileBytes(), asArray(history->entries()));
    EXPECT_EQ(history->entries().size(), 46);
}

// Keep-history off: a record neither adds to the list nor creates the file.
TEST_F(QueryHistoryTest, KeepHistoryOffRecordsNothing)
{
    settings->setValue(QLatin1String(Settings::keepHistoryKey), false);
    auto history = open();
    history->record(QStringLiteral("select 1"), std::nullopt);
    EXPECT_TRUE(history->entries().isEmpty());
    EXPECT_FALSE(QFile::exists(path));
    // A value that is not a Boolean, here "yes", is read as on, so the next record is kept.
    settings->setValue(QLatin1String(Settings::keepHistoryKey), QStringLiteral("yes"));  // not a Boolean: on
    history->record(QStringLiteral("select 1"), std::nullopt);
    EXPECT_EQ(history->entries().size(), 1);
}

TEST_F(QueryHistoryTest, AFailedWriteIsReportedAndKeepsTheList)
{
    // The folder does not exist, so the save cannot create the file.
    QueryHistory history(dir.filePath(QStringLiteral("no-such-folder/history.json")));
    history.setSettings(settings.get());
    QSignalSpy saved(&history, &QueryHistory::saveFinished);
    history.record(QStringLiteral("select 1"), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return saved.count() == 1; }));
    // saveFinished carries success first and a message last. The message names the file that could
    // not be written.
    EXPECT_FALSE(saved.first().first().toBool());
    EXPECT_TRUE(saved.first().last().toString().contains(QLatin1String("history.json")));
    // The failed write leaves the entry in the list in memory.
    EXPECT_EQ(history.entries().size(), 1);
}

// The file holds what its reader takes: runs that would make it larger are left out (newest
// first, a smaller older one still fits), so a history written is read again whole.
TEST(QueryHistoryFile, IsNeverWrittenLargerThanItIsRead)
{
    // A run whose SQL is size copies of one letter. Only the first letter is read back, to tell
    // the runs apart.
    const auto run = [](qsizetype size, char fill) {
        return QueryHistory::Entry{QUuid::createUuid(), QString(size, QLatin1Char(fill)), QDateTime::fromSecsSinceEpoch(0, Qt::UTC), std::nullopt};
    };
    // The room is 1000 bytes. After a's 300 characters, b's 900 would pass the room, so it is left
    // out. c's 200 still fit. d's 400 would pass it once each run's id, keys and date are counted.
    // That leaves a and c, in their original order.
    const QList<QueryHistory::Entry> runs = {run(300, 'a'), run(900, 'b'), run(200, 'c'), run(400, 'd')};
    const qint64 room = 1000;
    const QByteArray bytes = QueryHistory::encode(runs, room);
    EXPECT_LE(bytes.size(), room);
    const auto read = QueryHistory::decode(bytes);
    ASSERT_TRUE(read);
    QStringList kept;
    for (const auto& entry : *read)
        kept.append(entry.sql.left(1));
    EXPECT_EQ(kept, (QStringList{"a", "c"}));
    // Encoding without a room uses maxFileSize, so the two calls give equal sizes.
    EXPECT_EQ(QueryHistory::encode(runs).size(), QueryHistory::encode(runs, QueryHistory::maxFileSize).size());
}

TEST_F(QueryHistoryTest, OneListForEveryWindowAndClearIsNotUndone)
{
    // Two histories of one file share a single list, so a record in either appears in both at
    // once.
    auto first = open();
    auto second = open();
    QSignalSpy secondChanged(second.get(), &QueryHistory::entriesChanged);
    first->record(QStringLiteral("select 1"), std::nullopt);
    EXPECT_EQ(second->entries().size(), 1);
    // The other holder is told once by entriesChanged, not once per holder.
    EXPECT_EQ(secondChanged.count(), 1);
    second->record(QStringLiteral("select 2"), std::nullopt);
    EXPECT_EQ(first->entries().size(), 2);

    // The settings window's clear reaches both, and the next run in a window keeps it cleared.
    auto settingsWindow = open();
    // The list is cleared and saved by a third holder. The other holders see it cleared too.
    settingsWindow->setEntries({});
    QSignalSpy saved(settingsWindow.get(), &QueryHistory::saveFinished);
    settingsWindow->save();
    ASSERT_TRUE(waitUntil([&] { return saved.count() == 1; }));
    EXPECT_TRUE(saved.first().first().toBool());
    // With the third holder gone, a record in the first must not write back the runs held before
    // the clear. The file ends with only "select 3".
    settingsWindow.reset();
    EXPECT_TRUE(first->entries().isEmpty());
    first->record(QStringLiteral("select 3"), std::nullopt);
    flush(*first);
    const QJsonArray written = QJsonDocument::fromJson(fileBytes()).array();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0].toObject().value(QLatin1String("sql")).toString(), QStringLiteral("select 3"));
}

TEST_F(QueryHistoryTest, BadEntriesAreSkippedAndUnreadableFilesSetAside)
{
    // One valid run. The date has a fraction, and the id and SQL number are filled in below.
    const QString good = QStringLiteral(R"({"id":"%1","sql":"select %2","date":700000000.5})");
    const QString id1 = QUuid::createUuid().toString(QUuid::WithoutBraces);  // lower case reads too
    const QString id2 = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Runs in order: valid; bad id; SQL as a number; no date; a null connection plus an unknown
    // key; valid. Three are kept: the two valid ones and the one with the null connection. That
    // one reads as no connection, and the extra key is ignored.
    const QByteArray mixed = (QStringLiteral("[") + good.arg(id1, QStringLiteral("1")) + QStringLiteral(R"(,{"id":"x","sql":"bad id","date":1},{"id":"%1","sql":5,"date":1},)").arg(id2) + QStringLiteral(R"({"id":"%1","sql":"no date"},)").arg(id2) + QStringLiteral(R"({"id":"%1","sql":"s","date":1,"connection":null,"extra":true},)").arg(id2) + good.arg(id2, QStringLiteral("2")) + QStringLiteral("]"))
                                 .toUtf8();
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(mixed);
    }
    {
        auto history = open();
        ASSERT_EQ(history->entries().size(), 3);
        EXPECT_EQ(history->entries()[0].sql, QStringLiteral("select 1"));
        EXPECT_EQ(history->entries()[0].id, QUuid::fromString(id1));
        EXPECT_EQ(history->entries()[1].connection, std::nullopt);
        EXPECT_EQ(history->entries()[2].sql, QStringLiteral("select 2"));
        // A file with some bad runs is still read; no notice is given.
        EXPECT_TRUE(history->loadNotice().isEmpty());
    }

    // Text that is not JSON, and JSON that is an object rather than an array. Both are unreadable
    // as a whole.
    for (const QByteArray& unreadable : {QByteArray("not json"), QByteArray(R"({"id":1})")}) {
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(unreadable);
        }
        auto history = open();
        EXPECT_TRUE(history->entries().isEmpty());
        EXPECT_FALSE(history->loadNotice().isEmpty());
        // The first save after an unreadable load leaves the unreadable file set aside under a
        // name with the unreadable- suffix. It is not overwritten.
        history->record(QStringLiteral("select 9"), std::nullopt);
        flush(*history);
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("history.json.unreadable-*")});
        ASSERT_FALSE(aside.isEmpty());
        // One of the set-aside files must hold exactly the bytes written, so nothing of the user's
        // file is lost.
        bool kept = false;
        for (const QString& name : aside) {
            QFile f(dir.filePath(name));
            kept = kept || (f.open(QIODevice::ReadOnly) && f.readAll() == unreadable);
        }
        EXPECT_TRUE(kept) << unreadable.toStdString();
        // The history is ended and the set-aside files removed, so the next case counts only its
        // own.
        history.reset();
        for (const QString& name : aside)
            QFile::remove(dir.filePath(name));
    }
}

// A file set aside unread is told once in the process, to the first holder that asks once it
// has been read (every window shares it): 600 runs with a key twice in run 551, or a byte
// that is no UTF-8 in one run's SQL. A file that loads tells nothing.
TEST_F(QueryHistoryTest, AFileSetAsideIsToldOnceToTheFirstWhoAsks)
{
    // Joins count runs into one JSON array. Runs are numbered from 1, so run i is array index i -
    // 1.
    const auto runs = [](int count, const std::function<QByteArray(int)>& run) {
        QByteArray bytes = "[";
        for (int i = 1; i <= count; ++i)
            bytes += (i > 1 ? "," : "") + run(i);
        return bytes + "]";
    };
    // A valid run with a fresh id. The date has no fraction here.
    const auto good = [](int i) {
        return QStringLiteral(R"({"id":"%1","sql":"select %2","date":700000000})")
            .arg(uuidText(QUuid::createUuid()), QString::number(i))
            .toUtf8();
    };
    // reason is the reader's detail text. For run 551, the duplicate key is reported at array
    // index 550, which is the zero-based path in the message.
    const struct {
        const char* what;
        QByteArray bytes;
        bool told;
        QString reason;  // the reader's, under the notice
    } cases[] = {
        {"a key twice in run 551", runs(600, [&](int i) { return i == 551 ? QByteArray(R"({"id":"x","sql":"a","sql":"b","date":1})") : good(i); }), true,
         QStringLiteral("To værdier ved \"[550].sql\"")},
        {"a byte 0xFF in a run's SQL", runs(600, [&](int i) { return i == 3 ? good(i).replace("select", "sel\xFF"
                                                                                                        "ect")
                                                                            : good(i); }), true,
         QStringLiteral("Indholdet er ikke JSON.")},
        {"no JSON at all", QByteArray("history of mine\n"), true, QStringLiteral("Indholdet er ikke JSON.")},
        {"JSON, not an array", QByteArray(" {\"entries\": []}"), true, QStringLiteral("Forventede et array øverst")},
        {"a good file", runs(600, good), false, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.bytes);
        }
        // The first holder is made without settings. Only the reading of the file matters here.
        auto first = std::make_unique<QueryHistory>(path);
        // Before the file has been read there is nothing to tell, so the notice is not taken up
        // early.
        EXPECT_FALSE(first->takeLoadNotice()) << "told before the file was read";
        ASSERT_TRUE(waitUntil([&] { return first->loaded(); }));
        // A second holder made after the load shares the first's state and takes the notice that
        // the first never asked for.
        QueryHistory second(path);
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("history.json.unreadable-*")});
        if (c.told) {
            const std::optional<FileNotice> told = second.takeLoadNotice();
            ASSERT_EQ(aside.size(), 1);
            ASSERT_TRUE(told);
            const std::optional<QString> notice = told->message;
            // The message names the set-aside file by its native path, since that path is what the
            // user has to find.
            EXPECT_EQ(*notice, QStringLiteral("Forespørgselshistorikken kunne ikke læses. Den er gemt som %1, og "
                                              "historikken starter tom.")
                                   .arg(QDir::toNativeSeparators(dir.filePath(aside[0]))));
            EXPECT_EQ(told->detail, c.reason);
        } else {
            EXPECT_TRUE(aside.isEmpty());
            EXPECT_FALSE(second.takeLoadNotice());
        }
        // The notice was taken once; neither holder can take it again.
        EXPECT_FALSE(first->takeLoadNotice()) << "told twice";
        EXPECT_FALSE(second.takeLoadNotice()) << "told twice";
        for (const QString& name : aside)
            QFile::remove(dir.filePath(name));
    }
}

// The file is read off the GUI thread: runs recorded before it has been read go in front of
// its entries and their save waits for it, so the file never loses what it held; a clear
// before the read drops what it held.
TEST_F(QueryHistoryTest, RunsBeforeTheFileIsReadGoInFrontAndNothingIsLost)
{
    const QDateTime at(QDate(2026, 9, 1), QTime(12, 30), Qt::UTC);
    // The file's contents before the test: two runs with no connection, newest first.
    const QByteArray held = QueryHistory::encode({{QUuid::createUuid(), QStringLiteral("select 1"), at, std::nullopt},
                                                  {QUuid::createUuid(), QStringLiteral("VACUUM"), at, std::nullopt}});
    const auto writeFile = [&] {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(held) == held.size();
    };
    const auto sqlOf = [](const QList<QueryHistory::Entry>& entries) {
        QStringList texts;
        for (const QueryHistory::Entry& e : entries)
            texts.append(e.sql);
        return texts;
    };
    // The newest run holds the hostile characters; they come back from the file unchanged.
    const QString hostile = QStringLiteral("select 'a\u00a0b\r\nc\rd\u2028e<b>f</b>'") + QChar(0) + QStringLiteral(";");
    const QStringList expected = {hostile, QStringLiteral("select 1"), QStringLiteral("VACUUM")};
    ASSERT_TRUE(writeFile());
    {
        // The file is read off the GUI thread, so just after construction it is not yet loaded.
        QueryHistory history(path);
        history.setSettings(settings.get());
        EXPECT_FALSE(history.loaded());
        QSignalSpy changed(&history, &QueryHistory::entriesChanged);
        // These two runs are recorded before the file has been read. For now they are the whole
        // list.
        history.record(QStringLiteral("select 1"), std::nullopt);
        history.record(hostile, std::nullopt);
        EXPECT_EQ(sqlOf(history.entries()), QStringList({hostile, QStringLiteral("select 1")}));
        // flush waits for the save. The save waits for the load, so both are done after it.
        flush(history);
        EXPECT_TRUE(history.loaded());
        // The file's "select 1" and the recorded one share a text and have no connection, so they
        // are one run. That gives 3 entries, not 4, with the newer runs first.
        EXPECT_EQ(sqlOf(history.entries()), expected);
        // At least one change each for the two records and one for the load's merge.
        EXPECT_GE(changed.count(), 3);
        const Expected<QList<QueryHistory::Entry>, QString> written = QueryHistory::decode(fileBytes());
        ASSERT_TRUE(written);
        EXPECT_EQ(sqlOf(*written), expected);
    }
    ASSERT_TRUE(writeFile());
    {
        QueryHistory history(path);
        history.setSettings(settings.get());
        QSignalSpy saved(&history, &QueryHistory::saveFinished);
        // A clear asked for before the load drops the file's runs. The file is saved as an empty
        // array.
        history.setEntries({});
        history.save();
        ASSERT_TRUE(waitUntil([&] { return saved.count() == 1; }));
        EXPECT_TRUE(saved.first().first().toBool());
        EXPECT_TRUE(history.entries().isEmpty());
        EXPECT_EQ(fileBytes().trimmed(), QByteArray("[]"));
    }
}

TEST_F(QueryHistoryTest, DamagedFileIsReadOrSetAsideButNeverOverwritten)
{
    const QDateTime at(QDate(2026, 9, 1), QTime(12, 30, 15, 250), Qt::UTC);
    const QList<QueryHistory::Entry> valid{
        {QUuid::createUuid(), QStringLiteral("SELECT \"å\", 1\n"), at, QUuid::createUuid()},
        {QUuid::createUuid(), QStringLiteral("VACUUM"), at.addSecs(-60), std::nullopt}};
    std::unique_ptr<QueryHistory> history;
    // The helper gets the file's name, valid bytes, a reader that says whether a folder's file
    // loaded, and a writer that reports whether a new run was saved.
    expectSurvivesDamage({QStringLiteral("history.json"), QueryHistory::encode(valid),
                          [&](const QString& folder) {
                              // Every history of one file shares its list: only a fresh one reads the file.
                              history.reset();
                              history = std::make_unique<QueryHistory>(folder + QStringLiteral("/history.json"));
                              history->setSettings(settings.get());
                              EXPECT_TRUE(waitUntil([&] { return history->loaded(); }));
                              // No notice means the file loaded; a notice means it was set aside
                              // as unreadable.
                              return history->loadNotice().isEmpty() ? DamagedFileCase::Read::loaded : DamagedFileCase::Read::unreadable;
                          },
                          [&] {
                              QSignalSpy saved(history.get(), &QueryHistory::saveFinished);
                              history->record(QStringLiteral("SELECT now()"), std::nullopt);
                              // The save may already have ended before wait is called, so a signal
                              // the spy already holds counts as well.
                              return (!saved.isEmpty() || saved.wait(20000)) && saved.first().first().toBool();
                          }});
    history.reset();
}

// A history.json that is no regular file is set aside unread: its reader would wait on a pipe
// for good, and the history never load or save. A long history is no such file: 500 runs of
// 100 KB each (50 MB) are read whole.
TEST_F(QueryHistoryTest, WhatIsNoHistoryFileIsSetAsideAndALongHistoryIsRead)
{
    // For each kind of special file at history.json, reading must not block, must set the file
    // aside, and the next save must still succeed.
    for (const SpecialFile& special : specialFiles()) {
        SCOPED_TRACE(special.what);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("history.json"));
        ASSERT_TRUE(special.make(QFile::encodeName(file)));
        // The watch records whether anything waited on the file as a reader would; that must not
        // happen.
        PipeWatch watch(file);
        QueryHistory history(file);
        history.setSettings(settings.get());
        ASSERT_TRUE(waitUntil([&] { return history.loaded(); }));
        EXPECT_FALSE(watch.waited()) << "the history waited for a writer";
        EXPECT_FALSE(history.loadNotice().isEmpty());
        // QDir lists files that are not regular only with QDir::System. Without it, a set-aside
        // pipe or socket would not be found.
        const QStringList aside = QDir(folder.path()).entryList({QStringLiteral("history.json.unreadable-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
        ASSERT_EQ(aside.size(), 1);
        // The set-aside entry is still the same kind of special file as the one made.
        EXPECT_TRUE(special.is(QFile::encodeName(folder.filePath(aside[0]))));
        QSignalSpy saved(&history, &QueryHistory::saveFinished);
        history.record(QStringLiteral("SELECT 1"), std::nullopt);
        // The save may end before wait is called, so a signal already in the spy counts too.
        ASSERT_TRUE(saved.wait(20000) || !saved.isEmpty());
        EXPECT_TRUE(saved.first().first().toBool());
    }

    // limit runs of 100 KiB each, more than 50 MB in all. It is a large but valid file that must
    // be read whole.
    QList<QueryHistory::Entry> runs;
    const QDateTime at(QDate(2026, 9, 1), QTime(12, 0), Qt::UTC);
    for (int i = 0; i < QueryHistory::limit; ++i)
        runs.append({QUuid::createUuid(), QStringLiteral("-- %1\n").arg(i) + QString(100 * 1024, QLatin1Char('x')), at.addSecs(-i), std::nullopt});
    const QByteArray bytes = QueryHistory::encode(runs);
    ASSERT_GT(bytes.size(), 50 * 1000 * 1000);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    const std::unique_ptr<QueryHistory> history = open();
    EXPECT_TRUE(history->loadNotice().isEmpty()) << history->loadNotice().toStdString();
    // Every run must come back equal to what was encoded: id, text, date and connection.
    EXPECT_EQ(history->entries(), runs);
}

// A file of many runs (newest first) decodes only the runs kept: the first 500, each text of
// a connection once. The rest is still read to tell whether the file is whole, so damage
// past the runs kept sets the file aside as before.
TEST_F(QueryHistoryTest, AFileOfManyRunsDecodesOnlyTheRunsKept)
{
    const QDateTime at(QDate(2026, 9, 1), QTime(12, 0), Qt::UTC);
    const QUuid connection = QUuid::createUuid();
    QList<QueryHistory::Entry> runs;
    // 30000 runs, newest first. Odd rows have the connection and even rows have none. A row with i
    // % 7 == 3 reuses the text of row i - 1, whose parity and so whose connection differs. For
    // example, rows 3 and 2 both read "SELECT 2", but they are not repeats.
    for (int i = 0; i < 30000; ++i)
        runs.append({QUuid::createUuid(), QStringLiteral("SELECT %1").arg(i % 7 == 3 ? i - 1 : i), at.addSecs(-i),
                     i % 2 ? std::optional(connection) : std::nullopt});
    // A text again is a run again only on the same connection.
    runs[10].sql = runs[12].sql;
    runs[11].sql = runs[12].sql;
    // The reference: walk the runs newest first, skip repeats of a kept run on the same
    // connection, and stop at the limit.
    QList<QueryHistory::Entry> kept;
    for (const QueryHistory::Entry& run : runs) {
        const bool again = std::any_of(kept.cbegin(), kept.cend(), [&](const QueryHistory::Entry& k) {
            return k.sql == run.sql && k.connection == run.connection;
        });
        if (!again && kept.size() < QueryHistory::limit)
            kept.append(run);
    }
    ASSERT_EQ(kept.size(), QueryHistory::limit);
    const QByteArray bytes = QueryHistory::encode(runs);
    // More than 3 MiB, so the file is read in more than one part.
    ASSERT_GT(bytes.size(), 3 * 1024 * 1024) << "read in more than one part";
    const Expected<QList<QueryHistory::Entry>, QString> decoded = QueryHistory::decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), kept.size());
    EXPECT_TRUE(*decoded == kept);

    // Damage past the runs kept, in the middle and at the end, is damage still.
    const qsizetype middle = bytes.indexOf(",{", bytes.size() / 2);
    // Missing closing bracket; a doubled comma; an extra "}" before a comma; a trailing comma; a
    // second closing bracket. Each breaks the JSON only after the runs that would be kept.
    const QByteArray damaged[] = {bytes.chopped(1), bytes.first(middle) + ",," + bytes.sliced(middle + 1),
                                  bytes.first(middle) + "}" + bytes.sliced(middle), bytes + ",", bytes + "]"};
    for (const QByteArray& broken : damaged)
        EXPECT_FALSE(QueryHistory::decode(broken).has_value());

    // The whole file loads the kept runs with no notice. The one with the doubled comma loads
    // nothing and gives a notice.
    for (const QByteArray& file : {bytes, damaged[1]}) {
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(file), file.size());
        }
        const std::unique_ptr<QueryHistory> history = open();
        EXPECT_TRUE(history->entries() == (file == bytes ? kept : QList<QueryHistory::Entry>()));
        EXPECT_EQ(history->loadNotice().isEmpty(), file == bytes);
    }
}

// ---------------------------------------------------------------------------------------
// The document under a stand-in window: what it reads of its host and what it reports

class QueryDocumentHostTest : public ::testing::Test {
protected:
    // The document runs on the host's own database file. Its reports are collected into reports
    // through connections tied to scope, so they end with the fixture.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<Settings>(dir.filePath(QStringLiteral("settings.ini")));
        host = std::make_unique<FakeTabHost>();
        ASSERT_TRUE(host->open(dir.filePath(QStringLiteral("host.db"))));
        doc = std::make_unique<QueryDocument>(QStringLiteral("Forespørgsel 1"), QString(), host.get());
        doc->setSettings(settings.get());
        QObject::connect(doc.get(), &QueryDocument::textEdited, &scope, [this] { reports.append(QStringLiteral("textEdited")); });
        QObject::connect(doc.get(), &QueryDocument::ran, &scope,
                         [this](const QString& sql) { reports.append(QStringLiteral("ran ") + sql); });
        QObject::connect(doc.get(), &QueryDocument::catalogChanged, &scope,
                         [this] { reports.append(QStringLiteral("catalogChanged")); });
    }

    void TearDown() override
    {
        // The document goes before its host, and any background work is waited for, so nothing
        // runs after the fixture is gone.
        doc.reset();
        host.reset();
        BackgroundPool::waitForDone();
    }

    // Runs and waits for the run's end.
    void runToEnd(const QString& sql)
    {
        // A blank text starts no run, so the wait happens only when a run has started.
        doc->run(sql);
        if (doc->running()) {
            ASSERT_TRUE(waitUntil([&] { return !doc->running(); }));
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<FakeTabHost> host;
    std::unique_ptr<QueryDocument> doc;
    QObject scope;
    QStringList reports;
};

// The whitespace around a run's text is trimmed before it is reported. Reads report only ran.
// Writes also report catalogChanged. A failed read reports nothing. A failed text that may write
// reports catalogChanged alone.
TEST_F(QueryDocumentHostTest, RunsOnTheHostsConnectionAndReportsWhatTheWindowRecords)
{
    struct Case {
        QString sql;
        QStringList reports;
    };
    const QString created = QStringLiteral("CREATE TABLE t(a, b)");
    const QString inserted = QStringLiteral("INSERT INTO t VALUES (1, 2), (3, 4)");
    const QString selected = QStringLiteral("SELECT count(*) FROM t");
    const std::vector<Case> cases = {
        {QStringLiteral("  \n "), {}},
        {QStringLiteral("\n ") + created + QStringLiteral(" \n"), {QStringLiteral("ran ") + created, QStringLiteral("catalogChanged")}},
        {inserted, {QStringLiteral("ran ") + inserted, QStringLiteral("catalogChanged")}},
        {selected, {QStringLiteral("ran ") + selected}},
        {QStringLiteral("SELECT * FROM nowhere_at_all"), {}},
        // A failed text that may write may still have changed the catalog.
        {QStringLiteral("INSERT INTO nowhere_at_all VALUES (1)"), {QStringLiteral("catalogChanged")}},
    };
    for (const Case& c : cases) {
        reports.clear();
        runToEnd(c.sql);
        EXPECT_EQ(reports, c.reports) << c.sql.toStdString();
    }
    ASSERT_TRUE(doc->result());
    // The last two runs failed, so the shown result is still the count, 2, read from the host's
    // file.
    EXPECT_EQ(doc->value(0, 0), QStringLiteral("2")) << "the count ran on the host's file";
    EXPECT_FALSE(doc->isPostgres());

    // A superseded run that succeeded is still reported; a newer failure is not.
    reports.clear();
    // "SELECT 8" is superseded by a failing run. It still reports ran; the failure reports
    // nothing.
    QSignalSpy finished(doc.get(), &QueryDocument::runFinished);
    doc->run(QStringLiteral("SELECT 8"));
    doc->run(QStringLiteral("SELECT * FROM nowhere_at_all"));
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }));
    EXPECT_EQ(reports, QStringList{QStringLiteral("ran SELECT 8")});

    // Without a connection nothing runs and nothing is reported.
    host->connection.reset();
    reports.clear();
    doc->run(QStringLiteral("SELECT 1"));
    EXPECT_FALSE(doc->running());
    EXPECT_TRUE(reports.isEmpty());
}

// An engine query that waits, once it has begun, until the test lets it go, and a cancel that
// never reaches the database: a stopped run that comes back whole, as one does when the server
// ends it before a cancel held up on a silent link arrives.
std::atomic<bool> heldQueryBegan{false};
std::atomic<bool> heldQueryLetGo{false};

// Marks the query as begun, then spins until the test lets it go, then runs it normally. A stop
// can be made while the call is held.
OvrinResult* heldQuery(OvrinConn* conn, const char* request, char** error)
{
    heldQueryBegan = true;
    while (!heldQueryLetGo)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return engine_query(conn, request, error);
}

// Does nothing, so a stop's cancel never reaches the database and the held query comes back whole.
void lostCancel(OvrinConn*) {}

TEST(QueryDocumentStopTest, AStoppedRunThatComesBackWholeShowsAReadAsCancelledAndAWriteAsDone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Settings settings(dir.filePath(QStringLiteral("settings.ini")));
    // Only query and cancel are replaced in the calls the host opens with.
    EngineCalls calls;
    calls.query = &heldQuery;
    calls.cancel = &lostCancel;
    FakeTabHost host;
    ASSERT_TRUE(host.open(dir.filePath(QStringLiteral("stop.db")), calls));
    QueryDocument doc(QStringLiteral("Forespørgsel 1"), QString(), &host);
    doc.setSettings(&settings);
    struct Case {
        QString sql;
        bool stopped;
        bool cancelled;  // it reads as cancelled, and the rows shown before stay
        QString shown;
    };
    // An unstopped read shows 41. A stopped read, even one that came back, reads as cancelled and
    // keeps the 41 shown before. The stopped text that creates and inserts shows its 43 with no
    // error.
    const std::vector<Case> cases = {
        {QStringLiteral("SELECT 41"), false, false, QStringLiteral("41")},
        {QStringLiteral("SELECT 42"), true, true, QStringLiteral("41")},
        {QStringLiteral("WITH t(a) AS (VALUES (42)) SELECT a FROM t"), true, true, QStringLiteral("41")},
        // What may have written shows what it did.
        {QStringLiteral("CREATE TABLE s(a); INSERT INTO s VALUES (43); SELECT a FROM s"), true, false, QStringLiteral("43")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        // The flags are reset for each case before run, so the wait below cannot see the last
        // case's begin.
        heldQueryBegan = false;
        heldQueryLetGo = false;
        QSignalSpy finished(&doc, &QueryDocument::runFinished);
        doc.run(c.sql);
        // The test waits until the held call is running, so the stop comes while the query is
        // under way.
        while (!heldQueryBegan)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (c.stopped)
            doc.stop();
        // The call is let go only after the stop, so the run returns complete after being stopped.
        heldQueryLetGo = true;
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
        if (c.cancelled)
            EXPECT_EQ(doc.error(), QString::fromUtf8(QueryDocument::cancelledMessage));
        else
            EXPECT_FALSE(doc.error());
        EXPECT_EQ(doc.value(0, 0), c.shown);
    }
}

TEST_F(QueryDocumentHostTest, EveryTextAssignmentIsReportedAndOnlyAChangeChangesIt)
{
    // Setting the same text twice changes it once, but both assignments are reported as edits.
    QSignalSpy changed(doc.get(), &QueryDocument::textChanged);
    doc->setText(QStringLiteral("select 1"));
    doc->setText(QStringLiteral("select 1"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(reports, (QStringList{QStringLiteral("textEdited"), QStringLiteral("textEdited")}));
}

TEST_F(QueryDocumentHostTest, ProductionAndDialectComeFromTheHost)
{
    // Holds a write after a read. Only a production host asks about it.
    const QString write = QStringLiteral("select 1; delete from t");
    EXPECT_FALSE(doc->needsWriteConfirmation(write));
    host->productionConnection = true;
    EXPECT_TRUE(doc->needsWriteConfirmation(write));
    // A text with only reads needs no confirmation even on production.
    EXPECT_FALSE(doc->needsWriteConfirmation(QStringLiteral("select 1; select 2")));

    // The open connection's dialect wins over the record's kind; without one the kind tells.
    host->kind = DatabaseKind::postgres;
    EXPECT_EQ(doc->dialect(), Dialect::sqlite);
    EXPECT_TRUE(doc->isPostgres());
    // With the connection taken out, dialect follows the kind. The connection is put back at the
    // end for TearDown.
    const EngineConnection::Pointer connection = std::exchange(host->connection, nullptr);
    EXPECT_EQ(doc->dialect(), Dialect::postgres);
    host->kind = DatabaseKind::sqlite;
    EXPECT_EQ(doc->dialect(), Dialect::sqlite);
    host->connection = connection;
}

TEST_F(QueryDocumentHostTest, ColumnNamesAreReadOnTheHostsConnectionForALivingReceiver)
{
    // A table and a view, so the names come from both; gamma exists only in the view.
    ASSERT_TRUE(host->run(QStringLiteral("CREATE TABLE t(alpha, beta); CREATE VIEW v AS SELECT alpha AS gamma FROM t;")));
    std::optional<QStringList> names;
    QObject receiver;
    doc->readColumnNames(&receiver, [&](QStringList read) { names = std::move(read); });
    ASSERT_TRUE(waitUntil([&] { return names.has_value(); }));
    // Sorted before comparing, since this check does not depend on the order the names arrive in.
    names->sort();
    EXPECT_EQ(*names, (QStringList{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma")}));

    // A receiver that is gone gets no answer.
    bool answered = false;
    // The receiver is deleted before the answer can come; the callback must not run.
    auto* gone = new QObject;
    doc->readColumnNames(gone, [&](QStringList) { answered = true; });
    delete gone;
    ASSERT_TRUE(host->run(QStringLiteral("SELECT 1")));  // behind the read on the same queue
    // Delivers any queued answer. By now the read has finished, since the run behind it on the
    // same queue is done.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

TEST_F(QueryDocumentHostTest, AnAnswerAfterTheHostIsGoneReachesNoHost)
{
    // The run is still under way when the host goes away.
    QSignalSpy finished(doc.get(), &QueryDocument::runFinished);
    doc->run(QStringLiteral("CREATE TABLE late(a)"));
    ASSERT_TRUE(doc->running());
    host.reset();
    // The run still ends, but with the host gone nothing is reported.
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(doc->running());
    EXPECT_TRUE(reports.isEmpty()) << "neither a run nor a catalog change reported for a window that is gone";
    doc->setText(QStringLiteral("x"));
    EXPECT_EQ(doc->text(), QStringLiteral("x"));
    EXPECT_TRUE(reports.isEmpty());
    // With no host, run starts nothing; the text can still be edited.
    doc->run(QStringLiteral("SELECT 1"));
    EXPECT_FALSE(doc->running());
    EXPECT_TRUE(doc->isPostgres()) << "the host is gone";
}

// ---------------------------------------------------------------------------------------
// The document against real databases

enum class Backend { sqlite,
                     postgres };

// Runs each test against a new SQLite file, and against the PostgreSQL server when its settings
// are present.
class QueryDocumentTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<Settings>(dir.filePath(QStringLiteral("settings.ini")));
        store = std::make_unique<ConnectionStore>(dir.path());
        ConnectionConfig config;
        config.name = QStringLiteral("test");
        if (GetParam() == Backend::sqlite) {
            config.kind = DatabaseKind::sqlite;
            config.sqlitePath = dir.filePath(QStringLiteral("test.db"));
            // Opening for writing creates the empty database file the connection is pointed at.
            QFile(config.sqlitePath).open(QIODevice::WriteOnly);
        } else {
            // Skips the PostgreSQL case when no server is configured. Otherwise it connects
            // without SSL and without a saved password, using the environment's host, port, user
            // and database.
            SKIP_WITHOUT_POSTGRES();
            config.kind = DatabaseKind::postgres;
            config.host = qEnvironmentVariable("OVRIN_PG_HOST");
            config.port = qEnvironmentVariable("OVRIN_PG_PLAIN_PORT").toInt();
            config.user = qEnvironmentVariable("OVRIN_PG_TRUST_USER");
            config.database = qEnvironmentVariable("OVRIN_PG_DATABASE");
            config.sslMode = SSLMode::disable;
            config.savePassword = false;
        }
        WorkspaceEnvironment env;
        env.store = store.get();
        env.settings = settings.get();
        env.dataDirectory = dir.path();
        workspace = std::make_unique<Workspace>(config, env);
        bool done = false;
        // The connection is made in the background; the callback sets done when it ends,
        // successfully or not.
        workspace->connect([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        // A failed connection prints the workspace's message.
        ASSERT_TRUE(workspace->engine()) << workspace->state().message.toStdString();
        workspace->history()->setSettings(settings.get());
        doc = std::make_unique<QueryDocument>(QStringLiteral("Forespørgsel 1"), QString(), workspace.get());
        // The workspace follows the document, which the later tests rely on.
        workspace->follow(doc.get());
        doc->setSettings(settings.get());
        // A random table name, so tests on one shared server do not meet each other's tables.
        table = QStringLiteral("qd_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    }

    void TearDown() override
    {
        // Only PostgreSQL keeps the table after the test. The SQLite file goes with the temporary
        // folder.
        if (doc && workspace && workspace->engine() && GetParam() == Backend::postgres)
            runToEnd(QStringLiteral("DROP TABLE IF EXISTS ") + table);
        doc.reset();
        workspace.reset();
        BackgroundPool::waitForDone();
    }

    // Runs and waits for the run's end.
    void runToEnd(const QString& sql)
    {
        // This runToEnd expects a run to start, so it must not be given a blank text.
        QSignalSpy finished(doc.get(), &QueryDocument::runFinished);
        doc->run(sql);
        ASSERT_TRUE(doc->running());
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
        EXPECT_FALSE(doc->running());
    }

    // A NULL cell is shown as "NULL", so it can be compared as text.
    QString cell(qint64 row, qint64 column) const { return doc->value(row, column).value_or(QStringLiteral("NULL")); }
    // The cells of the selected rows in one column, in grid order.
    QStringList selectedCells(qint64 column) const
    {
        QStringList out;
        for (qint64 row : doc->selectedRows())
            out.append(cell(row, column));
        return out;
    }

    // A header click, and the wait for its sort to be computed.
    void sortBy(qint64 column)
    {
        // toggleSort returns at once. The sort is computed in the background, and the test waits
        // for it.
        doc->toggleSort(column);
        ASSERT_TRUE(waitUntil([&] { return !doc->sorting(); }));
    }

    QString sleepSQL() const
    {
        // pg_sleep on PostgreSQL. On SQLite, a recursive CTE with no end that counts until it is
        // stopped.
        return GetParam() == Backend::postgres
            ? QStringLiteral("select pg_sleep(60)")
            : QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
    }

    QTemporaryDir dir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ConnectionStore> store;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<QueryDocument> doc;
    QString table;
};

TEST_P(QueryDocumentTest, RunsRecordsAndReloadsAfterWrites)
{
    // A blank text changes nothing.
    doc->run(QStringLiteral("  \n\t "));
    // A blank run starts nothing and leaves no start time or last text.
    EXPECT_FALSE(doc->running());
    EXPECT_FALSE(doc->startedAt());
    EXPECT_TRUE(doc->lastRunSQL().isEmpty());

    QSignalSpy loading(workspace->catalog(), &Catalog::objectsLoadingChanged);
    runToEnd(QStringLiteral("\n  CREATE TABLE ") + table + QStringLiteral(" (id integer, name text)  \n"));
    // The last run's text is stored trimmed.
    EXPECT_EQ(doc->lastRunSQL(), QStringLiteral("CREATE TABLE ") + table + QStringLiteral(" (id integer, name text)"));
    EXPECT_FALSE(doc->error());
    ASSERT_TRUE(doc->result());
    EXPECT_EQ(doc->gridColumns().size(), 0);
    // The created table appears among the object names once the catalog reloads.
    EXPECT_TRUE(waitUntil([&] { return workspace->objectNames().contains(table); }));
    ASSERT_EQ(workspace->history()->entries().size(), 1);
    EXPECT_EQ(workspace->history()->entries().first().sql, doc->lastRunSQL());
    EXPECT_EQ(workspace->history()->entries().first().connection, workspace->config().id);

    runToEnd(QStringLiteral("INSERT INTO ") + table + QStringLiteral(" VALUES (1, 'a'), (2, 'b'), (3, NULL)"));
    EXPECT_EQ(doc->result()->meta().affected, 3);

    // The reload after the insert is waited out and the spy cleared, so only a reload caused by
    // the SELECT would count.
    ASSERT_TRUE(waitUntil([&] { return !workspace->catalog()->objectsLoading(); }));
    loading.clear();
    runToEnd(QStringLiteral("SELECT id, name FROM ") + table + QStringLiteral(" ORDER BY id"));
    ASSERT_EQ(doc->rowCount(), 3);
    ASSERT_EQ(doc->gridColumns().size(), 2);
    EXPECT_EQ(doc->gridColumns()[1].name, QStringLiteral("name"));
    EXPECT_EQ(doc->gridColumns()[1].index, 1);
    EXPECT_EQ(doc->value(2, 1), std::nullopt);
    EXPECT_EQ(doc->displayText(0, 1), QStringLiteral("a"));
    // Gives a reload time to start, if the read would cause one.
    QTest::qWait(50);
    EXPECT_EQ(loading.count(), 0) << "a read-only run reloads nothing";
    // The failed and blank runs are not recorded: create, insert and select make 3.
    EXPECT_EQ(workspace->history()->entries().size(), 3);
    EXPECT_EQ(doc->isPostgres(), GetParam() == Backend::postgres);
    EXPECT_EQ(doc->tableName(), QStringLiteral("query"));

    // Client sort cycle on the real result; the selection goes on naming the same records
    // wherever the new order puts them.
    doc->setSelectedRows({0, 1});
    const QStringList selected = {QStringLiteral("a"), QStringLiteral("b")};
    const qint64 version = doc->gridVersion();
    sortBy(1);
    EXPECT_EQ(doc->sortIndicator(1), false);
    EXPECT_EQ(cell(0, 1), QStringLiteral("a"));
    EXPECT_EQ(cell(2, 1), QStringLiteral("NULL"));
    EXPECT_EQ(selectedCells(1), selected);
    sortBy(1);
    EXPECT_EQ(doc->sortIndicator(1), true);
    EXPECT_EQ(cell(0, 1), QStringLiteral("NULL"));
    EXPECT_EQ(doc->displayText(1, 1), QStringLiteral("b"));
    EXPECT_EQ(doc->selectedRows(), GridRows({1, 2}));
    EXPECT_EQ(selectedCells(1), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    sortBy(0);
    EXPECT_EQ(doc->sortIndicator(0), false);
    EXPECT_EQ(doc->sortIndicator(1), std::nullopt);
    EXPECT_EQ(selectedCells(1), selected);
    sortBy(0);
    EXPECT_EQ(doc->selectedRows(), GridRows({1, 2}));
    sortBy(0);
    EXPECT_FALSE(doc->order());
    EXPECT_EQ(doc->sortIndicator(0), std::nullopt);
    EXPECT_EQ(doc->gridVersion(), version + 5);
    EXPECT_EQ(doc->selectedRows(), GridRows({0, 1}));

    // A failed run keeps the result and its sort and records nothing.
    sortBy(0);
    runToEnd(QStringLiteral("SELECT * FROM no_such_table_here"));
    ASSERT_TRUE(doc->error());
    EXPECT_TRUE(doc->error()->contains(QLatin1String("no_such_table_here"))) << doc->error()->toStdString();
    EXPECT_EQ(doc->rowCount(), 3);
    EXPECT_TRUE(doc->order());
    EXPECT_EQ(workspace->history()->entries().size(), 3);
    // The next success clears the sort and the selection.
    runToEnd(QStringLiteral("SELECT 1"));
    EXPECT_FALSE(doc->error());
    EXPECT_FALSE(doc->order());
    EXPECT_FALSE(doc->sortColumn());
    EXPECT_TRUE(doc->selectedRows().empty());
}

TEST_P(QueryDocumentTest, ClientSortRunsOffTheGuiThread)
{
    // Three rows: b/2, c/1, a/3. Column 0 sorts by letter and column 1 by number.
    runToEnd(QStringLiteral("SELECT 'b' AS a, 2 AS n UNION ALL SELECT 'c', 1 UNION ALL SELECT 'a', 3"));
    ASSERT_EQ(doc->rowCount(), 3);
    QSignalSpy sorted(doc.get(), &QueryDocument::sortChanged);
    // Waits out background work, delivers queued answers, and tells whether a sort is still
    // pending.
    const auto settled = [&] {
        BackgroundPool::waitForDone();
        QCoreApplication::processEvents();
        return !doc->sorting();
    };

    // A click returns at once: the shown order and indicator stay until the sort is done.
    // The selection made meanwhile follows its record into the new order.
    doc->toggleSort(0);
    EXPECT_TRUE(doc->sorting());
    EXPECT_FALSE(doc->order());
    EXPECT_EQ(doc->sortIndicator(0), std::nullopt);
    doc->setSelectedRows({0});
    ASSERT_TRUE(waitUntil([&] { return !doc->sorting(); }));
    EXPECT_EQ(doc->sortIndicator(0), false);
    EXPECT_EQ(cell(0, 0), QStringLiteral("a"));
    EXPECT_EQ(doc->selectedRows(), GridRows({1}));
    EXPECT_EQ(selectedCells(0), QStringList{QStringLiteral("b")});
    EXPECT_EQ(sorted.count(), 1);

    // Stop drops the sort under way; the shown one stays.
    doc->toggleSort(1);
    EXPECT_TRUE(doc->sorting());
    doc->stop();
    EXPECT_FALSE(doc->sorting());
    ASSERT_TRUE(settled());
    EXPECT_EQ(doc->sortIndicator(0), false);
    EXPECT_EQ(doc->sortIndicator(1), std::nullopt);
    EXPECT_EQ(sorted.count(), 1);

    // A newer click supersedes an older one, and the cycle goes on from the newer: only the
    // last sort asked for arrives.
    doc->toggleSort(1);
    doc->toggleSort(1);
    ASSERT_TRUE(waitUntil([&] { return !doc->sorting(); }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(doc->sortIndicator(1), true);
    EXPECT_EQ(cell(0, 1), QStringLiteral("3"));
    EXPECT_EQ(sorted.count(), 2);

    // A new run supersedes a sort of the old result.
    doc->toggleSort(0);
    EXPECT_TRUE(doc->sorting());
    runToEnd(QStringLiteral("SELECT 1 AS x"));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(doc->order());
    EXPECT_FALSE(doc->sortColumn());

    // A document that goes away drops its sort.
    doc->toggleSort(0);
    doc.reset();
    BackgroundPool::waitForDone();
    QCoreApplication::processEvents();
}

TEST_P(QueryDocumentTest, RowCapMessagesAndErrorPosition)
{
    // A series of the given length: generate_series on PostgreSQL, a recursive CTE on SQLite.
    const QString series = GetParam() == Backend::postgres
        ? QStringLiteral("SELECT g FROM generate_series(1, %1) g")
        : QStringLiteral("WITH RECURSIVE c(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM c WHERE g < %1) SELECT g FROM c");
    // 100001 rows against the default cap of 100000 keeps 100000 and marks the result as cut
    // short.
    runToEnd(series.arg(100001));
    EXPECT_EQ(doc->rowCount(), 100000);
    EXPECT_TRUE(doc->result()->meta().truncated);
    settings->setValue(QLatin1String(Settings::maxQueryRowsKey), 10);
    runToEnd(series.arg(11));
    EXPECT_EQ(doc->rowCount(), 10);
    EXPECT_TRUE(doc->result()->meta().truncated);
    // Exactly as many rows as the cap is not marked as cut short.
    runToEnd(series.arg(10));
    EXPECT_FALSE(doc->result()->meta().truncated);
    // A limit the engine cannot take runs with the default one, not into an error.
    settings->setValue(QLatin1String(Settings::maxQueryRowsKey), -1);
    runToEnd(series.arg(11));
    EXPECT_FALSE(doc->error());
    EXPECT_EQ(doc->rowCount(), 11);

    // Three statements in one run. The affected count checked is 2.
    runToEnd(QStringLiteral("CREATE TABLE ") + table + QStringLiteral(" (a int); INSERT INTO ") + table + QStringLiteral(" VALUES (1), (2); UPDATE ") + table + QStringLiteral(" SET a = a + 1"));
    EXPECT_EQ(doc->result()->meta().statements, 3);
    EXPECT_EQ(doc->result()->meta().affected, 2);
    if (GetParam() == Backend::postgres) {
        // A DO block returns no rows; its command tag comes back as the one message.
        runToEnd(QStringLiteral("DO $$ BEGIN PERFORM 1; END $$"));
        EXPECT_EQ(doc->result()->meta().messages, QStringList{QStringLiteral("DO OK")});
    }

    // "FORM" instead of "FROM": a syntax error, across two lines.
    runToEnd(QStringLiteral("SELECT 1,\n  2 FORM x"));
    ASSERT_TRUE(doc->error());
    EXPECT_TRUE(doc->error()->contains(QLatin1String("syntax error")) || doc->error()->contains(QLatin1String("FORM")))
        << doc->error()->toStdString();
    // PostgreSQL's message must say where the error is.
    if (GetParam() == Backend::postgres) {
        EXPECT_TRUE(doc->error()->contains(QRegularExpression(QStringLiteral("position|line|LINE|\\d"))))
            << doc->error()->toStdString();
    }
}

TEST_P(QueryDocumentTest, StopCancelsTheRunningQuery)
{
    QSignalSpy finished(doc.get(), &QueryDocument::runFinished);
    // Runs until stopped: pg_sleep(60) on PostgreSQL, an endless count on SQLite.
    doc->run(sleepSQL());
    // Wait until the call is on the server (or in SQLite) before stopping it.
    QTest::qWait(500);
    doc->stop();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(doc->running());
    // A stopped run shows the cancelled message and is not recorded in the history.
    EXPECT_EQ(doc->error(), QString::fromUtf8(QueryDocument::cancelledMessage));
    EXPECT_TRUE(workspace->history()->entries().isEmpty());
    // The document can run again after a stop.
    runToEnd(QStringLiteral("SELECT 42"));
    EXPECT_EQ(cell(0, 0), QStringLiteral("42"));
}

TEST_P(QueryDocumentTest, OnlyTheNewestRunWritesTheRunState)
{
    // The state as each run's end left it.
    std::vector<std::pair<bool, std::optional<QString>>> atEnd;
    // Ties the connection to the test body, so the lambda's references to atEnd are never used
    // after it.
    QObject scope;  // ends the connection with the test body, before TearDown runs more
    // Takes the state at each runFinished: whether the document still runs, and its error.
    QObject::connect(doc.get(), &QueryDocument::runFinished, &scope, [&] { atEnd.emplace_back(doc->running(), doc->error()); });
    // The failing run is superseded by "SELECT 7". When the failure ends first, the newer run is
    // still running and the failure's error is not shown.
    doc->run(QStringLiteral("SELECT * FROM no_such_table_either"));
    doc->run(QStringLiteral("SELECT 7"));
    ASSERT_TRUE(waitUntil([&] { return atEnd.size() == 2; }));
    // The superseded failure ended first: the newer run still showed as running, without its error.
    EXPECT_TRUE(atEnd[0].first);
    EXPECT_FALSE(atEnd[0].second);
    EXPECT_FALSE(doc->running());
    EXPECT_FALSE(doc->error());
    EXPECT_EQ(cell(0, 0), QStringLiteral("7"));

    // A superseded success still counts as run, but its result does not replace the newer error.
    atEnd.clear();
    // "SELECT 8" is superseded by a failure. It is recorded in the history, but the 7 shown before
    // stays and the newer error is shown.
    doc->run(QStringLiteral("SELECT 8"));
    doc->run(QStringLiteral("SELECT * FROM no_such_table_either"));
    ASSERT_TRUE(waitUntil([&] { return atEnd.size() == 2; }));
    EXPECT_TRUE(atEnd[0].first);
    EXPECT_TRUE(doc->error());
    EXPECT_FALSE(doc->running());
    EXPECT_EQ(cell(0, 0), QStringLiteral("7"));
    EXPECT_EQ(workspace->history()->entries().first().sql, QStringLiteral("SELECT 8"));
}

TEST_P(QueryDocumentTest, ProductionAsksBeforeAnythingThatMayWrite)
{
    // A copy of the configuration, changed to production and set through the sequence.
    ConnectionConfig config = workspace->config();
    EXPECT_FALSE(doc->needsWriteConfirmation(QStringLiteral("DROP TABLE x")));
    config.environment = ConnectionEnvironment::production;
    workspace->sequence()->setConfig(config);
    struct Case {
        QString text;
        bool asks;
    };
    // Reads alone do not ask; any write does. A blank text does not ask. Text with no statement at
    // all, only a comment or an unclosed comment, asks.
    const std::vector<Case> cases = {
        {QStringLiteral("select 1; select 2"), false},
        {QStringLiteral("select 1; delete from t"), true},
        {QStringLiteral("   "), false},
        // Nothing the splitter calls a statement: judged as a whole, and asked about.
        {QStringLiteral("-- only a comment"), true},
        {QStringLiteral("/* unclosed"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(doc->needsWriteConfirmation(c.text), c.asks) << c.text.toStdString();
}

TEST_P(QueryDocumentTest, WithoutWorkspaceNothingRuns)
{
    // With the workspace gone, run starts nothing, so runningChanged never fires.
    QSignalSpy running(doc.get(), &QueryDocument::runningChanged);
    workspace.reset();
    // With no workspace the document reports itself as PostgreSQL.
    EXPECT_TRUE(doc->isPostgres());
    doc->run(QStringLiteral("SELECT 1"));
    EXPECT_FALSE(doc->running());
    EXPECT_EQ(running.count(), 0);
    doc->setText(QStringLiteral("x"));
    EXPECT_EQ(doc->text(), QStringLiteral("x"));
}

// A live but silent server: the proxy stops passing on the result mid-way, while a cancel
// still reaches the server. Stop cannot end the run, and after the grace the document offers
// to close the connection; closing it ends the stopped run and the other tab's run queued
// behind it, the window shows the closed connection as failed, and connecting again works.
TEST(StalledServerTest, StopWithoutAnAnswerOffersToCloseAndClosingEndsEveryRun)
{
    SKIP_WITHOUT_POSTGRES();
    StalledServer server;
    ASSERT_TRUE(server.connect()) << server.workspace->state().message.toStdString();
    // Two tabs on the one connection, each made with 200 ms.
    QueryDocument* stopped = server.newQuery(std::chrono::milliseconds(200));
    QueryDocument* waiting = server.newQuery(std::chrono::milliseconds(200));
    // The first tab runs until the server stops passing on its result.
    ASSERT_TRUE(server.runUntilStalled(stopped));
    // This run queues behind the stalled one on the same connection.
    waiting->run(QStringLiteral("SELECT 42"));

    stopped->stop();
    // After the stop goes unanswered, the stopped tab offers to close the connection. The tab
    // waiting behind it does not.
    ASSERT_TRUE(waitUntil([&] { return stopped->stopUnanswered(); }, 10000));
    EXPECT_TRUE(stopped->running());
    EXPECT_TRUE(waiting->running());
    EXPECT_FALSE(waiting->stopUnanswered());

    // Closing marks the connection failed with the message shown, and leaves no engine.
    stopped->closeConnection();
    EXPECT_EQ(server.workspace->state().kind, ConnectionState::Kind::failed);
    EXPECT_EQ(server.workspace->state().message, QStringLiteral("Forbindelsen blev lukket, fordi serveren holdt op med at svare."));
    EXPECT_FALSE(server.workspace->engine());
    // The call that occupied the connection's queue returned, and the one behind it answered.
    ASSERT_TRUE(waitUntil([&] { return !stopped->running() && !waiting->running(); }, 10000));
    EXPECT_FALSE(stopped->stopUnanswered());
    EXPECT_TRUE(stopped->error());
    EXPECT_TRUE(waiting->error());
    EXPECT_FALSE(waiting->result());

    // "Prøv igen": a new session, through the same proxy, answers.
    ASSERT_TRUE(server.connect()) << server.workspace->state().message.toStdString();
    QSignalSpy finished(waiting, &QueryDocument::runFinished);
    waiting->run(QStringLiteral("SELECT 42"));
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(waiting->value(0, 0), QStringLiteral("42"));
}

// Names the two instances SQLite and PostgreSQL in the test names.
INSTANTIATE_TEST_SUITE_P(Backends, QueryDocumentTest, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) { return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL"; });

}  // namespace
