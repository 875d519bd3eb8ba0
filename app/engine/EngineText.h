#pragma once

#include <QByteArray>

// Copies a text the engine handed out and gives it straight back to the engine to free, so no
// engine string outlives the call that made it; `whenNull` stands in for a text that is not there.
QByteArray takeEngineText(char* text, const QByteArray& whenNull);
