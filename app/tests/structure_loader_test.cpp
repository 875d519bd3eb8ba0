// The structure of a table tab and its reading, on its own against a real SQLite file: a reading
// fills it, a failure says why and keeps what was read before, clearing it asks for a new
// reading, and without a connection nothing is asked.
#include "browser/StructureLoader.h"
#include "engine_await.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class StructureLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        auto connected = awaitConnect({{QStringLiteral("kind"), QStringLiteral("sqlite")},
                                       {QStringLiteral("path"), dir.filePath(QStringLiteral("s.db"))}},
                                      Dialect::sqlite);
        ASSERT_TRUE(connected.outcome && connected.outcome->has_value());
        connection = connected.outcome->value();
        auto made = awaitQuery(*connection, QStringLiteral("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT NOT NULL);"
                                                           "CREATE INDEX t_b ON t(b);"));
        ASSERT_TRUE(made.outcome && made.outcome->has_value());
    }
    void TearDown() override
    {
        if (connection)
            connection->close();
    }

    // Starts a reading and waits for its answer.
    static void read(StructureLoader& loader)
    {
        QSignalSpy changed(&loader, &StructureLoader::structureChanged);
        loader.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return loader.structure() || loader.error(); }, 30000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !changed.isEmpty(); }, 30000));
    }

    QTemporaryDir dir;
    EngineConnection::Pointer connection;
};

TEST_F(StructureLoaderTest, AReadingFillsTheStructure)
{
    StructureLoader loader(TableRef{QStringLiteral("main"), QStringLiteral("t"), ObjectKind::table},
                           [this] { return connection; });
    EXPECT_FALSE(loader.structure());
    read(loader);
    ASSERT_TRUE(loader.structure()) << loader.error()->toStdString();
    EXPECT_FALSE(loader.error());
    ASSERT_EQ(loader.structure()->columns.size(), 2);
    EXPECT_EQ(loader.structure()->columns[1].name, QStringLiteral("b"));
    EXPECT_TRUE(loader.structure()->rowid);
    EXPECT_FALSE(loader.structure()->indexes.isEmpty());
}

TEST_F(StructureLoaderTest, AFailureSaysWhyAndKeepsWhatWasReadBefore)
{
    StructureLoader loader(TableRef{QStringLiteral("main"), QStringLiteral("t"), ObjectKind::table},
                           [this] { return connection; });
    read(loader);
    ASSERT_TRUE(loader.structure());
    const TableStructure before = *loader.structure();
    // A reading on a connection that has gone fails.
    const EngineConnection::Pointer open = connection;
    auto reopened = awaitConnect({{QStringLiteral("kind"), QStringLiteral("sqlite")},
                                  {QStringLiteral("path"), dir.filePath(QStringLiteral("s.db"))}},
                                 Dialect::sqlite);
    ASSERT_TRUE(reopened.outcome && reopened.outcome->has_value());
    open->close();
    loader.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loader.error().has_value(); }, 30000));
    EXPECT_EQ(loader.structure(), before) << "a failed reading keeps the structure held";
    EXPECT_FALSE(loader.error()->isEmpty());

    // A new reading clears the error at once; emptied, the structure is read again.
    connection = reopened.outcome->value();
    auto changedTable = awaitQuery(*connection, QStringLiteral("DROP TABLE t; CREATE TABLE t(x)"));
    ASSERT_TRUE(changedTable.outcome && changedTable.outcome->has_value());
    loader.setStructure(std::nullopt);
    EXPECT_FALSE(loader.structure());
    loader.start();
    EXPECT_FALSE(loader.error()) << "the error goes when a reading starts";
    ASSERT_TRUE(QTest::qWaitFor([&] { return loader.structure().has_value(); }, 30000));
    EXPECT_EQ(loader.structure()->columns.size(), 1);
    EXPECT_FALSE(loader.error());
}

TEST_F(StructureLoaderTest, WithoutAConnectionNothingIsAsked)
{
    StructureLoader loader(TableRef{QStringLiteral("main"), QStringLiteral("t"), ObjectKind::table},
                           [] { return EngineConnection::Pointer(); });
    QSignalSpy changed(&loader, &StructureLoader::structureChanged);
    loader.start();
    QTest::qWait(50);
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_FALSE(loader.structure());
    EXPECT_FALSE(loader.error());
    // Setting the same structure again says nothing; another one is said.
    loader.setStructure(std::nullopt);
    EXPECT_TRUE(changed.isEmpty());
    loader.setStructure(TableStructure());
    EXPECT_EQ(changed.size(), 1);
}

}  // namespace
