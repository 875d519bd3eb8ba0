// One of the application's own files as another user could leave it: writable by the group or
// by others, or owned by another user. Tests run as root, who owns every file it makes: another
// user's file is one chowned to another uid.
#pragma once

#include <QByteArray>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

struct ForeignFile {
    const char* what;
    mode_t mode;
    uid_t owner;         // 0: the user's own
    const char* reason;  // why the reader does not use it

    // Gives the file at `path` this mode and owner.
    bool make(const QByteArray& path) const
    {
        return ::chmod(path.constData(), mode) == 0 && (!owner || ::chown(path.constData(), owner, owner) == 0);
    }
    uid_t ownerId() const { return owner ? owner : ::geteuid(); }
};

inline const std::vector<ForeignFile>& foreignFiles()
{
    static const std::vector<ForeignFile> files = {
        {"mode 0666", 0666, 0, "Andre brugere kan skrive i filen (rettigheder 0666), så Ovrin bruger den ikke."},
        {"mode 0620", 0620, 0, "Andre brugere kan skrive i filen (rettigheder 0620), så Ovrin bruger den ikke."},
        {"another user's", 0600, 12345, "Filen ejes af en anden bruger (uid 12345), så Ovrin bruger den ikke."},
    };
    return files;
}
