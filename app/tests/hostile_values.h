#pragma once

// Values that real databases hold and text widgets are tempted to change, as exact bytes: the
// shared list of hostile texts (same names) and a few more line-break cases. Every test of a
// path that shows, edits, runs, copies, exports or saves text takes its values from here.

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

struct HostileValue {
    const char* name;
    const char* hex;
    // Holds a NUL or is no UTF-8: SQLite TEXT holds it, PostgreSQL text and text editors do not.
    bool sqliteOnly = false;

    QByteArray bytes() const { return QByteArray::fromHex(hex); }
    // As text; a leading U+FEFF is a character of the value, not a mark to drop.
    QString text() const
    {
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return decode(bytes());
    }
};

inline const HostileValue hostileValues[] = {
    {"nbsp", "61c2a062"},
    {"em_space", "78e2808379"},
    {"ideographic_space", "78e3808079"},
    {"crlf", "6f6e650d0a74776f"},
    {"lone_cr", "6f6e650d74776f"},
    {"line_separator", "70e280a871"},
    {"paragraph_separator", "70e280a971"},
    {"next_line", "70c28571"},
    {"tab_vt_ff", "6109620b630c64"},
    {"bom_first", "efbbbf6964"},
    {"zwj_emoji", "f09f91a9e2808df09f92bb"},
    {"astral", "f09f9880"},
    {"combining", "65cc81"},
    {"precomposed", "c3a9"},
    {"rtl_override", "e280ae7478742e657865"},
    {"html_bold", "3c623e783c2f623e"},
    {"html_img", "3c696d67207372633d2266696c653a2f2f2f6574632f686f73746e616d65223e"},
    {"amp_entity", "26616d703b20266c743b"},
    {"less_than", "574845524520313c32"},
    {"quotes", "6974277320227122205c206261636b"},
    {"dollar_quote", "2424202461242024"},
    {"sql_injection", "27293b2044524f50205441424c4520743b202d2d"},
    {"leading_trailing", "2020782020"},
    {"empty", ""},
    {"numberlike", "303037"},
    {"huge_exponent", "3165343030"},
    {"negative_zero", "2d30"},
    {"nan_text", "4e614e"},
    {"bad_date", "323032362d30322d3330"},
    {"nul_inside", "610062", true},
    {"invalid_utf8", "fffe41", true},
    {"overlong_utf8", "c0af", true},
    {"lone_surrogate", "eda080", true},
    {"nonchar_fdd0", "efb79078"},                              // U+FDD0, which QTextDocument takes for a frame mark
    {"trailing_crlf", "6c696e650d0a"},                         // a line end as the last characters
    {"two_crlf_lines", "610d0a620d0a"},                        // "a", CR LF, "b", CR LF
    {"mixed_breaks", "610d0a620d63e280a9640a65efb791660d0a"},  // CR LF, a lone CR, U+2029, LF, U+FDD1 and CR LF in one value
};
