#pragma once

#include <QListView>
#include <QStringListModel>

// The completion list: a small window of our own beside the caret that never takes the
// keyboard; the editor forwards the keys it handles (up, down, accept, close). Opens with no
// item selected. A name is shown with its direction controls and breaks as codes and
// inserted as it is.
class CompletionPopup final : public QListView {
    Q_OBJECT
public:
    explicit CompletionPopup(QWidget* editor);

    void showCandidates(const QStringList& candidates, const QPoint& globalAnchor);
    const QStringList& candidates() const { return candidates_; }
    // The selected candidate, empty when none is.
    QString current() const;
    void moveSelection(int step);

signals:
    void accepted(const QString& candidate);

private:
    QStringList candidates_;
    QStringListModel model_;
};
