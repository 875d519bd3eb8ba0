// The table browser's small records: filter operators and rows, the browser mode and the
// edit session's bookkeeping.
#include "browser/BrowserMode.h"
#include "browser/EditSession.h"
#include "browser/FilterItem.h"
#include "browser/FilterOp.h"
#include "browser/FilterSet.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// One table drives the wire name, title, value rule and round trip of each operator; its row order
// is also the order allFilterOps must give.
TEST(FilterOpTest, EveryOperatorHasItsWireNameTitleAndValueRule)
{
    struct Case {
        FilterOp op;
        const char* wire;
        const char* title;
        bool needsValue;
    };
    const Case cases[] = {
        {FilterOp::equal, "=", "=", true},
        {FilterOp::notEqual, "!=", "\u2260", true},
        {FilterOp::less, "<", "<", true},
        {FilterOp::greater, ">", ">", true},
        {FilterOp::lessOrEqual, "<=", "\u2264", true},
        {FilterOp::greaterOrEqual, ">=", "\u2265", true},
        {FilterOp::contains, "contains", "indeholder", true},
        {FilterOp::notContains, "not_contains", "indeholder ikke", true},
        {FilterOp::startsWith, "starts_with", "starter med", true},
        {FilterOp::endsWith, "ends_with", "slutter med", true},
        {FilterOp::like, "like", "LIKE", true},
        {FilterOp::notLike, "not_like", "NOT LIKE", true},
        {FilterOp::isIn, "in", "IN", true},
        {FilterOp::notIn, "not_in", "NOT IN", true},
        {FilterOp::isNull, "is_null", "IS NULL", false},
        {FilterOp::isNotNull, "is_not_null", "IS NOT NULL", false},
        {FilterOp::isEmpty, "is_empty", "er tom", false},
        {FilterOp::isNotEmpty, "is_not_empty", "er ikke tom", false},
    };
    QList<FilterOp> expectedOrder;
    for (const Case& c : cases) {
        expectedOrder.append(c.op);
        EXPECT_EQ(filterOpWireName(c.op), QString::fromUtf8(c.wire));
        EXPECT_EQ(filterOpTitle(c.op), QString::fromUtf8(c.title));
        EXPECT_EQ(filterOpNeedsValue(c.op), c.needsValue) << c.wire;
        // Parsing each wire name must give back its operator.
        EXPECT_EQ(filterOpFromWireName(QString::fromUtf8(c.wire)), c.op);
    }
    EXPECT_EQ(allFilterOps(), expectedOrder);
}

TEST(FilterOpTest, OnlyExactWireNamesMakeAnOperator)
{
    // Wire names match exactly: no case folding, no trimming, and no title or other name is
    // accepted.
    for (const char* text : {"IN", "Contains", "IS_NULL", " =", "", "≠", "ilike"})
        EXPECT_EQ(filterOpFromWireName(QString::fromUtf8(text)), std::nullopt) << text;
}

TEST(FilterItemTest, NewRowsAreDistinctAndKeepTheirValueAcrossOperators)
{
    // A new row starts as contains with an empty value, enabled, and with a fresh id; two rows for
    // the same column differ by id alone, so equality compares the id.
    FilterItem a = FilterItem::make(QStringLiteral("name"));
    FilterItem b = FilterItem::make(QStringLiteral("name"));
    EXPECT_EQ(a.op, FilterOp::contains);
    EXPECT_TRUE(a.value.isEmpty());
    EXPECT_TRUE(a.enabled);
    EXPECT_FALSE(a.id.isNull());
    EXPECT_NE(a, b) << "equal fields, different ids";

    a.value = QStringLiteral(" x ");
    // Passing through isNull, which takes no value, does not clear the value, spaces included.
    a.op = FilterOp::isNull;
    a.op = FilterOp::equal;
    EXPECT_EQ(a.value, QStringLiteral(" x "));
}

