// The data grid: its row set, its model over a grid source, editing, keys, menus and copying.
#include "browser_session.h"
#include "editor/QueryDocument.h"
#include "fake_grid_source.h"
#include "grid/CellLineEdit.h"
#include "grid/DataGridView.h"
#include "grid/GridActions.h"
#include "grid/GridRows.h"
#include "grid/GridTableModel.h"
#include "platform/StatusColors.h"
#include "ui/Labels.h"
#include "workspace/FieldEditor.h"
#include "qt_print.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMenuBar>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

namespace {

// Opens `editor` on `value` as the grid opens it: shown, active and focused.
void openOn(CellLineEdit& editor, const QString& value)
{
    editor.resize(300, 24);
    editor.show();
    QApplication::setActiveWindow(&editor);
    editor.setFocus();
    editor.setValue(value);
}

// The cell editor on a value longer than it lays out at once: each key acts on the whole value
// as a line edit holding all of it would, past the stretch it shows included.
TEST(CellLineEdit, KeysActOnTheWholeValueBeyondTheShownStretch)
{
    QString value;
    while (value.size() < 300'000)
        value += QStringLiteral("abc\U0001F600def ");
    const qsizetype n = value.size();
    // Where a number of Right presses from the start, or Left presses from the end, put the
    // cursor: a surrogate pair is one step.
    const auto rightOf = [&](int steps) {
        qsizetype at = 0;
        for (int i = 0; i < steps; ++i)
            at += value[at].isHighSurrogate() ? 2 : 1;
        return at;
    };
    const auto leftOf = [&](int steps) {
        qsizetype at = n;
        for (int i = 0; i < steps; ++i)
            at -= value[at - 1].isLowSurrogate() ? 2 : 1;
        return at;
    };
    const int far = int(CellLineEdit::stretchChars) + 500;
    using Keys = std::function<void(CellLineEdit&)>;
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        return [k, m](CellLineEdit& e) { QTest::keyClick(&e, k, m); };
    };
    const auto keys = [](std::initializer_list<Keys> steps) {
        std::vector<Keys> all(steps);
        return [all](CellLineEdit& e) {
            for (const Keys& step : all)
                step(e);
        };
    };
    const auto type = [](const QString& text) { return [text](CellLineEdit& e) { QTest::keyClicks(&e, text); }; };
    const auto repeat = [](int times, Keys step) {
        return [times, step](CellLineEdit& e) {
            for (int i = 0; i < times; ++i)
                step(e);
        };
    };
    const struct {
        const char* name;
        Keys keys;
        QString expected;
    } cases[] = {
        {"nothing", [](CellLineEdit&) {}, value},
        {"typed over as it opens", type(QStringLiteral("xy")), QStringLiteral("xy")},
        {"Backspace as it opens", key(Qt::Key_Backspace), QString()},
        {"End, then typed", keys({key(Qt::Key_End), type(QStringLiteral("!"))}), value + u'!'},
        {"End, Backspace", keys({key(Qt::Key_End), key(Qt::Key_Backspace)}), value.first(n - 1)},
        {"Home, Delete", keys({key(Qt::Key_Home), key(Qt::Key_Delete)}), value.sliced(1)},
        {"Home, Right three times, typed",
         keys({key(Qt::Key_Home), repeat(3, key(Qt::Key_Right)), type(QStringLiteral("|"))}),
         value.first(3) + u'|' + value.sliced(3)},
        {"Home, Right past the stretch's edge, typed",
         keys({key(Qt::Key_Home), repeat(far, key(Qt::Key_Right)), type(QStringLiteral("|"))}),
         value.first(rightOf(far)) + u'|' + value.sliced(rightOf(far))},
        {"End, Left past the stretch's edge, typed",
         keys({key(Qt::Key_End), repeat(far, key(Qt::Key_Left)), type(QStringLiteral("|"))}),
         value.first(leftOf(far)) + u'|' + value.sliced(leftOf(far))},
        {"Home, Right twice, Shift+End, Delete",
         keys({key(Qt::Key_Home), repeat(2, key(Qt::Key_Right)), key(Qt::Key_End, Qt::ShiftModifier), key(Qt::Key_Delete)}),
         value.first(2)},
        {"End, Left twice, Shift+Home, typed",
         keys({key(Qt::Key_End), repeat(2, key(Qt::Key_Left)), key(Qt::Key_Home, Qt::ShiftModifier), type(QStringLiteral("z"))}),
         u'z' + value.last(2)},
        {"End, Ctrl+A, typed", keys({key(Qt::Key_End), key(Qt::Key_A, Qt::ControlModifier), type(QStringLiteral("q"))}),
         QStringLiteral("q")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CellLineEdit editor;
        openOn(editor, value);
        EXPECT_TRUE(editor.showsStretch());
        EXPECT_FALSE(editor.edited());
        c.keys(editor);
        EXPECT_LE(editor.text().size(), 2 * CellLineEdit::stretchChars + 2);
        EXPECT_EQ(editor.edited(), c.expected != value);
        EXPECT_EQ(editor.valueDiffers(value), c.expected != value);
        const QString got = editor.value();
        EXPECT_TRUE(got == c.expected) << got.size() << " characters, " << c.expected.size() << " expected";
    }
}

// The stretch of a long value the cell editor shows never starts or ends between the two halves
// of a surrogate pair: selected with the mouse from the middle of the field to its very end (as
// the editor opens) or from its very start (after End) and typed over or deleted, the value is
// the one it was with just that selection replaced, every pair whole.
TEST(CellLineEdit, AStretchNeverSplitsASurrogatePair)
{
    // A pair starts at every odd unit, so that the stretch's edge as the editor opens (20,000
    // units in) and after End (20,000 units before the end) both fall inside a pair.
    const QString value = u'a' + QStringLiteral("\U0001F600").repeated(60'000) + u'b';
    ASSERT_TRUE(value[CellLineEdit::stretchChars].isLowSurrogate());
    ASSERT_TRUE(value[value.size() - CellLineEdit::stretchChars].isLowSurrogate());
    const struct {
        const char* name;
        bool fromEnd;     // End pressed first: the stretch shows the value's end
        bool toFieldEnd;  // the selection reaches the field's end, or else its start
        Qt::Key key;      // typed over the selection, or else Delete
    } cases[] = {
        {"to the field's end as it opens, typed over", false, true, Qt::Key_X},
        {"to the field's end as it opens, deleted", false, true, Qt::Key_Delete},
        {"from the field's start after End, typed over", true, false, Qt::Key_X},
        {"from the field's start after End, deleted", true, false, Qt::Key_Delete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CellLineEdit editor;
        openOn(editor, value);
        if (c.fromEnd)
            QTest::keyClick(&editor, Qt::Key_End);
        ASSERT_TRUE(editor.showsStretch());
        const QString field = editor.text();
        EXPECT_TRUE(field.isValidUtf16()) << "the field shows half a pair";
        // What the field shows lies at one end of the value.
        const qsizetype head = c.fromEnd ? value.size() - field.size() : 0;
        ASSERT_TRUE(QStringView(value).sliced(head, field.size()) == field);
        // A mouse selection of a thousand pairs that ends at the field's edge.
        constexpr int span = 2000;
        const int from = c.toFieldEnd ? int(field.size()) - span : 0;
        const int to = c.toFieldEnd ? int(field.size()) : span;
        editor.setSelection(c.toFieldEnd ? from : to, c.toFieldEnd ? to - from : from - to);
        ASSERT_EQ(editor.selectedText().size(), to - from);
        QTest::keyClick(&editor, c.key);
        const QString typed = c.key == Qt::Key_X ? QStringLiteral("x") : QString();
        const QString got = editor.value();
        EXPECT_TRUE(got.isValidUtf16()) << "a lone surrogate is left";
        EXPECT_FALSE(got.contains(QChar::ReplacementCharacter));
        EXPECT_TRUE(got == value.first(head + from) + typed + value.sliced(head + to))
            << got.size() << " characters, " << value.size() - (to - from) + typed.size() << " expected";
    }
}

// Copy, cut and paste in the cell editor reach as far as the selection does, whether by the
// keys, the Edit menu's commands or the editor's own menu.
TEST(CellLineEdit, CopyCutAndPasteReachPastTheShownStretch)
{
    QString value;
    while (value.size() < 250'000)
        value += QStringLiteral("line one\u00a0two ");
    CellLineEdit editor;
    editor.show();
    QApplication::setActiveWindow(&editor);
    editor.setFocus();
    editor.setValue(value);
    QTest::keyClick(&editor, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QApplication::clipboard()->text() == value);

    editor.setValue(value);
    QTest::keyClick(&editor, Qt::Key_Home);
    QTest::keyClick(&editor, Qt::Key_End, Qt::ShiftModifier);
    editor.cutSelection();
    EXPECT_TRUE(QApplication::clipboard()->text() == value);
    EXPECT_EQ(editor.value(), QString());

    // A long paste into a short value: the editor goes on holding a stretch of it.
    editor.setValue(QStringLiteral("ab"));
    QTest::keyClick(&editor, Qt::Key_End);
    QTest::keyClick(&editor, Qt::Key_Left);
    QApplication::clipboard()->setText(value);
    QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(editor.value() == u'a' + value + u'b');
    EXPECT_TRUE(editor.showsStretch());
    EXPECT_TRUE(editor.edited());

    editor.setValue(value);
    editor.selectWhole();
    editor.deleteForward();
    EXPECT_EQ(editor.value(), QString());
}

TEST(GridRows, KeepsRangesMergedAndReadsLikeASet)
{
    GridRows rows{5, 1, 2, 3, 9};
    EXPECT_EQ(rows.ranges(), (std::vector<std::pair<qint64, qint64>>{{1, 3}, {5, 5}, {9, 9}}));
    rows.insert(4);
    rows.insertRange(6, 8);
    EXPECT_EQ(rows.ranges(), (std::vector<std::pair<qint64, qint64>>{{1, 9}}));
    EXPECT_EQ(rows.size(), 9);
    rows.erase(5);
    rows.erase(1);
    rows.erase(42);
    EXPECT_EQ(rows.ranges(), (std::vector<std::pair<qint64, qint64>>{{2, 4}, {6, 9}}));
    EXPECT_EQ(std::vector<qint64>(rows.begin(), rows.end()), (std::vector<qint64>{2, 3, 4, 6, 7, 8, 9}));
    EXPECT_EQ(std::vector<qint64>(rows.rbegin(), rows.rend()), (std::vector<qint64>{9, 8, 7, 6, 4, 3, 2}));
    EXPECT_TRUE(rows.contains(6));
    EXPECT_FALSE(rows.contains(5));
    EXPECT_EQ(rows.count(10), 0u);
}

TEST(GridRows, AgreesWithASetOnScatteredInserts)
{
    GridRows rows;
    std::set<qint64> expected;
    quint32 seed = 7;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const qint64 first = (seed >> 8) % 500;
        const qint64 last = first + (seed >> 4) % 4;
        rows.insertRange(first, last);
        for (qint64 r = first; r <= last; ++r)
            expected.insert(r);
        if (i % 3 == 0) {
            rows.erase(first + 1);
            expected.erase(first + 1);
        }
    }
    EXPECT_EQ(std::vector<qint64>(rows.begin(), rows.end()), std::vector<qint64>(expected.begin(), expected.end()));
    EXPECT_EQ(rows.size(), qint64(expected.size()));
}

TEST(GridRows, HoldsAllOfTwoMillionRowsAsOneRange)
{
    GridRows rows;
    rows.insertRange(0, 1'999'999);
    EXPECT_EQ(rows.size(), 2'000'000);
    EXPECT_EQ(rows.ranges().size(), 1u);
    EXPECT_EQ(*rows.rbegin(), 1'999'999);
}

std::optional<QString> text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Shows `grid` at `size` over `source`, its window active and the grid focused, as a user finds
// it; false when the window is never shown.
bool showFocused(DataGridView& grid, GridSource* source, QSize size)
{
    grid.resize(size);
    grid.setSource(source);
    grid.show();
    if (!QTest::qWaitForWindowExposed(&grid))
        return false;
    grid.activateWindow();
    grid.setFocus();
    return true;
}

// The image of one cell of the first column, `width` wide, as the grid's delegate paints it.
QImage paintedCell(DataGridView& view, int row, int width)
{
    QStyleOptionViewItem option;
    option.initFrom(view.viewport());
    option.rect = QRect(0, 0, width, view.verticalHeader()->defaultSectionSize());
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    view.itemDelegate()->paint(&painter, option, view.model()->index(row, 0));
    return image;
}

// Three columns, four rows, one NULL; editable like a table tab.
void fill(FakeGridSource& source)
{
    source.columns = {{QStringLiteral("id"), QStringLiteral("integer"), true, 0, true},
                      {QStringLiteral("name"), QStringLiteral("text"), false, 1, false},
                      {QStringLiteral("note"), QStringLiteral("text"), false, 2, false}};
    source.rows = {{text("1"), text("Ærø"), std::nullopt},
                   {text("2"), text("Bo"), text("a\tb")},
                   {text("3"), text(""), text("x")},
                   {text("4"), text("Dé"), text("y")}};
    source.editable = true;
}

class DataGridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fill(source);
        grid = std::make_unique<DataGridView>(nullptr, 12);
        ASSERT_TRUE(showFocused(*grid, &source, {700, 300}));
    }

    void selectRows(std::initializer_list<int> rows)
    {
        grid->clearSelection();
        for (int row : rows)
            grid->selectionModel()->select(grid->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        grid->selectionModel()->setCurrentIndex(grid->model()->index(*std::prev(rows.end()), 0),
                                                QItemSelectionModel::NoUpdate);
    }

    QLineEdit* editor() const { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); }

    // Presses a key in the in-place editor.
    void inEditor(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QLineEdit* line = editor();
        ASSERT_NE(line, nullptr) << "no editor";
        QTest::keyClick(line, Qt::Key(key), modifiers);
        // Return commits through a queued call.
        QCoreApplication::processEvents();
    }

    static QStringList titles(const QMenu* menu)
    {
        QStringList out;
        for (const QAction* action : menu->actions())
            out << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return out;
    }

    static QAction* item(QMenu* menu, const QString& title)
    {
        for (QAction* action : menu->actions()) {
            if (action->text() == title)
                return action;
            if (action->menu()) {
                if (QAction* inner = item(action->menu(), title))
                    return inner;
            }
        }
        return nullptr;
    }

    QString clipboard() const { return QGuiApplication::clipboard()->text(); }

    FakeGridSource source;
    std::unique_ptr<DataGridView> grid;
};

// A row its source cannot name takes no edit, in the grid or the row inspector, and both say
// why; the rows around it stay editable.
TEST_F(DataGridTest, ARowThatCannotBeNamedIsReadOnlyAndSaysWhy)
{
    FakeGridSource rows;
    rows.editable = true;
    rows.columns = {{QStringLiteral("k"), QStringLiteral("text"), false, 0, true},
                    {QStringLiteral("note"), QStringLiteral("text"), false, 1, false}};
    rows.rows = {{text("a"), text("x")}, {text("b"), text("y")}};
    const QString why = QStringLiteral("Rækken kan ikke redigeres eller slettes: hvorfor.");
    rows.rowFaults[1] = why;
    DataGridView view(nullptr, 12);
    view.setSource(&rows);
    QAbstractItemModel* model = view.model();
    for (int column : {0, 1}) {
        EXPECT_TRUE(model->flags(model->index(0, column)) & Qt::ItemIsEditable);
        EXPECT_FALSE(model->flags(model->index(1, column)) & Qt::ItemIsEditable);
        EXPECT_EQ(model->data(model->index(0, column), Qt::ToolTipRole), QVariant());
        EXPECT_EQ(model->data(model->index(1, column), Qt::ToolTipRole).toString(), plainToolTip(why));
    }
    FieldEditor field(&rows, rows.columns[1]);
    field.showRow(0);
    EXPECT_TRUE(field.editable());
    field.showRow(1);
    EXPECT_FALSE(field.editable());
    EXPECT_EQ(field.text(), QStringLiteral("y"));
    EXPECT_FALSE(field.sizeLabel()->isHidden());
    EXPECT_EQ(field.sizeLabel()->text(), why);
    field.showRow(0);
    EXPECT_TRUE(field.editable());
    EXPECT_TRUE(field.sizeLabel()->isHidden());
}

// The row inspector commits what the user changed of a JSON value and nothing else: jsonb
// keeps the digits after a number's point (1.0 is not 1) but orders keys its own way; json
// keeps its text, key order included, so its keys are shown and saved in their order. On
// SQLite a column declared jsonb holds text, as json.
TEST_F(DataGridTest, TheInspectorCommitsEveryChangeOfAJsonValueAndOnlyThat)
{
    const struct {
        const char* what;
        const char* type;
        const char* stored;
        const char* shown;
        const char* typed;
        const char* committed;  // nullptr: nothing
        bool postgres = true;
    } cases[] = {
        {"jsonb, 1 made 1.0", "jsonb", R"({"a": 1})", "{\n  \"a\": 1\n}", R"({"a": 1.0})", R"({"a":1.0})"},
        {"jsonb, keys reordered", "jsonb", R"({"b": 1, "a": 2})", "{\n  \"a\": 2,\n  \"b\": 1\n}", R"({"b": 1, "a": 2})", nullptr},
        {"jsonb, 1 written 1e0", "jsonb", R"({"a": 1})", "{\n  \"a\": 1\n}", R"({"a": 1e0})", nullptr},
        {"json, a value changed", "json", R"({"b": 1, "a": 2})", "{\n  \"b\": 1,\n  \"a\": 2\n}", R"({"b": 1, "a": 3})",
         R"({"b":1,"a":3})"},
        {"json, keys reordered", "json", R"({"b": 1, "a": 2})", "{\n  \"b\": 1,\n  \"a\": 2\n}", R"({"a": 2, "b": 1})",
         R"({"a":2,"b":1})"},
        {"json, laid out again", "json", R"({"b": 1, "a": 2})", "{\n  \"b\": 1,\n  \"a\": 2\n}", R"({"b":1,"a":2})", nullptr},
        {"json, an escape written as its character", "json", R"(["\u00e9"])", "[\n  \"\\u00e9\"\n]", R"(["é"])", R"(["é"])"},
        // SQLite keeps a column declared jsonb as the text written, as json.
        {"SQLite jsonb, keys kept in their order", "jsonb", R"({"b": 1, "a": 2})", "{\n  \"b\": 1,\n  \"a\": 2\n}",
         R"({"b": 1, "a": 3})", R"({"b":1,"a":3})", false},
        {"SQLite jsonb, an escape written as its character", "jsonb", R"(["\u00e9"])", "[\n  \"\\u00e9\"\n]", R"(["é"])",
         R"(["é"])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeGridSource rows;
        rows.postgres = c.postgres;
        rows.editable = true;
        rows.columns = {{QStringLiteral("j"), QString::fromLatin1(c.type), false, 0, false}};
        rows.rows = {{QString::fromUtf8(c.stored)}};
        rows.setSelectedRows({0});
        FieldEditor field(&rows, rows.columns[0]);
        field.showRow(0);
        EXPECT_EQ(field.text(), QString::fromUtf8(c.shown));
        field.editor()->setExactText(QString::fromUtf8(c.typed));
        field.commit();
        EXPECT_EQ(rows.cellState(0, 0), c.committed ? CellState::edited : CellState::normal);
        EXPECT_EQ(rows.rows[0][0], QString::fromUtf8(c.committed ? c.committed : c.stored));
    }
}

TEST_F(DataGridTest, BuildsColumnsAndSizesThemFromTheFirstRows)
{
    FakeGridSource wide;
    wide.columns = {{QStringLiteral("n"), QStringLiteral("int"), true, 0, false},
                    {QStringLiteral("long"), QStringLiteral("text"), false, 1, false},
                    {QString(40, u'W'), QStringLiteral("text"), false, 2, false}};
    for (int i = 0; i < 100; ++i)
        wide.rows.push_back({std::nullopt, QString(i == 99 ? 2000 : 1000, u'x'), text("a")});
    DataGridView view(nullptr, 12);
    view.setSource(&wide);
    QHeaderView* header = view.horizontalHeader();
    // All NULL: 4 characters, under the minimum, which holds a new row's "DEFAULT" whole.
    QFont placeholder = QApplication::font();
    placeholder.setPixelSize(11);
    placeholder.setItalic(true);
    const int defaultWidth = int(std::ceil(QFontMetricsF(placeholder).horizontalAdvance(QStringLiteral("DEFAULT")) + 18));
    EXPECT_EQ(header->sectionSize(0), std::max(56, defaultWidth));
    EXPECT_EQ(header->sectionSize(1), 380);  // 60 characters counted, capped
    EXPECT_EQ(header->sectionSize(2), 380);  // a long name, capped too
    EXPECT_GT(header->sectionSize(2), 200);
    EXPECT_EQ(view.verticalHeader()->defaultSectionSize(), 22);
    EXPECT_EQ(DataGridView(nullptr, 18).verticalHeader()->defaultSectionSize(), 28);
    EXPECT_EQ(view.focusedColumn(), 0);
    EXPECT_EQ(view.model()->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(), QStringLiteral("n — int"));
    EXPECT_EQ(view.model()->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
              Qt::AlignRight);

    FakeGridSource empty;
    view.setSource(&empty);
    EXPECT_EQ(view.model()->columnCount(), 0);
    EXPECT_EQ(view.model()->rowCount(), 0);
    EXPECT_EQ(view.focusedColumn(), -1);
}

// A cell is one line whatever its value holds: a line separator shows as the space a line
// break shows as, not as a second line that the row cuts off.
TEST_F(DataGridTest, PaintsEveryCellOnOneLine)
{
    FakeGridSource lines;
    lines.columns = {{QStringLiteral("t"), QStringLiteral("text"), false, 0, false}};
    for (const QString& value : {QStringLiteral("p q"), QStringLiteral("p\u2028q"), QStringLiteral("p\nq")})
        lines.rows.push_back({value});
    DataGridView view(nullptr, 12);
    view.setSource(&lines);
    const auto painted = [&](int row) { return paintedCell(view, row, 120); };
    const QImage space = painted(0);
    EXPECT_TRUE(painted(1) == space);
    EXPECT_TRUE(painted(2) == space);
}

// Changed, new and deleted cells are washed in the status colours of the palette they are
// drawn in, light or dark.
TEST(DataGridCells, EditStatesTakeTheStatusColoursOfThePalette)
{
    FakeGridSource source;
    source.columns = {{QStringLiteral("t"), QStringLiteral("text"), false, 0, false}};
    source.rows = {{text("")}, {text("")}, {text("")}, {text("")}};
    source.states = {{{1, 0}, CellState::edited}, {{2, 0}, CellState::inserted}, {{3, 0}, CellState::deleted}};
    DataGridView view(nullptr, 12);
    view.setSource(&source);
    const QPalette light = QApplication::palette();
    QPalette dark(QColor(0x35, 0x35, 0x35), QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    ASSERT_TRUE(isDarkPalette(dark));
    ASSERT_FALSE(isDarkPalette(light));
    for (const QPalette& palette : {light, dark}) {
        SCOPED_TRACE(isDarkPalette(palette) ? "dark" : "light");
        view.setPalette(palette);
        EXPECT_EQ(paintedCell(view, 0, 120).pixelColor(40, 10), QColor(Qt::white)) << "an unchanged cell";
        for (const auto& [row, status] : {std::pair{1, StatusColor::pending}, {2, StatusColor::success}, {3, StatusColor::warning}}) {
            QImage wash(1, 1, QImage::Format_ARGB32);
            wash.fill(Qt::white);
            QPainter(&wash).fillRect(0, 0, 1, 1, statusFillColor(status, palette));
            EXPECT_EQ(paintedCell(view, row, 120).pixelColor(40, 10), wash.pixelColor(0, 0)) << "row " << row;
        }
    }
    EXPECT_NE(statusFillColor(StatusColor::pending, light), statusFillColor(StatusColor::pending, dark));
}

// A value's embedding, override and isolate controls are drawn as marks, as a NUL is, so the
// value reads in its stored order and cannot reorder what follows it; the marks U+200E and
// U+200F that right-to-left text uses act as they do.
TEST_F(DataGridTest, PaintsDirectionControlsAndNulAsMarks)
{
    FakeGridSource values;
    values.columns = {{QStringLiteral("t"), QStringLiteral("text"), false, 0, false}};
    const QList<std::pair<QString, QString>> cases{
        {QString::fromUtf16(u"evil\u202Etxt.exe"), QStringLiteral("evil<U+202E>txt.exe")},
        {QString::fromUtf16(u"\u202Bab\u202C1 2"), QStringLiteral("<U+202B>ab<U+202C>1 2")},
        {QString::fromUtf16(u"a\u2067b c\u2069 d"), QStringLiteral("a<U+2067>b c<U+2069> d")},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QString::fromUtf16(u"a\u2400b")},
    };
    for (const auto& [stored, shown] : cases) {
        values.rows.push_back({stored});
        values.rows.push_back({shown});
    }
    const QString marked = QString::fromUtf16(u"1\u200F 2 \u05D0");
    values.rows.push_back({marked});
    values.rows.push_back({QStringLiteral("1<U+200F> 2 ") + QChar(0x05D0)});
    DataGridView view(nullptr, 12);
    view.setSource(&values);
    const auto painted = [&](int row) { return paintedCell(view, row, 240); };
    for (int i = 0; i < int(cases.size()); ++i)
        EXPECT_TRUE(painted(2 * i) == painted(2 * i + 1)) << cases[i].second.toStdString();
    EXPECT_FALSE(painted(2 * int(cases.size())) == painted(2 * int(cases.size()) + 1)) << "U+200F is no mark";
    // Display only: the value itself is as stored.
    EXPECT_EQ(view.model()->index(0, 0).data(Qt::EditRole).toString(), cases[0].first);
}

TEST_F(DataGridTest, ShowsNullAndDefaultAndFollowsTheVersion)
{
    const QModelIndex null = grid->model()->index(0, 2);
    EXPECT_EQ(null.data().toString(), QStringLiteral("NULL"));
    EXPECT_TRUE(null.data(GridTableModel::CellRole).value<GridCell>().isNull);
    EXPECT_EQ(grid->model()->index(2, 1).data().toString(), QString());
    EXPECT_FALSE(grid->model()->index(2, 1).data(GridTableModel::CellRole).value<GridCell>().isNull);

    source.rows.push_back({text("5"), text("new"), text("z")});
    EXPECT_EQ(grid->model()->rowCount(), 4);  // no new version yet
    source.changed();
    EXPECT_EQ(grid->model()->rowCount(), 5);
    EXPECT_EQ(grid->model()->index(4, 1).data().toString(), QStringLiteral("new"));

    // A source that has gone leaves an empty grid.
    {
        FakeGridSource passing;
        fill(passing);
        grid->setSource(&passing);
        EXPECT_EQ(grid->model()->rowCount(), 4);
    }
    EXPECT_EQ(grid->source(), nullptr);
    EXPECT_EQ(grid->model()->rowCount(), 0);
    EXPECT_EQ(grid->model()->columnCount(), 0);
    EXPECT_EQ(grid->actions().contextMenuFor(0), nullptr);
}

TEST_F(DataGridTest, EditsInPlaceWithReturnTabAndShiftTabWithoutWrapping)
{
    selectRows({1});
    grid->setFocusedColumn(1);
    QTest::keyClick(grid.get(), Qt::Key_Return);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), QStringLiteral("Bo"));
    QTest::keyClicks(editor(), QStringLiteral("Bent"));
    inEditor(Qt::Key_Tab);  // commits, edits the next column of the same row
    EXPECT_EQ(source.rows[1][1], QStringLiteral("Bent"));
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(grid->focusedColumn(), 2);
    inEditor(Qt::Key_Tab);  // last column: the edit ends, nothing wraps
    EXPECT_EQ(editor(), nullptr);
    EXPECT_FALSE(grid->isEditing());

    // Shift+Tab from the first column likewise ends.
    grid->setFocusedColumn(1);
    QTest::keyClick(grid.get(), Qt::Key_Return);
    inEditor(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(grid->focusedColumn(), 0);
    inEditor(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(source.rows[1][0], QStringLiteral("2"));  // unchanged texts store nothing
    EXPECT_EQ(source.cellState(1, 0), CellState::normal);
}

TEST_F(DataGridTest, TabFollowsTheDisplayOrderAfterAColumnWasDragged)
{
    grid->horizontalHeader()->moveSection(2, 0);  // display: note, id, name
    selectRows({3});
    grid->setFocusedColumn(0);
    QTest::keyClick(grid.get(), Qt::Key_Return);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), QStringLiteral("y"));
    inEditor(Qt::Key_Tab);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), QStringLiteral("4"));  // id comes next on screen
    inEditor(Qt::Key_Escape);
}

