// Names and cells as the engine hands them out: each byte that is not UTF-8 as the code point
// U+10FF00 plus the byte (base/Utf8Text.h), a character U+10FF80–U+10FFFF as its four bytes'.
#pragma once

#include <QString>

#include <initializer_list>

inline QString byteCoded(std::initializer_list<unsigned char> bytes)
{
    QString out;
    for (unsigned char byte : bytes) {
        const char32_t code = 0x10FF00 + byte;
        out += QString::fromUcs4(&code, 1);
    }
    return out;
}
