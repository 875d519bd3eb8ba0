// The table test every file the app writes for itself must pass: a valid file cut short at
// every length, and with one byte flipped at a sample of positions, is either read or
// reported unreadable, never crashes the reader, and is never overwritten by the next save
// (an unreadable file is kept aside under another name, byte for byte). The files are JSON
// documents, so one cut before its last token holds no whole document and must be reported
// unreadable: a reader that starts empty instead would lose the file at the next save.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

struct DamagedFileCase {
    enum class Read { loaded,
                      unreadable };

    // Where the app keeps the file, relative to its folder ("connections.json", "Queries/…").
    QString relativePath;
    // A valid file, as the app's own writer writes it.
    QByteArray valid;
    // Opens the file in the folder the way the app does at start; says whether it was read.
    std::function<Read(const QString& folder)> read;
    // The next save after that reading, of some change; false when it could not be written.
    std::function<bool()> save;
};

namespace damaged_file_detail {

inline QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void expectOneVariant(const DamagedFileCase& file, const QByteArray& bytes, DamagedFileCase::Read& read)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(file.relativePath);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }

    read = file.read(dir.path());
    ASSERT_TRUE(file.save());

    // The file set aside, if any: whatever lies in the folder besides the file itself.
    QStringList others;
    for (QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString other = it.next();
        if (QFileInfo(other) != QFileInfo(path))
            others << other;
    }
    if (read == DamagedFileCase::Read::unreadable) {
        ASSERT_EQ(others.size(), 1) << others.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(contents(others[0]), bytes) << "the file set aside is not the unreadable one";
    } else {
        EXPECT_TRUE(others.isEmpty()) << others.join(QLatin1Char(' ')).toStdString();
    }
    // Either way what the save wrote reads back.
    EXPECT_EQ(file.read(dir.path()), DamagedFileCase::Read::loaded);
}

}  // namespace damaged_file_detail

// One text as the file: read the way the app does and saved after; `read` says how it was read.
// An unreadable one is kept aside byte for byte, and what the save wrote reads back.
inline void expectReadOrSetAside(const DamagedFileCase& file, const QByteArray& bytes, DamagedFileCase::Read& read)
{
    damaged_file_detail::expectOneVariant(file, bytes, read);
}

inline void expectSurvivesDamage(const DamagedFileCase& file)
{
    using damaged_file_detail::expectOneVariant;
    DamagedFileCase::Read read;
    {
        SCOPED_TRACE("the valid file");
        expectOneVariant(file, file.valid, read);
        ASSERT_EQ(read, DamagedFileCase::Read::loaded);
    }
    qsizetype lastToken = file.valid.size();
    while (lastToken > 0 && QChar::isSpace(uchar(file.valid[lastToken - 1])))
        --lastToken;
    for (qsizetype length = 0; length < file.valid.size(); ++length) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        expectOneVariant(file, file.valid.first(length), read);
        if (::testing::Test::HasFatalFailure())
            return;
        if (length < lastToken) {
            EXPECT_EQ(read, DamagedFileCase::Read::unreadable);
        }
    }
    // Every seventh byte, with masks that change a letter's case, a digit, a quote or a brace,
    // or make bytes that are no UTF-8.
    const char masks[] = {0x01, 0x20, char(0x80), char(0xFF)};
    for (qsizetype at = 0, n = 0; at < file.valid.size(); at += 7, ++n) {
        QByteArray flipped = file.valid;
        flipped[at] = char(flipped[at] ^ masks[n % 4]);
        SCOPED_TRACE("byte " + std::to_string(at) + " flipped");
        expectOneVariant(file, flipped, read);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}