TEST_F(DataGridTest, EscapeNullAndEmptyTextFollowTheirRules)
{
    // Escape restores and stores nothing.
    selectRows({1});
    grid->setFocusedColumn(1);
    QTest::keyClick(grid.get(), Qt::Key_Return);
    QTest::keyClicks(editor(), QStringLiteral("changed"));
    inEditor(Qt::Key_Escape);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(source.rows[1][1], QStringLiteral("Bo"));
    EXPECT_EQ(source.cellState(1, 1), CellState::normal);

    // A NULL cell left empty stays NULL; its editor shows the placeholder.
    selectRows({0});
    grid->setFocusedColumn(2);
    QTest::keyClick(grid.get(), Qt::Key_Return);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->placeholderText(), QStringLiteral("NULL"));
    inEditor(Qt::Key_Return);
    EXPECT_EQ(source.rows[0][2], std::nullopt);
    EXPECT_EQ(source.cellState(0, 2), CellState::normal);

    // An emptied text becomes the empty text, not NULL.
    selectRows({3});
    grid->setFocusedColumn(1);
    QTest::keyClick(grid.get(), Qt::Key_Return);
    inEditor(Qt::Key_Backspace);
    inEditor(Qt::Key_Return);
    EXPECT_EQ(source.rows[3][1], QString(""));
    EXPECT_EQ(source.cellState(3, 1), CellState::edited);

    // Typing into a NULL cell stores the text.
    selectRows({0});
    grid->setFocusedColumn(2);
    QTest::keyClick(grid.get(), Qt::Key_Return);
    QTest::keyClicks(editor(), QStringLiteral("æøå"));
    inEditor(Qt::Key_Enter);
    EXPECT_EQ(source.rows[0][2], QStringLiteral("æøå"));
}

