/*
 * Finds the application's data folder and the account's home folder, and turns "~" paths into
 * absolute ones and back. The home comes from the password database and falls back to Qt's home
 * path.
 */
#include "platform/AppPaths.h"

#include "platform/AtomicFile.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <optional>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

// The account's home folder from the password database; absent for an unknown account.
std::optional<QString> homeOfAccount(const QString& name)
{
    const QByteArray account = name.toLocal8Bit();
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // The buffer starts at the system's suggested size, or 4096 when there is none, and doubles on
    // each ERANGE while it is under 1 MiB: 4096, 8192, … up to 1048576, which is the last size
    // tried.
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwnam_r(account.constData(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // A lookup error, an account that does not exist and an empty home folder all count as an
    // unknown account.
    if (error != 0 || !found || !found->pw_dir || !*found->pw_dir)
        return std::nullopt;
    return QDir::cleanPath(QString::fromLocal8Bit(found->pw_dir));
}

}  // namespace

QString AppPaths::dataDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Ovrin");
    static_cast<void>(AtomicFile::makeFolder(dir));
    return dir;
}

QString AppPaths::realHomeDirectory()
{
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return QDir::cleanPath(QString::fromLocal8Bit(entry->pw_dir));
    return QDir::homePath();
}

QString AppPaths::expandHome(const QString& path)
{
    return expandHome(path, realHomeDirectory());
}

QString AppPaths::expandHome(const QString& path, const QString& ownHome)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    // The account name runs from after "~" to the first slash: "~bob/x" gives account "bob" and
    // rest "/x", while "~" gives an empty account and an empty rest.
    const QString account = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    // A home of "/" gives "/x", not "//x".
    const auto under = [&rest](const QString& home) {
        // With no rest, the home itself is returned, so "~" with home "/" stays "/".
        return home == QLatin1String("/") && !rest.isEmpty() ? rest : home + rest;
    };
    if (account.isEmpty())
        return under(ownHome);
    if (const std::optional<QString> home = homeOfAccount(account))
        return under(*home);
    // An unknown account leaves the path as written, tilde included.
    return path;
}

QString AppPaths::abbreviateHome(const QString& path)
{
    return abbreviateHome(path, realHomeDirectory());
}

QString AppPaths::abbreviateHome(const QString& path, const QString& home)
{
    // Only a path below the home plus a slash is shortened: "/home/al/x" under "/home/al" gives
    // "~/x", while the home itself and "/home/al2" stay as written.
    if (home.isEmpty() || !path.startsWith(home + QLatin1Char('/')))
        return path;
    return QLatin1Char('~') + path.mid(home.size());
}

bool AppPaths::isSandboxed()
{
    return qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID");
}