TEST(FilterSetTest, TheRequestHoldsOnlyTheRowsThatFilter)
{
    FilterSet set;
    // Toggling with no column shows the bar without a row to start it.
    set.toggle(std::nullopt);
    EXPECT_TRUE(set.shown());
    EXPECT_TRUE(set.rows().isEmpty()) << "no columns known: no first row";
    set.toggle(std::nullopt);
    // Hidden and shown again, now with a column, the bar gains one row for that column.
    set.toggle(QStringLiteral("navn"));
    ASSERT_EQ(set.rows().size(), 1);
    EXPECT_EQ(set.rows()[0].column, QStringLiteral("navn"));

    FilterItem named = set.rows()[0];
    // set answers whether anything changed.
    EXPECT_FALSE(set.set(named)) << "the same row changes nothing";
    named.value = QStringLiteral("an");
    EXPECT_TRUE(set.set(named));
    // A contains row with an empty value stays in the bar but is left out of the request.
    set.add(QStringLiteral("by"));  // contains, no value yet: not sent
    FilterItem isNull = FilterItem::make(QStringLiteral("note"));
    isNull.op = FilterOp::isNull;
    set.add(QStringLiteral("note"));
    // The row is built on its own and given the added row's id, so set replaces that row.
    isNull.id = set.rows()[2].id;
    // isNull needs no value, so this row is sent with "".
    EXPECT_TRUE(set.set(isNull));
    FilterItem off = FilterItem::make(QStringLiteral("x"));
    set.add(QStringLiteral("x"));
    off.id = set.rows()[3].id;
    off.value = QStringLiteral("1");
    // A disabled row is not sent, even with a value.
    off.enabled = false;
    EXPECT_TRUE(set.set(off));
    // Only the two filtering rows, in bar order, each as column, wire op and value.
    EXPECT_EQ(set.requestFilters(),
              (QJsonArray{QJsonObject{{QStringLiteral("column"), "navn"}, {QStringLiteral("op"), filterOpWireName(FilterOp::contains)}, {QStringLiteral("value"), "an"}},
                          QJsonObject{{QStringLiteral("column"), "note"}, {QStringLiteral("op"), filterOpWireName(FilterOp::isNull)}, {QStringLiteral("value"), ""}}}));

    // The free condition goes only while the bar is shown and it is not blank.
    EXPECT_FALSE(set.setRaw(QString()));
    // setRaw answers whether the text changed: an empty text over none is no change, blanks are
    // one, yet a blank condition is not sent.
    EXPECT_TRUE(set.setRaw(QStringLiteral("  ")));
    EXPECT_EQ(set.requestRawFilter(), std::nullopt);
    set.setRaw(QStringLiteral("id > 2"));
    EXPECT_EQ(set.requestRawFilter(), QStringLiteral("id > 2"));
    // Hiding the bar stops the condition from being sent.
    set.toggle(QStringLiteral("navn"));
    EXPECT_EQ(set.requestRawFilter(), std::nullopt);
    EXPECT_EQ(set.rows().size(), 4) << "hiding the bar keeps its rows";

    // The last row going hides the bar; clearing empties it all.
    set.toggle(QStringLiteral("navn"));
    // Iterates over a copy, as remove changes the rows.
    for (const FilterItem& row : QList<FilterItem>(set.rows()))
        set.remove(row.id);
    // Removing the last row hides the bar.
    EXPECT_FALSE(set.shown());
    set.add(QStringLiteral("navn"));
    // clear also drops the free condition and hides the bar.
    set.clear();
    EXPECT_TRUE(set.rows().isEmpty());
    EXPECT_TRUE(set.raw().isEmpty());
    EXPECT_FALSE(set.shown());
}

TEST(BrowserModeTest, StoredByItsText)
{
    EXPECT_EQ(browserModeText(BrowserMode::data), QStringLiteral("data"));
    EXPECT_EQ(browserModeText(BrowserMode::structure), QStringLiteral("structure"));
    EXPECT_EQ(browserModeFromText(QStringLiteral("structure")), BrowserMode::structure);
    // Parsing is case-sensitive.
    EXPECT_EQ(browserModeFromText(QStringLiteral("Data")), std::nullopt);
}

// Two one-column row keys, id 1 and id 2.
const RowKey keyOne{{QStringLiteral("id"), QStringLiteral("1")}};
const RowKey keyTwo{{QStringLiteral("id"), QStringLiteral("2")}};

TEST(EditSessionTest, AValueEqualToTheStoredOneRemovesThePendingUpdate)
{
    EditSession edits;

    // setPageValue takes the page row, the row key, the column, the new value and the stored
    // value; nullopt is NULL.
    edits.setPageValue(0, keyOne, 1, QStringLiteral("new"), QStringLiteral("old"));
    edits.setPageValue(0, keyOne, 2, std::nullopt, QStringLiteral("x"));
    // pendingValue's outer optional says whether an edit is pending, the inner one holds NULL or
    // the text.
    EXPECT_EQ(edits.pendingValue(0, 1), std::optional<std::optional<QString>>(QStringLiteral("new")));
    EXPECT_EQ(edits.pendingValue(0, 2), std::optional<std::optional<QString>>(std::optional<QString>()));
    // Two cells of one row make one pending change.
    EXPECT_EQ(edits.pendingChangeCount(), 1) << "rows, not cells";

    // Typing the stored value back removes that cell's edit; column 2 still keeps the row pending.
    edits.setPageValue(0, keyOne, 1, QStringLiteral("old"), QStringLiteral("old"));
    EXPECT_EQ(edits.pendingValue(0, 1), std::nullopt);
    EXPECT_TRUE(edits.hasUnsavedEdits());
    // With its last cell restored, the row leaves updates entirely.
    edits.setPageValue(0, keyOne, 2, QStringLiteral("x"), QStringLiteral("x"));
    EXPECT_FALSE(edits.hasUnsavedEdits());
    EXPECT_TRUE(edits.updates.isEmpty());
}

