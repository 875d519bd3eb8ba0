#pragma once

#include "engine/Dialect.h"
#include "base/VisibleName.h"

#include <QDialog>
#include <QStringList>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTextDocument;
class ErrorPanel;
class ExactTextView;

// Shows the statements a save would run, read-only and selectable, with "Kopiér" and "Luk".
// When the preview could not be made it shows why instead of an empty listing. Names and
// texts that would read reversed or on two lines show their controls as codes, and a value
// too long to lay out shows its first part and its length (SQLShortening); what is copied,
// by "Kopiér" or from a selection, is the listing itself. A long listing is made and laid out
// off the GUI thread, and a sheet may open before its statements are known: meanwhile it
// shows a spinner and "Kopiér" waits.
class SQLPreviewSheet : public QDialog {
    Q_OBJECT

public:
    SQLPreviewSheet(const QStringList& statements, const std::optional<QString>& error, Dialect dialect,
                    QWidget* parent = nullptr);
    // A sheet that waits for its statements (present()), showing the spinner.
    explicit SQLPreviewSheet(Dialect dialect, QWidget* parent = nullptr);

    // Shows the statements, or why there are none; once.
    void present(const QStringList& statements, const std::optional<QString>& error);
    // Whether the statements have not been given yet.
    bool waiting() const { return waiting_; }

    // Each statement followed by ";", joined by single line feeds, nothing trimmed.
    static QString listingText(const QStringList& statements);
    // The listing and how the sheet shows it, statement by statement.
    struct Listing {
        QString text;
        ShownText shown;
        bool shortened = false;
    };
    static Listing makeListing(const QStringList& statements, Dialect dialect);
    // Listings of up to this many characters are made at once, on the GUI thread.
    static constexpr qsizetype madeAtOnce = 64 * 1024;

    // Empty while the listing is being made or waited for.
    QString listing() const { return listing_; }
    bool building() const { return building_; }
    const std::optional<QString>& error() const { return error_; }
    // Puts the listing on the clipboard; nothing while it is being made.
    void copy();

    ExactTextView* listingView() const { return view_; }
    // Says that values are shown shortened, when they are.
    QLabel* shortenedNote() const { return shortenedNote_; }
    QPushButton* copyButton() const { return copyButton_; }
    QPushButton* closeButton() const { return closeButton_; }

private:
    void buildAside(const QStringList& statements, Dialect dialect);
    void showListing(Listing listing, std::unique_ptr<QTextDocument> document);

    QString listing_;
    std::optional<QString> error_;
    const Dialect dialect_;
    bool waiting_ = true;
    bool building_ = true;
    class QVBoxLayout* layout_;
    QStackedWidget* area_;
    QWidget* busy_;
    ExactTextView* view_;
    QLabel* shortenedNote_;
    ErrorPanel* errorPanel_ = nullptr;
    QPushButton* copyButton_;
    QPushButton* closeButton_;
};
