#pragma once

#include <QString>

#include <utility>

// Whether something was saved, and if not, why (a text the user can be shown). The caller
// must look at it: a failed save is never reported as success.
class [[nodiscard]] SaveResult {
public:
    static SaveResult success() { return SaveResult(QString()); }
    static SaveResult failure(QString message) { return SaveResult(std::move(message)); }

    bool ok() const { return message_.isNull(); }
    const QString& message() const { return message_; }

private:
    explicit SaveResult(QString message) : message_(std::move(message)) {}
    QString message_;
};

// A value that comes with a save, e.g. the group a store operation made.
template <class T>
struct [[nodiscard]] Saved {
    T value;
    SaveResult result;
};
