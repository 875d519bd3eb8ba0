#include "sqlite/leading_word.h"

#include "utf8/white_space.h"

namespace ovrin::sqlite {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Drops what follows from / to the end of the first `to`, or everything without one.
std::string_view after(std::string_view text, std::string_view to)
{
    const size_t end = text.find(to, 2);
    return end == std::string_view::npos ? std::string_view{} : text.substr(end + to.size());
}

}  // namespace

std::string leading_word(std::string_view text)
{
    // Trimming the far end too changes nothing: white space holds no letter.
    text = utf8::trim_white_space(text);
    while (text.size() >= 2) {
        if (text.starts_with("--"))
            text = after(text, "\n");
        else if (text.starts_with("/*"))
            text = after(text, "*/");
        else
            break;
        text = utf8::trim_white_space(text);
    }
    size_t start = 0;
    while (start < text.size() && !is_letter(text[start]))
        ++start;
    size_t end = start;
    while (end < text.size() && is_letter(text[end]))
        ++end;
    std::string word(text.substr(start, end - start));
    for (char& c : word)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return word;
}

}  // namespace ovrin::sqlite
