#pragma once

#include "platform/FileNotice.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// The user's preferences over QSettings, under the same keys as the settings window uses.
// Getters apply each key's read rule; setters store the value as given and emit changed().
class Settings : public QObject {
    Q_OBJECT
public:
    static constexpr const char* rowsPerPageKey = "rowsPerPage";
    static constexpr const char* maxQueryRowsKey = "maxQueryRows";
    static constexpr const char* gridFontSizeKey = "gridFontSize";
    static constexpr const char* editorFontSizeKey = "editorFontSize";
    static constexpr const char* autocompleteKey = "autocomplete";
    static constexpr const char* showSystemSchemasKey = "showSystemSchemas";
    static constexpr const char* keepHistoryKey = "keepHistory";

    // The application's settings, in applicationFile(). A settings file that is no regular
    // file, or far larger than settings are, is set aside (UnreadableFile) before it is read:
    // QSettings would wait on a pipe for good. So is one that another user owns or may write.
    // A missing file is made empty with mode 0600 (its folder 0700), which QSettings keeps.
    static Settings& shared();
    // What the user is told once about the last settings file set aside, if any.
    static std::optional<FileNotice> takeSetAsideNotice();
    // Where QSettings keeps organisation and application "Ovrin" for the user.
    static QString applicationFile();
    // A QSettings over applicationFile(), looked at first in the same way (the window frames
    // are kept there too).
    static QSettings* openApplicationStore(QObject* parent);

    // Settings kept in an INI file of their own (tests), looked at the same way.
    explicit Settings(const QString& iniFilePath, QObject* parent = nullptr);

    int rowsPerPage() const;         // 0 or absent -> 1000; below 50 -> 50
    int maxQueryRows() const;        // 0, below 0 or absent -> 100000
    double gridFontSize() const;     // 0 or absent -> 12; so is no size in (0, 1000]
    double editorFontSize() const;   // 0 or absent -> 13; so is no size in (0, 1000]
    bool autocomplete() const;       // off only when a Boolean false is saved
    bool showSystemSchemas() const;  // absent -> false
    bool keepHistory() const;        // off only when a Boolean false is saved

    // The raw saved value (invalid when absent), for the settings window's controls.
    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

signals:
    void changed(const QString& key);

private:
    explicit Settings(std::unique_ptr<QSettings> store);
    std::unique_ptr<QSettings> store_;
};
