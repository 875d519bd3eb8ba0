#include "connections/PropertyListGuard.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using Verdict = PropertyListGuard::Verdict;

qint64 saturatingAdd(qint64 a, qint64 b, qint64 cap)
{
    return a >= cap - b ? cap : a + b;
}

// ---------------------------------------------------------------------------------------
// The binary form ("bplist00"): objects at the offsets of a table, containers holding
// references (indexes into that table), a 32-byte trailer at the end. libplist parses the root
// object recursively and builds a new value at every reference, so a shared object counts once
// per reference and the nesting is the longest chain of references.

class BinaryWalk {
public:
    explicit BinaryWalk(QByteArrayView bytes) : bytes_(bytes) {}

    Verdict run()
    {
        if (!readTrailer())
            return Verdict::malformed;
        // A list names every object once, so no list within the limits has more of them.
        if (objects_ > quint64(PropertyListGuard::maxValues))
            return Verdict::beyondLimits;
        totals_.assign(objects_, Totals{});
        state_.assign(objects_, State::unseen);
        return walk(root_);
    }

private:
    enum class State : quint8 { unseen,
                                open,
                                done };
    // What one object builds: itself and everything below it.
    struct Totals {
        qint64 values = 0;
        qint64 textBytes = 0;
        int height = 0;
    };
    // One object as libplist reads it: its own text bytes and the references it holds.
    struct Object {
        qint64 textBytes = 0;
        qsizetype refs = 0;  // where its references start
        quint64 refCount = 0;
    };
    struct Frame {
        quint64 index;
        Object object;
        quint64 next = 0;
        Totals totals;
    };

    quint64 bigEndian(qsizetype at, int size) const
    {
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | quint8(bytes_[at + i]);
        return value;
    }

