#pragma once

#include "base/Expected.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstring>
#include <optional>

class ExportFile;
class QIODevice;

// What every export and copy format writes into: UTF-8 collected and handed to the device in
// chunks, so memory stays flat whatever the number of rows. The first failed write stops all
// further output. An export file takes each chunk whole, as its own, and so does a list of
// chunks (rows formatted on another thread): a chunk is written once and never copied on its
// way to the disk.
class ExportOutput {
public:
    explicit ExportOutput(QIODevice& device);
    explicit ExportOutput(QList<QByteArray>& chunks) : chunks_(&chunks) {}

    // Every cell goes through these: they stay inline.
    void add(QByteArrayView utf8)
    {
        // An empty view may hold no pointer at all, which memcpy must not be given.
        if (utf8.isEmpty())
            return;
        if (utf8.size() > chunkBytes - used_) {
            flush();
            if (utf8.size() >= chunkBytes) {
                // A long piece goes straight out rather than through a chunk.
                put(utf8);
                return;
            }
        }
        std::memcpy(room(), utf8.data(), size_t(utf8.size()));
        used_ += utf8.size();
    }
    void add(char c)
    {
        if (used_ == chunkBytes)
            flush();
        *room() = c;
        ++used_;
    }
    void add(const char* ascii) { add(QByteArrayView(ascii)); }
    // Chunks another output filled, after what this one holds.
    void add(const QList<QByteArray>& chunks);

    bool failed() const { return failure_.has_value(); }
    // Stops all further output for a reason other than the device's.
    void fail(const QString& reason);
    Expected<void, QString> finish();

private:
    static constexpr qsizetype chunkBytes = 256 * 1024;

    // Where the next byte goes in the chunk being filled.
    char* room()
    {
        if (chunk_.isEmpty())
            chunk_.resize(chunkBytes);
        return chunk_.data() + used_;
    }
    bool handsOn() const { return file_ || chunks_; }
    void put(const QByteArray& bytes);
    void put(QByteArrayView utf8);
    void flush();

    QIODevice* device_ = nullptr;
    ExportFile* file_ = nullptr;
    QList<QByteArray>* chunks_ = nullptr;
    QByteArray chunk_;
    qsizetype used_ = 0;
    std::optional<QString> failure_;
};
