#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// SIGTERM and SIGHUP (a logout, a shutdown, a closed terminal) end the application the way
// "Afslut" does, so what it writes on its way out (the query tabs) is written. The handler
// only writes the signal's number to a pipe; the GUI thread reads it and says so.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signal);

private:
    void readPipe();

    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};