    bool readTrailer()
    {
        constexpr qsizetype trailerSize = 32;
        const qsizetype length = bytes_.size();
        if (length < 8 + trailerSize)
            return false;
        const qsizetype trailer = length - trailerSize;
        offsetSize_ = quint8(bytes_[trailer + 6]);
        refSize_ = quint8(bytes_[trailer + 7]);
        objects_ = bigEndian(trailer + 8, 8);
        root_ = bigEndian(trailer + 16, 8);
        const quint64 table = bigEndian(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return false;
        if (objects_ == 0 || root_ >= objects_ || table < 8 || table >= quint64(trailer))
            return false;
        if (objects_ > (quint64(trailer) - table) / offsetSize_)
            return false;
        table_ = qsizetype(table);
        return true;
    }

    // The object's own bytes must end before the offset table, as libplist requires.
    bool within(qsizetype at, quint64 size) const { return quint64(table_ - at) >= size; }

    bool readObject(quint64 index, Object& object) const
    {
        const quint64 offset = bigEndian(table_ + qsizetype(index) * offsetSize_, offsetSize_);
        if (offset >= quint64(table_))
            return false;
        qsizetype at = qsizetype(offset);
        const quint8 marker = quint8(bytes_[at++]);
        const quint8 type = marker & 0xF0;
        quint64 size = marker & 0x0F;
        const bool counted = type == 0x40 || type == 0x50 || type == 0x60 || type == 0xA0 || type == 0xD0;
        if (counted && size == 0x0F) {
            // The count follows as an integer object of 1, 2, 4 or 8 bytes.
            if (at >= table_ || (quint8(bytes_[at]) & 0xF0) != 0x10)
                return false;
            const int countSize = 1 << (quint8(bytes_[at]) & 0x0F);
            ++at;
            if (countSize > 8 || !within(at, quint64(countSize)))
                return false;
            size = bigEndian(at, countSize);
            at += countSize;
        }
        switch (type) {
        case 0x00:  // false and true; null and fill are refused
            return size == 0x08 || size == 0x09;
        case 0x10:  // integers of 1 to 16 bytes
            return size <= 4 && within(at, 1u << size);
        case 0x20:  // reals of 4 or 8 bytes
            return (size == 2 || size == 3) && within(at, 1u << size);
        case 0x30:  // dates
            return size == 3 && within(at, 8);
        case 0x80:  // UIDs
            return within(at, size + 1);
        case 0x40:  // data
        case 0x50:  // ASCII text
            object.textBytes = qint64(std::min<quint64>(size, quint64(table_)));
            return within(at, size);
        case 0x60:  // UTF-16 text, built as UTF-8 of up to three bytes a unit
            if (size > quint64(table_))
                return false;
            object.textBytes = qint64(size) * 3;
            return within(at, size * 2);
        case 0xA0:  // arrays: the references
        case 0xD0:  // dictionaries: the keys' references, then the values'
            if (type == 0xD0) {
                if (size > quint64(table_))
                    return false;
                size *= 2;
            }
            if (size > quint64(table_) || !within(at, size * refSize_))
                return false;
            object.refs = at;
            object.refCount = size;
            return true;
        default:  // sets too, which libplist versions read differently and lists never hold
            return false;
        }
    }

    // Opens the object on the path, or says why it cannot be.
    std::optional<Verdict> open(quint64 index, std::vector<Frame>& path)
    {
        if (path.size() >= size_t(PropertyListGuard::maxDepth))
            return Verdict::beyondLimits;
        Frame frame{index, {}, 0, {}};
        if (!readObject(index, frame.object))
            return Verdict::malformed;
        state_[index] = State::open;
        path.push_back(frame);
        return std::nullopt;
    }

    static bool add(Totals& to, const Totals& child)
    {
        to.values = saturatingAdd(to.values, child.values, PropertyListGuard::maxValues + 1);
        to.textBytes = saturatingAdd(to.textBytes, child.textBytes, PropertyListGuard::maxTextBytes + 1);
        to.height = std::max(to.height, child.height + 1);
        return to.values <= PropertyListGuard::maxValues && to.textBytes <= PropertyListGuard::maxTextBytes
            && to.height <= PropertyListGuard::maxDepth;
    }

    // Depth first, with a path of its own instead of recursion: each object's totals are
    // worked out once and added at every reference to it.
    Verdict walk(quint64 root)
    {
        std::vector<Frame> path;
        if (const std::optional<Verdict> refused = open(root, path))
            return *refused;
        while (!path.empty()) {
            Frame& frame = path.back();
            if (frame.next < frame.object.refCount) {
                const quint64 child = bigEndian(frame.object.refs + qsizetype(frame.next++) * refSize_, refSize_);
                if (child >= objects_)
                    return Verdict::malformed;
                switch (state_[child]) {
                case State::open:  // a reference back up the path: libplist refuses it
                    return Verdict::malformed;
                case State::done:
                    if (!add(frame.totals, totals_[child]))
                        return Verdict::beyondLimits;
                    break;
                case State::unseen:
                    if (const std::optional<Verdict> refused = open(child, path))
                        return *refused;
                    break;
                }
                continue;
            }
            Totals own = frame.totals;
            own.values = saturatingAdd(own.values, 1, PropertyListGuard::maxValues + 1);
            own.textBytes = saturatingAdd(own.textBytes, frame.object.textBytes, PropertyListGuard::maxTextBytes + 1);
            own.height = std::max(own.height, 1);
            if (own.values > PropertyListGuard::maxValues || own.textBytes > PropertyListGuard::maxTextBytes)
                return Verdict::beyondLimits;
            totals_[frame.index] = own;
            state_[frame.index] = State::done;
            path.pop_back();
            if (!path.empty() && !add(path.back().totals, own))
                return Verdict::beyondLimits;
        }
        return Verdict::fits;
    }

    QByteArrayView bytes_;
    int offsetSize_ = 0;
    int refSize_ = 0;
    quint64 objects_ = 0;
    quint64 root_ = 0;
    qsizetype table_ = 0;
    std::vector<Totals> totals_;
    std::vector<State> state_;
};

// ---------------------------------------------------------------------------------------
// The XML form, read the way libplist's own reader reads it: the same tags, the same ends of
// comments, CDATA sections, processing instructions and DOCTYPE (the last two skipping text in
// double quotes, as it does), so that what is counted here is what it builds. Where it would
// stop with an error this stops too; where it stops because the root is whole, so does this.

class XmlWalk {
public:
    explicit XmlWalk(QByteArrayView bytes) : text_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    Verdict run()
    {
        while (true) {
            skipWhiteSpace();
            if (at_ >= end_)
                return rootSeen_ && path_.empty() ? Verdict::fits : Verdict::malformed;
            if (*at_ != '<' || ++at_ >= end_)
                return Verdict::malformed;
            if (*at_ == '?') {
                if (!skipPast("?>", true))
                    return Verdict::malformed;
                continue;
            }
            if (*at_ == '!') {
                if (!skipDeclaration())
                    return Verdict::malformed;
                continue;
            }
            const std::optional<Verdict> verdict = element();
            if (verdict)
                return *verdict;
        }
    }

private:
    enum class Open : quint8 { plist,
                               array,
                               dict };

