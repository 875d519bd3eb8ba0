// The row inspector's field for a column, found by the column's name.
#pragma once

#include "workspace/FieldEditor.h"
#include "workspace/RowInspector.h"

#include <gtest/gtest.h>

inline FieldEditor* inspectorField(const RowInspector& inspector, const QString& name)
{
    for (FieldEditor* f : inspector.fieldEditors()) {
        if (f->column().name == name)
            return f;
    }
    ADD_FAILURE() << "no field " << name.toStdString();
    return nullptr;
}
