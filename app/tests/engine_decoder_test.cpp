// Decoding engine replies into the front end's records, and reading error texts.
#include "engine/ApplyChangesReply.h"
#include "engine/ColumnsReply.h"
#include "engine/CountReply.h"
#include "engine/DBObject.h"
#include "engine/Dialect.h"
#include "engine/EngineDecoder.h"
#include "engine/EngineError.h"
#include "engine/FunctionDefinitionReply.h"
#include "base/JsonFields.h"
#include "base/JsonText.h"
#include "engine/ResultMeta.h"
#include "engine/ServerInfo.h"
#include "engine/TableRef.h"
#include "engine/TableStructure.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(EngineErrorParse, ReadsWhatItCanAndFallsBackToInternal)
{
    struct Case {
        const char* text;
        EngineError expected;
    };
    const std::vector<Case> cases = {
        {"", {QStringLiteral("INTERNAL"), QString(), {}}},
        {"no json", {QStringLiteral("INTERNAL"), QStringLiteral("no json"), {}}},
        {R"({"error": {"code": "HOSTKEY_MISMATCH", "message": "m", "fingerprint": "f"}})",
         {QStringLiteral("HOSTKEY_MISMATCH"), QStringLiteral("m"), QStringLiteral("f")}},
        {R"({"error": {}})", {QStringLiteral("INTERNAL"), QStringLiteral(R"({"error": {}})"), {}}},
        {R"({"error": "x"})", {QStringLiteral("INTERNAL"), QStringLiteral(R"({"error": "x"})"), {}}},
        {R"({"ok": 1})", {QStringLiteral("INTERNAL"), QStringLiteral(R"({"ok": 1})"), {}}},
        {R"({"error": {"code": 5, "message": "m"}})", {QStringLiteral("INTERNAL"), QStringLiteral("m"), {}}},
        {R"({"error": {"code": "QUERY", "message": "bl\u00e5b\u00e6r", "fingerprint": null}})",
         {QStringLiteral("QUERY"), QStringLiteral("blåbær"), {}}},
        {R"({"error": {"code": "QUERY", "message": "m", "fingerprint": 7}})", {QStringLiteral("QUERY"), QStringLiteral("m"), {}}},
        // A key twice: which value counts is not guessed.
        {R"({"error": {"code": "QUERY", "message": "m", "code": "HOSTKEY_MISMATCH"}})",
         {QStringLiteral("INTERNAL"), QStringLiteral(R"({"error": {"code": "QUERY", "message": "m", "code": "HOSTKEY_MISMATCH"}})"), {}}},
        {R"({"error": {"code": "QUERY", "message": "m"}, "error": {}})",
         {QStringLiteral("INTERNAL"), QStringLiteral(R"({"error": {"code": "QUERY", "message": "m"}, "error": {}})"), {}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EngineError::parse(QByteArray(c.text)), c.expected) << c.text;
    EXPECT_EQ(EngineError::parse("{}").errorDescription(), QStringLiteral("{}"));
}

template <class T>
Expected<T, QString> decodeText(const char* json)
{
    return engineDecoder.decodeJson<T>(QByteArray(json));
}

// ResultMeta is read under its snake_case wire keys, and "affected" is optional: a missing member
// and a JSON null both give nullopt. A missing hidden_leading, or an empty object, fails the
// decode.
TEST(EngineDecoder, ResultMetaWithSnakeCaseKeysAndOptionalAffected)
{
    // 9007199254740993 is 2^53 + 1, the first integer a double cannot hold (it would round to
    // 9007199254740992), so reading it back unchanged shows the integer member is not read through
    // a double.
    const auto full = decodeText<ResultMeta>(
        R"({"columns":[{"name":"id","type":"int8","numeric":true}],"rows":2,"affected":9007199254740993,)"
        R"("messages":["SELECT 2"],"elapsed_ms":1.25,"truncated":false,"statements":1,"hidden_leading":1})");
    ASSERT_TRUE(full) << full.error().toStdString();
    EXPECT_EQ(full.value().columns, (QList<ResultColumn>{{QStringLiteral("id"), QStringLiteral("int8"), true}}));
    EXPECT_EQ(full.value().affected, 9007199254740993LL);  // exact, not through a double
    EXPECT_EQ(full.value().elapsedMs, 1.25);
    EXPECT_EQ(full.value().hiddenLeading, 1);

    // base holds every required member except affected and hidden_leading, so each case below adds
    // only the members it tests, plus the opening brace and its own closing part.
    const char* base = R"("columns":[],"rows":0,"messages":[],"elapsed_ms":0,"truncated":true,"statements":0)";
    const auto noAffected = engineDecoder.decodeJson<ResultMeta>(QByteArray("{") + base + R"(,"hidden_leading":0})");
    ASSERT_TRUE(noAffected);
    EXPECT_EQ(noAffected.value().affected, std::nullopt);
    const auto nullAffected =
        engineDecoder.decodeJson<ResultMeta>(QByteArray("{") + base + R"(,"affected":null,"hidden_leading":0})");
    ASSERT_TRUE(nullAffected);
    EXPECT_EQ(nullAffected.value().affected, std::nullopt);
    EXPECT_FALSE(engineDecoder.decodeJson<ResultMeta>(QByteArray("{") + base + "}"));  // no hidden_leading
    EXPECT_FALSE(decodeText<ResultMeta>("{}"));
}

// Record decoding is strict: a wrong type, a null in a non-optional member, a missing required
// member, an unknown enum text or the wrong top-level shape each fails. Nothing falls back to a
// default.
TEST(EngineDecoder, RefusesWhatDoesNotFitItsRecord)
{
    // Each entry is one column entry; true means it must decode.
    const std::vector<std::pair<const char*, bool>> columnInfos = {
        {R"({"name":"a","type":"int","nullable":true,"primary_key":0,"numeric":true})", true},
        {R"({"name":"a","type":"int","nullable":true,"primary_key":true,"numeric":true})", false},
        {R"({"name":"a","type":"int","nullable":true,"primary_key":1.5,"numeric":true})", false},
        {R"({"name":"a","type":"int","nullable":1,"primary_key":0,"numeric":true})", false},
        {R"({"name":null,"type":"int","nullable":true,"primary_key":0,"numeric":true})", false},
        {R"({"type":"int","nullable":true,"primary_key":0,"numeric":true})", false},
        {R"({"name":"a","type":"int","nullable":true,"primary_key":0,"numeric":true,"default":5})", false},
        {R"({"name":"a","type":"int","nullable":true,"primary_key":0,"numeric":true,"default":null,"extra":[1]})", true},
    };
    // In these cases primary_key must be an integer (0 decodes; true and 1.5 do not), nullable
    // must be a bool, and name must be present and not null. default must be a string or null,
    // while an unknown key such as "extra" is passed over.
    for (const auto& [json, decodes] : columnInfos)
        EXPECT_EQ(bool(decodeText<ColumnInfo>(json)), decodes) << json;

    // One entry with a kind outside the known set fails the whole list, not only that entry. Kind
    // texts are matched case for case, so "Table" is refused.
    EXPECT_FALSE(decodeText<QList<DBObject>>(R"([{"name":"t","kind":"table"},{"name":"s","kind":"sequence"}])"));
    EXPECT_FALSE(decodeText<DBObject>(R"({"name":"s","kind":"Table"})"));
    EXPECT_FALSE(decodeText<TableStructure>(
        R"({"columns":[],"rowid":false,"indexes":[],"foreign_keys":[],"constraints":[]})"));  // no ddl
    // ServerInfo needs more than "database", and CountReply needs "estimated" beside "count".
    EXPECT_FALSE(decodeText<ServerInfo>(R"({"database":"x"})"));
    EXPECT_FALSE(decodeText<CountReply>(R"({"count":3})"));
    // ColumnsReply must be a JSON object: both a top-level array and text that is not JSON fail.
    EXPECT_FALSE(decodeText<ColumnsReply>(R"([])"));
    EXPECT_FALSE(decodeText<ColumnsReply>("not json"));
    // A nested column missing its required members fails the whole reply, and the failure carries
    // a non-empty reason.
    const auto failure = decodeText<ColumnsReply>(R"({"columns":[{"name":"a"}],"rowid":false})");
    ASSERT_FALSE(failure);
    EXPECT_FALSE(failure.error().isEmpty());
}

// Each catalog record type decodes here. Optional members absent from the text stay nullopt, large
// integers stay exact, and id() is derived from the decoded members.
TEST(EngineDecoder, CatalogRecords)
{
    const auto objects = decodeText<QList<DBObject>>(
        R"([{"name":"f","kind":"function","oid":"16384","arguments":"integer"},)"
        R"({"name":"t","kind":"table","system":false,"estimated_rows":9223372036854775807,"partition":false},)"
        R"({"name":"m","kind":"materialized_view"},{"name":"ft","kind":"foreign_table"},{"name":"v","kind":"view"}])");
    ASSERT_TRUE(objects) << objects.error().toStdString();
    const QList<DBObject>& list = objects.value();
    ASSERT_EQ(list.size(), 5);
    // As these expectations show, id() joins kind, name and arguments with colons. A table has no
    // arguments, so its id ends in a bare colon: "table:t:".
    EXPECT_EQ(list[0].id(), QStringLiteral("function:f:integer"));
    EXPECT_EQ(list[1].id(), QStringLiteral("table:t:"));
    // 9223372036854775807 is the qint64 maximum and must come through without loss.
    EXPECT_EQ(list[1].estimatedRows, std::numeric_limits<qint64>::max());
    EXPECT_EQ(list[2].kind, ObjectKind::materializedView);
    EXPECT_EQ(list[3].kind, ObjectKind::foreignTable);
    EXPECT_EQ(list[0].oid, QStringLiteral("16384"));
    // system is optional: false sent on the wire is kept apart from an absent member, which gives
    // nullopt.
    EXPECT_EQ(list[1].system, false);
    EXPECT_EQ(list[2].system, std::nullopt);

    // The raw-string delimiter j is needed because the text holds `)"` right after nextval('s'),
    // which would end a plain R"( literal early.
    const auto structure = decodeText<TableStructure>(
        R"j({"columns":[{"name":"id","type":"integer","nullable":false,"default":"nextval('s')","primary_key":1,)j"
        R"j("numeric":true,"comment":"key","generated":false}],"rowid":false,)j"
        R"j("indexes":[{"name":"p","unique":true,"primary":true,"columns":["id"],"definition":null,"constraint":true}],)j"
        R"j("foreign_keys":[],"constraints":[{"name":"p","kind":"PRIMARY KEY","definition":"PRIMARY KEY (id)"}],"ddl":""})j");
    ASSERT_TRUE(structure) << structure.error().toStdString();
    EXPECT_TRUE(structure.value().foreignKeys.isEmpty());
    EXPECT_EQ(structure.value().columns[0].defaultValue, QStringLiteral("nextval('s')"));
    EXPECT_EQ(structure.value().columns[0].generated, false);
    // The index's null "definition" is expected as the empty fifth member of IndexInfo.
    EXPECT_EQ(structure.value().indexes[0], (IndexInfo{QStringLiteral("p"), true, true, {QStringLiteral("id")}, {}}));
    EXPECT_EQ(structure.value().constraints[0].definition, QStringLiteral("PRIMARY KEY (id)"));

    // definition is an optional string: text is kept, null gives nullopt, and a number is refused.
    EXPECT_EQ(decodeText<FunctionDefinitionReply>(R"j({"definition":"CREATE FUNCTION f()"})j").value().definition,
              QStringLiteral("CREATE FUNCTION f()"));
    EXPECT_EQ(decodeText<FunctionDefinitionReply>(R"({"definition":null})").value().definition, std::nullopt);
    EXPECT_FALSE(decodeText<FunctionDefinitionReply>(R"({"definition":5})"));

    // references_column null decodes to nullopt, while the other members stay plain strings.
    const auto fk = decodeText<ForeignKeyInfo>(
        R"({"name":"fk_0","column":"a","references_table":"t","references_column":null,"on_update":"CASCADE","on_delete":"NO ACTION"})");
    ASSERT_TRUE(fk);
    EXPECT_EQ(fk.value(), (ForeignKeyInfo{QStringLiteral("fk_0"), QStringLiteral("a"), QStringLiteral("t"), std::nullopt, QStringLiteral("CASCADE"), QStringLiteral("NO ACTION")}));

    // A null count with estimated true gives CountReply{nullopt, true}; a null is accepted here
    // where the missing "estimated" above was not.
    EXPECT_EQ(decodeText<CountReply>(R"({"count":null,"estimated":true})").value(), (CountReply{std::nullopt, true}));
    EXPECT_EQ(decodeText<ApplyChangesReply>(R"({"affected":[1,0],"statements":["a","b"]})").value(),
              (ApplyChangesReply{{1, 0}, {QStringLiteral("a"), QStringLiteral("b")}}));
    // A plain array of strings decodes straight into a QStringList, in order.
    EXPECT_EQ(decodeText<QStringList>(R"(["public","x"])").value(), (QStringList{QStringLiteral("public"), QStringLiteral("x")}));
}

TEST(EngineDecoder, KeysCountOnlyAsTheEngineSpellsThem)
{
    // The field tables hold the wire names; any other spelling is an unknown key.
    const char* base = R"("columns":[],"rows":0,"messages":[],"truncated":true,"statements":0,"hidden_leading":0)";
    const auto wire = engineDecoder.decodeJson<ResultMeta>(QByteArray("{") + base + R"(,"elapsed_ms":2})");
    ASSERT_TRUE(wire) << wire.error().toStdString();
    EXPECT_EQ(wire.value().elapsedMs, 2.0);
    // The camelCase key is not matched to elapsedMs. The required wire key therefore reads as
    // missing, and the error names "elapsed_ms".
    const auto camel = engineDecoder.decodeJson<ResultMeta>(QByteArray("{") + base + R"(,"elapsedMs":2})");
    ASSERT_FALSE(camel);
    EXPECT_EQ(camel.error(), QStringLiteral("Ingen værdi ved \"elapsed_ms\""));
    // The same holds for a nested record's list member: "foreignKeys" leaves "foreign_keys"
    // missing.
    const auto nested = decodeText<TableStructure>(
        R"({"columns":[],"rowid":false,"indexes":[],"foreignKeys":[],"constraints":[],"ddl":""})");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error(), QStringLiteral("Ingen værdi ved \"foreign_keys\""));
}

TEST(EngineDecoder, AKeyTwiceInOneObjectIsRefusedNotLeftToTheLaterValue)
{
    // column supplies the remaining required ColumnInfo members, so each case varies only name and
    // extra.
    const char* column = R"("type":"int","nullable":true,"primary_key":0,"numeric":true)";
    struct Case {
        QByteArray json;
        const char* path;  // of the second key; nullptr: decodes
    };
    // The forty keys k0 to k39 put many keys between k33 and its repeat, so a repeat far from its
    // first occurrence must still be caught.
    QByteArray manyKeys;
    for (int i = 0; i < 40; ++i)
        manyKeys += "\"k" + QByteArray::number(i) + "\":0,";
    const std::vector<Case> cases = {
        {QByteArray(R"({"name":"a","name":"b",)") + column + "}", "name"},
        {QByteArray(R"({"name":"a","extra":{)") + manyKeys + R"("k33":1},)" + column + "}", "extra.k33"},
        {QByteArray(R"({"name":"a","extra":{)") + manyKeys + R"("k\"":1,"k\\":1},)" + column + "}", nullptr},
        {QByteArray(R"({"name":"a","extra":{"q\"":1,"q\u0022":1},)") + column + "}", "extra.q\""},
        {QByteArray(R"({"name":"a","n\u0061me":"b",)") + column + "}", "name"},
        {QByteArray(R"({"name":"a",)") + column + R"(,"numeric":false})", "numeric"},
        {QByteArray(R"({"name":"a","extra":{"x":1,"x":1},)") + column + "}", "extra.x"},
        {QByteArray(R"({"name":"a","extra":[{"x":1},{"x":1}],"x":[],)") + column + "}", nullptr},
    };
    for (const Case& c : cases) {
        const auto decoded = engineDecoder.decodeJson<ColumnInfo>(c.json);
        if (!c.path) {
            EXPECT_TRUE(decoded) << c.json.constData() << ": " << decoded.error().toStdString();
            continue;
        }
        ASSERT_FALSE(decoded) << c.json.constData();
        // The expected message is built by inserting the case's path into the quoted slot.
        EXPECT_EQ(decoded.error(), QStringLiteral("To værdier ved \"%1\"").arg(QLatin1String(c.path)));
    }

    // Inside a list the path carries the index, so the repeated nullable in the second column is
    // reported at columns[1].nullable.
    const auto nested = decodeText<TableStructure>(
        R"({"columns":[{"name":"a","type":"int","nullable":true,"primary_key":0,"numeric":true},)"
        R"({"name":"b","type":"int","nullable":true,"nullable":false,"primary_key":0,"numeric":true}],)"
        R"("rowid":false,"indexes":[],"foreign_keys":[],"constraints":[],"ddl":""})");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error(), QStringLiteral("To værdier ved \"columns[1].nullable\""));
}

