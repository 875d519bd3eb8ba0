// Property lists made to hurt a reader that builds them whole: binary lists written byte by
// byte (so that arrays can share their children, or nest without end), XML nested deep.
// Each ended the application when it came through the TablePlus import.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

namespace hostile_plists {

inline QByteArray bigEndian(quint64 value, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        bytes[i] = char(value & 0xFF);
    return bytes;
}

// An object's marker with its count: in the marker up to 14, else as a 4-byte integer after it.
inline QByteArray marker(quint8 type, quint64 count)
{
    if (count < 15)
        return QByteArray(1, char(type | count));
    return QByteArray(1, char(type | 0x0F)) + char(0x12) + bigEndian(count, 4);
}

inline QByteArray array(const std::vector<quint64>& refs, int refSize = 4)
{
    QByteArray bytes = marker(0xA0, refs.size());
    for (quint64 ref : refs)
        bytes += bigEndian(ref, refSize);
    return bytes;
}

inline QByteArray ascii(const QByteArray& text)
{
    return marker(0x50, quint64(text.size())) + text;
}

inline QByteArray dictionary(const std::vector<quint64>& keys, const std::vector<quint64>& values, int refSize = 4)
{
    QByteArray bytes = marker(0xD0, keys.size());
    for (quint64 ref : keys)
        bytes += bigEndian(ref, refSize);
    for (quint64 ref : values)
        bytes += bigEndian(ref, refSize);
    return bytes;
}

// A 16-byte integer, high and low halves: libplist keeps only the low one.
inline QByteArray wideInteger(quint64 high, quint64 low)
{
    return QByteArray(1, char(0x14)) + bigEndian(high, 8) + bigEndian(low, 8);
}

// The objects in order, object `root` the root, references of `refSize` bytes.
inline QByteArray binary(const std::vector<QByteArray>& objects, int refSize = 4, quint64 root = 0)
{
    QByteArray bytes = "bplist00";
    std::vector<quint64> offsets;
    for (const QByteArray& object : objects) {
        offsets.push_back(quint64(bytes.size()));
        bytes += object;
    }
    const quint64 table = quint64(bytes.size());
    for (quint64 offset : offsets)
        bytes += bigEndian(offset, 4);
    return bytes + QByteArray(6, '\0') + char(4) + char(refSize) + bigEndian(objects.size(), 8) + bigEndian(root, 8)
        + bigEndian(table, 8);
}

// Arrays of two references to the same array, `levels` deep: 2^(levels+1) values once built
// (about 200 bytes for 40 levels).
inline QByteArray sharedPairs(int levels)
{
    std::vector<QByteArray> objects;
    for (int i = 0; i < levels; ++i)
        objects.push_back(array({quint64(i + 1), quint64(i + 1)}));
    objects.push_back(array({}));
    return binary(objects);
}

// Arrays each holding the next, `depth` deep (about 900 KB for 100,000).
inline QByteArray nestedBinary(int depth)
{
    std::vector<QByteArray> objects;
    for (int i = 0; i < depth; ++i)
        objects.push_back(array({quint64(i + 1)}));
    objects.push_back(array({}));
    return binary(objects);
}

// The same in XML (15 MB for 1,000,000).
inline QByteArray nestedXml(int depth)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + QByteArray("<array>").repeated(depth)
        + QByteArray("</array>").repeated(depth) + "</plist>\n";
}

struct Case {
    const char* what;
    QByteArray bytes;
};

// The three that ended the application.
inline std::vector<Case> crashingLists()
{
    return {{"binary arrays sharing their children, 40 levels", sharedPairs(40)},
            {"XML nested 1,000,000 deep", nestedXml(1000000)},
            {"binary nested 100,000 deep", nestedBinary(100000)}};
}

}  // namespace hostile_plists
