// The wizard program's entry: the toolkit makes the application object and runs it.
#include "app/wizardapp.h"

wxIMPLEMENT_APP(mgWizardApp);
