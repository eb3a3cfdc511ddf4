/*
 * Keeps documents and views linked both ways. The document's list and each view's back pointer
 * change together in AddView and RemoveView, and each destructor clears the other side's
 * reference. The document makes its command processor lazily and owns it.
 */
#include "resize/docview.h"

#include <algorithm>

#include "resize/kdcommandprocessor.h"

kdView::~kdView() {
  if (m_document) m_document->RemoveView(this);
}

kdDocument::~kdDocument() {
  for (kdView* view : m_views) view->SetDocument(nullptr);
  delete m_processor;
}

void kdDocument::SetFilename(const wxString& name, bool notifyViews) {
  m_filename = name;
  if (notifyViews) UpdateAllViews();
}

void kdDocument::AddView(kdView* view) {
  // Null or already attached views are ignored; a view in another document is moved here, so a
  // view is in at most one list.
  if (!view || std::find(m_views.begin(), m_views.end(), view) != m_views.end()) return;
  if (view->GetDocument() && view->GetDocument() != this) view->GetDocument()->RemoveView(view);
  m_views.push_back(view);
  view->SetDocument(this);
}

void kdDocument::RemoveView(kdView* view) {
  auto it = std::find(m_views.begin(), m_views.end(), view);
  if (it == m_views.end()) return;
  m_views.erase(it);
  view->SetDocument(nullptr);
}

void kdDocument::UpdateAllViews(kdView* sender, wxObject* hint) {
  // A view may leave the document while it is told: walk a copy.
  const std::vector<kdView*> views = m_views;
  for (kdView* view : views)
    if (view != sender) view->OnUpdate(sender, hint);
}

kdCommandProcessor* kdDocument::GetCommandProcessor() {
  if (!m_processor) m_processor = OnCreateCommandProcessor();
  return m_processor;
}

void kdDocument::SetCommandProcessor(kdCommandProcessor* processor) {
  // Passing the current processor returns early so that it is not deleted while kept.
  if (processor == m_processor) return;
  delete m_processor;
  m_processor = processor;
}

kdCommandProcessor* kdDocument::OnCreateCommandProcessor() {
  return new kdCommandProcessor;
}