TEST(EditSessionTest, NullAndEmptyTextAreDifferentValues)
{
    EditSession edits;
    // NULL over a stored NULL records nothing, but an empty text over NULL is an edit.
    edits.setPageValue(3, keyOne, 0, std::nullopt, std::nullopt);
    EXPECT_FALSE(edits.hasUnsavedEdits()) << "NULL over NULL records nothing";
    edits.setPageValue(3, keyOne, 0, QString(""), std::nullopt);
    EXPECT_EQ(edits.pendingValue(3, 0), std::optional<std::optional<QString>>(QString("")));
}

TEST(EditSessionTest, TheKeyOfTheFirstEditNamesTheRow)
{
    EditSession edits;
    // A later edit of the same page row with another key does not change the key recorded first.
    edits.setPageValue(4, keyOne, 0, QStringLiteral("a"), QStringLiteral("b"));
    edits.setPageValue(4, keyTwo, 1, QStringLiteral("c"), QStringLiteral("d"));
    EXPECT_EQ(edits.updates.value(4).key, keyOne);
}

TEST(EditSessionTest, DeletingTwiceRestoresAndPendingValuesSurvive)
{
    EditSession edits;
    edits.setPageValue(2, keyTwo, 0, QStringLiteral("v"), QStringLiteral("w"));
    // Deletes are kept by page row with the row's key; a second toggle takes the deletion back,
    // and the earlier cell edit is still pending.
    edits.toggleDelete(2, keyTwo);
    EXPECT_TRUE(edits.isDeleted(2));
    EXPECT_EQ(edits.deletes.value(2), keyTwo);
    edits.toggleDelete(2, keyTwo);
    EXPECT_FALSE(edits.isDeleted(2));
    EXPECT_EQ(edits.pendingValue(2, 0), std::optional<std::optional<QString>>(QStringLiteral("v")));
}

TEST(EditSessionTest, RemovingNewRowsMovesTheLaterOnesUp)
{
    EditSession edits;
    for (const char* name : {"a", "b", "c"})
        edits.inserts.append({{0, QString::fromLatin1(name)}});
    // Indexes may come in any order, and 7 and -1 are out of range and ignored: removing 2 and 0
    // from a, b, c leaves b at index 0.
    edits.removeInserts({2, 0, 7, -1});
    ASSERT_EQ(edits.inserts.size(), 1);
    EXPECT_EQ(edits.inserts[0].value(0), QStringLiteral("b"));

    // Setting NULL stores an entry for the column, so NULL counts as a value given.
    edits.setInsertValue(0, 1, std::nullopt);
    EXPECT_TRUE(edits.inserts[0].contains(1)) << "NULL is a value given";
    // An out-of-range new row index is ignored and adds no row.
    edits.setInsertValue(5, 1, QStringLiteral("ignored"));
    EXPECT_EQ(edits.inserts.size(), 1);
}

TEST(EditSessionTest, AnEmptyNewRowIsAnUnsavedEdit)
{
    EditSession edits;
    // A new row with no values still counts as one pending change.
    edits.inserts.append(CellValues());
    EXPECT_TRUE(edits.hasUnsavedEdits());
    EXPECT_EQ(edits.pendingChangeCount(), 1);
}

