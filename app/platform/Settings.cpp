#include "platform/Settings.h"

#include "platform/AtomicFile.h"
#include "platform/UnreadableFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int settingInt(const QVariant& v)
{
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? n : 0;
}

double settingDouble(const QVariant& v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : 0;
}

// Qt draws no font of 0 points or less, and a size far beyond any screen (or no number at
// all) breaks the whole-number arithmetic of row heights and steppers: those read as unset,
// as 0 does.
std::optional<double> usableFontSize(double points)
{
    constexpr double largest = 1000;
    if (!std::isfinite(points) || points <= 0 || points > largest)
        return std::nullopt;
    return points;
}

// A Boolean comes back from an INI file as the text "true"/"false"; only those two (or a
// real bool) count as Booleans.
std::optional<bool> settingBool(const QVariant& v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (v.typeId() == QMetaType::QString) {
        if (v.toString() == QLatin1String("true"))
            return true;
        if (v.toString() == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<FileNotice>& setAsideNotice()
{
    static std::optional<FileNotice> notice;
    return notice;
}

// QSettings reads its files with plain blocking reads: a pipe in a file's place would hold the
// GUI thread and a device would fill memory. Such a file, one far larger than a few settings
// ever take, and one that another user owns or may write (the settings are the user's own) is
// kept under another name before QSettings reads anything.
void setAsideUnlessUsable(const QString& path)
{
    constexpr qint64 maxFileSize = 1024 * 1024;
    const AtomicFile::ReadResult file = AtomicFile::read(path, maxFileSize, AtomicFile::Origin::own);
    if (file.status == AtomicFile::ReadStatus::read || file.status == AtomicFile::ReadStatus::missing)
        return;
    const std::optional<QString> aside = UnreadableFile::moveAside(path);
    if (!aside)
        return;
    setAsideNotice() = FileNotice{
        QCoreApplication::translate("Settings", "Indstillingsfilen kunne ikke læses. Den er gemt som %1, og Ovrin "
                                                "bruger standardindstillingerne.")
            .arg(QDir::toNativeSeparators(*aside)),
        file.reason};
}

// A settings file that is not there yet is made empty and the user's alone, in a folder of
// the user's own: QSettings keeps the mode of the file it replaces, and would otherwise write
// one that every user may read.
void makeOwnFile(const QString& path)
{
    if (!AtomicFile::makeFolder(QFileInfo(path).absolutePath()))
        return;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// QSettings writes under a QLockFile "<file>.lock", which waits without end on the GUI thread
// for a lock it can neither make, read nor remove: a folder or a pipe in its place (or a link
// to one) is kept under another name first.
void setAsideUnusableLock(const QString& path)
{
    const QString lock = path + QLatin1String(".lock");
    struct stat entry {};
    if (::stat(QFile::encodeName(lock).constData(), &entry) != 0 || S_ISREG(entry.st_mode))
        return;
    (void)UnreadableFile::moveAside(lock);
}

std::unique_ptr<QSettings> iniSettings(const QString& path, QObject* parent = nullptr)
{
    setAsideUnlessUsable(path);
    setAsideUnusableLock(path);
    makeOwnFile(path);
    return std::make_unique<QSettings>(path, QSettings::IniFormat, parent);
}

}  // namespace

std::optional<FileNotice> Settings::takeSetAsideNotice()
{
    return std::exchange(setAsideNotice(), std::nullopt);
}

Settings& Settings::shared()
{
    static Settings settings(std::unique_ptr<QSettings>(openApplicationStore(nullptr)));
    return settings;
}

QString Settings::applicationFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Ovrin/Ovrin.conf");
}

QSettings* Settings::openApplicationStore(QObject* parent)
{
    // The file by its name rather than by organisation and application: QSettings would also
    // read files around it, each with a blocking read.
    return iniSettings(applicationFile(), parent).release();
}

Settings::Settings(const QString& iniFilePath, QObject* parent)
    : QObject(parent), store_(iniSettings(iniFilePath))
{
}

Settings::Settings(std::unique_ptr<QSettings> store) : store_(std::move(store)) {}

int Settings::rowsPerPage() const
{
    const int n = settingInt(value(QLatin1String(rowsPerPageKey)));
    if (n == 0)
        return 1000;
    return n < 50 ? 50 : n;
}

int Settings::maxQueryRows() const
{
    // The engine takes no limit below 0: such a value would fail every run.
    const int n = settingInt(value(QLatin1String(maxQueryRowsKey)));
    return n <= 0 ? 100000 : n;
}

double Settings::gridFontSize() const
{
    return usableFontSize(settingDouble(value(QLatin1String(gridFontSizeKey)))).value_or(12);
}

double Settings::editorFontSize() const
{
    return usableFontSize(settingDouble(value(QLatin1String(editorFontSizeKey)))).value_or(13);
}

bool Settings::autocomplete() const
{
    return settingBool(value(QLatin1String(autocompleteKey))).value_or(true);
}

bool Settings::showSystemSchemas() const
{
    return settingBool(value(QLatin1String(showSystemSchemasKey))).value_or(false);
}

bool Settings::keepHistory() const
{
    return settingBool(value(QLatin1String(keepHistoryKey))).value_or(true);
}

QVariant Settings::value(const QString& key) const
{
    return store_->value(key);
}

void Settings::setValue(const QString& key, const QVariant& value)
{
    store_->setValue(key, value);
    emit changed(key);
}

void Settings::remove(const QString& key)
{
    store_->remove(key);
    emit changed(key);
}

#include "moc_Settings.cpp"
