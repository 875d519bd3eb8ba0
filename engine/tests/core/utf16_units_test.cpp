// UTF-16 code units as bytes and back (the engine's and the front end's shared reading): every sequence of units, paired or not, has bytes of its
// own that read back to it, and no other bytes read as units.
#include <ovrin/utf16_units.h>

#include <gtest/gtest.h>

using namespace ovrin;

TEST(Utf16Units, EveryUnitReadsBackAndNoTwoTextsReadAlike)
{
    const struct {
        std::u16string units;
        std::string bytes;
    } cases[] = {
        {u"", ""},
        {u"a\u00e9\u20ac", "a\xc3\xa9\xe2\x82\xac"},
        {{0xD800, 0xDC41}, "\xf0\x90\x81\x81"},  // a pair: one character
        {{0xD800, u'A'}, "\xed\xa0\x80"
                         "A"},                                       // a high surrogate alone, before a character
        {{0xDC00}, "\xed\xb0\x80"},                                  // a low one alone, at the end
        {{0xDC00, 0xD800}, "\xed\xb0\x80\xed\xa0\x80"},              // low before high: no pair
        {{0xD800, 0xD800, 0xDC00}, "\xed\xa0\x80\xf0\x90\x80\x80"},  // a high alone before a pair
        {{0xFFFD}, "\xef\xbf\xbd"},
        {{0, 0xDBFF}, std::string("\0\xed\xaf\xbf", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(utf16_units::from_utf16(c.units), c.bytes);
        EXPECT_EQ(utf16_units::to_utf16(c.bytes), c.units);
    }
}

TEST(Utf16Units, BytesThatStandForNoUnitsReadAsNone)
{
    for (const std::string bytes : {"\xe9", "a\xff", "\xed\xa0", "\xc0\x80", "\xe0\x80\x80", "\xf0\x80\x80\x80",
                                    "\xf4\x90\x80\x80", "\xf0\x90\x80", "\xf8\x88\x80\x80\x80",
                                    // a pair written as two surrogates alone would read back as the pair
                                    "\xed\xa0\x80\xed\xb0\x80"})
        EXPECT_EQ(utf16_units::to_utf16(bytes), std::nullopt) << bytes;
}
