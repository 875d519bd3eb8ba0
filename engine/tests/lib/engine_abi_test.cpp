// Drives the shared library through its twelve C functions only, loaded with dlopen,
// as any foreign caller would.
#include <gtest/gtest.h>

#include "thread_names.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

// One function pointer for each of the twelve exports, filled by SetUp through dlsym, plus the
// dlopen handle. Connections and results are opaque void pointers, and texts come back as char
// pointers that the test hands to string_free.
struct Api {
    void* handle = nullptr;
    void* (*connect)(const char*, char**);
    void (*close)(void*);
    void* (*query)(void*, const char*, char**);
    char* (*request)(void*, const char*);
    void (*cancel)(void*);
    char* (*split)(const char*, const char*);
    void (*string_free)(char*);
    void (*result_free)(void*);
    uint64_t (*row_count)(const void*);
    uint64_t (*column_count)(const void*);
    char* (*meta)(const void*);
    const char* (*cell)(const void*, uint64_t, uint64_t, uint64_t*);
};

// The OVRIN_ENGINE_SO environment variable names the library file. Without it, the bare name goes
// through dlopen's usual search. The nm test reads the same path, so both tests look at one file.
const char* library_path()
{
    const char* p = std::getenv("OVRIN_ENGINE_SO");
    return p ? p : "libovrin_engine.so";
}

// Casts the dlsym address to the pointer's own type F. A missing symbol fails the test with its
// name, but the fatal assertion leaves only this helper, so SetUp goes on binding the rest.
template <class F>
void bind(void* h, F& f, const char* name)
{
    f = reinterpret_cast<F>(dlsym(h, name));
    ASSERT_NE(f, nullptr) << name;
}

