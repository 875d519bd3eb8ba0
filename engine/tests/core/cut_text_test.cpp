// A text cut where it is too long: its beginning ends at a whole character, and the mark
// gives the whole length.
#include "utf8/cut_text.h"

#include <gtest/gtest.h>

using namespace ovrin;

TEST(CutText, EndsAtAWholeCharacterAndSaysHowLongTheWholeWas)
{
    const struct {
        std::string text;
        size_t max;
        std::string cut;
    } cases[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdef", 10, "abcdef"},
        {"abcdef", 4, "abcd… [cut: 6 bytes in all]"},
        {"", 0, ""},
        {"ab", 0, "… [cut: 2 bytes in all]"},
        // Two, three and four bytes long: the one the bound splits is left out whole.
        {"a\xc3\xa9z", 2, "a… [cut: 4 bytes in all]"},
        {"a\xc3\xa9z", 3, "a\xc3\xa9… [cut: 4 bytes in all]"},
        {"a\xe2\x82\xac", 3, "a… [cut: 4 bytes in all]"},
        {"a\xf0\x9f\x98\x80z", 4, "a… [cut: 6 bytes in all]"},
        {"a\xf0\x9f\x98\x80z", 5, "a\xf0\x9f\x98\x80… [cut: 6 bytes in all]"},
        // Bytes that are not UTF-8: a run of continuation bytes longer than a character's is
        // cut at the bound itself.
        {"a\x80\x80\x80\x80\x80", 5, "a\x80\x80\x80\x80… [cut: 6 bytes in all]"},
        {"\xe9t\xe9", 2, "\xe9t… [cut: 3 bytes in all]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8::cut_text(c.text, c.max), c.cut) << c.text << " at " << c.max;
}
