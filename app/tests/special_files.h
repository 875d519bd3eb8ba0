// The app's own files replaced by something that is no regular file: a named pipe (opening it
// for reading waits for a writer, and holds whoever reads), a link to one, a folder, and links
// to devices (/dev/zero never ends). A reader that does wait on a pipe is let go after a while
// (its writing end is opened and closed), so that a test of such a reader fails instead of
// hanging. Tests run as root, and a writer that followed a link to a device would replace the
// device for the whole machine: the device links are for tests that only read.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct SpecialFile {
    const char* what;
    std::function<bool(const QByteArray& path)> make;
    // Whether the thing now at `path` is still of this kind (it was moved, not read).
    std::function<bool(const QByteArray& path)> is;
};

namespace special_files_detail {

inline bool isKind(const QByteArray& path, mode_t kind)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

inline bool linksTo(const QByteArray& path, const QByteArray& target)
{
    char read[PATH_MAX] = {};
    return isKind(path, S_IFLNK) && ::readlink(path.constData(), read, sizeof read - 1) > 0 && target == read;
}

inline SpecialFile linkTo(const char* what, QByteArray target)
{
    return {what, [target](const QByteArray& path) { return ::symlink(target.constData(), path.constData()) == 0; },
            [target](const QByteArray& path) { return linksTo(path, target); }};
}

// A pipe outside the folder under test, for a link to point at; gone when the test ends.
inline QByteArray pipeElsewhere()
{
    static char path[PATH_MAX] = {};
    if (!path[0]) {
        const QByteArray made = QFile::encodeName(QDir::tempPath()) + "/ovrin-test-pipe-" + QByteArray::number(::getpid());
        qstrncpy(path, made.constData(), sizeof path);
        ::unlink(path);
        ::mkfifo(path, 0600);
        std::atexit([] { ::unlink(path); });
    }
    return path;
}

}  // namespace special_files_detail

// What may stand in a file's place, safe for readers that write the file afterwards.
inline const std::vector<SpecialFile>& specialFiles()
{
    using namespace special_files_detail;
    static const std::vector<SpecialFile> files = {
        {"a named pipe", [](const QByteArray& path) { return ::mkfifo(path.constData(), 0600) == 0; },
         [](const QByteArray& path) { return isKind(path, S_IFIFO); }},
        linkTo("a link to a named pipe", pipeElsewhere()),
        {"a folder", [](const QByteArray& path) { return ::mkdir(path.constData(), 0700) == 0; },
         [](const QByteArray& path) { return isKind(path, S_IFDIR); }},
    };
    return files;
}

// Links to devices, for tests that only read.
inline const std::vector<SpecialFile>& deviceLinks()
{
    using namespace special_files_detail;
    static const std::vector<SpecialFile> files = {linkTo("a link to /dev/zero", "/dev/zero"),
                                                   linkTo("a link to /dev/null", "/dev/null")};
    return files;
}

// Watches a path while something reads it: a reader still waiting on a pipe there after the
// grace time is let go. waited() says whether that was needed.
class PipeWatch {
public:
    explicit PipeWatch(const QString& path, std::chrono::seconds grace = std::chrono::seconds(15))
        : path_(QFile::encodeName(path)), thread_([this, grace] { watch(grace); })
    {
    }
    ~PipeWatch() { stop(); }
    PipeWatch(const PipeWatch&) = delete;
    PipeWatch& operator=(const PipeWatch&) = delete;

    // Ends the watch; true when a reader had to be let go.
    bool waited()
    {
        stop();
        return waited_;
    }

private:
    void watch(std::chrono::seconds grace)
    {
        std::unique_lock lock(mutex_);
        if (stopped_.wait_for(lock, grace, [this] { return done_; }))
            return;
        // Opening the writing end without waiting succeeds only while a reader has it open.
        struct stat info {};
        if (::stat(path_.constData(), &info) != 0 || !S_ISFIFO(info.st_mode))
            return;
        const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            waited_ = true;
            ::close(fd);
        }
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        stopped_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    QByteArray path_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool done_ = false;
    bool waited_ = false;
    std::thread thread_;
};
