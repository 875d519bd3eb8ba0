#pragma once

#include <QByteArray>

#include <unicode/ucol.h>

#include <cstddef>
#include <vector>

// The platform's file-name order: case-insensitive (secondary strength, so accents still
// count), locale-aware (the default locale's when it is made), and runs of digits compared by
// their value. Its keys compare as the order does. Any one thread.
class FileNameCollator {
public:
    FileNameCollator();
    ~FileNameCollator();
    FileNameCollator(const FileNameCollator&) = delete;
    FileNameCollator& operator=(const FileNameCollator&) = delete;

    UCollator* get() const { return collator_; }
    // The locale's name; empty for ICU's root order.
    const QByteArray& name() const { return name_; }

    // The key of the UTF-16 text in `out`, without ICU's closing NUL (so no byte is zero).
    void key(const UChar* chars, int32_t size, std::vector<quint8>& out) const;
    // The first `limit` bytes of the same key (all of it for SIZE_MAX): ICU works out only as
    // much of it as is asked for, which for a long text's first bytes is a fraction of the whole.
    void keyPrefix(const UChar* chars, int32_t size, size_t limit, std::vector<quint8>& out) const;

private:
    UCollator* collator_ = nullptr;
    QByteArray name_;
};