TEST_F(DataGridTest, ARowsChangeDuringAnEditWaitsAndDropsTheStaleEdit)
{
    selectRows({1});
    grid->setFocusedColumn(1);
    QTest::keyClick(grid.get(), Qt::Key_Return);
    QTest::keyClicks(editor(), QStringLiteral("typed"));
    // The provider reloads another page meanwhile: row 1 is now another row.
    source.rows.erase(source.rows.begin());
    source.changed();
    ASSERT_NE(editor(), nullptr) << "the reload must not close the editor";
    EXPECT_EQ(editor()->text(), QStringLiteral("typed"));
    EXPECT_EQ(grid->model()->rowCount(), 4) << "the reload waits for the edit";
    inEditor(Qt::Key_Return);
    EXPECT_EQ(source.rows[1][1], text("")) << "the edit is never applied to another row";
    EXPECT_TRUE(source.states.empty());
    EXPECT_EQ(grid->model()->rowCount(), 3) << "the reload ran when the edit ended";
}

TEST_F(DataGridTest, DoesNotEditWhereItMayNot)
{
    source.states[{2, 0}] = CellState::deleted;
    source.changed();
    selectRows({2});
    grid->setFocusedColumn(1);
    QTest::keyClick(grid.get(), Qt::Key_Return);
    EXPECT_EQ(editor(), nullptr);

    source.editable = false;
    source.changed();
    selectRows({1});
    QTest::keyClick(grid.get(), Qt::Key_Return);
    EXPECT_EQ(editor(), nullptr);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(1, 1)).center());
    EXPECT_EQ(editor(), nullptr);

    // Delete keys are left alone on a source that cannot edit.
    QTest::keyClick(grid.get(), Qt::Key_Delete);
    EXPECT_TRUE(source.deleted.isEmpty());
}

