#include "sqlite/row_check.h"

#include "sql/row_check.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>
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
    // The digest's algorithm is looked up once and its context kept per thread: a lookup per
    // call would cost more than the row's own read.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> hashing(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!sha256 || !hashing || EVP_DigestInit_ex2(hashing.get(), sha256, nullptr) != 1
        || EVP_DigestUpdate(hashing.get(), encoded.data(), encoded.size()) != 1
        || EVP_DigestFinal_ex(hashing.get(), digest, &size) != 1) {
        sqlite3_result_error(context, "the row's check value could not be computed", -1);
        return;
    }
    // Half the digest is plenty to tell one row's values from another's, and every saved
    // statement carries it.
    size /= 2;
    static constexpr char hex[] = "0123456789abcdef";
    char text[2 * EVP_MAX_MD_SIZE];
    for (size_t i = 0; i < size; ++i) {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    sqlite3_result_text(context, text, static_cast<int>(2 * size), SQLITE_TRANSIENT);
}

}  // namespace

int register_row_check(sqlite3* db)
{
    const std::string name(sql::sqlite_check_function);
    return sqlite3_create_function_v2(db, name.c_str(), -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, check_value, nullptr, nullptr, nullptr);
}

}  // namespace ovrin::sqlite
