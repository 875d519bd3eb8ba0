// What a front-end benchmark runs in: the Qt application on the offscreen platform, in a home
// folder of its own for the run (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME), so that nothing the
// front end reads or writes there is the user's, and with secrets kept in memory.
#pragma once

#include "platform/MemorySecretStore.h"
#include "platform/SecretStore.h"

#include <QApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace bench {

class OffscreenApp {
public:
    OffscreenApp(int& argc, char** argv) : app_(argc, argv)
    {
        SecretStore::setShared(std::make_unique<MemorySecretStore>());
    }

    // A file or folder in the run's home folder.
    QString homeFile(const QString& name) const { return home_.dir.filePath(name); }
    QStringList arguments() const { return QCoreApplication::arguments(); }
    // --quick: a reduced run while developing.
    bool quick() const { return arguments().contains(QStringLiteral("--quick")); }

private:
    // Made before the application, which reads the platform and the folders as it starts.
    struct Home {
        Home()
        {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            qputenv("HOME", dir.path().toUtf8());
            qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toUtf8());
            qputenv("XDG_DATA_HOME", (dir.path() + QStringLiteral("/data")).toUtf8());
        }
        QTemporaryDir dir;
    };

    Home home_;
    QApplication app_;
};

}  // namespace bench
