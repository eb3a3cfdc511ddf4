// The document/view plumbing of the documents: a document with a file name, a modified flag,
// its views and a command history; the view interface that documents notify; and the undoable
// command. They follow the toolkit's document/view framework (wxDocument, wxView, wxCommand) but
// need no window, so the engine library, the command-line tool and the engine tests use them
// without a display. The wizard's navigator is a kdView.
#pragma once

#include <vector>

#include <wx/object.h>
#include <wx/string.h>

class kdCommandProcessor;
class kdDocument;

// An undoable edit.
class kdCommand : public wxObject {
public:
  explicit kdCommand(bool canUndo = false, const wxString& name = wxString()) : m_canUndo(canUndo), m_name(name) {}
  ~kdCommand() override = default;
  // Carries the edit out; false when there was nothing to do (the command is then dropped).
  virtual bool Do() = 0;
  virtual bool Undo() = 0;
  virtual bool CanUndo() const { return m_canUndo; }
  // The untranslated name ("Crop").
  virtual wxString GetName() const { return m_name; }

private:
  bool m_canUndo;
  wxString m_name;
};

// Something that shows a document and is told about its changes.
class kdView {
public:
  kdView() = default;
  kdView(const kdView&) = delete;
  kdView& operator=(const kdView&) = delete;
  // Leaves its document.
  virtual ~kdView();
  // The document changed; hint describes how (may be null), sender is the view that caused it.
  virtual void OnUpdate(kdView* sender, wxObject* hint) = 0;

  kdDocument* GetDocument() const { return m_document; }
  // Called by the document's AddView and RemoveView.
  void SetDocument(kdDocument* document) { m_document = document; }

private:
  kdDocument* m_document = nullptr;
};

class kdDocument : public wxObject {
public:
  kdDocument() = default;
  kdDocument(const kdDocument&) = delete;
  kdDocument& operator=(const kdDocument&) = delete;
  // Deletes the command processor; views are detached, not deleted.
  ~kdDocument() override;

  // The document's file name; views are told only with notifyViews.
  void SetFilename(const wxString& name, bool notifyViews = false);
  const wxString& GetFilename() const { return m_filename; }

  void Modify(bool modified) { m_modified = modified; }
  bool IsModified() const { return m_modified; }

  void AddView(kdView* view);
  void RemoveView(kdView* view);
  const std::vector<kdView*>& GetViews() const { return m_views; }
  kdView* GetFirstView() const { return m_views.empty() ? nullptr : m_views.front(); }
  // Calls OnUpdate of every view except the sender.
  void UpdateAllViews(kdView* sender = nullptr, wxObject* hint = nullptr);

  // Made on first use by OnCreateCommandProcessor.
  kdCommandProcessor* GetCommandProcessor();
  // Replaces (and deletes) the processor.
  void SetCommandProcessor(kdCommandProcessor* processor);

protected:
  virtual kdCommandProcessor* OnCreateCommandProcessor();

private:
  wxString m_filename;
  bool m_modified = false;
  std::vector<kdView*> m_views;
  kdCommandProcessor* m_processor = nullptr;
};
