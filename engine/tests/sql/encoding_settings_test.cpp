/*
 * Checks encoding_settings against SQL scripts, each paired with the client_encoding settings it
 * should report. The settings helper flattens the returned list into one string so each case
 * compares as text. The first group expects settings from SET, RESET, SET NAMES and set_config
 * calls, quoted and escaped in several ways. The second group expects nothing for text that names
 * client_encoding without setting it where it stands.
 */
#include "sql/encoding_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrin::sql {
namespace {

// Each setting as "named:NAME", "default" or "unknown", joined by spaces.
std::string settings(std::string_view script)
{
    std::string out;
    for (const EncodingSetting& s : encoding_settings(script)) {
        // The space goes before every setting but the first, so one setting gives no space and no
        // settings give an empty string.
        if (!out.empty())
            out += ' ';
        switch (s.to) {
        case EncodingSetting::To::named: out += "named:" + s.name; break;
        case EncodingSetting::To::default_: out += "default"; break;
        case EncodingSetting::To::unknown: out += "unknown"; break;
        }
    }
    return out;
}

TEST(EncodingSettings, WhatTheTextShows)
{
    // Each pair is the script and then the expected text; an empty expected text means no setting
    // was reported at all.
    const std::pair<std::string, std::string> cases[] = {
        {"SET client_encoding = 'LATIN1'", "named:LATIN1"},
        {"set Client_Encoding to latin1; reset CLIENT_ENCODING", "named:latin1 default"},
        {"SET SESSION \"CLIENT_ENCODING\" TO 'x''y'", "named:x'y"},
        {"SET client_encoding = 6", "named:6"},
        {"SET client_encoding TO DEFAULT", "default"},
        {"SET NAMES", "default"},
        {"SET NAMES;", "default"},
        {"SET LOCAL NAMES E'SJ\\x49S'", "named:SJIS"},
        {"SELECT set_config(E'\\u0063lient_\\145ncoding', E'\\U00000042IG5', true)", "named:BIG5"},
        {"SELECT set_config(E'client\\_encoding', $a$EUC_KR$a$, true)", "named:EUC_KR"},
        {"SELECT set_config('client_encoding', NULL, true)", "unknown"},
        {"SELECT set_config('client_encoding', 'a'::text, true)", "unknown"},
        {"SELECT set_config('client_encoding', 'a')", "named:a"},
        {"SELECT 1, set_config('client_encoding', 'a', false), set_config('search_path', 'b', false), "
         "\"set_config\"('client_encoding', 'c', false)",
         "named:a named:c"},
        {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END; SET NAMES 'x'", "named:x"},
        // Not a setting of client_encoding, or not one the text carries out.
        {"SET client_encoding FROM CURRENT", ""},
        {"SET SESSION AUTHORIZATION DEFAULT", ""},
        {"RESET ALL", ""},
        {"SHOW client_encoding", ""},
        {"SELECT 'SET client_encoding = ''x'''", ""},
        {"-- SET client_encoding = 'x'\nSELECT 1", ""},
        {"CREATE FUNCTION f() RETURNS int LANGUAGE sql SET client_encoding = 'LATIN1' AS 'SELECT 1'", ""},
        {"DO $$BEGIN PERFORM set_config('client_encoding', 'x', false); END$$", ""},
        {"SELECT set_config('client_encoding' || '', 'x', false)", ""},
        {"SELECT set_config(client_encoding, 'x', false)", ""},
        {"SELECT set_config('client_encoding", ""},
        {"SELECT set_config", ""},
        {"ALTER ROLE r SET client_encoding = 'LATIN1'", ""},
    };
    // Every case shares one test, so the script is streamed after the check to name the case that
    // failed.
    for (const auto& [script, expected] : cases)
        EXPECT_EQ(settings(script), expected) << script;
}

}  // namespace
}  // namespace ovrin::sql
