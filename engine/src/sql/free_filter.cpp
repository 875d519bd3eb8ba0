#include "sql/free_filter.h"

#include <cstdint>

namespace ovrin::sql {
namespace {

bool is_ident_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// One pass over the filter with one reading of backslashes in plain strings.
class FilterScan {
 public:
  FilterScan(std::string_view text, bool postgres, bool backslash_strings)
      : text_(text), postgres_(postgres), backslash_strings_(backslash_strings) {}

  std::optional<std::string> run() {
    int64_t depth = 0;
    while (pos_ < text_.size()) {
      const unsigned char c = at(pos_);
      if (c == '-' && next_is('-')) {
        // PostgreSQL ends a line comment at either line break, SQLite at a line feed only.
        size_t end = pos_ + 2;
        while (end < text_.size() && text_[end] != '\n' && !(postgres_ && text_[end] == '\r')) ++end;
        if (end >= text_.size()) return "it ends inside a -- comment, which would hide the page's closing parenthesis";
        pos_ = end + 1;
      } else if (c == '/' && next_is('*')) {
        if (!skip_block_comment()) return "a /* comment is not closed";
      } else if (c == '\'') {
        if (!skip_quoted(pos_ + 1, '\'', postgres_ && backslash_strings_)) return "a string is not closed";
      } else if (c == '"') {
        if (!skip_quoted(pos_ + 1, '"', false)) return "a quoted name is not closed";
      } else if (!postgres_ && c == '`') {
        if (!skip_quoted(pos_ + 1, '`', false)) return "a quoted name is not closed";
      } else if (!postgres_ && c == '[') {
        const size_t close = text_.find(']', pos_ + 1);
        if (close == std::string_view::npos) return "a quoted name is not closed";
        pos_ = close + 1;
      } else if (postgres_ && c == '$') {
        if (!skip_dollar()) return "a dollar-quoted string is not closed";
      } else if (is_ident_start(c)) {
        if (!skip_word()) return "a string is not closed";
      } else if (is_digit(c)) {
        // A number's digits; a "$" right after one may open a dollar quote, as it does for
        // PostgreSQL, so the number ends before it.
        while (pos_ < text_.size() && (is_digit(at(pos_)) || at(pos_) == '.')) ++pos_;
      } else if (c == '(') {
        ++depth;
        ++pos_;
      } else if (c == ')') {
        if (--depth < 0) return "it closes a parenthesis it did not open";
        ++pos_;
      } else if (c == ';') {
        return "it holds a \";\" that would end the statement";
      } else {
        ++pos_;
      }
    }
    if (depth != 0) return "it opens a parenthesis it does not close";
    return std::nullopt;
  }

 private:
  unsigned char at(size_t i) const { return static_cast<unsigned char>(text_[i]); }
  bool next_is(char c) const { return pos_ + 1 < text_.size() && text_[pos_ + 1] == c; }

  bool skip_block_comment() {
    auto pair_at = [this](size_t i, char first, char second) {
      return i + 1 < text_.size() && text_[i] == first && text_[i + 1] == second;
    };
    int64_t level = 1;
    for (size_t i = pos_ + 2; i < text_.size();) {
      if (postgres_ && pair_at(i, '/', '*')) {
        ++level;
        i += 2;
      } else if (pair_at(i, '*', '/')) {
        i += 2;
        if (--level == 0) {
          pos_ = i;
          return true;
        }
      } else {
        ++i;
      }
    }
    return false;
  }

  // The body starts at i; a doubled quote stands for itself.
  bool skip_quoted(size_t i, char quote, bool backslash_escapes) {
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == '\\' && backslash_escapes) {
        i += 2;
      } else if (c != quote) {
        ++i;
      } else if (i + 1 < text_.size() && text_[i + 1] == quote) {
        i += 2;
      } else {
        pos_ = i + 1;
        return true;
      }
    }
    return false;
  }

  // An identifier or key word: PostgreSQL lets "$" and digits continue one, SQLite digits
  // and "$" too. E'…' (PostgreSQL) is a string with backslash escapes; X'…', B'…', N'…'
  // and U&'…' are plain strings.
  bool skip_word() {
    const size_t start = pos_;
    while (pos_ < text_.size() && (is_ident_start(at(pos_)) || is_digit(at(pos_)) || at(pos_) == '$')) ++pos_;
    if (pos_ >= text_.size() || text_[pos_] != '\'') return true;
    const std::string_view word = text_.substr(start, pos_ - start);
    const bool escapes = postgres_ && (word == "e" || word == "E");
    return skip_quoted(pos_ + 1, '\'', escapes || (postgres_ && backslash_strings_));
  }

  // $tag$…$tag$, or a lone "$" (a parameter such as $1).
  bool skip_dollar() {
    size_t i = pos_ + 1;
    if (i < text_.size() && is_digit(at(i))) {
      pos_ = i;
      return true;
    }
    while (i < text_.size() && (is_ident_start(at(i)) || is_digit(at(i)))) ++i;
    if (i >= text_.size() || text_[i] != '$') {
      pos_ = pos_ + 1;
      return true;
    }
    const std::string_view delimiter = text_.substr(pos_, i + 1 - pos_);
    const size_t close = text_.find(delimiter, i + 1);
    if (close == std::string_view::npos) return false;
    pos_ = close + delimiter.size();
    return true;
  }

  const std::string_view text_;
  const bool postgres_;
  const bool backslash_strings_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> free_filter_fault(std::string_view filter, bool postgres) {
  std::optional<std::string> fault = FilterScan(filter, postgres, false).run();
  if (!fault && postgres) fault = FilterScan(filter, postgres, true).run();
  if (!fault) return std::nullopt;
  return "The free filter must be one expression: " + *fault;
}

}  // namespace ovrin::sql
