// The program's engine functions: the engine's shared library is opened the first time one is
// called, not when the program starts, so SQLite, OpenSSL and libssh load on a background
// thread after the first window is up instead of before it. Where the library cannot be
// opened, every call fails with an error record, as the engine's own failures do.
#include <ovrin/engine.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <dlfcn.h>

namespace {

// The library's functions, named once: each becomes a member of Engine and is looked up by
// its own name.
// clang-format off
#define OVRIN_ENGINE_FUNCTIONS(X)                                                      \
    X(engine_connect) X(engine_close) X(engine_query) X(engine_request) X(engine_cancel) \
    X(engine_split_statements) X(engine_string_free)                                    \
    X(result_free) X(result_row_count) X(result_column_count) X(result_meta) X(result_cell)
// clang-format on

struct Engine {
    std::string failure;
#define OVRIN_ENGINE_MEMBER(name) decltype(&::name) name = nullptr;
    OVRIN_ENGINE_FUNCTIONS(OVRIN_ENGINE_MEMBER)
#undef OVRIN_ENGINE_MEMBER

    bool loaded() const
    {
        return failure.empty();
    }
};

template <typename Function>
bool bind(void* library, Function& function, const char* name)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

Engine open()
{
    Engine engine;
    // Found relative to the program's own folder: where `cmake --install` puts it, then where
    // the build leaves it. Never searched for elsewhere. Not "$ORIGIN" in the path: the loader
    // takes that from the object that calls dlopen, which is the sanitizer's runtime (in the
    // system's library folder) when a sanitizer intercepts dlopen.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        engine.failure = "the program's folder is unknown: " + error.message();
        return engine;
    }
    void* library = nullptr;
    for (const char* relative : {OVRIN_ENGINE_INSTALLED, OVRIN_ENGINE_BUILT}) {
        const std::string path = (program.parent_path() / relative).string();
        if ((library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)))
            break;
        const char* why = ::dlerror();
        engine.failure = why ? why : "libovrin_engine.so could not be opened";
    }
    if (!library)
        return engine;
    engine.failure.clear();
    bool all = true;
#define OVRIN_ENGINE_BIND(name) all = all && bind(library, engine.name, #name);
    OVRIN_ENGINE_FUNCTIONS(OVRIN_ENGINE_BIND)
#undef OVRIN_ENGINE_BIND
    if (!all)
        engine.failure = "libovrin_engine.so lacks an engine function";
    // The library stays open for the life of the process.
    return engine;
}

// Opened once, by whichever thread calls first; the others wait for that.
const Engine& engine()
{
    static const Engine opened = open();
    return opened;
}

// An error record of the engine's own form, in memory this file frees (engine_string_free).
char* failureRecord(const Engine& engine)
{
    const QJsonObject record{{QStringLiteral("error"),
                              QJsonObject{{QStringLiteral("code"), QStringLiteral("ENGINE_UNAVAILABLE")},
                                          {QStringLiteral("message"),
                                           QStringLiteral("The database engine could not be loaded: %1").arg(QString::fromStdString(engine.failure))}}}};
    return ::strdup(QJsonDocument(record).toJson(QJsonDocument::Compact).constData());
}

}  // namespace

extern "C" {

OvrinConn* engine_connect(const char* options_json, char** error_out)
{
    const Engine& e = engine();
    if (e.loaded())
        return e.engine_connect(options_json, error_out);
    if (error_out)
        *error_out = failureRecord(e);
    return nullptr;
}

void engine_close(OvrinConn* conn)
{
    if (const Engine& e = engine(); e.loaded())
        e.engine_close(conn);
}

OvrinResult* engine_query(OvrinConn* conn, const char* request_json, char** error_out)
{
    const Engine& e = engine();
    if (e.loaded())
        return e.engine_query(conn, request_json, error_out);
    if (error_out)
        *error_out = failureRecord(e);
    return nullptr;
}

char* engine_request(OvrinConn* conn, const char* request_json)
{
    const Engine& e = engine();
    return e.loaded() ? e.engine_request(conn, request_json) : failureRecord(e);
}

void engine_cancel(OvrinConn* conn)
{
    if (const Engine& e = engine(); e.loaded())
        e.engine_cancel(conn);
}

char* engine_split_statements(const char* sql, const char* dialect)
{
    const Engine& e = engine();
    return e.loaded() ? e.engine_split_statements(sql, dialect) : failureRecord(e);
}

void engine_string_free(char* text)
{
    // Texts come from the library once it is open, and from failureRecord when it is not.
    if (const Engine& e = engine(); e.loaded())
        e.engine_string_free(text);
    else
        std::free(text);
}

// Results exist only once the library is open.
void result_free(OvrinResult* result)
{
    if (const Engine& e = engine(); e.loaded())
        e.result_free(result);
}

uint64_t result_row_count(const OvrinResult* result)
{
    const Engine& e = engine();
    return e.loaded() ? e.result_row_count(result) : 0;
}

uint64_t result_column_count(const OvrinResult* result)
{
    const Engine& e = engine();
    return e.loaded() ? e.result_column_count(result) : 0;
}

char* result_meta(const OvrinResult* result)
{
    const Engine& e = engine();
    return e.loaded() ? e.result_meta(result) : failureRecord(e);
}

const char* result_cell(const OvrinResult* result, uint64_t row, uint64_t column, uint64_t* len_out)
{
    const Engine& e = engine();
    return e.loaded() ? e.result_cell(result, row, column, len_out) : nullptr;
}

}  // extern "C"
