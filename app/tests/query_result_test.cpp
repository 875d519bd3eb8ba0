// QueryResult's cell texts, read from real SQLite results.
#include "base/BackgroundPool.h"
#include "engine/QueryResult.h"
#include "base/Utf8Text.h"
#include "engine_await.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Fixture over one SQLite file shared by the whole suite. Every query in these tests runs on the
// same connection, so a table one test creates, such as flags, stays in the file for the tests
// that come after it.
class QueryResultTest : public ::testing::Test {
protected:
    // Runs once before the first test. If the connect gives no answer or an error, connection
    // stays null. SetUp then fails each test with one message, rather than letting select
    // dereference a null pointer.
    static void SetUpTestSuite()
    {
        // Made on the heap so that TearDownTestSuite decides when the directory, and the database
        // file in it, goes away.
        dir = new QTemporaryDir;
        auto awaited = awaitConnect({{QStringLiteral("kind"), QStringLiteral("sqlite")},
                                     {QStringLiteral("path"), dir->filePath(QStringLiteral("cells.db"))}},
                                    Dialect::sqlite);
        if (awaited.outcome && awaited.outcome->has_value())
            connection = new EngineConnection::Pointer(awaited.outcome->value());
    }

    // The order matters. The connection is released first, then waitForDone lets BackgroundPool's
    // work finish, and only after that is the directory deleted with the file inside it.
    static void TearDownTestSuite()
    {
        delete connection;
        connection = nullptr;
        BackgroundPool::waitForDone();
        delete dir;
    }

    void SetUp() override
    {
        if (!connection)
            FAIL() << "could not open a SQLite file";
    }

