#include "pg/encoding_watch.h"

#include "pg/client_encoding.h"
#include "pg/from_postgres.h"
#include "pg/session.h"
#include "pg/simple_query.h"

namespace ovrin::pg {

namespace {

constexpr std::string_view setting = "client_encoding";

// A server that never reported it runs in the one the login asked for.
bool runs_in(const ServerParameters::Reported& reported, const std::string& kept)
{
    return reported.value.empty() || same_encoding(reported.value, kept);
}

ClientStatus set_back(Session& session, const std::string& kept)
{
    auto back = run_simple(*session.client, "SET client_encoding = '" + kept + "'", Keep::nothing);
    if (!back)
        return std::move(back).error();
    return ok_client_status();
}

}  // namespace

std::string kept_by(const Session& session)
{
    return kept_encoding(session.client->parameter("server_encoding"));
}

EncodingWatch::EncodingWatch(Session& session) : session_(session)
{
    // One that an earlier call could not set back is set back before anything is sent.
    if (const std::string kept = kept_by(session_); !runs_in(session_.client->reported(setting), kept))
        (void)set_back(session_, kept);
    seen_ = session_.client->reported(setting).times;
}

std::optional<EncodingWatch::Change> EncodingWatch::changed()
{
    const auto reported = session_.client->reported(setting);
    const std::string kept = kept_by(session_);
    const bool kept_now = runs_in(reported, kept);
    if (reported.times == seen_ && kept_now)
        return std::nullopt;
    Change change;
    change.kept = kept;
    // Back in the kept encoding already (a rollback undid it): the one before named the change.
    change.asked = kept_now ? reported.previous : reported.value;
    if (!kept_now) {
        if (auto back = set_back(session_, kept); !back)
            change.note = "\nIt could not be set back: " + error::from_postgres(back.error(), false).message;
    }
    seen_ = session_.client->reported(setting).times;
    return change;
}

}  // namespace ovrin::pg