TEST_F(DataGridTest, DoubleClickEditsTheClickedCell)
{
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(3, 1)).center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(3, 1)).center());
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), QStringLiteral("Dé"));
    inEditor(Qt::Key_Escape);
}

TEST_F(DataGridTest, ArrowsMoveTheFocusedColumnAndStopAtTheEnds)
{
    selectRows({0});
    EXPECT_EQ(grid->focusedColumn(), 0);
    QTest::keyClick(grid.get(), Qt::Key_Left);
    EXPECT_EQ(grid->focusedColumn(), 0);
    QTest::keyClick(grid.get(), Qt::Key_Right);
    QTest::keyClick(grid.get(), Qt::Key_Right);
    QTest::keyClick(grid.get(), Qt::Key_Right);
    EXPECT_EQ(grid->focusedColumn(), 2);
    EXPECT_TRUE(grid->isFocusedCell(grid->model()->index(0, 2)));
    EXPECT_FALSE(grid->isFocusedCell(grid->model()->index(1, 2)));
    selectRows({0, 1});
    EXPECT_FALSE(grid->isFocusedCell(grid->model()->index(0, 2))) << "no focus frame with two rows selected";
}

TEST_F(DataGridTest, ContextMenuOffersWhatAppliesToTheSelection)
{
    const QStringList copies{"Kopiér celle", "Kopiér rækker", "Kopiér som", "Kopiér kolonnenavn"};
    const QStringList edits{"-", "Redigér celle", "Sæt til NULL", "Sæt til tom tekst", "Dupliker række"};
    const QStringList exporting{"-", "Eksportér…"};

    std::unique_ptr<QMenu> menu(grid->actions().contextMenuFor(0));
    EXPECT_EQ(titles(menu.get()), copies + edits + QStringList{"Slet række"} + exporting);
    QMenu* as = item(menu.get(), QStringLiteral("Kopiér som"))->menu();
    EXPECT_EQ(titles(as), (QStringList{"CSV", "JSON", "Markdown", "SQL INSERT"}));

    source.states[{1, 0}] = CellState::deleted;
    menu.reset(grid->actions().contextMenuFor(1));
    EXPECT_EQ(titles(menu.get()), copies + edits + QStringList{"Fortryd sletning"} + exporting);

    menu.reset(grid->actions().contextMenuFor(-1));
    EXPECT_EQ(titles(menu.get()), exporting);

    source.editable = false;
    menu.reset(grid->actions().contextMenuFor(2));
    EXPECT_EQ(titles(menu.get()), copies + exporting);

    FakeGridSource empty;
    empty.columns = source.columns;
    grid->setSource(&empty);
    menu.reset(grid->actions().contextMenuFor(-1));
    EXPECT_TRUE(titles(menu.get()).isEmpty());
}