// The batch a save sends: the updates of rows not deleted, the new rows, then the deletions,
// each value named by its page column and a copied stored value in its typed form.
TEST(EditSessionTest, TheChangeBatchNamesEveryEditOnce)
{
    const QList<ResultColumn> columns{{QStringLiteral("id"), QStringLiteral("integer")},
                                      {QStringLiteral("v"), QStringLiteral("text")}};
    EditSession edits;
    // Column 7 has no entry in columns, so this cell is left out of the batch's set.
    edits.setPageValue(0, keyOne, 1, QStringLiteral("ny"), QStringLiteral("gammel"));
    edits.setPageValue(0, keyOne, 7, QStringLiteral("uden kolonne"), std::nullopt);
    // Page row 1 is edited and then deleted: the batch holds only its delete.
    edits.setPageValue(1, keyTwo, 1, std::nullopt, QStringLiteral("x"));
    edits.toggleDelete(1, keyTwo);
    // appendInsert takes the shown values and the copied stored values by column: the copied blob
    // makes column 1 go as {"blob": "0A"}, while id, with nothing copied, goes as plain text.
    edits.appendInsert({{0, QStringLiteral("3")}, {1, QStringLiteral("0x0A")}},
                       {{1, StoredValue{StoredValue::Kind::blob, QByteArray("0A")}}});
    // A copied integer makes id go as {"number": "4"}; the NULL value goes as JSON null.
    edits.appendInsert({{0, QStringLiteral("4")}, {1, std::nullopt}},
                       {{0, StoredValue{StoredValue::Kind::integer, QByteArray("4")}}});

    // changeBatch returns either the batch or an error text; here no stored values are passed, and
    // the update's "ny" goes as plain text.
    const QJsonObject batch = edits.changeBatch(TableRef{QStringLiteral("s"), QStringLiteral("t")}, columns).value();
    EXPECT_EQ(batch.value(QStringLiteral("schema")), QStringLiteral("s"));
    EXPECT_EQ(batch.value(QStringLiteral("table")), QStringLiteral("t"));
    const QJsonArray expected{
        QJsonObject{{QStringLiteral("kind"), QStringLiteral("update")},
                    {QStringLiteral("key"), QJsonArray{QJsonArray{"id", "1"}}},
                    {QStringLiteral("set"), QJsonArray{QJsonArray{"v", "ny"}}}},
        QJsonObject{{QStringLiteral("kind"), QStringLiteral("insert")},
                    {QStringLiteral("values"),
                     QJsonArray{QJsonArray{"id", "3"}, QJsonArray{"v", QJsonObject{{QStringLiteral("blob"), "0A"}}}}}},
        QJsonObject{{QStringLiteral("kind"), QStringLiteral("insert")},
                    {QStringLiteral("values"),
                     QJsonArray{QJsonArray{"id", QJsonObject{{QStringLiteral("number"), "4"}}}, QJsonArray{"v", QJsonValue::Null}}}},
        QJsonObject{{QStringLiteral("kind"), QStringLiteral("delete")}, {QStringLiteral("key"), QJsonArray{QJsonArray{"id", "2"}}}},
    };
    EXPECT_EQ(batch.value(QStringLiteral("changes")).toArray(), expected);
    // A session with no edits gives an empty changes array, not an error.
    EXPECT_EQ(EditSession().changeBatch(TableRef{QStringLiteral("s"), QStringLiteral("t")}, columns)->value(QStringLiteral("changes")),
              QJsonArray());
}

