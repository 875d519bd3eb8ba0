#pragma once

#include <QPalette>

// `palette` with its secondary text (the placeholder colour, which the windows use for notes
// and captions) made light or dark enough to read on the window's background: a contrast of
// at least 4.5:1. A desktop's dark palette often dims it further than that.
QPalette readablePalette(QPalette palette);
