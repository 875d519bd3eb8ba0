#include "engine/EngineError.h"

#include "base/JsonFields.h"

// Each part of the record has its fallback: a code or message that is missing or of another
// form keeps INTERNAL and the whole text.
static bool readJson(const QJsonValue& v, EngineError& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.ifFits("code", out.code);
    f.ifFits("message", out.message);
    f.ifFits("fingerprint", out.fingerprint);
    return !failure.failed();
}

namespace {

// An error text: {"error": record}.
struct ErrorText {
    EngineError error;
};

bool readJson(const QJsonValue& v, ErrorText& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.required("error", out.error);
    return !failure.failed();
}

}  // namespace

EngineError EngineError::parse(const QByteArray& text)
{
    const EngineError fallback{QStringLiteral("INTERNAL"), QString::fromUtf8(text), std::nullopt};
    const Expected<ErrorText, QString> read = JsonFields::readText<ErrorText>(text, ErrorText{fallback});
    return read ? read->error : fallback;
}

bool EngineError::endsSession() const
{
    for (const char* ended : {"CLOSED", "HOSTKEY_MISMATCH", "HOSTKEY_UNKNOWN", "SSH_CONNECT"})
        if (code == QLatin1String(ended))
            return true;
    return false;
}