// An edited cell is saved in the storage class of the value behind it: the page cell's stored
// value or a new row's copied one. A blob from "0x" and hexadecimal digits (refused otherwise,
// or when cut), a number from a decimal literal in a column without affinity, else a text.
TEST(EditSessionTest, AnEditKeepsTheStorageClassOfTheValueBehindIt)
{
    // Declared types: BLOB, none, TEXT.
    const QList<ResultColumn> columns{{QStringLiteral("b"), QStringLiteral("BLOB")},
                                      {QStringLiteral("u"), QString()},
                                      {QStringLiteral("t"), QStringLiteral("TEXT")}};
    // Columns 0 and 1 are passed as untyped; the number rule follows this set, so column 0,
    // declared BLOB, still takes an integer as a number.
    const QSet<qint64> untyped{0, 1};
    const StoredValue blob{StoredValue::Kind::blob, "00FF"};
    // 2 × 4096 + 2 hex digits are 4097 bytes, more than 4096: a blob read only in part, which an
    // edit is refused for.
    const StoredValue cutBlob{StoredValue::Kind::blob, QByteArray(2 * 4096 + 2, 'A')};
    const StoredValue integer{StoredValue::Kind::integer, "5"};
    const StoredValue real{StoredValue::Kind::real, "1.5"};
    const StoredValue text{StoredValue::Kind::text, "5"};
    // The saved forms: a blob as upper-case hex without 0x, made from "0x0a0B", and 6 as a number.
    const QJsonObject blobForm{{QStringLiteral("blob"), QStringLiteral("0A0B")}};
    const QJsonObject sixForm{{QStringLiteral("number"), QStringLiteral("6")}};
    const struct {
        const char* name;
        qint64 column;
        std::optional<StoredValue> behind;
        QString typed;
        QJsonValue saved;  // undefined: refused
        const char* refusal;
    } cases[] = {
        {"a blob from hexadecimal digits", 0, blob, QStringLiteral("0x0a0B"), blobForm, ""},
        {"a blob from other text", 0, blob, QStringLiteral("0x0G"), QJsonValue::Undefined, "lige antal hexadecimale cifre"},
        {"a cut blob", 0, cutBlob, QStringLiteral("0x0A0B"), QJsonValue::Undefined, "4.096 byte"},
        {"an integer in a column without affinity", 1, integer, QStringLiteral("6"), sixForm, ""},
        {"an integer in a BLOB column", 0, integer, QStringLiteral("6"), sixForm, ""},
        {"a real from a word", 1, real, QStringLiteral("abc"), QStringLiteral("abc"), ""},
        {"a real from a number with a plus", 1, real, QStringLiteral("+6"), QStringLiteral("+6"), ""},
        {"a text that reads as a number", 1, text, QStringLiteral("6"), QStringLiteral("6"), ""},
        {"an integer in a typed column", 2, integer, QStringLiteral("6"), QStringLiteral("6"), ""},
        {"nothing read", 1, std::nullopt, QStringLiteral("6"), QStringLiteral("6"), ""},
    };
    // Each case runs as a page edit and as a new row and must give the same outcome both ways.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool newRow : {false, true}) {
            EditSession edits;
            // No page values yet; columns 0 and 1 untyped.
            StoredForSave stored{{}, untyped};
            if (newRow) {
                QMap<qint64, CopiedValue> copied;
                // New row: the value behind is copied in with the insert, then the typed text
                // replaces the shown one.
                if (c.behind)
                    copied.insert(c.column, *c.behind);
                edits.appendInsert({{c.column, QStringLiteral("shown")}}, copied);
                edits.setInsertValue(0, c.column, c.typed);
            } else {
                // Page row: the typed text goes over the shown one, and the value behind is given
                // through stored.page for page row 0.
                edits.setPageValue(0, keyOne, c.column, c.typed, QStringLiteral("shown"));
                if (c.behind)
                    stored.page[0].insert(c.column, *c.behind);
            }
            const auto batch = edits.changeBatch(TableRef{QStringLiteral("s"), QStringLiteral("t")}, columns, stored);
            if (c.saved.isUndefined()) {
                ASSERT_FALSE(batch.has_value()) << newRow;
                // A refusal names the reason and the column in curly quotes, “b” for both the hex
                // and the cut-blob case.
                EXPECT_TRUE(batch.error().contains(QString::fromUtf8(c.refusal))) << batch.error().toStdString();
                EXPECT_TRUE(batch.error().contains(QStringLiteral("“%1”").arg(columns[c.column].name)));
                continue;
            }
            // From the table: a real behind "abc" or "+6" keeps the text, a text behind "6" stays
            // text, and column 2 is not untyped, so an integer behind it gives "6" as text.
            ASSERT_TRUE(batch.has_value()) << newRow << batch.error().toStdString();
            const QJsonObject change = batch->value(QStringLiteral("changes")).toArray().first().toObject();
            // A new row's values are under "values", an update's under "set"; the single edit
            // makes the first change the only one.
            const QJsonArray values = change.value(newRow ? QStringLiteral("values") : QStringLiteral("set")).toArray();
            EXPECT_EQ(values, (QJsonArray{QJsonArray{columns[c.column].name, c.saved}})) << newRow;
        }
    }

    // A copied value whose text is typed again unchanged is saved as read; NULL is NULL.
    EditSession edits;
    // Both new-row cells start from copied values: a blob shown as "0x00FF" and an integer shown
    // as "5".
    edits.appendInsert({{0, QStringLiteral("0x00FF")}, {1, QStringLiteral("5")}}, {{0, blob}, {1, integer}});
    // Retyping the shown text unchanged keeps the copied blob, while NULL drops the copied
    // integer, as storedInsert shows.
    edits.setInsertValue(0, 0, QStringLiteral("0x00FF"));
    edits.setInsertValue(0, 1, std::nullopt);
    EXPECT_EQ(edits.storedInsert(0), (QMap<qint64, StoredValue>{{0, blob}}));
    const auto batch = edits.changeBatch(TableRef{QStringLiteral("s"), QStringLiteral("t")}, columns, StoredForSave{{}, untyped});
    ASSERT_TRUE(batch.has_value());
    // The blob goes back as read, {"blob": "00FF"}, and u as JSON null.
    EXPECT_EQ(batch->value(QStringLiteral("changes")).toArray().first().toObject().value(QStringLiteral("values")).toArray(),
              (QJsonArray{QJsonArray{"b", QJsonObject{{QStringLiteral("blob"), QStringLiteral("00FF")}}},
                          QJsonArray{"u", QJsonValue::Null}}));
}

}  // namespace
