#pragma once

#include "platform/FileNotice.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class ConnectionsWindow;
class SettingsWindow;
class SingleInstance;
class TerminationSignals;

// The application's top level: one process per user, the connections window at launch,
// files from the command line (or from a later launch) opened as SQLite connections.
class OvrinApplication : public QObject {
    Q_OBJECT
public:
    explicit OvrinApplication(QObject* parent = nullptr);
    ~OvrinApplication() override;

    // Hands the files to a running instance and returns true (this process should exit 0),
    // or becomes the instance: shows the connections window and opens the files.
    bool startOrHandOver(const QStringList& arguments, const QString& workingDirectory);

    ConnectionsWindow* connectionsWindow() const { return window_.get(); }
    // Brings the connections window forward and opens the files.
    void activate(const QStringList& files);
    // The settings window, made when first asked for; `page` is its tab (the about page is 2).
    void showSettings(int page = -1);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shows the first notice over the connections window, and the next when it is closed.
    void showFileNotices(QList<FileNotice> notices);

    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<TerminationSignals> terminate_;
    std::unique_ptr<ConnectionsWindow> window_;
    bool firstFrameSeen_ = false;
    QPointer<SettingsWindow> settings_;
};
