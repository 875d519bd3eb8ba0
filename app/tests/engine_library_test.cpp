// The program's engine functions open the engine's shared library beside the program (the
// build folder's copy here) in every build, sanitized ones included.
#include <ovrin/engine.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string take(char* text)
{
    std::string copy = text ? text : "";
    engine_string_free(text);
    return copy;
}

TEST(EngineLibrary, OpensTheLibraryBesideTheProgram)
{
    // Where the library cannot be opened the answer is an error record naming the reason.
    EXPECT_EQ(take(engine_split_statements("SELECT 1; SELECT 2", "sqlite")), "[[0,8],[10,18]]");
}

}  // namespace
