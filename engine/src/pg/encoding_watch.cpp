#include "pg/encoding_watch.h"

#include "pg/client_encoding.h"
#include "pg/from_postgres.h"
#include "pg/session.h"
#include "pg/simple_query.h"

namespace ovrin::pg {

namespace {

constexpr std::string_view setting = "client_encoding";

}  // namespace

std::string kept_by(const Session& session)
{
    return kept_encoding(session.client->parameter("server_encoding"));
}

EncodingWatch::EncodingWatch(Session& session) : session_(session), seen_(session.client->reported(setting).times) {}

std::optional<EncodingWatch::Change> EncodingWatch::changed()
{
    const auto reported = session_.client->reported(setting);
    if (reported.times == seen_)
        return std::nullopt;
    Change change;
    change.kept = kept_by(session_);
    const bool kept_now = same_encoding(reported.value, change.kept);
    // Back in the kept encoding already (a rollback undid it): the one before named the change.
    change.asked = kept_now ? reported.previous : reported.value;
    if (!kept_now) {
        auto back = run_simple(*session_.client, "SET client_encoding = '" + change.kept + "'", Keep::nothing);
        if (!back)
            change.note = "\nIt could not be set back: " + error::from_postgres(back.error(), false).message;
    }
    seen_ = session_.client->reported(setting).times;
    return change;
}

}  // namespace ovrin::pg
