#pragma once

class QWidget;

// Places a window about to be shown with its frame centred on its owner's frame (or on the screen without an
// owner), and never beyond the screen's edge. Qt's own placement of dialogs guesses a frame of 10 x 40 pixels
// where it sees none, which leaves them off centre.
void CentreOverOwner(QWidget* window);
