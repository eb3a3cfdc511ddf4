// The progress dialog shown while a large image is decoded on the GUI thread.
#pragma once

class ProgressDisplay;

// The program's one display, installed at start-up.
ProgressDisplay* GetOpenProgressDisplay();
