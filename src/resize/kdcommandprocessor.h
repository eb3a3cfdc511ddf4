// The command history of a document, without a limit on its length, and the labels of the
// Undo and Redo menu items.
#pragma once

#include <functional>
#include <vector>

#include <wx/string.h>

class kdCommand;

class kdCommandProcessor {
public:
  // The toolkit's identifiers of the Undo and Redo menu items.
  static constexpr int kUndoId = 5007;
  static constexpr int kRedoId = 5008;

  kdCommandProcessor() = default;
  kdCommandProcessor(const kdCommandProcessor&) = delete;
  kdCommandProcessor& operator=(const kdCommandProcessor&) = delete;
  // Deletes every command.
  virtual ~kdCommandProcessor();

  // Runs Do. A command that did nothing is deleted and false answered. Otherwise, with storeIt,
  // the commands after the current one (the redo part) are deleted and the command becomes the
  // current one; without, it is deleted. The menu labels are refreshed.
  virtual bool Submit(kdCommand* command, bool storeIt = true);
  // Undoes the current command when it can be undone; the one before it becomes current.
  virtual bool Undo();
  // Does the command after the current one again.
  virtual bool Redo();
  bool CanUndo() const;
  bool CanRedo() const;
  void ClearCommands();

  kdCommand* GetCurrentCommand() const;
  int GetCommandCount() const { return int(m_commands.size()); }

  // "Undo %s" / "Can't Undo %s" with the current command's translated name ("Unnamed command"
  // without one), or "Undo" when there is no current command; the accelerator appended.
  wxString GetUndoMenuLabel() const;
  // "Redo %s" with the next command's name, or "Redo"; the accelerator appended.
  wxString GetRedoMenuLabel() const;
  void SetUndoAccelerator(const wxString& accelerator) { m_undoAccelerator = accelerator; }
  void SetRedoAccelerator(const wxString& accelerator) { m_redoAccelerator = accelerator; }

  // Receives the labels of the menu items (kUndoId, kRedoId) with their enabled state; the
  // wizard applies them to its edit menu.
  using MenuSink = std::function<void(int id, const wxString& label, bool enabled)>;
  void SetMenuSink(MenuSink sink) { m_menuSink = std::move(sink); }
  // Hands both labels to the sink.
  virtual void SetMenuStrings();

private:
  std::vector<kdCommand*> m_commands;
  // Index of the current command, -1 before the first.
  int m_current = -1;
  wxString m_undoAccelerator = "\tCtrl+Z";
  wxString m_redoAccelerator = "\tCtrl+Y";
  MenuSink m_menuSink;
};
