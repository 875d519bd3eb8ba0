#pragma once

#include <QByteArrayView>
#include <QStringView>

#include <optional>

// A short ASCII cell as text for the number tests (grid/NumberText.h), without a heap copy;
// anything else is no number.
class NumberView {
public:
    explicit NumberView(QByteArrayView bytes)
    {
        if (bytes.size() > qsizetype(sizeof chars_ / sizeof chars_[0]))
            return;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (static_cast<unsigned char>(bytes[i]) >= 0x80)
                return;
            chars_[i] = char16_t(bytes[i]);
        }
        size_ = bytes.size();
    }
    // A view of this object's own characters: never taken from a temporary.
    std::optional<QStringView> text() const&
    {
        return size_ < 0 ? std::nullopt : std::optional(QStringView(chars_, size_));
    }
    std::optional<QStringView> text() const&& = delete;

private:
    char16_t chars_[128];
    qsizetype size_ = -1;
};
