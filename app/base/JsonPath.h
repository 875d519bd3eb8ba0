#pragma once

#include <QString>

// Where a value sits in a JSON text ("columns[2].name"), with the keys as the text spells them.
// Spelled out only for an error, so reading many thousand records builds no text per member.
// A path refers to its parent: it lives on the stack of the reader that descends.
class JsonPath {
public:
    JsonPath() = default;
    JsonPath(const JsonPath& parent, const char* key) : parent_(&parent), key_(key) {}
    JsonPath(const JsonPath& parent, qsizetype index) : parent_(&parent), index_(index) {}

    QString text() const;
    // Where the value is, as error texts say it: at "columns[2].name", or at the top.
    QString place() const;

private:
    const JsonPath* parent_ = nullptr;
    const char* key_ = nullptr;
    qsizetype index_ = 0;
};
