#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabWidget;
class Settings;

// The settings window: general settings, privacy with the query history, and the about
// page. Every control writes its key the moment it changes; opening the window writes
// nothing, so an account that never changed a setting has no keys at all.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    // `historyFile`: the process's query history (history.json in the program's folder).
    SettingsWindow(Settings& settings, const QString& historyFile, QWidget* parent = nullptr);

    // The tab of the about page ("Om Ovrin").
    static constexpr int aboutPage = 2;

    QTabWidget* tabs() const { return tabs_; }
    QComboBox* rowsPerPage() const { return rowsPerPage_; }
    QComboBox* maxQueryRows() const { return maxQueryRows_; }
    QSpinBox* gridFontSize() const { return gridFontSize_; }
    QSpinBox* editorFontSize() const { return editorFontSize_; }
    QCheckBox* showSystemSchemas() const { return showSystemSchemas_; }
    QCheckBox* autocomplete() const { return autocomplete_; }
    QCheckBox* keepHistory() const { return keepHistory_; }
    QPushButton* clearHistoryButton() const { return clearHistory_; }
    QLabel* clearedLabel() const { return cleared_; }

    // "Ryd historik": empties the one history every open window shares and writes it.
    void clearHistory();

private:
    QWidget* buildGeneral();
    QWidget* buildPrivacy();
    QWidget* buildAbout();
    QComboBox* choices(const char* key, const QList<int>& values, int fallback);
    QSpinBox* stepper(const char* key, int from, int to, int fallback);
    QCheckBox* toggle(const QString& text, const char* key, bool fallback);

    Settings& settings_;
    QString historyFile_;
    QTabWidget* tabs_ = nullptr;
    QComboBox* rowsPerPage_ = nullptr;
    QComboBox* maxQueryRows_ = nullptr;
    QSpinBox* gridFontSize_ = nullptr;
    QSpinBox* editorFontSize_ = nullptr;
    QCheckBox* showSystemSchemas_ = nullptr;
    QCheckBox* autocomplete_ = nullptr;
    QCheckBox* keepHistory_ = nullptr;
    QPushButton* clearHistory_ = nullptr;
    QLabel* cleared_ = nullptr;
};