TEST_F(DataGridTest, RightClickSelectsAnUnselectedRowAndKeepsASelectionItFallsIn)
{
    selectRows({1, 2});
    auto rightClick = [&](int row, int column) {
        const QPoint point = grid->visualRect(grid->model()->index(row, column)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, grid->viewport()->mapToGlobal(point));
        QApplication::sendEvent(grid->viewport(), &event);
        for (QMenu* open : grid->findChildren<QMenu*>())
            open->close();
    };
    rightClick(2, 2);
    EXPECT_EQ(grid->selectedRowList(), (GridRows{1, 2}));
    EXPECT_EQ(grid->focusedColumn(), 2);
    EXPECT_EQ(source.selectedRows(), (GridRows{1, 2}));
    rightClick(3, 1);
    EXPECT_EQ(grid->selectedRowList(), (GridRows{3}));
    EXPECT_EQ(grid->focusedColumn(), 1);
}

TEST_F(DataGridTest, EveryCopyFormReachesTheClipboard)
{
    grid->horizontalHeader()->moveSection(0, 2);  // display: name, note, id
    selectRows({0, 1});
    grid->setFocusedColumn(1);
    std::unique_ptr<QMenu> menu(grid->actions().contextMenuFor(0));

    item(menu.get(), QStringLiteral("Kopiér rækker"))->trigger();
    EXPECT_EQ(clipboard(), QStringLiteral("Ærø\tNULL\t1\nBo\ta b\t2"));
    item(menu.get(), QStringLiteral("CSV"))->trigger();
    EXPECT_EQ(clipboard(), QStringLiteral("name,note,id\nÆrø,,1\nBo,a\tb,2\n"));
    item(menu.get(), QStringLiteral("Markdown"))->trigger();
    EXPECT_EQ(clipboard(), QStringLiteral("| name | note | id |\n| --- | --- | ---: |\n| Ærø | NULL | 1 |\n| Bo | a\tb | 2 |\n"));
    item(menu.get(), QStringLiteral("JSON"))->trigger();
    EXPECT_EQ(clipboard(), QStringLiteral("[\n  {\n    \"id\" : 1,\n    \"name\" : \"Ærø\",\n    \"note\" : null\n  },\n"
                                          "  {\n    \"id\" : 2,\n    \"name\" : \"Bo\",\n    \"note\" : \"a\\tb\"\n  }\n]"));
    item(menu.get(), QStringLiteral("SQL INSERT"))->trigger();
    EXPECT_EQ(clipboard(), QStringLiteral("INSERT INTO \"people\" (\"name\", \"note\", \"id\") VALUES ('Ærø', NULL, 1);\n"
                                          "INSERT INTO \"people\" (\"name\", \"note\", \"id\") VALUES ('Bo', 'a\tb', 2);\n"));
    item(menu.get(), QStringLiteral("Kopiér celle"))->trigger();  // the first selected row, focused column
    EXPECT_EQ(clipboard(), QStringLiteral("NULL"));
    item(menu.get(), QStringLiteral("Kopiér kolonnenavn"))->trigger();
    EXPECT_EQ(clipboard(), QStringLiteral("note"));

    selectRows({2});
    grid->setFocusedColumn(0);
    menu.reset(grid->actions().contextMenuFor(2));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    item(menu.get(), QStringLiteral("Kopiér celle"))->trigger();
    EXPECT_EQ(clipboard(), QString()) << "an empty text copies as empty, not NULL";

    // Without an Edit menu, Ctrl+C still copies the grid's way, not Qt's shown text.
    grid->selectRow(1);
    grid->setFocusedColumn(0);
    QTest::keyClick(grid.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard(), QStringLiteral("Bo"));
}

// A copy holding a SQLite blob known only cut (a source that cannot read it whole) copies
// nothing, in any form: an alert names the column, and the clipboard keeps what it had.
TEST_F(DataGridTest, ACopyThatCannotHoldAValueCopiesNothingAndSaysWhy)
{
    source.rows[1][2] = QStringLiteral("0x") + QString(8192, u'A') + QChar(0x2026);
    const struct {
        const char* name;
        std::function<void()> copy;
    } copies[] = {
        {"SQL INSERT", [&] { grid->actions().copyAs(GridExport::Format::sqlInsert); }},
        {"CSV", [&] { grid->actions().copyAs(GridExport::Format::csv); }},
        {"JSON", [&] { grid->actions().copyAs(GridExport::Format::json); }},
        {"Markdown", [&] { grid->actions().copyAs(GridExport::Format::markdown); }},
        {"rows", [&] { grid->actions().copyRows(); }},
        {"selection", [&] { grid->actions().copySelection(); }},
        {"cell", [&] {
             selectRows({1});
             grid->setFocusedColumn(2);
             grid->actions().copyCell();
         }},
        {"one cell selected", [&] {
             selectRows({1});
             grid->setFocusedColumn(2);
             grid->actions().copySelection();
         }},
    };
    for (const auto& c : copies) {
        SCOPED_TRACE(c.name);
        selectRows({0, 1});
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        c.copy();
        QCoreApplication::processEvents();
        EXPECT_EQ(clipboard(), QStringLiteral("before"));
        QMessageBox* alert = nullptr;
        for (QMessageBox* box : grid->findChildren<QMessageBox*>()) {
            if (box->isVisible())
                alert = box;
        }
        ASSERT_NE(alert, nullptr) << "no alert";
        EXPECT_EQ(alert->textFormat(), Qt::PlainText);
        EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("“note”"))) << alert->informativeText().toStdString();
        alert->close();
    }
    // A blob shown whole is copied as it stands.
    source.rows[1][2] = QStringLiteral("0x") + QString(8192, u'A');
    selectRows({1});
    grid->setFocusedColumn(2);
    grid->actions().copyCell();
    EXPECT_EQ(clipboard(), QStringLiteral("0x") + QString(8192, u'A'));
}

