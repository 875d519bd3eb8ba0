/*
 * Reads any JSON value from a Cursor into a Value by recursive descent. read_value picks a branch
 * by the next token. Arrays and objects enter one nesting level and pass each element or member
 * back to read_value through the cursor's elements and members loops. The cursor holds the
 * position, the depth and the refusal text. parse reads one value, then requires that only white
 * space follows, and turns any refusal into a REQUEST error.
 */
#include "json/reader.h"

#include "json/cursor.h"

namespace ovrin::json {

namespace {

class ValueParser {
public:
    explicit ValueParser(Cursor& cur) : cur_(cur) {}

    bool read_value(Value& out)
    {
        const int t = cur_.next_token();
        switch (t) {
        case -1: return cur_.fail_next("EOF while parsing a value");
        case 'n':
            // out is set before read_literal checks the word; if the check fails, false is
            // returned and parse does not use the value.
            out = nullptr;
            return cur_.read_literal("null");
        case 't':
            out = true;
            return cur_.read_literal("true");
        case 'f':
            out = false;
            return cur_.read_literal("false");
        case '"': {
            std::string s;
            if (!cur_.read_string(s))
                return false;
            out = std::move(s);
            return true;
        }
        case '[': return read_array(out);
        case '{': return read_object(out);
        default: break;
        }
        // Only '-' or a digit can start a number, so a token such as '+' or '.' is refused at the
        // next token.
        if (t != '-' && (t < '0' || t > '9'))
            return cur_.fail_next("expected value");
        Number n;
        if (!cur_.read_number(n))
            return false;
        switch (n.kind) {
        case Number::Kind::non_negative: out = n.non_negative; break;
        case Number::Kind::negative:
            // A negative integer that does not fit in int64, such as -99999999999999999999, is
            // stored as its floating reading instead of being refused.
            if (n.negative_fits)
                out = n.negative;
            else
                out = n.floating;
            break;
        case Number::Kind::floating: out = n.floating; break;
        }
        return true;
    }

private:
    bool read_array(Value& out)
    {
        if (!cur_.enter())
            return false;
        out = Value::array();
        return cur_.elements([&] {
            Value element;
            if (!read_value(element))
                return false;
            out.push_back(std::move(element));
            return true;
        });
    }

    bool read_object(Value& out)
    {
        if (!cur_.enter())
            return false;
        out = Value::object();
        std::string key;
        return cur_.members(key, [&] {
            Value member;
            if (!read_value(member))
                return false;
            out[key] = std::move(member);  // a repeated key keeps its last value
            return true;
        });
    }

private:
    Cursor& cur_;
};

}  // namespace

bool read_value(Cursor& cur, Value& out) { return ValueParser(cur).read_value(out); }

Result<Value> parse(std::string_view text)
{
    Cursor cur(text);
    Value v;
    // finish runs only after a value was read; on either failure, cur.refusal() holds the text
    // that the failing step set.
    if (read_value(cur, v) && cur.finish())
        return v;
    return CoreError::make(code::request, cur.refusal());
}

}  // namespace ovrin::json
