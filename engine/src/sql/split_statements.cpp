#include "sql/split_statements.h"

#include "sql/white_space.h"

#include <array>
#include <cstdint>

namespace ovrin::sql {
namespace {

// Byte classes, looked up once per byte.
enum : unsigned char { other_byte = 0, word_byte = 1, space_byte = 2 };

constexpr std::array<unsigned char, 256> byte_classes = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80)
      classes[c] = word_byte;
    else if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r')
      classes[c] = space_byte;
  }
  return classes;
}();

bool is_word_byte(unsigned char c) { return byte_classes[c] == word_byte; }
bool is_ascii_space(unsigned char c) { return byte_classes[c] == space_byte; }

// The only words block tracking cares about.
enum class Keyword { other, create, trigger, begin, atomic, case_, end };

bool equals_upper(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

Keyword keyword_of(std::string_view word) {
  switch (word.size()) {
    case 3: return equals_upper(word, "END") ? Keyword::end : Keyword::other;
    case 4: return equals_upper(word, "CASE") ? Keyword::case_ : Keyword::other;
    case 5: return equals_upper(word, "BEGIN") ? Keyword::begin : Keyword::other;
    case 6:
      if (equals_upper(word, "CREATE")) return Keyword::create;
      return equals_upper(word, "ATOMIC") ? Keyword::atomic : Keyword::other;
    case 7: return equals_upper(word, "TRIGGER") ? Keyword::trigger : Keyword::other;
    default: return Keyword::other;
  }
}

class Splitter {
 public:
  Splitter(std::string_view text, bool postgres) : text_(text), postgres_(postgres) {}

  std::vector<Range> run() {
    while (pos_ < text_.size()) {
      // Inside a trigger or BEGIN ATOMIC body ";" separates the body's statements.
      if (block_ && depth_ > 0) {
        while (pos_ < text_.size() && text_[pos_] == ';') ++pos_;
        if (pos_ >= text_.size()) break;
      }
      step();
    }
    if (content_) append(start_, text_.size());
    return std::move(ranges_);
  }

 private:
  unsigned char at(size_t i) const { return static_cast<unsigned char>(text_[i]); }
  bool pair_at(size_t i, char first, char second) const {
    return i + 1 < text_.size() && text_[i] == first && text_[i + 1] == second;
  }

  void step() {
    const unsigned char c = at(pos_);
    switch (c) {
      case ';':
        if (content_) append(start_, pos_);
        ++pos_;
        start_ = pos_;
        content_ = block_ = false;
        depth_ = 0;
        first_words_ = 0;
        first_is_create_ = previous_is_begin_ = false;
        return;
      case '-':
        if (pair_at(pos_, '-', '-')) {
          const size_t lf = text_.find('\n', pos_ + 2);
          pos_ = lf == std::string_view::npos ? text_.size() : lf;
          return;
        }
        break;
      case '/':
        if (pair_at(pos_, '/', '*')) {
          pos_ = block_comment_end(pos_ + 2);
          return;
        }
        break;
      case '"':
      case '`':
        pos_ = quoted_end(pos_ + 1, static_cast<char>(c), false);
        content_ = true;
        return;
      case '\'':
        pos_ = quoted_end(pos_ + 1, '\'', postgres_ && escape_string_at(pos_));
        content_ = true;
        return;
      case '$':
        if (postgres_ && (pos_ == 0 || !is_word_byte(at(pos_ - 1)))) {
          pos_ = dollar_end(pos_);
          content_ = true;
          return;
        }
        break;
      default:
        break;
    }
    if (is_word_byte(c)) {
      const size_t begin = pos_;
      while (pos_ < text_.size() && is_word_byte(at(pos_))) ++pos_;
      content_ = true;
      track(keyword_of(text_.substr(begin, pos_ - begin)));
    } else if (is_ascii_space(c)) {
      // A run of blank space changes nothing, so it goes in one step.
      while (pos_ < text_.size() && is_ascii_space(at(pos_))) ++pos_;
    } else {
      content_ = true;
      ++pos_;
    }
  }

  // Whether the "'" at i opens an E'...' string: an e or E right before it that does not
  // end a longer word.
  bool escape_string_at(size_t i) const {
    if (i == 0 || (text_[i - 1] != 'e' && text_[i - 1] != 'E')) return false;
    if (i == 1) return true;
    const unsigned char before = at(i - 2);
    return before < 0x80 && !is_word_byte(before);
  }

  size_t block_comment_end(size_t i) const {
    if (!postgres_) {
      const size_t close = text_.find("*/", i);
      return close == std::string_view::npos ? text_.size() : close + 2;
    }
    int64_t level = 1;
    while (i < text_.size()) {
      if (pair_at(i, '/', '*')) {
        ++level;
        i += 2;
      } else if (pair_at(i, '*', '/')) {
        i += 2;
        if (--level == 0) return i;
      } else {
        ++i;
      }
    }
    return text_.size();
  }

  // The end of a quoted token whose body starts at i; a doubled quote stands for itself.
  size_t quoted_end(size_t i, char quote, bool backslash_escapes) const {
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == '\\' && backslash_escapes) {
        i += 2;  // a backslash and the byte it escapes
      } else if (c != quote) {
        ++i;
      } else if (i + 1 < text_.size() && text_[i + 1] == quote) {
        i += 2;
      } else {
        return i + 1;
      }
    }
    return text_.size();
  }

  // A dollar-quoted body $tag$...$tag$, or the "$" alone (a parameter such as $1).
  size_t dollar_end(size_t dollar) const {
    size_t i = dollar + 1;
    while (i < text_.size() && is_word_byte(at(i))) ++i;
    const std::string_view tag = text_.substr(dollar + 1, i - dollar - 1);
    if (i >= text_.size() || text_[i] != '$' || (!tag.empty() && tag[0] >= '0' && tag[0] <= '9'))
      return dollar + 1;
    const std::string_view delimiter = text_.substr(dollar, i + 1 - dollar);
    const size_t close = text_.find(delimiter, i + 1);
    return close == std::string_view::npos ? text_.size() : close + delimiter.size();
  }

  void track(Keyword word) {
    bool remembered = false;
    if (first_words_ < 6) {
      if (first_words_ == 0) first_is_create_ = word == Keyword::create;
      ++first_words_;
      remembered = true;
    }
    if (postgres_ && word == Keyword::atomic && previous_is_begin_) {
      block_ = true;
      ++depth_;
    } else {
      if (!postgres_ && word == Keyword::trigger && remembered && first_is_create_) block_ = true;
      if (block_) {
        if (word == Keyword::case_ || (word == Keyword::begin && !postgres_)) ++depth_;
        if (word == Keyword::end) --depth_;
      }
    }
    previous_is_begin_ = word == Keyword::begin;
  }

  void append(size_t begin, size_t end) {
    const std::string_view trimmed = trim_white_space(text_.substr(begin, end - begin));
    if (trimmed.empty()) return;
    const size_t start = static_cast<size_t>(trimmed.data() - text_.data());
    ranges_.emplace_back(start, start + trimmed.size());
  }

  const std::string_view text_;
  const bool postgres_;
  size_t pos_ = 0;
  size_t start_ = 0;
  bool content_ = false;
  bool block_ = false;
  int64_t depth_ = 0;  // wider than any text could push it
  int first_words_ = 0;
  bool first_is_create_ = false;
  bool previous_is_begin_ = false;
  std::vector<Range> ranges_;
};

}  // namespace

std::vector<Range> split_statements(std::string_view script, bool postgres) {
  return Splitter(script, postgres).run();
}

}  // namespace ovrin::sql