// decode<T> takes an already parsed QJsonValue; user is absent from it and comes back as nullopt.
// JsonFields::parse accepts a single top-level scalar such as 42 or null, but refuses text left
// after the value and empty text.
TEST(EngineDecoder, DecodesParsedValuesAndTopLevelScalars)
{
    const QJsonValue value = QJsonObject{{QStringLiteral("version"), QStringLiteral("SQLite 3.40.1")},
                                         {QStringLiteral("path"), QStringLiteral("/tmp/x.db")}};
    const auto info = engineDecoder.decode<ServerInfo>(value);
    ASSERT_TRUE(info);
    EXPECT_EQ(info.value().path, QStringLiteral("/tmp/x.db"));
    EXPECT_EQ(info.value().user, std::nullopt);

    EXPECT_EQ(JsonFields::parse("42").value().toInteger(), 42);
    EXPECT_TRUE(JsonFields::parse("null").value().isNull());
    EXPECT_FALSE(JsonFields::parse("1, 2"));
    EXPECT_FALSE(JsonFields::parse("1], [2"));
    EXPECT_FALSE(JsonFields::parse(""));
}

// TableRef equality and hashing include the kind, so the same schema and name as table and as view
// differ: the set of table, view, table holds 2. Dialect and kind texts are matched exactly, so
// other casing or an unknown kind gives nullopt.
TEST(RecordEquality, TableRefKindAndDialectText)
{
    const TableRef table{QStringLiteral("public"), QStringLiteral("x"), ObjectKind::table};
    const TableRef view{QStringLiteral("public"), QStringLiteral("x"), ObjectKind::view};
    EXPECT_NE(table, view);
    EXPECT_EQ(table, (TableRef{QStringLiteral("public"), QStringLiteral("x"), ObjectKind::table}));
    EXPECT_EQ(QSet<TableRef>({table, view, table}).size(), 2);

    EXPECT_EQ(dialectFromText(QStringLiteral("postgres")), Dialect::postgres);
    EXPECT_EQ(dialectFromText(QStringLiteral("Postgres")), std::nullopt);
    EXPECT_EQ(dialectText(Dialect::sqlite), QStringLiteral("sqlite"));
    EXPECT_EQ(objectKindText(ObjectKind::materializedView), QStringLiteral("materialized_view"));
    EXPECT_EQ(objectKindFromText(QStringLiteral("sequence")), std::nullopt);
}