    static bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void skipWhiteSpace()
    {
        while (at_ < end_ && isWhiteSpace(*at_))
            ++at_;
    }

    bool startsWith(const char* text) const
    {
        const size_t length = std::strlen(text);
        return size_t(end_ - at_) >= length && std::memcmp(at_, text, length) == 0;
    }

    // Past the closing double quote of the text the opening one (at at_) starts.
    bool skipQuoted()
    {
        const char* close = static_cast<const char*>(std::memchr(at_ + 1, '"', size_t(end_ - at_ - 1)));
        if (!close)
            return false;
        at_ = close + 1;
        return true;
    }

    // To the end of `marker`, optionally passing over quoted text whole.
    bool skipPast(const char* marker, bool quotes)
    {
        while (at_ < end_) {
            if (startsWith(marker)) {
                at_ += std::strlen(marker);
                return true;
            }
            if (quotes && *at_ == '"') {
                if (!skipQuoted())
                    return false;
                continue;
            }
            ++at_;
        }
        return false;
    }

    // To the first of `stops`, optionally passing over quoted text whole; false at the end.
    bool findAny(const char* stops, bool quotes)
    {
        while (at_ < end_) {
            if (quotes && *at_ == '"') {
                if (!skipQuoted())
                    return false;
                continue;
            }
            if (*at_ != '\0' && std::strchr(stops, *at_))
                return true;
            ++at_;
        }
        return false;
    }

    // A comment or a DOCTYPE, at_ on the "!".
    bool skipDeclaration()
    {
        if (startsWith("!--")) {
            at_ += 3;
            return skipPast("-->", false);
        }
        if (!startsWith("!DOCTYPE"))
            return false;
        at_ += 8;
        while (true) {
            if (!findAny(" \t\r\n[>", true))
                return false;
            if (*at_ == '[')
                return skipPast("]>", true);
            if (*at_ == '>') {
                ++at_;
                return true;
            }
            skipWhiteSpace();
        }
    }

    // The text of a value up to its closing tag, which must name it; comments and CDATA
    // sections in it are parts libplist keeps apart, so they count as values too.
    bool skipText(QByteArrayView tag)
    {
        while (true) {
            const char* lt = static_cast<const char*>(std::memchr(at_, '<', size_t(end_ - at_)));
            if (!lt || lt + 1 >= end_)
                return false;
            at_ = lt + 1;
            if (*at_ == '/')
                break;
            if (*at_ != '!')
                return false;
            ++at_;
            if (startsWith("--")) {
                at_ += 2;
                if (!skipPast("-->", false))
                    return false;
            } else if (startsWith("[CDATA[")) {
                at_ += 7;
                if (!skipPast("]]>", false))
                    return false;
            } else {
                return false;
            }
            if (!count())
                return false;
        }
        ++at_;
        if (size_t(end_ - at_) < size_t(tag.size()) || std::memcmp(at_, tag.data(), size_t(tag.size())) != 0)
            return false;
        at_ += tag.size();
        skipWhiteSpace();
        if (at_ >= end_ || *at_ != '>')
            return false;
        ++at_;
        return true;
    }

