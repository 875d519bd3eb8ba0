#pragma once

#include <QCoreApplication>
#include <QString>

// The tr() of a unit that is no QObject: its texts are looked up under the unit's name, as a
// QObject's are under its class name. Such a unit declares one in its .cpp:
//     constexpr TextContext tr{"RelativeDate"};
class TextContext {
public:
    explicit constexpr TextContext(const char* name) : name_(name) {}

    QString operator()(const char* text) const { return QCoreApplication::translate(name_, text); }

private:
    const char* name_;
};
