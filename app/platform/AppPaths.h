#pragma once

#include <QString>

// Where the application keeps its files, and the facts about the process that decide how
// user files are reached.
class AppPaths {
public:
    // XDG data home + "/Ovrin", created (with parents, each 0700) on every call; a failure to
    // create it is ignored and the path returned all the same.
    static QString dataDirectory();

    // The account's own home folder (from the password database, not $HOME, so a sandbox
    // that moves $HOME does not move it).
    static QString realHomeDirectory();

    // "~" and "~/…" name the own home folder (`ownHome`, by default realHomeDirectory());
    // "~name" and "~name/…" that account's home folder. Any other path, and one naming an
    // account the system does not know, stays as written.
    static QString expandHome(const QString& path);
    static QString expandHome(const QString& path, const QString& ownHome);
    // A path inside `home` (by default realHomeDirectory()) written from "~" ("~/…"); any
    // other path stays as written.
    static QString abbreviateHome(const QString& path);
    static QString abbreviateHome(const QString& path, const QString& home);

    // True when APP_SANDBOX_CONTAINER_ID is in the environment, with any value.
    static bool isSandboxed();
};
