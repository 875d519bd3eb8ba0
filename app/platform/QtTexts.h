#pragma once

// Qt's own texts (its file dialog's labels, a line edit's context menu, standard buttons) in
// Danish like the rest of the program, from the translations Qt ships.
class QtTexts {
public:
    // Installs them into the running application (call once); false when they are not there, and
    // Qt's English texts stay.
    static bool install();
};
