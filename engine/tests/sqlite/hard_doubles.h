// Doubles whose shortest decimal text SQLite 3.40 reads back as another double, and a test's
// own handle on a SQLite file that stores doubles bound as themselves and reads them back bit
// for bit.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovrin::test {

// The test's own handle on a file the engine works on: rows inserted with bound doubles, and
// rows read back with each double's bits.
class RawFile {
public:
    explicit RawFile(const std::string& path)
    {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        db_.reset(db);
        // Its own writes need not reach the disk.
        run("PRAGMA synchronous = OFF");
    }

    // Runs a script, or one statement with the doubles bound to its parameters in order.
    void run(const std::string& sql, const std::vector<double>& doubles = {})
    {
        if (doubles.empty()) {
            ASSERT_EQ(sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_.get());
            return;
        }
        sqlite3_stmt* raw = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr), SQLITE_OK) << sqlite3_errmsg(db_.get());
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> s(raw, sqlite3_finalize);
        for (size_t i = 0; i < doubles.size(); ++i)
            sqlite3_bind_double(s.get(), static_cast<int>(i + 1), doubles[i]);
        ASSERT_EQ(sqlite3_step(s.get()), SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_.get());
    }

    // Every row of the select as "type:value" per column joined by "|": a real as the hex of its
    // bits, an integer in decimal, a text or blob as the hex of its bytes.
    std::vector<std::string> rows(const std::string& select)
    {
        sqlite3_stmt* raw = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_.get(), select.c_str(), -1, &raw, nullptr), SQLITE_OK) << sqlite3_errmsg(db_.get());
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> s(raw, sqlite3_finalize);
        std::vector<std::string> out;
        while (sqlite3_step(s.get()) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(s.get()); ++c) {
                char piece[32];
                row += c ? "|" : "";
                switch (sqlite3_column_type(s.get(), c)) {
                case SQLITE_FLOAT:
                    std::snprintf(piece, sizeof piece, "real:%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(sqlite3_column_double(s.get(), c))));
                    row += piece;
                    break;
                case SQLITE_INTEGER:
                    row += "integer:" + std::to_string(sqlite3_column_int64(s.get(), c));
                    break;
                case SQLITE_NULL:
                    row += "null:";
                    break;
                default: {
                    row += sqlite3_column_type(s.get(), c) == SQLITE_TEXT ? "text:" : "blob:";
                    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(s.get(), c));
                    for (int i = 0; i < sqlite3_column_bytes(s.get(), c); ++i) {
                        std::snprintf(piece, sizeof piece, "%02X", bytes[i]);
                        row += piece;
                    }
                }
                }
            }
            out.push_back(row);
        }
        return out;
    }

    // The double SQLite itself makes of a decimal literal.
    double literal(const std::string& text)
    {
        sqlite3_stmt* raw = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_.get(), ("SELECT " + text).c_str(), -1, &raw, nullptr), SQLITE_OK);
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> s(raw, sqlite3_finalize);
        EXPECT_EQ(sqlite3_step(s.get()), SQLITE_ROW);
        return sqlite3_column_double(s.get(), 0);
    }

private:
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_{nullptr, sqlite3_close};
};

// A double whose shortest decimal text SQLite 3.40 reads back as another double (`misread`,
// a row of its own in the tables that can hold both), or one easily lost (-0.0).
struct HardDouble {
    const char* name;
    double value;
    std::optional<double> misread;
};

inline const HardDouble hard_doubles[] = {
    {"an ordinary value", 0.002684131858351092, 0.0026841318583510918},
    {"near 1e-300", 2.529690101282625e-301, 2.5296901012826247e-301},
    {"near 1e300", 2.512065732999664e298, 2.5120657329996638e298},
    {"a subnormal", 1.938112199934651e-308, 1.9381121999346506e-308},
    {"negative zero", -0.0, std::nullopt},
};

}  // namespace ovrin::test
