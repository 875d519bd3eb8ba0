/*
 * Wraps one ICU collator for the default locale, opened in its constructor with numeric collation
 * and secondary strength and closed in its destructor. If that locale cannot be opened, it falls
 * back to the root order and clears the name. key and keyPrefix write sort keys into a buffer the
 * caller reuses.
 */
#include "editor/FileNameCollator.h"

#include <QLocale>

#include <unicode/uiter.h>

#include <algorithm>

FileNameCollator::FileNameCollator()
{
    const QLocale locale;
    // The C locale names no language: ICU's root order then.
    name_ = locale.language() == QLocale::C ? QByteArray() : locale.name().toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    collator_ = ucol_open(name_.constData(), &status);
    // On failure the name is cleared, so name() then reports the root order.
    if (U_FAILURE(status) || !collator_) {
        status = U_ZERO_ERROR;
        name_.clear();
        collator_ = ucol_open("", &status);
    }
    ucol_setAttribute(collator_, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    ucol_setStrength(collator_, UCOL_SECONDARY);
}

FileNameCollator::~FileNameCollator()
{
    ucol_close(collator_);
}

void FileNameCollator::key(const UChar* chars, int32_t size, std::vector<quint8>& out) const
{
    // The first guess is 3 bytes per UTF-16 unit plus 16. If ICU reports a longer key, the buffer
    // grows to that length and the key is made again.
    if (out.size() < size_t(size) * 3 + 16)
        out.resize(size_t(size) * 3 + 16);
    int32_t length = ucol_getSortKey(collator_, chars, size, out.data(), int32_t(out.size()));
    if (size_t(length) > out.size()) {
        out.resize(size_t(length));
        length = ucol_getSortKey(collator_, chars, size, out.data(), length);
    }
    // ICU's length counts the closing NUL, which is dropped here. A length of 0 or less leaves the
    // buffer empty.
    out.resize(length > 0 ? size_t(length - 1) : 0);
}

void FileNameCollator::keyPrefix(const UChar* chars, int32_t size, size_t limit, std::vector<quint8>& out) const
{
    UCharIterator text;
    uiter_setString(&text, chars, size);
    uint32_t state[2] = {0, 0};
    out.clear();
    for (;;) {
        const size_t at = out.size();
        // The key is asked for in parts of at most 64 bytes. Example: a limit of 100 asks for 64,
        // then 36. A short part means the key has ended.
        const size_t want = std::min<size_t>(limit - at, 64);
        out.resize(at + want);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t got = ucol_nextSortKeyPart(collator_, &text, state, out.data() + at, int32_t(want), &status);
        out.resize(at + size_t(std::max(got, 0)));
        if (U_FAILURE(status) || size_t(got) < want || out.size() >= limit)
            return;
    }
}