class EngineAbi : public ::testing::Test {
protected:
    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather than
    // mid-test. RTLD_LOCAL keeps the library's symbols out of the global namespace, as for a
    // foreign caller. mkdtemp rewrites the XXXXXX in tmpl in place, giving each test its own
    // directory.
    void SetUp() override
    {
        api.handle = dlopen(library_path(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(api.handle, nullptr) << dlerror();
        bind(api.handle, api.connect, "engine_connect");
        bind(api.handle, api.close, "engine_close");
        bind(api.handle, api.query, "engine_query");
        bind(api.handle, api.request, "engine_request");
        bind(api.handle, api.cancel, "engine_cancel");
        bind(api.handle, api.split, "engine_split_statements");
        bind(api.handle, api.string_free, "engine_string_free");
        bind(api.handle, api.result_free, "result_free");
        bind(api.handle, api.row_count, "result_row_count");
        bind(api.handle, api.column_count, "result_column_count");
        bind(api.handle, api.meta, "result_meta");
        bind(api.handle, api.cell, "result_cell");
        char tmpl[] = "/tmp/ovrin-abi-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        // Removes the test's directory and everything in it, the SQLite file included.
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    // Copies a returned text and gives the original back to the library's own free. A null text
    // becomes "<null>", so an expected text compares against a visible marker instead of failing
    // on a null.
    std::string take(char* s)
    {
        std::string out = s ? s : "<null>";
        api.string_free(s);
        return out;
    }
    std::string split(const char* sql, const char* dialect) { return take(api.split(sql, dialect)); }
    // The SQLite file sits inside this test's directory, for example
    // {"kind":"sqlite","path":"/tmp/ovrin-abi-abc123/t.db"}.
    std::string sqlite_options() { return R"({"kind":"sqlite","path":")" + dir + R"(/t.db"})"; }

    Api api;
    std::string dir;
};

}  // namespace

TEST_F(EngineAbi, ExportsExactlyTheTwelveFunctions)
{
    // pclose as the deleter closes the pipe and reaps nm when the pointer goes out of scope.
    std::unique_ptr<FILE, int (*)(FILE*)> nm(
        popen(("nm -D --defined-only '" + std::string(library_path()) + "'").c_str(), "r"), pclose);
    ASSERT_TRUE(nm);
    std::set<std::string> exported;
    char line[512];
    while (fgets(line, sizeof line, nm.get())) {
        char addr[64], type[8], name[400];
        // Each line reads as address, type and name. Only uppercase T, D and B (global code, data
        // and bss symbols) count, and lines that do not yield three fields are skipped.
        if (sscanf(line, "%63s %7s %399s", addr, type, name) == 3 && (type[0] == 'T' || type[0] == 'D' || type[0] == 'B'))
            exported.insert(name);
    }
    const std::set<std::string> expected = {
        "engine_connect", "engine_close", "engine_query", "engine_request",
        "engine_cancel", "engine_split_statements", "engine_string_free", "result_free",
        "result_row_count", "result_column_count", "result_meta", "result_cell"};
    // Set equality, so an extra export fails as surely as a missing one.
    EXPECT_EQ(exported, expected);
}

TEST_F(EngineAbi, NullAndInvalidInputsAreEmptyTexts)
{
    char* err = nullptr;
    // A null options text reads as the empty text, hence the EOF at column 0.
    EXPECT_EQ(api.connect(nullptr, &err), nullptr);
    EXPECT_EQ(take(err), R"({"error":{"code":"REQUEST","message":"EOF while parsing a value at line 1 column 0"}})");
    // Reset because take already freed the previous message.
    err = nullptr;
    EXPECT_EQ(api.connect("{\"kind\":\"sql\xffite\"}", &err), nullptr);  // not UTF-8: the empty text
    EXPECT_EQ(take(err), R"({"error":{"code":"REQUEST","message":"EOF while parsing a value at line 1 column 0"}})");
    EXPECT_EQ(api.connect(nullptr, nullptr), nullptr);
    // Each of these null calls must simply return.
    api.close(nullptr);
    api.result_free(nullptr);
    api.string_free(nullptr);
}

TEST_F(EngineAbi, SplitStatementsDialectMustBeExactlyPostgres)
{
    // Spans are byte offsets [start, end) into the script. "SELECT 1; SELECT 2" gives [0,8] and
    // [10,18], skipping the "; ". A null dialect follows the non-PostgreSQL rules.
    EXPECT_EQ(split(nullptr, nullptr), "[]");
    EXPECT_EQ(split("", "postgres"), "[]");
    EXPECT_EQ(split("SELECT 1; SELECT 2", nullptr), "[[0,8],[10,18]]");
    // Dollar quotes are PostgreSQL-only: under SQLite rules the ';' inside splits.
    const char* script = "SELECT $$a;b$$; SELECT 2";
    // Under PostgreSQL rules $$a;b$$ is one token, so the first statement is the 14 bytes "SELECT
    // $$a;b$$".
    EXPECT_EQ(split(script, "postgres"), "[[0,14],[16,24]]");
    // Every other dialect text falls back, whether another case, padded, longer or not UTF-8. The
    // ';' at offset 10 then splits, giving [0,10], [11,14] and [16,24].
    for (const char* other : {"sqlite", "Postgres", "postgres ", " postgres", "POSTGRES", "postgresql", "post\xffgres"})
        EXPECT_EQ(split(script, other), "[[0,10],[11,14],[16,24]]") << other;
}

TEST_F(EngineAbi, SqliteQueryThroughTheFunctions)
{
    char* err = nullptr;
    void* conn = api.connect(sqlite_options().c_str(), &err);
    ASSERT_NE(conn, nullptr) << take(err);
    EXPECT_EQ(threads_named("ovrin-core"), 0);  // SQLite never builds the runtime

    void* r = api.query(conn, R"({"sql":"SELECT 1 AS a, NULL AS b, '' AS c, 'æø' AS d"})", &err);
    ASSERT_NE(r, nullptr) << take(err);
    EXPECT_EQ(api.row_count(r), 1u);
    EXPECT_EQ(api.column_count(r), 4u);
    // Preset to 99 so the check shows the call wrote the length.
    uint64_t len = 99;
    const char* a = api.cell(r, 0, 0, &len);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a, len), "1");
    // A SQL NULL is a null pointer with length 0, while the empty string at column 2 is non-null
    // with length 0. That difference is the only way to tell them apart.
    EXPECT_EQ(api.cell(r, 0, 1, &len), nullptr);
    EXPECT_EQ(len, 0u);
    len = 99;
    EXPECT_NE(api.cell(r, 0, 2, &len), nullptr);
    EXPECT_EQ(len, 0u);
    const char* d = api.cell(r, 0, 3, &len);
    // The length counts bytes: "æø" is four in UTF-8.
    EXPECT_EQ(std::string(d, len), "æø");
    EXPECT_EQ(api.cell(r, 1, 0, &len), nullptr);
    EXPECT_EQ(api.cell(r, 0, 4, nullptr), nullptr);
    const std::string meta = take(api.meta(r));
    // rfind from position 0 returning 0 means the text starts with that prefix.
    EXPECT_EQ(meta.rfind(R"({"columns":[{"name":"a",)", 0), 0u) << meta;
    EXPECT_NE(meta.find(R"("hidden_leading":0})"), std::string::npos) << meta;

    // The result outlives its connection.
    api.close(conn);
    const char* after_close = api.cell(r, 0, 0, &len);
    EXPECT_EQ(std::string(after_close, len), "1");
    api.result_free(r);
}

