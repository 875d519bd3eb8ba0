/*
 * Copies an engine-owned C string into a QByteArray and frees the original.
 */
#include "engine/EngineText.h"

#include <ovrin/engine.h>

QByteArray takeEngineText(char* text, const QByteArray& whenNull)
{
    if (!text)
        return whenNull;
    QByteArray copy(text);
    engine_string_free(text);
    return copy;
}
