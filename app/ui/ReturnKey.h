#pragma once

class QAbstractButton;
class QWidget;

// Return and Enter anywhere inside `scope` press `button` (when null, they are only kept
// from reaching an enclosing default button). Plain widgets have no default button of
// their own; the cards and panels of a workspace window use this instead.
void pressOnReturn(QWidget* scope, QAbstractButton* button);
