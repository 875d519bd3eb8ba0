#include "sqlite/row_check.h"

#include "sql/row_check.h"

#include <openssl/sha.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace ovrin::sqlite {
namespace {

void put_u64(std::string& out, uint64_t v)
{
    for (int i = 7; i >= 0; --i)
        out += static_cast<char>(v >> (8 * i));
}

// Each argument's storage class and exact bytes, each length told, so that no two lists of
// values encode alike; the digest keeps the page's hidden column short whatever the values.
void check_value(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    std::string encoded;
    for (int i = 0; i < argc; ++i) {
        sqlite3_value* v = argv[i];
        const int type = sqlite3_value_type(v);
        encoded += static_cast<char>('0' + type);
        switch (type) {
        case SQLITE_INTEGER:
            put_u64(encoded, static_cast<uint64_t>(sqlite3_value_int64(v)));
            break;
        case SQLITE_FLOAT: {
            const double d = sqlite3_value_double(v);
            uint64_t bits = 0;
            std::memcpy(&bits, &d, sizeof bits);
            put_u64(encoded, bits);
            break;
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const void* bytes = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(v)) : sqlite3_value_blob(v);
            const int size = sqlite3_value_bytes(v);
            put_u64(encoded, static_cast<uint64_t>(size));
            if (size > 0)
                encoded.append(static_cast<const char*>(bytes), static_cast<size_t>(size));
            break;
        }
        default:
            break;
        }
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    char text[2 * SHA256_DIGEST_LENGTH];
    for (size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    sqlite3_result_text(context, text, sizeof text, SQLITE_TRANSIENT);
}

}  // namespace

int register_row_check(sqlite3* db)
{
    const std::string name(sql::sqlite_check_function);
    return sqlite3_create_function_v2(db, name.c_str(), -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, check_value, nullptr, nullptr, nullptr);
}

}  // namespace ovrin::sqlite
