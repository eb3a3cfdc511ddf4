// The application object in three layers: the maker's application base (kdApp), what the
// maker's image programs share (scImageApp), and this program (mgWizardApp), which builds the
// wizard and runs it modally inside its start-up.
#pragma once

#include <wx/app.h>

#include "methods/filtertessel.h"
#include "methods/filtertesselxl.h"

class kdApp : public wxApp {
public:
  bool OnInit() override;

  // The program's own start-up, run at the end of OnInit.
  virtual bool InitApplication() = 0;
  // The parent for top-level dialogs.
  virtual wxWindow* GetMainWindow();
  virtual wxString GetVersionString() const { return wxString(); }
};

class scImageApp : public kdApp {
public:
  // The desktop asks the running program to open a file (a file dropped on its icon). The
  // GTK toolkit delivers no such request to a running program, so nothing calls it there.
  virtual void OpenDocumentFile(const wxString& path) = 0;
};

class mgWizardApp : public scImageApp {
public:
  bool InitApplication() override;
  int OnExit() override;
  wxString GetVersionString() const override;
  // Images enter only through the wizard's image page.
  void OpenDocumentFile(const wxString&) override {}

  // What start-up does before the wizard: names, the toolkit's image handlers, the metadata
  // library, codecs and methods in their order, the error log, the progress display and the
  // interface language.
  void SetUpProgram();
  // What start-up does after the wizard: releases the registries.
  void ReleaseProgram();

private:
  FilterTessel m_tessel;
  FilterTesselXl m_tesselXl;
};