    bool count()
    {
        ++values_;
        return values_ <= PropertyListGuard::maxValues;
    }

    // One tag, at_ on its name. A verdict ends the walk.
    std::optional<Verdict> element()
    {
        const char* start = at_;
        if (!findAny(" \r\n\t<>", false))
            return Verdict::malformed;
        QByteArrayView tag(start, at_ - start);
        const char* nameEnd = at_;
        if (*at_ != '>' && !findAny("<>", true))
            return Verdict::malformed;
        if (*at_ != '>')
            return Verdict::malformed;
        // "<array/>": the slash ends the name only when nothing stands between them.
        const bool empty = at_[-1] == '/';
        if (empty && nameEnd == at_)
            tag.chop(1);
        ++at_;

        if (tag == "plist") {
            // A second <plist> after the root ends the reading.
            if (rootSeen_ && path_.empty())
                return Verdict::fits;
            if (empty)
                return Verdict::malformed;
            return push(Open::plist);
        }
        if (tag.startsWith('/')) {
            if (path_.empty() || tag.sliced(1) != tagOf(path_.back()))
                return Verdict::malformed;
            const bool container = path_.back() != Open::plist;
            path_.pop_back();
            // Back out of the root: that is the end of what libplist reads.
            if (container && --level_ == 0)
                return Verdict::fits;
            return std::nullopt;
        }
        if (!count())
            return Verdict::beyondLimits;
        const bool isContainer = tag == "array" || tag == "dict";
        if (!isContainer) {
            static constexpr const char* values[] = {"integer", "real", "true", "false", "string", "key", "data", "date"};
            if (std::none_of(std::begin(values), std::end(values), [&](const char* v) { return tag == v; }))
                return Verdict::malformed;
            if (!empty && !skipText(tag))
                return values_ > PropertyListGuard::maxValues ? Verdict::beyondLimits : Verdict::malformed;
            // A root that is no container is the whole list.
            if (!rootSeen_) {
                rootSeen_ = true;
                return Verdict::fits;
            }
            return std::nullopt;
        }
        // An empty root still takes what follows it (libplist adds it to the root); any
        // other empty container is a value of the one it stands in.
        if (!rootSeen_) {
            rootSeen_ = true;
            level_ = 1;
            if (empty)
                return std::nullopt;
        } else if (empty) {
            return std::nullopt;
        } else {
            ++level_;
        }
        if (level_ > PropertyListGuard::maxDepth)
            return Verdict::beyondLimits;
        return push(tag == "array" ? Open::array : Open::dict);
    }

    static QByteArrayView tagOf(Open open)
    {
        switch (open) {
        case Open::plist: return "plist";
        case Open::array: return "array";
        case Open::dict: return "dict";
        }
        return {};
    }

    std::optional<Verdict> push(Open open)
    {
        if (path_.size() >= size_t(PropertyListGuard::maxDepth))
            return Verdict::beyondLimits;
        path_.push_back(open);
        return std::nullopt;
    }

    const char* text_;
    const char* end_;
    const char* at_ = text_;
    std::vector<Open> path_;
    // How deep the value being read stands: libplist's current parent, the root being 1.
    int level_ = 0;
    qint64 values_ = 0;
    bool rootSeen_ = false;
};

}  // namespace

PropertyListGuard::Verdict PropertyListGuard::check(const QByteArray& bytes)
{
    // libplist tells the forms apart by these eight bytes alone.
    if (bytes.size() < 8)
        return Verdict::malformed;
    if (bytes.startsWith("bplist00"))
        return BinaryWalk(bytes).run();
    return XmlWalk(bytes).run();
}