// jsonText writes without whitespace, keeps qint64 values exact past 2^53, and writes non-ASCII
// text as is while escaping the newline as \n.
TEST(JsonTextWriter, CompactObjectsAndArraysWithExactIntegers)
{
    EXPECT_EQ(jsonText(QJsonObject{{QStringLiteral("max_rows"), qint64(9007199254740993LL)},
                                   {QStringLiteral("sql"), QStringLiteral("SELECT 'æ'\n")}}),
              QByteArray(R"({"max_rows":9007199254740993,"sql":"SELECT 'æ'\n"})"));
    EXPECT_EQ(jsonText(QJsonArray{1, QStringLiteral("a")}), QByteArray(R"([1,"a"])"));
    // A value that is neither an object nor an array is written as "{}".
    EXPECT_EQ(jsonText(QJsonValue(5)), QByteArray("{}"));
}

// A JSON array read a part at a time is read as the whole text is: the same verdict and the
// same items, however the parts fall, on valid and damaged texts alike.
TEST(JsonTextReader, AnArrayReadInPartsIsReadAsTheWholeText)
{
    // The first six texts are valid JSON: surrounding whitespace, a leading BOM, brackets and
    // quotes inside strings, a BOM inside a string, and a repeated key. The rest are damaged:
    // empty items, trailing text, a partial or misplaced BOM, invalid UTF-8, a control byte and
    // NUL bytes.
    const QByteArray texts[] = {
        "[]",
        " \r\n\t[ ]\n",
        "\xEF\xBB\xBF[1,2]",
        R"([1,[2,3],{"a":"],\"[","b":[{}]},"\\",null, "x" ])",
        "[\"\xEF\xBB\xBFx\",2]",
        R"([{"a":1,"a":2},true])",
        // Damaged: each must be refused as the whole text is.
        "[1,,2]",
        "[1,]",
        "[,1]",
        "[ , ]",
        "[1 2]",
        "[1] x",
        "[1]]",
        "[1],[2]",
        "x[1]",
        "[1,2",
        R"(["a\"])",
        "[{]}",
        "[1}",
        R"({"a":[1]})",
        "1",
        "",
        "[",
        "]",
        "[\"\xFF\"]",
        "\xEF\xBB[1]",
        "[1]\xEF\xBB\xBF",
        "[1,\x01 2]",
        QByteArray("[1,\"a\0\"]", 8),
        QByteArray("[1,2]\0", 6),
    };
    for (const QByteArray& text : texts) {
        // 3-byte parts split most tokens, and 1 << 20 bytes is larger than every text here, so the
        // whole text arrives as one part.
        for (const qsizetype partBytes : {qsizetype(0), qsizetype(3), qsizetype(1) << 20}) {
            SCOPED_TRACE(text.toStdString() + " in parts of " + std::to_string(partBytes));
            QJsonParseError error;
            // The whole-text reader gives the reference verdict that the part reader is checked
            // against.
            const QJsonDocument whole = readJsonText(text, &error);
            QJsonArray items;
            // The callback gets the items part by part; appending them rebuilds the full array for
            // comparison.
            const Expected<void, QString> read = readJsonArrayInParts(text, partBytes, [&](const QJsonArray& part) {
                for (const QJsonValue& item : part)
                    items.append(item);
            });
            // The part reader must succeed exactly when the whole text parses, is an array and has
            // no repeated key. That is why the valid text with "a" twice must still fail here.
            EXPECT_EQ(read.has_value(), error.error == QJsonParseError::NoError && whole.isArray() && !repeatedJsonKey(text));
            if (read) {
                EXPECT_EQ(items, whole.array());
            } else {
                EXPECT_FALSE(read.error().isEmpty());
            }
        }
    }

    // A key twice is named where the whole text holds it, whichever part it lies in.
    const QByteArray late = R"([{"a":1},{"a":2},{"a":3,"b":{"c":1,"c":2}}])";
    // The path [2].b.c indexes the top array, then follows member names. It must match what
    // JsonFields::readText reports for the whole text, whatever the part size.
    for (const qsizetype partBytes : {qsizetype(0), qsizetype(3), qsizetype(1) << 20}) {
        const Expected<void, QString> read = readJsonArrayInParts(late, partBytes, [](const QJsonArray&) {});
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), QStringLiteral("To værdier ved \"[2].b.c\"")) << partBytes;
        EXPECT_EQ(read.error(), JsonFields::readText<QJsonValue>(late).error());
    }
}

}  // namespace
