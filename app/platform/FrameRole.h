#pragma once

class QWidget;

// A top-level window built on a plain QWidget is a "filler" on the accessibility bus, where a
// screen reader looks for a "frame": marks `window` to be announced as a window.
void announceAsFrame(QWidget* window);
