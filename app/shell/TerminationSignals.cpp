/*
 * Turns SIGTERM and SIGHUP into a Qt signal through a socket pair used as a self-pipe. The handler
 * writes the signal number as one byte to the write end. A notifier on the read end wakes readPipe
 * on the GUI thread, which emits received once for each byte. writeEnd is the only state the
 * handler shares with the object.
 */
#include "shell/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int handled[] = {SIGTERM, SIGHUP};

// Read by the handler; set before the handler is installed and cleared after it is removed.
volatile sig_atomic_t writeEnd = -1;

void onSignal(int number)
{
    // A write inside the handler can change errno, which the interrupted code may still be
    // reading.
    const int saved = errno;
    const char byte = char(number);
    if (writeEnd >= 0)
        (void)!::write(writeEnd, &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    // On failure no handler is installed, and the -1 descriptors make the destructor return early.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) {
        fds_[0] = fds_[1] = -1;
        return;
    }
    writeEnd = fds_[1];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : handled)
        ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (fds_[0] < 0)
        return;
    for (int number : handled)
        std::signal(number, SIG_DFL);
    // The default handlers are restored first, so no handler can write to a descriptor that is
    // about to be closed.
    writeEnd = -1;
    notifier_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void TerminationSignals::readPipe()
{
    char bytes[16];
    // Drains every pending byte until read fails with EAGAIN on the nonblocking end or returns 0.
    for (;;) {
        const ssize_t n = ::read(fds_[0], bytes, sizeof bytes);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            emit received(int(bytes[i]));
    }
}

#include "moc_TerminationSignals.cpp"