TEST_F(DataGridTest, MenuEditActionsReachTheSource)
{
    selectRows({0, 2, 3});
    grid->setFocusedColumn(1);
    std::unique_ptr<QMenu> menu(grid->actions().contextMenuFor(0));
    item(menu.get(), QStringLiteral("Sæt til NULL"))->trigger();
    EXPECT_EQ(source.rows[0][1], std::nullopt);
    EXPECT_EQ(source.rows[2][1], std::nullopt);
    EXPECT_EQ(source.rows[3][1], std::nullopt);
    EXPECT_EQ(source.rows[1][1], QStringLiteral("Bo"));
    item(menu.get(), QStringLiteral("Sæt til tom tekst"))->trigger();
    EXPECT_EQ(source.rows[0][1], QString(""));
    item(menu.get(), QStringLiteral("Slet række"))->trigger();
    EXPECT_EQ(source.deleted, (QList<GridRows>{GridRows{0, 2, 3}}));
    item(menu.get(), QStringLiteral("Dupliker række"))->trigger();
    EXPECT_EQ(source.duplicated, (QList<GridRows>{GridRows{0, 2, 3}}));
    EXPECT_EQ(grid->model()->rowCount(), 7);
    item(menu.get(), QStringLiteral("Redigér celle"))->trigger();
    ASSERT_NE(editor(), nullptr);
    inEditor(Qt::Key_Escape);
}

TEST_F(DataGridTest, TheEditMenuOwnsCopyAndDelete)
{
    QMainWindow window;
    auto* hosted = new DataGridView(&window, 12);
    window.setCentralWidget(hosted);
    hosted->setSource(&source);
    QMenu* edit = window.menuBar()->addMenu(QStringLiteral("Redigér"));
    QAction* copy = edit->addAction(QStringLiteral("Kopiér"));
    copy->setShortcut(QKeySequence::Copy);
    QObject::connect(copy, &QAction::triggered, [] {
        if (DataGridView* focused = DataGridView::focusedGrid())
            focused->actions().copySelection();
    });
    QAction* remove = edit->addAction(QStringLiteral("Slet"));
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    QObject::connect(remove, &QAction::triggered, [] {
        if (DataGridView* focused = DataGridView::focusedGrid())
            focused->actions().deleteSelection();
    });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    hosted->setFocus();
    ASSERT_EQ(DataGridView::focusedGrid(), hosted);

    hosted->selectRow(1);
    hosted->setFocusedColumn(1);
    EXPECT_TRUE(hosted->actions().canCopy());
    QTest::keyClick(hosted, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard(), QStringLiteral("Bo"));

    hosted->horizontalHeader()->moveSection(2, 0);
    hosted->selectionModel()->select(hosted->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(hosted, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard(), QStringLiteral("a b\t2\tBo\nx\t3\t"));

    EXPECT_TRUE(hosted->actions().canDelete());
    QTest::keyClick(hosted, Qt::Key_Delete);
    EXPECT_EQ(source.deleted, (QList<GridRows>{GridRows{1, 2}}));
}

// The grid lays out its rows itself: clicks, keys, the wheel and a drag land on the right rows
// far down a long result, and only the rows in view are read.
TEST(DataGridRows, ClicksKeysWheelAndDragFindTheirRowsInALongResult)
{
    FakeGridSource many;
    many.columns = {{QStringLiteral("n"), QStringLiteral("integer"), true, 0, false},
                    {QStringLiteral("t"), QStringLiteral("text"), false, 1, false}};
    const int rows = 200'000;
    many.rows.reserve(rows);
    for (int i = 0; i < rows; ++i)
        many.rows.push_back({QString::number(i), std::nullopt});
    DataGridView grid(nullptr, 12);
    ASSERT_TRUE(showFocused(grid, &many, {500, 300}));
    QCoreApplication::processEvents();
    // The vertical header holds nothing per row, and nothing covers the column header's start.
    EXPECT_EQ(grid.verticalHeader()->count(), 0);
    const QRect header = grid.horizontalHeader()->geometry();
    EXPECT_EQ(header.top(), 0);
    EXPECT_EQ(grid.childAt(header.topLeft() + QPoint(3, 3)), grid.horizontalHeader()->viewport());

    const auto rowUnder = [&](const QPoint& point) { return grid.indexAt(point).row(); };
    const auto selected = [&] {
        std::vector<qint64> out;
        for (qint64 row : grid.selectedRowList())
            out.push_back(row);
        return out;
    };
    const auto inView = [&](int row) {
        const QRect cell = grid.visualRect(grid.model()->index(row, 0));
        return cell.top() >= 0 && cell.bottom() < grid.viewport()->height() && rowUnder(cell.center()) == row;
    };

    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(grid.model()->index(2, 1)).center());
    EXPECT_EQ(selected(), std::vector<qint64>{2});
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(grid.currentIndex().row(), rows - 1);
    EXPECT_TRUE(inView(rows - 1));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(grid.model()->index(rows - 1, 1)).center());
    EXPECT_EQ(selected(), std::vector<qint64>{rows - 1});

    // Shift+click two rows up selects the three rows between.
    const QPoint upper = grid.visualRect(grid.model()->index(rows - 3, 0)).center();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ShiftModifier, upper);
    EXPECT_EQ(selected(), (std::vector<qint64>{rows - 3, rows - 2, rows - 1}));

    // Page Up moves by the rows in view and keeps the current row in view.
    const int shown = grid.viewport()->height() / grid.verticalHeader()->defaultSectionSize();
    QTest::keyClick(&grid, Qt::Key_PageUp);
    EXPECT_EQ(grid.currentIndex().row(), rows - 3 - shown);
    EXPECT_TRUE(inView(rows - 3 - shown));

    // The wheel scrolls by rows; what is under a point follows.
    QTest::keyClick(&grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(grid.indexAt(QPoint(5, 1)).row(), 0);
    QWheelEvent wheel(QPointF(50, 50), grid.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(grid.viewport(), &wheel);
    const int first = grid.indexAt(QPoint(5, 1)).row();
    EXPECT_GT(first, 0);
    EXPECT_EQ(grid.rowAt(grid.rowViewportPosition(first + 4) + 1), first + 4);
    EXPECT_EQ(grid.rowAt(-1), -1);

    // A drag from one row to another selects the rows between.
    const QPoint from = grid.visualRect(grid.model()->index(first + 1, 0)).center();
    const QPoint to = grid.visualRect(grid.model()->index(first + 4, 1)).center();
    QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), grid.viewport()->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid.viewport(), &move);
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, to);
    EXPECT_EQ(selected(), (std::vector<qint64>{first + 1, first + 2, first + 3, first + 4}));

    // A repaint reads the rows in view, not the result.
    many.cellReads = 0;
    grid.viewport()->repaint();
    EXPECT_GT(many.cellReads, 0);
    EXPECT_LE(many.cellReads, 2 * (shown + 2));

    // An open editor moves with its cell, by a row or by a long way.
    many.editable = true;
    grid.beginEditing(first + 2, 1);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    const QModelIndex edited = grid.model()->index(first + 2, 1);
    for (int top : {first + 1, first + 1000, first}) {
        grid.verticalScrollBar()->setValue(top);
        EXPECT_EQ(editor->geometry().top(), grid.visualRect(edited).top()) << top;
    }
    QTest::keyClick(editor, Qt::Key_Escape);
}

TEST_F(DataGridTest, HeaderClickSortsThroughTheSourceAfterADrag)
{
    QHeaderView* header = grid->horizontalHeader();
    header->moveSection(0, 2);  // id is now shown last
    const QPoint onId(header->sectionViewportPosition(0) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onId);
    EXPECT_EQ(source.sortClicks, (QList<qint64>{0}));
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onId);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(header->visualIndex(0), 2) << "the drag is kept";
}

// Which way the header's drawn sort arrow points: the pixels the indicator changes, and whether
// its widest row is its bottom one (a triangle pointing up) or its top one.
std::optional<bool> arrowPointsUp(QHeaderView* header)
{
    const QImage with = header->grab().toImage();
    header->setSortIndicatorShown(false);
    const QImage without = header->grab().toImage();
    header->setSortIndicatorShown(true);
    if (with.size() != without.size())
        return std::nullopt;
    int top = -1, bottom = -1;
    QList<int> widths(with.height(), 0);
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            if (with.pixel(x, y) != without.pixel(x, y))
                ++widths[y];
        }
        if (widths[y] > 0) {
            top = top < 0 ? y : top;
            bottom = y;
        }
    }
    if (top < 0 || top == bottom)
        return std::nullopt;
    return widths[bottom] > widths[top];
}

// Ascending points up and descending down, whatever the desktop's style draws for each.
TEST_F(DataGridTest, TheSortArrowPointsTheWayTheRowsGo)
{
    QHeaderView* header = grid->horizontalHeader();
    // A text column: its name stays where it is when the arrow is drawn beside it.
    const QPoint onName(header->sectionViewportPosition(1) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onName);
    ASSERT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(arrowPointsUp(header), std::optional<bool>(true));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onName);
    ASSERT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(arrowPointsUp(header), std::optional<bool>(false));
}

