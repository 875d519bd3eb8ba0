#pragma once

#include "engine/Dialect.h"

#include <QDialog>
#include <QStringList>

#include <optional>

class QPushButton;
class ErrorPanel;
class ExactTextView;

// Shows the statements a save would run, read-only and selectable, with "Kopiér" and "Luk".
// When the preview could not be made it shows why instead of an empty listing. Names and
// texts that would read reversed or on two lines show their controls as codes; what is
// copied is the listing itself.
class SQLPreviewSheet : public QDialog {
    Q_OBJECT

public:
    SQLPreviewSheet(const QStringList& statements, const std::optional<QString>& error, Dialect dialect,
                    QWidget* parent = nullptr);

    // Each statement followed by ";", joined by single line feeds, nothing trimmed.
    static QString listingText(const QStringList& statements);

    QString listing() const { return listing_; }
    const std::optional<QString>& error() const { return error_; }
    // Puts the listing on the clipboard.
    void copy();

    ExactTextView* listingView() const { return view_; }
    QPushButton* copyButton() const { return copyButton_; }
    QPushButton* closeButton() const { return closeButton_; }

private:
    const QString listing_;
    const std::optional<QString> error_;
    ExactTextView* view_;
    ErrorPanel* errorPanel_ = nullptr;
    QPushButton* copyButton_;
    QPushButton* closeButton_;
};
