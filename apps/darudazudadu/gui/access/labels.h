// Which text labels which control, as a screen reader reads it: the
// "label for" and "labelled by" relations, and the control's name.
// wxWidgets makes each static text (and each box's title) the label of the
// next focusable control created after it, whatever it is: a dialog first
// forgets those guesses, then names its labels itself.
#pragma once

#include <initializer_list>

class wxStaticText;
class wxWindow;

// The texts and box titles in the window and below label nothing, from now
// on, whatever wxWidgets guesses later.
void forgetGuessedLabels(wxWindow& window);
// The label labels the controls; each control that has no name of its own
// (a field, a list; not a text) takes the label's text as its name.
void labelControls(wxStaticText& label, std::initializer_list<wxWindow*> controls);
