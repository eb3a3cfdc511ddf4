/*
 * Decodes the three PNG images compiled into the program and gathers them into one icon bundle for
 * the window.
 */
#include "app/programicon.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include "app/programicon128.h"
#include "app/programicon256.h"
#include "app/programicon48.h"

wxIconBundle LoadProgramIcons() {
  const struct {
    const unsigned char* png;
    size_t size;
  } sizes[] = {{kProgramIcon48Png, sizeof kProgramIcon48Png},
               {kProgramIcon128Png, sizeof kProgramIcon128Png},
               {kProgramIcon256Png, sizeof kProgramIcon256Png}};
  wxIconBundle icons;
  for (const auto& size : sizes) {
    wxMemoryInputStream stream(size.png, size.size);
    const wxImage image(stream, wxBITMAP_TYPE_PNG);
    // An image that fails to decode is skipped, so the bundle may hold fewer than three icons.
    if (!image.IsOk()) continue;
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    icons.AddIcon(icon);
  }
  return icons;
}
