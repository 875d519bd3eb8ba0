#pragma once

#include <QByteArray>
#include <QtGlobal>

// Bounds a property list before libplist parses it. libplist builds the whole tree at once and
// without limits: a binary list whose arrays share their children expands to a copy per
// reference (forty levels of pairs are 2^40 values from 200 bytes), and deep nesting overflows
// the stack while the tree is built or freed. The bytes are walked here first, the way
// libplist reads them, without building anything: the binary form through its offset table and
// object references, the XML form through its tags.
class PropertyListGuard {
public:
    // A connection list is an array of flat dictionaries, three levels deep.
    static constexpr int maxDepth = 64;
    // Values as libplist builds them, a shared one counted at every reference: some hundred per
    // connection, so thousands of connections fit.
    static constexpr qint64 maxValues = 500000;
    // Their texts and data as built: a binary list names each key once and refers to it from
    // every dictionary, so built texts outgrow the file's bytes.
    static constexpr qint64 maxTextBytes = 32 * 1024 * 1024;

    enum class Verdict { fits,
                         malformed,       // libplist would refuse it (or stop partway)
                         beyondLimits };  // too deep, too many values or too much text
    static Verdict check(const QByteArray& bytes);
};
