#pragma once

#include <QListView>
#include <QStringListModel>

// The completion list: a small window of our own beside the caret that never takes the
// keyboard; the editor forwards the keys it handles (up, down, accept, close). Opens with no
// item selected.
class CompletionPopup final : public QListView {
    Q_OBJECT
public:
    explicit CompletionPopup(QWidget* editor);

    void showCandidates(const QStringList& candidates, const QPoint& globalAnchor);
    QStringList candidates() const { return model_.stringList(); }
    // The selected candidate, empty when none is.
    QString current() const;
    void moveSelection(int step);

signals:
    void accepted(const QString& candidate);

private:
    QStringListModel model_;
};