// Rows made up on demand, as many as asked for, counting the cells read.
class GeneratedSource : public FakeGridSource {
public:
    explicit GeneratedSource(qint64 count, int columnCount = 10) : count_(count)
    {
        for (int c = 0; c < columnCount; ++c)
            columns.append({QStringLiteral("c%1").arg(c), QStringLiteral("int"), true, c, false});
    }
    qint64 rowCount() const override { return count_; }
    std::optional<QString> displayText(qint64 row, qint64 column) const override
    {
        ++cellReads;
        return QString::number(row * 10 + column);
    }
    std::optional<QString> value(qint64 row, qint64 column) const override { return QString::number(row * 10 + column); }

private:
    qint64 count_;
};

TEST(DataGridLarge, ReadsOnlyVisibleCellsAndSelectsAllAsOneRange)
{
    GeneratedSource source(2'000'000);
    DataGridView grid(nullptr, 12);
    ASSERT_TRUE(showFocused(grid, &source, {800, 400}));
    source.cellReads = 0;
    grid.scrollTo(grid.model()->index(1'500'000, 0));
    grid.viewport()->repaint();
    EXPECT_GT(source.cellReads, 0);
    EXPECT_LT(source.cellReads, 1000);
    EXPECT_GE(grid.rowAt(0), 1'499'950);

    grid.selectAll();
    EXPECT_EQ(source.selectedRows().size(), 2'000'000);
    EXPECT_EQ(source.selectedRows().ranges().size(), 1u);
}

// The grid has no type-select: letters typed into a large result move no row and read no
// cell beyond what is painted (a search for them would read the shown text of every row).
TEST(DataGridLarge, TypedLettersMoveNoRowAndReadNoRows)
{
    GeneratedSource source(100'000);
    DataGridView grid(nullptr, 12);
    ASSERT_TRUE(showFocused(grid, &source, {800, 400}));
    grid.selectionModel()->setCurrentIndex(grid.model()->index(0, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid.viewport()->repaint();
    source.cellReads = 0;
    QTest::keyClicks(&grid, QStringLiteral("5x9q"));
    EXPECT_LT(source.cellReads, 1000);
    EXPECT_EQ(grid.currentIndex().row(), 0);
    EXPECT_EQ(source.selectedRows().size(), 1);
}

// Every cell a screen reader reads keeps a persistent index, which the model files in a hash
// of its indexes: the cells of a wide table must not share hash values (with Qt's own hash of
// an index, 16 x row + column, 200 x 1,000 cells share about 4,200), or each one made or
// released walks past all the others.
TEST(DataGridLarge, TheCellsOfAWideTableHashApart)
{
    GeneratedSource source(200, 1000);
    GridTableModel model;
    model.setSource(&source);
    std::set<size_t> hashes;
    for (int row = 0; row < 200; ++row) {
        for (int column = 0; column < 1000; ++column) {
            const QModelIndex index = model.index(row, column);
            ASSERT_TRUE(index.isValid());
            ASSERT_EQ(index.row(), row);
            ASSERT_EQ(index.column(), column);
            hashes.insert(qHash(index));
        }
    }
    EXPECT_GT(hashes.size(), 199'000u);

    // An index is the same whichever way it is reached, and only cells have one.
    const QModelIndex cell = model.index(7, 300);
    EXPECT_EQ(cell, model.index(7, 300));
    EXPECT_EQ(model.index(6, 299).sibling(7, 300), cell);
    EXPECT_EQ(cell.siblingAtColumn(301), model.index(7, 301));
    EXPECT_EQ(QPersistentModelIndex(cell), cell);
    EXPECT_FALSE(cell.parent().isValid());
    EXPECT_EQ(model.data(cell, Qt::DisplayRole).toString(), QStringLiteral("370"));
    for (const auto& [row, column] : {std::pair{200, 0}, {0, 1000}, {-1, 0}, {0, -1}})
        EXPECT_FALSE(model.index(row, column).isValid()) << row << ", " << column;
    EXPECT_FALSE(model.index(0, 0, cell).isValid());
}

// The grid over a real table: a table browser on a SQLite file.
TEST(DataGridOnTable, EditsSortsAndDeletesThroughATableBrowser)
{
    BrowserSession session(Backend::sqlite);
    ASSERT_TRUE(session.prepare(QStringLiteral(
        "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL, note TEXT DEFAULT 'd');"
        "INSERT INTO items VALUES (1, 'b', NULL), (2, 'a', 'x'), (3, 'c', '');")));
    ASSERT_TRUE(session.connectWorkspace());
    std::unique_ptr<TableBrowser> browser = session.open(QStringLiteral("items"));
    DataGridView grid(nullptr, 12);
    ASSERT_TRUE(showFocused(grid, browser.get(), {600, 300}));
    ASSERT_EQ(grid.model()->rowCount(), 3);
    ASSERT_EQ(grid.model()->columnCount(), 3);
    EXPECT_EQ(grid.model()->index(0, 2).data().toString(), QStringLiteral("NULL"));
    EXPECT_FALSE(grid.model()->headerData(0, Qt::Horizontal, Qt::DecorationRole).isNull()) << "the key mark";

    // Edit a cell in place: a pending change, shown as edited.
    grid.selectRow(1);
    grid.setFocusedColumn(1);
    QTest::keyClick(&grid, Qt::Key_Return);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("å"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return browser->hasUnsavedEdits(); }));
    EXPECT_EQ(grid.model()->index(1, 1).data().toString(), QStringLiteral("å"));
    EXPECT_EQ(grid.model()->index(1, 1).data(GridTableModel::CellRole).value<GridCell>().state, CellState::edited);

    // A new row's untouched cell shows DEFAULT.
    browser->addRow();
    ASSERT_EQ(grid.model()->rowCount(), 4);
    EXPECT_EQ(grid.model()->index(3, 2).data().toString(), QStringLiteral("DEFAULT"));

    // Delete marks the row; the menu then offers to undo it.
    grid.selectRow(0);
    QTest::keyClick(&grid, Qt::Key_Delete);
    EXPECT_EQ(browser->cellState(0, 0), CellState::deleted);
    std::unique_ptr<QMenu> menu(grid.actions().contextMenuFor(0));
    QStringList titles;
    for (QAction* action : menu->actions())
        titles << action->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("Fortryd sletning")));
    browser->discardEdits();

    // A header click after a drag sorts the table by the clicked column.
    QHeaderView* header = grid.horizontalHeader();
    header->moveSection(1, 0);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
    ASSERT_TRUE(waitFor([&] { return !browser->loading() && grid.model()->index(0, 1).data().toString() == "a"; }));
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    EXPECT_EQ(header->visualIndex(1), 0);
}

// A copy of long cells is built off the GUI thread: the copy call returns before the clipboard
// is set (the event loop runs meanwhile), and the clipboard ends with the exact text;
// a newer copy or another source drops a copy still being built.
// Shows `source` with its first row selected and the caret in its second column, puts "before"
// on the clipboard and copies with `copy`.
void copyFromSecondColumn(DataGridView& grid, GridSource* source, const std::function<void(DataGridView&)>& copy)
{
    grid.setSource(source);
    grid.selectRow(0);
    grid.setFocusedColumn(1);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    copy(grid);
}