    // The one cell of SELECT <expression>.
    static std::shared_ptr<const QueryResult> select(const QString& expression)
    {
        // On failure this adds a non-fatal failure that names the expression and the engine's
        // message, or "no answer" when nothing came back. It then returns null, so callers must
        // ASSERT_TRUE the result before using it.
        auto awaited = awaitQuery(**connection, QStringLiteral("SELECT ") + expression);
        if (!awaited.outcome || !awaited.outcome->has_value()) {
            ADD_FAILURE() << expression.toStdString() << ": "
                          << (awaited.outcome ? awaited.outcome->error().message.toStdString() : "no answer");
            return nullptr;
        }
        return awaited.outcome->value();
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline EngineConnection::Pointer* connection = nullptr;
};

// Builds expected texts by concatenation: repeated("ab", 3) gives "ababab", and a count of zero or
// less gives an empty string.
QString repeated(const QString& piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The expected values fit a cut at maxChars characters, where a letter with its combining marks,
// or an emoji with its modifier, counts as one. They also fit a cut at 4 × maxChars bytes. U+2026
// is added only when something was dropped, a sequence split by the byte cut becomes one U+FFFD,
// and tab, LF, CR and a CR LF pair each become one space.
TEST_F(QueryResultTest, DisplayTextCutsAtCharactersAndBytesAndMakesOneLine)
{
    const QString ellipsis = QStringLiteral("\u2026");
    const QString gClef = QStringLiteral("\U0001D11E");                       // 4 UTF-8 bytes
    const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD");             // 8 bytes, one character
    const QString eWithThreeAccents = QStringLiteral("e\u0301\u0301\u0301");  // 7 bytes, one character
    struct Case {
        const char* what;
        QString expression;
        qint64 maxChars;
        std::optional<QString> expected;
    };
    // hex(zeroblob(n)) is 2n zero digits, so replacing each "00" gives n copies: 300 'a' fit a
    // limit of 300 exactly, and 301 are cut to 300 plus the ellipsis. Under the byte cap, 300
    // four-byte characters fill 1200 bytes, as do 150 eight-byte ones. With limit 3, é plus four
    // accents is 10 bytes, so the 12-byte cap ends two bytes into the euro sign.
    const std::vector<Case> cases = {
        {"short", QStringLiteral("'abc'"), 300, QStringLiteral("abc")},
        {"exactly the limit", QStringLiteral("replace(hex(zeroblob(300)), '00', 'a')"), 300, repeated(QStringLiteral("a"), 300)},
        {"one over", QStringLiteral("replace(hex(zeroblob(301)), '00', 'a')"), 300,
         repeated(QStringLiteral("a"), 300) + ellipsis},
        {"4-byte characters: cut by characters", QStringLiteral("replace(hex(zeroblob(500)), '00', char(119070))"), 300,
         repeated(gClef, 300) + ellipsis},
        {"8-byte characters: cut by the byte cap", QStringLiteral("replace(hex(zeroblob(200)), '00', char(128077, 127997))"),
         300, repeated(thumb, 150) + ellipsis},
        {"cut inside a UTF-8 sequence", QStringLiteral("'%1' || '\u20ac'").arg(eWithThreeAccents), 2,
         eWithThreeAccents + QChar(0xFFFD) + ellipsis},
        {"invalid UTF-8", QStringLiteral("CAST(X'61FF62' AS TEXT)"), 300, QStringLiteral("a<0xFF>b")},
        {"cut two bytes into a 3-byte character: one mark",
         QStringLiteral("'\u00e9%1\u20ac'").arg(repeated(QStringLiteral("\u0301"), 4)), 3,
         QStringLiteral("\u00e9") + repeated(QStringLiteral("\u0301"), 4) + QChar(0xFFFD) + ellipsis},
        {"cut three bytes into a 4-byte character: one mark",
         QStringLiteral("'e%1\U0001F600'").arg(repeated(QStringLiteral("\u0301"), 4)), 3,
         QStringLiteral("e") + repeated(QStringLiteral("\u0301"), 4) + QChar(0xFFFD) + ellipsis},
        {"leading U+FEFF is a character", QStringLiteral("CAST(X'EFBBBF78' AS TEXT)"), 300, QStringLiteral("\uFEFFx")},
        {"tab, LF and CR", QStringLiteral("'a' || char(9) || 'b' || char(10) || 'c' || char(13) || 'd'"), 300,
         QStringLiteral("a b c d")},
        {"CR LF is one space, LF CR two", QStringLiteral("'a' || char(13, 10) || 'b' || char(10, 13) || 'c'"), 300,
         QStringLiteral("a b  c")},
        {"CR LF counts as one character", QStringLiteral("'a' || char(13, 10) || 'bc'"), 3,
         QStringLiteral("a b") + ellipsis},
        {"limit 0, text", QStringLiteral("'x'"), 0, ellipsis},
        {"limit 0, empty", QStringLiteral("''"), 0, QString()},
        {"NULL", QStringLiteral("NULL"), 300, std::nullopt},
    };
    // ASSERT_TRUE ends the whole test at the first query that fails; what labels each message with
    // its case.
    for (const Case& c : cases) {
        const auto result = select(c.expression);
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->displayText(0, 0, c.maxChars), c.expected) << c.what;
    }
}

// value returns the whole cell, uncut. The leading U+FEFF and the NUL stay as characters, while
// each byte that does not form UTF-8 is written as <0xNN>. The broken pair yields two codes here,
// where utf8Text below turns such a subpart into a single U+FFFD.
TEST_F(QueryResultTest, FullValuesShowOnlyBytesThatAreNotUtf8AsTheirCodes)
{
    const auto result = select(QStringLiteral("CAST(X'EFBBBF61E2826200C0' AS TEXT)"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value(0, 0), QStringLiteral("\uFEFFa<0xE2><0x82>b") + QChar(0) + QStringLiteral("<0xC0>"));
}

// Each maximal invalid subpart becomes one U+FFFD; valid text passes unchanged.
TEST(Utf8Text, ReplacesMaximalInvalidSubparts)
{
    const QChar mark(0xFFFD);
    // A lead byte cut short by another lead byte is a subpart of its own: in C3 C3 A5 the first C3
    // becomes one mark, and the next two bytes still decode to å. A leading EF BB BF is kept as
    // U+FEFF, not dropped, even twice in a row.
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {QByteArray(), QString()},
        {QByteArray("bl\xC3\xA5"), QStringLiteral("bl\u00e5")},
        {QByteArray("\xF0\x9F\x98\x80"), QStringLiteral("\U0001F600")},
        {QByteArray("\xEF\xBB\xBF"), QStringLiteral("\uFEFF")},
        {QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFz\xC3\xA5"), QStringLiteral("\uFEFF\uFEFFz\u00e5")},
        {QByteArray("a\xE2\x82"), QStringLiteral("a") + mark},
        {QByteArray("\xE2\x82"
                    "a"),
         mark + QStringLiteral("a")},
        {QByteArray("\xF0\x9F\x98"), QString(mark)},
        {QByteArray("\xC0\x80"), QString(2, mark)},          // overlong: never a lead byte
        {QByteArray("\xE0\x80\x80"), QString(3, mark)},      // overlong three-byte form
        {QByteArray("\xED\xA0\x80"), QString(3, mark)},      // a surrogate
        {QByteArray("\xF4\x90\x80\x80"), QString(4, mark)},  // above U+10FFFF
        {QByteArray("\x80\xBF"), QString(2, mark)},          // stray continuation bytes
        {QByteArray("\xC3\xC3\xA5"), mark + QStringLiteral("\u00e5")},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(utf8Text(bytes), expected) << bytes.toHex().toStdString();
}

// The engine's description of a result is JSON: a column name that starts with U+FEFF keeps it.
TEST_F(QueryResultTest, ColumnNameStartingWithAByteOrderMarkKeepsIt)
{
    // The names are quoted so that U+FEFF is part of them. One mark at the start and one at the
    // end show that neither end is stripped.
    const auto result = select(QStringLiteral("1 AS \"\uFEFFid\", 2 AS \"a\uFEFF\""));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->meta().columns.size(), 2);
    EXPECT_EQ(result->meta().columns[0].name, QStringLiteral("\uFEFFid"));
    EXPECT_EQ(result->meta().columns[1].name, QStringLiteral("a\uFEFF"));
}

// PostgreSQL's boolean cells read as words (engine_connection_test); a SQLite column declared
// bool holds what was stored, and its "t" is the text t, which a key or a copy must keep.
TEST_F(QueryResultTest, CellsOfASqliteColumnDeclaredBoolReadAsStored)
{
    // One call runs all three statements. The checks below read the closing SELECT's rows, in
    // rowid order, from what this call returns.
    auto setup = awaitQuery(**connection, QStringLiteral("CREATE TABLE flags(flag bool, other text);"
                                                         "INSERT INTO flags VALUES ('t', 't'), ('f', 'f'), ('true', 'x'), ('1', 'x'), ('', 'x');"
                                                         "SELECT flag, other FROM flags ORDER BY rowid"));
    ASSERT_TRUE(setup.outcome && setup.outcome->has_value()) << setup.outcome->error().message.toStdString();
    const auto& result = setup.outcome->value();
    // The declared type comes through as written, yet boolColumns stays empty. boolText below
    // gives nothing either, so the stored "t" is never read as a boolean.
    EXPECT_EQ(result->meta().columns[0].type, QStringLiteral("bool"));
    EXPECT_TRUE(result->boolColumns().isEmpty());

    const QStringList shown{QStringLiteral("t"), QStringLiteral("f"), QStringLiteral("true"), QStringLiteral("1"), QString()};
    for (int row = 0; row < shown.size(); ++row) {
        EXPECT_EQ(result->displayText(row, 0, QueryResult::gridMaxChars), shown[row]) << row;
        EXPECT_EQ(result->value(row, 0), shown[row]) << row;
    }
    EXPECT_EQ(result->boolText(0, "t"), std::nullopt);
}

TEST_F(QueryResultTest, CellsOutsideTheResultAreAbsent)
{
    const auto result = select(QStringLiteral("1 AS a, '' AS b"));
    ASSERT_TRUE(result);
    // .value() would throw if the cell were absent, so this also shows that '' is a present, empty
    // value.
    EXPECT_EQ(result->cell(0, 1).value().size(), 0);  // empty text is not NULL
    // Row 1 is past the single row, column 2 is past the two columns, and negative indexes are
    // outside too. displayText answers std::nullopt for these just as cell does.
    EXPECT_EQ(result->cell(1, 0), std::nullopt);
    EXPECT_EQ(result->cell(0, 2), std::nullopt);
    EXPECT_EQ(result->cell(-1, 0), std::nullopt);
    EXPECT_EQ(result->displayText(0, -1, 300), std::nullopt);
}

}  // namespace
