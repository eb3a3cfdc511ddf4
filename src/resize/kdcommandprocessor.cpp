/*
 * Keeps an owned list of commands and the index of the current one. Submit runs a command and,
 * when it is stored, cuts the redo tail and appends it; Undo and Redo move the index only when the
 * command's own Undo or Do succeeds. Submit, Undo and Redo then call SetMenuStrings, which hands
 * both labels and their enabled states to the sink.
 */
#include "resize/kdcommandprocessor.h"

#include "i18n/language.h"
#include "resize/docview.h"

namespace {

wxString CommandName(const kdCommand* command) {
  const wxString name = command->GetName();
  return name.empty() ? Translate("Unnamed command") : Translate(name);
}

}  // namespace

kdCommandProcessor::~kdCommandProcessor() {
  ClearCommands();
}

bool kdCommandProcessor::Submit(kdCommand* command, bool storeIt) {
  if (!command) return false;
  if (!command->Do()) {
    delete command;
    return false;
  }
  if (storeIt) {
    // Five commands with m_current 2: indices 3 and 4 are deleted, the list is cut to 3, and the
    // new command lands at index 3 as the current one.
    for (size_t i = size_t(m_current + 1); i < m_commands.size(); ++i) delete m_commands[i];
    m_commands.resize(size_t(m_current + 1));
    m_commands.push_back(command);
    m_current = int(m_commands.size()) - 1;
  } else {
    delete command;
  }
  SetMenuStrings();
  return true;
}

bool kdCommandProcessor::Undo() {
  // A failed Undo leaves the index and the menu labels as they were.
  if (!CanUndo() || !m_commands[size_t(m_current)]->Undo()) return false;
  --m_current;
  SetMenuStrings();
  return true;
}

bool kdCommandProcessor::Redo() {
  if (!CanRedo() || !m_commands[size_t(m_current + 1)]->Do()) return false;
  ++m_current;
  SetMenuStrings();
  return true;
}

bool kdCommandProcessor::CanUndo() const {
  const kdCommand* command = GetCurrentCommand();
  return command && command->CanUndo();
}

bool kdCommandProcessor::CanRedo() const {
  return m_current + 1 < int(m_commands.size());
}

void kdCommandProcessor::ClearCommands() {
  for (kdCommand* command : m_commands) delete command;
  m_commands.clear();
  m_current = -1;
}

kdCommand* kdCommandProcessor::GetCurrentCommand() const {
  return m_current >= 0 ? m_commands[size_t(m_current)] : nullptr;
}

wxString kdCommandProcessor::GetUndoMenuLabel() const {
  const kdCommand* command = GetCurrentCommand();
  if (!command) return Translate("Undo") + m_undoAccelerator;
  const wxString format = command->CanUndo() ? Translate("Undo %s") : Translate("Can't Undo %s");
  return wxString::Format(format, CommandName(command)) + m_undoAccelerator;
}

wxString kdCommandProcessor::GetRedoMenuLabel() const {
  if (!CanRedo()) return Translate("Redo") + m_redoAccelerator;
  return wxString::Format(Translate("Redo %s"), CommandName(m_commands[size_t(m_current + 1)])) + m_redoAccelerator;
}

void kdCommandProcessor::SetMenuStrings() {
  // Without a sink the labels are never built.
  if (!m_menuSink) return;
  m_menuSink(kUndoId, GetUndoMenuLabel(), CanUndo());
  m_menuSink(kRedoId, GetRedoMenuLabel(), CanRedo());
}