TEST(DataGridOnTable, ALongCopyIsBuiltOffTheGuiThread)
{
    BrowserSession session(Backend::sqlite);
    // 3,000,000 × "æ" and "x": 6 MB of UTF-8.
    ASSERT_TRUE(session.prepare(QStringLiteral(
        "CREATE TABLE longs(id INTEGER PRIMARY KEY, body TEXT);"
        "INSERT INTO longs VALUES (1, replace(hex(zeroblob(1500000)), '0', 'æ') || 'x');")));
    ASSERT_TRUE(session.connectWorkspace());
    std::unique_ptr<TableBrowser> browser = session.open(QStringLiteral("longs"));
    DataGridView grid(nullptr, 12);
    ASSERT_TRUE(showFocused(grid, browser.get(), {600, 300}));
    ASSERT_EQ(grid.model()->rowCount(), 1);
    const QByteArray body = QByteArray("æ").repeated(3000000) + "x";

    enum class Then { nothing,
                      copyColumnName,
                      dropSource };
    struct Case {
        const char* name;
        std::function<void(DataGridView&)> copy;
        Then then;
        QByteArray expected;
    };
    const QList<Case> cases = {
        {"rows", [](DataGridView& g) { g.actions().copyRows(); }, Then::nothing, "1\t" + body},
        {"cell", [](DataGridView& g) { g.actions().copyCell(); }, Then::nothing, body},
        {"selection", [](DataGridView& g) { g.actions().copySelection(); }, Then::nothing, body},
        {"csv", [](DataGridView& g) { g.actions().copyAs(GridExport::Format::csv); }, Then::nothing, "id,body\n1," + body + "\n"},
        {"overtaken", [](DataGridView& g) { g.actions().copyRows(); }, Then::copyColumnName, "body"},
        {"source gone", [](DataGridView& g) { g.actions().copyRows(); }, Then::dropSource, "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        copyFromSecondColumn(grid, browser.get(), c.copy);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before")) << "set before the copy returned";
        if (c.then == Then::copyColumnName)
            grid.actions().copyColumnName();
        if (c.then == Then::dropSource)
            grid.setSource(nullptr);
        EXPECT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->text().toUtf8() == c.expected; }));
        // Settles: a dropped copy must not arrive later either.
        QTest::qWait(c.then == Then::nothing ? 0 : 300);
        EXPECT_TRUE(QGuiApplication::clipboard()->text().toUtf8() == c.expected);
    }
}

// A table of an attached schema is named in it, as the tab's own statements name it: the bare
// name is main's table of that name. A long copy (past 1 MiB, built off the GUI thread) of rows
// that do not start at the page's first gives those rows' stored values, not the first rows'.
TEST(DataGridOnTable, ACopyOfAnAttachedTableNamesItsSchemaAndHoldsTheSelectedRows)
{
    BrowserSession session(Backend::sqlite, EngineCalls::real(), 200);
    QTemporaryDir dir;
    const QString aux = dir.filePath(QStringLiteral("aux.db"));
    // 200 blobs of 5,000 bytes, each shown cut: 8,192 digits a row, 1.6 MB in all.
    ASSERT_TRUE(session.prepare(QStringLiteral("CREATE TABLE blobs(id INTEGER PRIMARY KEY, b BLOB);"
                                               "ATTACH DATABASE '%1' AS aux;"
                                               "CREATE TABLE aux.blobs(id INTEGER PRIMARY KEY, b BLOB);"
                                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                                               "INSERT INTO aux.blobs SELECT i, randomblob(5000) FROM n;")
                                    .arg(aux)));
    ASSERT_TRUE(session.connectWorkspace());
    QueryDocument* attach = session.workspace()->newQuery();
    attach->run(QStringLiteral("ATTACH DATABASE '%1' AS aux").arg(aux));
    ASSERT_TRUE(waitFor([&] { return !attach->running(); }));
    ASSERT_FALSE(attach->error());
    const QStringList stored = session.rows(QStringLiteral("SELECT id, hex(b) FROM aux.blobs ORDER BY id"));
    ASSERT_EQ(stored.size(), 200);
    auto browser = std::make_unique<TableBrowser>(TableRef{QStringLiteral("aux"), QStringLiteral("blobs"), ObjectKind::table},
                                                  session.workspace(), &session.settings());
    ASSERT_TRUE(browser->reload(true));
    BrowserSession::settle(*browser);
    ASSERT_EQ(browser->rowCount(), 200);
    DataGridView grid(nullptr, 12);
    ASSERT_TRUE(showFocused(grid, browser.get(), {600, 300}));

    // The row's id and the blob's digits as the session reads them.
    const auto row = [&](int r) { return stored[r].split(QLatin1Char('|')); };
    for (const int first : {7, 199, 10}) {
        SCOPED_TRACE(first);
        grid.clearSelection();
        for (int r = first; r < 200; ++r)
            grid.selectionModel()->select(grid.model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QString inserts, json = QStringLiteral("[\n");
        for (int r = first; r < 200; ++r) {
            const QStringList values = row(r);
            inserts += QStringLiteral("INSERT INTO \"aux\".\"blobs\" (\"id\", \"b\") VALUES (%1, X'%2');\n").arg(values[0], values[1]);
            json += QStringLiteral("  {\n    \"b\" : \"0x%2\",\n    \"id\" : %1\n  }%3\n")
                        .arg(values[0], values[1], r < 199 ? QStringLiteral(",") : QString());
        }
        json += u']';
        for (const auto& [format, expected] : {std::pair{GridExport::Format::sqlInsert, inserts}, std::pair{GridExport::Format::json, json}}) {
            QGuiApplication::clipboard()->setText(QStringLiteral("before"));
            grid.actions().copyAs(format);
            EXPECT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->text() != QStringLiteral("before"); }));
            EXPECT_EQ(QGuiApplication::clipboard()->text(), expected) << GridExport::formatText(format).toStdString();
        }
    }
}

// Copies of a SQLite blob longer than the grid shows (5,120 bytes; on screen "0x", the first
// 4,096 bytes' digits and "…"). From a table tab every form holds it whole, read from the stored
// value after the copy call returns. From a query tab, whose rows cannot be read again, a copy
// holding it is refused: an alert names the column and the clipboard keeps what it had.
TEST(DataGridOnTable, ALongBlobIsCopiedWholeOrNotAtAll)
{
    BrowserSession session(Backend::sqlite);
    QByteArray big = variedBytes(5120);
    big[0] = '\x0F';
    big[1] = '\xF0';
    const QByteArray hex = big.toHex().toUpper();
    ASSERT_TRUE(session.prepare(QStringLiteral("CREATE TABLE blobs(id INTEGER PRIMARY KEY, b BLOB);"
                                               "INSERT INTO blobs VALUES (1, X'%1');")
                                    .arg(QString::fromLatin1(hex))));
    ASSERT_TRUE(session.connectWorkspace());
    std::unique_ptr<TableBrowser> browser = session.open(QStringLiteral("blobs"));
    ASSERT_EQ(browser->rowCount(), 1);
    ASSERT_TRUE(browser->value(0, browser->gridColumns()[1].index)->endsWith(QChar(0x2026))) << "shown cut";
    QueryDocument* query = session.workspace()->newQuery();
    query->run(QStringLiteral("SELECT id, b FROM blobs"));
    ASSERT_TRUE(waitFor([&] { return !query->running() && query->rowCount() == 1; }));
    DataGridView grid(nullptr, 12);
    ASSERT_TRUE(showFocused(grid, nullptr, {600, 300}));

    const QByteArray whole = "0x" + hex;
    const struct {
        const char* name;
        std::function<void(DataGridView&)> copy;
        QByteArray expected;
    } cases[] = {
        {"cell", [](DataGridView& g) { g.actions().copyCell(); }, whole},
        {"selection", [](DataGridView& g) { g.actions().copySelection(); }, whole},
        {"rows", [](DataGridView& g) { g.actions().copyRows(); }, "1\t" + whole},
        {"CSV", [](DataGridView& g) { g.actions().copyAs(GridExport::Format::csv); }, "id,b\n1," + whole + "\n"},
        {"JSON", [](DataGridView& g) { g.actions().copyAs(GridExport::Format::json); },
         "[\n  {\n    \"b\" : \"" + whole + "\",\n    \"id\" : 1\n  }\n]"},
        {"Markdown", [](DataGridView& g) { g.actions().copyAs(GridExport::Format::markdown); },
         "| id | b |\n| ---: | --- |\n| 1 | " + whole + " |\n"},
        {"SQL INSERT", [](DataGridView& g) { g.actions().copyAs(GridExport::Format::sqlInsert); },
         "INSERT INTO \"blobs\" (\"id\", \"b\") VALUES (1, X'" + hex + "');\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        copyFromSecondColumn(grid, browser.get(), c.copy);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before")) << "set before the copy returned";
        EXPECT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->text().toUtf8() == c.expected; }))
            << QGuiApplication::clipboard()->text().left(80).toStdString();

        copyFromSecondColumn(grid, query, c.copy);
        QMessageBox* alert = nullptr;
        EXPECT_TRUE(waitFor([&] {
            for (QMessageBox* box : grid.findChildren<QMessageBox*>()) {
                if (box->isVisible())
                    alert = box;
            }
            return alert != nullptr;
        }));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        if (alert) {
            EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("“b”"))) << alert->informativeText().toStdString();
            alert->close();
        }
    }
}

}  // namespace