// A caller's close or call may still run on its own thread when the process exits: a
// program's shutdown gives such threads a deadline, not forever. The exit must not free what
// they use (the table of connections, the texts of errors).
TEST_F(EngineAbi, CallsRunningWhileTheProcessExits)
{
    // The threadsafe style re-runs the test binary for the child, so the child enters this block
    // with a single thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);  // an exit that hangs fails too
            std::atomic<bool> opened{false};
            std::thread([&] {
                const std::string options = sqlite_options();
                for (;;) {  // until the process is gone
                    void* conn = api.connect(options.c_str(), nullptr);
                    opened = true;
                    api.close(conn);
                    api.string_free(api.request(conn, R"({"kind":"tables"})"));  // the closed handle's message
                }
            }).detach();
            while (!opened)
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(EngineAbi, QueryChoosesBrowseOverSqlAndNeedsOne)
{
    char* err = nullptr;
    void* conn = api.connect(sqlite_options().c_str(), &err);
    ASSERT_NE(conn, nullptr) << take(err);
    // The x delimiter is needed because the SQL's "(8)" followed by the closing quote would end a
    // plain R"( string.
    void* setup = api.query(conn, R"x({"sql":"CREATE TABLE t(x); INSERT INTO t VALUES (7),(8)"})x", &err);
    ASSERT_NE(setup, nullptr) << take(err);
    api.result_free(setup);

    // None of these names a run: an empty object, nulls, a key in the wrong case, or an array.
    for (const char* nothing : {"{}", R"({"sql":null,"browse":null})", R"({"SQL":"SELECT 1"})", "[]"}) {
        EXPECT_EQ(api.query(conn, nothing, &err), nullptr);
        EXPECT_EQ(take(err), R"({"error":{"code":"REQUEST","message":"Nothing to run"}})") << nothing;
    }

    // Browse wins over sql. SELECT 1 would give one row and one column, while table t with its
    // rowid gives 2 rows and 2 columns, the first hidden.
    void* r = api.query(conn, R"({"sql":"SELECT 1","browse":{"table":"t","with_rowid":true}})", &err);
    ASSERT_NE(r, nullptr) << take(err);
    EXPECT_EQ(api.row_count(r), 2u);
    EXPECT_EQ(api.column_count(r), 2u);  // the row identity, then x
    EXPECT_NE(take(api.meta(r)).find(R"("hidden_leading":1})"), std::string::npos);
    api.result_free(r);

    // A result without columns reports no hidden column even for a browse-shaped request.
    void* upd = api.query(conn, R"({"sql":"UPDATE t SET x = x"})", &err);
    ASSERT_NE(upd, nullptr) << take(err);
    EXPECT_EQ(api.column_count(upd), 0u);
    // Even cell 0,0 is null when there are no columns.
    EXPECT_EQ(api.cell(upd, 0, 0, nullptr), nullptr);
    api.result_free(upd);

    // A failure with a null error out is just the null result.
    EXPECT_EQ(api.query(conn, "{", nullptr), nullptr);
    api.close(conn);
}

TEST_F(EngineAbi, RequestEnvelope)
{
    char* err = nullptr;
    void* conn = api.connect(sqlite_options().c_str(), &err);
    ASSERT_NE(conn, nullptr) << take(err);
    struct Case {
        const char* request;
        const char* reply;
    };
    // A request that is not an object, lacks op, or has a non-string op gets "Unknown request "
    // with an empty name. Unknown string ops are echoed by name. An empty text and a null text
    // both parse as the empty text.
    const Case cases[] = {
        {"[]", R"({"error":{"code":"REQUEST","message":"Unknown request "}})"},
        {"{}", R"({"error":{"code":"REQUEST","message":"Unknown request "}})"},
        {R"({"op":5})", R"({"error":{"code":"REQUEST","message":"Unknown request "}})"},
        {R"({"op":"OBJECTS"})", R"({"error":{"code":"REQUEST","message":"Unknown request OBJECTS"}})"},
        {R"({"op":"switch_database","database":"x"})",
         R"({"error":{"code":"REQUEST","message":"Unknown request switch_database"}})"},
        {R"({"op":"databases"})", R"({"ok":[]})"},
        {R"({"op":"apply_changes","table":"t","changes":[]})", R"({"ok":{"affected":[],"statements":[]}})"},
        {"", R"({"error":{"code":"REQUEST","message":"EOF while parsing a value at line 1 column 0"}})"},
        {nullptr, R"({"error":{"code":"REQUEST","message":"EOF while parsing a value at line 1 column 0"}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(take(api.request(conn, c.request)), c.reply) << (c.request ? c.request : "null");
    // Not JSON is an error record, never null.
    const std::string bad = take(api.request(conn, "{op:"));
    EXPECT_EQ(bad.rfind(R"({"error":{"code":"REQUEST","message":")", 0), 0u) << bad;
    api.cancel(conn);  // nothing running: returns at once
    api.close(conn);
}
