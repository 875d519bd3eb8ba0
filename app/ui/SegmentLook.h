#pragma once

class QAbstractButton;

// A segment of a segmented control (a checkable button beside its siblings): the chosen one is
// drawn in the selection's colours, which every theme sets apart from a button's own. A
// pressed button's shade may not be: in a dark scheme it is one step from the others.
void lookLikeSegment(QAbstractButton* button);
