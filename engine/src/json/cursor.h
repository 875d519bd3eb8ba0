// A position-aware strict scanner over one JSON text: the tokens, the syntax refusals
// and the line/column rule that the record readers and the value reader share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovrin::json {

// A number as written: whole numbers stay exact while they fit, everything else is a double.
// A negative whole number is described by its text even when it is too large for 64 bits.
struct Number {
    enum class Kind { non_negative,
                      negative,
                      floating } kind = Kind::non_negative;
    uint64_t non_negative = 0;
    int64_t negative = 0;
    bool negative_fits = false;  // negative holds the value; otherwise floating holds it
    double floating = 0;
    std::string_view text;
};

std::string describe(const Number& n);

class Cursor {
public:
    // Nesting of arrays and objects beyond this many levels is refused.
    static constexpr size_t max_depth = 127;

    explicit Cursor(std::string_view text) : text_(text) {}

    // Skips white space; returns the next byte without taking it, or -1 at the end.
    int next_token()
    {
        while (pos_ < text_.size() && is_space(text_[pos_]))
            ++pos_;
        return byte_at(pos_);
    }
    void take() { ++pos_; }

    // A refusal placed just after what has been read...
    bool fail_here(std::string message);
    // ...or counting the next byte (at the end: the end).
    bool fail_next(std::string message);
    // The refusal with " at line L column C".
    std::string refusal() const;

    // Token readers; each starts at the token's first byte, seen by next_token().
    bool read_string(std::string& out);
    // Whether the string read last was ASCII as written, without escapes.
    bool last_string_ascii() const { return last_ascii_; }
    bool read_literal(std::string_view word);
    bool read_number(Number& out);
    // Reads whatever value stands here only to describe it; brackets are described unread.
    // The caller then refuses with fail_here(invalid_type(found, ...)).
    bool read_found(std::string& found);
    // Skips one well-formed value of any shape. With count_depth the nesting limit applies.
    bool skip_value(bool count_depth);

    bool colon();
    // Takes an opening bracket, refusing the level beyond max_depth.
    bool enter()
    {
        if (depth_ + 1 > max_depth)
            return fail_next("recursion limit exceeded");
        ++depth_;
        ++pos_;
        return true;
    }
    void leave() { --depth_; }
    // Inside an array after its "[": whether another element follows (taking the ",").
    bool next_element(bool& first, bool& more)
    {
        int t = next_token();
        more = t != ']';
        if (t < 0 || !more)
            return t >= 0 || element_refused(t, false);
        if (first) {
            first = false;
            return true;
        }
        if (t != ',')
            return element_refused(t, false);
        take();
        t = next_token();
        return (t >= 0 && t != ']') || element_refused(t, true);
    }
    // Inside an object after its "{": at the next key's opening quote (taking the ","), or at "}".
    bool next_key(bool& first, bool& more);
    // Only white space may follow.
    bool finish();

    // After an array's entered "[": each element read by `element`, then the "]".
    template <class Element>
    bool elements(Element element)
    {
        return items([this](bool& first, bool& more) { return next_element(first, more); }, element);
    }
    // After an object's entered "{": each member's key read into `key` and its value by
    // `member` from after the colon, then the "}".
    template <class Member>
    bool members(std::string& key, Member member)
    {
        return items([this](bool& first, bool& more) { return next_key(first, more); },
                     [&] { return read_string(key) && colon() && member(); });
    }

private:
    // Each item `next` finds read by `item`, then the closing bracket.
    template <class Next, class Item>
    bool items(Next next, Item item)
    {
        bool first = true;
        for (;;) {
            bool more = false;
            if (!next(first, more))
                return false;
            if (!more)
                break;
            if (!item())
                return false;
        }
        take();
        leave();
        return true;
    }

    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    int byte_at(size_t i) const { return i < text_.size() ? static_cast<unsigned char>(text_[i]) : -1; }
    // Why an array's next element cannot be read, at `t` (after a comma or not).
    bool element_refused(int t, bool after_comma);
    bool escape(std::string* out);
    bool hex4(uint16_t& out);
    bool skip_string();
    bool skip_number();
    bool scan_exponent(bool nonzero, bool& overflow);

    std::string_view text_;
    size_t pos_ = 0;
    size_t depth_ = 0;
    std::string message_;
    size_t fault_at_ = 0;
    bool last_ascii_ = true;
};

}  // namespace ovrin::json
