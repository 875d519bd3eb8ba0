#pragma once

#include <QObject>
#include <QString>

// The list of earlier query runs, kept in one file.
class QueryHistory : public QObject {
    Q_OBJECT
public:
    explicit QueryHistory(const QString& filePath, QObject* parent = nullptr);

    const QString& filePath() const { return filePath_; }

private:
    QString filePath_;
};
