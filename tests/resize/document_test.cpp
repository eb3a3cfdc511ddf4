// The document: size requests through crop and rotation, flips, the undo history and its
// labels, view hints, retrying a failed source, and the preview fingerprint.
#include <exiv2/exiv2.hpp>

#include <memory>

#include "methods/filtertessel.h"
#include "methods/registry.h"
#include "resize/filterdoc.h"
#include "resize/kdcommandprocessor.h"
#include "resize/sourcepixels.h"
#include "sourcetest.h"

// exiv2 0.27 hands images around as std::auto_ptr.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// Each test gets a fresh fixture, so `doc` starts with no source, no requests and an empty
// history. `Photo()` writes a 3000 x 2000 TGA header into the fixture's temporary folder and
// returns its path.
class DocumentTest : public SourceTest {
protected:
  // A 3000 x 2000 picture known by its header alone (enough for everything but pixels).
  std::string Photo() {
    const std::string path = TempPath("photo.tga");
    WriteBytes(path, TgaHeader(0, 0, 2, 0, 0, 0, 3000, 2000, 24, 0x20));
    return path;
  }
  // Most tests open `Photo()` in this document. A `FilterDoc` built inside a test serves as the
  // contrast wherever the two documents behave differently.
  ResampleJobMain doc;
};

// Captures everything a rotation or an undo has to give back: every size quantity's value and
// unit, the proportion mode and the crop. Round trips can then be checked as a whole.
struct Snapshot {
  double values[QuantityCount];
  SizeUnit units[QuantityCount];
  int mode;
  CropOrientation crop;
};

// Walks the quantities by index from 0 to `QuantityCount - 1`, casting each index to
// `SizeQuantity`.
Snapshot Take(FilterDoc& doc) {
  Snapshot s;
  for (int q = 0; q < QuantityCount; ++q) {
    s.values[q] = doc.GetSizeRequests().GetRequest(SizeQuantity(q)).value;
    s.units[q] = doc.GetSizeRequests().GetUnit(SizeQuantity(q));
  }
  s.mode = doc.GetProportionMode();
  s.crop = doc.GetSourceRecord().crop;
  return s;
}

// Values are compared exactly, not within a tolerance, so a round trip must restore the very same
// doubles. `what` names the step in any failure message.
void ExpectSame(const Snapshot& a, const Snapshot& b, const char* what) {
  for (int q = 0; q < QuantityCount; ++q) {
    EXPECT_EQ(a.values[q], b.values[q]) << what << " quantity " << q;
    EXPECT_EQ(a.units[q], b.units[q]) << what << " quantity " << q;
  }
  EXPECT_EQ(a.mode, b.mode) << what;
  EXPECT_TRUE(a.crop == b.crop) << what;
}

// Returned as a pair so that one `EXPECT_EQ` against `std::make_pair` checks both dimensions.
std::pair<unsigned, unsigned> PixelSize(FilterDoc& doc) {
  unsigned w = 0, h = 0;
  doc.GetOutputPixelSize(w, h);
  return {w, h};
}

TEST_F(DocumentTest, CroppingKeepsTheEnlargementFactorOfPixelAndPrintRequests) {
  ASSERT_TRUE(doc.SetSourceFile(Photo()));
  doc.SetProportionMode(ProportionByWidth);
  doc.SetPixelWidth(UnitPixels, 6000);
  doc.SetPrintWidth(UnitInch, 20);
  // 6000 px on a 3000 px wide source is a factor of 2, so the 2000 px height becomes 4000.
  EXPECT_EQ(PixelSize(doc), std::make_pair(6000u, 4000u));
  ASSERT_TRUE(doc.Crop(FloatRect(0, 0, 1500, 2000)));
  EXPECT_EQ(doc.GetSourceRecord().crop.pixelCrop, IntRect(0, 0, 1500, 2000));
  // The factor of 2 is kept on the 1500 px crop: 1500 * 2 = 3000. The print width is scaled the
  // same way: 20 inches over 3000 px becomes 10 inches over 1500 px.
  EXPECT_EQ(doc.GetSizeRequests().GetRequest(QuantityPixelWidth).value, 3000);
  EXPECT_EQ(doc.GetSizeRequests().GetRequest(QuantityPrintWidth).value, 10);
  // The height still doubles the uncropped 2000 rows.
  EXPECT_EQ(PixelSize(doc), std::make_pair(3000u, 4000u));
  // One undo restores both the crop and the request it rescaled, so the two changes travel in a
  // single command.
  ASSERT_TRUE(doc.GetCommandProcessor()->Undo());
  EXPECT_EQ(doc.GetSizeRequests().GetRequest(QuantityPixelWidth).value, 6000);
  EXPECT_EQ(doc.GetSourceRecord().crop.pixelCrop, IntRect(0, 0, 3000, 2000));

  // A percentage means a share of whatever is cropped.
  doc.ClearSizeRequests();
  // 200% of the 1500 px crop is 3000 px, so the stored value needs no change.
  doc.SetPixelWidth(UnitPercent, 200);
  ASSERT_TRUE(doc.Crop(FloatRect(0, 0, 1500, 2000)));
  EXPECT_EQ(doc.GetSizeRequests().GetRequest(QuantityPixelWidth).value, 200);
  EXPECT_EQ(PixelSize(doc), std::make_pair(3000u, 4000u));
  // Nothing to keep: no command.
  EXPECT_FALSE(doc.Crop(FloatRect(5000, 0, 10, 10)));
}

TEST_F(DocumentTest, CropRectanglesAreTakenInTheTurnedAndMirroredView) {
  ASSERT_TRUE(doc.SetSourceFile(Photo()));
  // A right turn puts the stored bottom rows, y 1500 to 2000, into the view's left 500 columns.
  ASSERT_TRUE(doc.RotateRight());  // view 2000 x 3000; its left part is the stored bottom
  ASSERT_TRUE(doc.Crop(FloatRect(0, 0, 500, 3000)));
  // View columns 0 to 500 map to stored rows 1500 to 2000, giving a stored rectangle 3000 wide and
  // 500 tall.
  EXPECT_EQ(doc.GetSourceRecord().crop.pixelCrop, IntRect(0, 1500, 3000, 500));
  ASSERT_TRUE(doc.FlipHorizontal());  // a mirror plus a half turn
  EXPECT_TRUE(doc.GetSourceRecord().crop.mirrored);
  // A horizontal mirror of the view at 90 degrees is recorded as mirrored at 270 degrees, not as
  // mirrored at 90.
  EXPECT_EQ(doc.GetSourceRecord().crop.rotation, 270);
  // The rows stay where they were (the top ones are the stored left part); the left columns
  // are now the stored crop's top rows.
  ASSERT_TRUE(doc.Crop(FloatRect(0, 0, 100, 1000)));
  // The stored rectangle narrows to 1000 columns and keeps 100 of its 500 rows.
  EXPECT_EQ(doc.GetSourceRecord().crop.pixelCrop, IntRect(0, 1500, 1000, 100));
  // `GetCroppedSize` reports the size as viewed, so the stored 1000 x 100 reads as 100 x 1000.
  EXPECT_EQ(GetCroppedSize(doc.GetSourceRecord()).x, 100);
  EXPECT_EQ(GetCroppedSize(doc.GetSourceRecord()).y, 1000);
}

TEST_F(DocumentTest, RotatingLeftThenRightRestoresTheRequest) {
  ASSERT_TRUE(doc.SetSourceFile(Photo()));
  doc.SetProportionMode(ProportionByWidth);
  doc.SetPixelWidth(UnitPixels, 6000);
  doc.SetPrintWidth(UnitCentimetre, 50);
  doc.SetResolution(UnitDpi, 300);
  // Setting the vertical resolution straight on the requests makes X (300) and Y (200) differ, so
  // the swap below can be seen.
  doc.GetSizeRequests().SetValue(QuantityResolutionY, 200);
  const Snapshot before = Take(doc);
  ASSERT_TRUE(doc.RotateLeft());
  const SizeRequests& r = doc.GetSizeRequests();
  EXPECT_EQ(r.GetRequest(QuantityPixelHeight).value, 6000);
  // The pixel height held -1 before the turn, and that value moves into the width.
  EXPECT_EQ(r.GetRequest(QuantityPixelWidth).value, -1);
  EXPECT_EQ(r.GetRequest(QuantityPrintHeight).value, 50);
  EXPECT_EQ(r.GetUnit(QuantityPrintHeight), UnitCentimetre);
  // The vertical resolution of 200 is now the horizontal one.
  EXPECT_EQ(r.GetRequest(QuantityResolutionX).value, 200);
  // The proportion mode follows the swap, from by-width to by-height.
  EXPECT_EQ(doc.GetProportionMode(), ProportionByHeight);
  EXPECT_EQ(doc.GetSourceRecord().crop.rotation, 270);
  ASSERT_TRUE(doc.RotateRight());
  // A right turn after a left one must restore every value, unit, mode and crop exactly.
  ExpectSame(Take(doc), before, "left then right");
  ASSERT_TRUE(doc.RotateLeft());
  // Undoing the left turn must give the same result as turning back.
  ASSERT_TRUE(doc.GetCommandProcessor()->Undo());
  ExpectSame(Take(doc), before, "left undone");

  // A unit moves along only when it is set.
  FilterDoc plain;
  // On a plain `FilterDoc` the height's unit is left unset.
  plain.SetPixelWidth(UnitPercent, 150);  // the height's unit stays unset
  plain.GetSizeRequests().SwapPairs();
  // The width keeps `UnitPercent` because the height had no unit to hand over; the percent unit
  // also moves to the height.
  EXPECT_EQ(plain.GetPixelWidthUnit(), UnitPercent);
  EXPECT_EQ(plain.GetPixelHeightUnit(), UnitPercent);
  EXPECT_EQ(plain.GetSizeRequests().GetRequest(QuantityPixelHeight).value, 150);
}

TEST_F(DocumentTest, WidthAndHeightUnitsAreLinkedOnlyInTheWizardsDocument) {
  FilterDoc plain;
  plain.SetPixelWidth(UnitPercent, 50);
  plain.SetPrintHeight(UnitNone, 3);
  EXPECT_EQ(plain.GetPixelWidthUnit(), UnitPercent);
  // In the plain document neither height unit follows the width. `UnitNone` on the print height
  // leaves its unit invalid.
  EXPECT_FALSE(plain.IsPixelHeightUnitValid());
  EXPECT_FALSE(plain.IsPrintHeightUnitValid());
  doc.SetPixelWidth(UnitPercent, 50);
  doc.SetPrintHeightUnit(UnitMillimetre);
  // In the fixture's document, setting one pixel unit sets the other as well.
  EXPECT_EQ(doc.GetPixelHeightUnit(), UnitPercent);
  // The link also works the other way round: setting the print height's unit sets the print
  // width's.
  EXPECT_EQ(doc.GetPrintWidthUnit(), UnitMillimetre);
  doc.SetPrintWidth(UnitInch, 4);
  // Clearing the width request drops both the pixel width and the print width.
  doc.ClearWidthRequest();
  EXPECT_FALSE(doc.GetSizeRequests().GetRequest(QuantityPixelWidth).IsRequested());
  EXPECT_FALSE(doc.GetSizeRequests().GetRequest(QuantityPrintWidth).IsRequested());
}

// ---- Flips, on real pixels --------------------------------------------------------------------

std::vector<Bytes> ViewRows(FilterDoc& doc) {
  // Reads the picture as currently displayed, as RGB24, one row at a time in view coordinates, so
  // turns and flips show in the rows. Returns an empty list when there is no source or the format
  // cannot be set, and the caller asserts against that.
  SourceImage* source = doc.GetSourceImage();
  std::vector<Bytes> rows;
  if (!source || !SetDeliveryFormat(*source, PixelFormat(uint64_t(PixelRgb24)))) return rows;
  const IntSize view = GetCroppedSize(*source);
  for (int y = 0; y < view.y; ++y) {
    // 3 bytes per RGB24 pixel.
    Bytes row(size_t(view.x) * 3);
    EXPECT_TRUE(ReadSourcePixels(*source, 0, uint32_t(y), uint32_t(view.x), row.data()));
    rows.push_back(row);
  }
  return rows;
}

// Mirrors each row pixel by pixel, keeping each 3-byte triple in order.
std::vector<Bytes> MirroredRows(const std::vector<Bytes>& rows) {
  std::vector<Bytes> out;
  for (const Bytes& row : rows) {
    Bytes m;
    // `x-- > 0` counts down from width - 1 to 0 without the unsigned index wrapping.
    for (size_t x = row.size() / 3; x-- > 0;) PutBytes(m, {row[x * 3], row[x * 3 + 1], row[x * 3 + 2]});
    out.push_back(m);
  }
  return out;
}

TEST_F(DocumentTest, FlipsTurnTheDisplayedPictureAtEveryQuarter) {
  // A 5 x 3 picture with real pixels. After each right turn at the end of the loop, the view
  // alternates between 5 x 3 and 3 x 5.
  const std::string path = WriteRgbFile("flip.tga", "tga", PatternRows(5, 3), 5);
  ASSERT_TRUE(doc.SetSourceFile(path.c_str()));
  for (int quarter = 0; quarter < 4; ++quarter) {
    const std::vector<Bytes> shown = ViewRows(doc);
    ASSERT_FALSE(shown.empty());
    // A horizontal flip must mirror every displayed row, whatever the current turn.
    ASSERT_TRUE(doc.FlipHorizontal());
    EXPECT_EQ(ViewRows(doc), MirroredRows(shown)) << "horizontal at " << quarter * 90;
    // The flip is undone so the vertical flip starts from the same view.
    ASSERT_TRUE(doc.GetCommandProcessor()->Undo());
    ASSERT_TRUE(doc.FlipVertical());
    // A vertical flip reverses the order of the displayed rows.
    EXPECT_EQ(ViewRows(doc), std::vector<Bytes>(shown.rbegin(), shown.rend())) << "vertical at " << quarter * 90;
    // A second vertical flip must return to the shown picture. The right turn then moves the
    // checks on to the next quarter: 0, 90, 180, then 270 degrees.
    ASSERT_TRUE(doc.FlipVertical());
    EXPECT_EQ(ViewRows(doc), shown);
    ASSERT_TRUE(doc.RotateRight());
  }
}

// ---- History and labels -----------------------------------------------------------------------

TEST_F(DocumentTest, ResetCannotBeUndoneAndTheUndoItemSaysSo) {
  ASSERT_TRUE(doc.SetSourceFile(Photo()));
  kdCommandProcessor* history = doc.GetCommandProcessor();
  std::vector<std::pair<wxString, bool>> menu(2);
  // Index 0 records the undo item and index 1 the redo item, each as its latest label and enabled
  // state.
  history->SetMenuSink([&](int id, const wxString& label, bool enabled) {
    menu[id == kdCommandProcessor::kUndoId ? 0 : 1] = {label, enabled};
  });
  // Before any command, the labels carry no command name.
  EXPECT_EQ(history->GetUndoMenuLabel(), "Undo\tCtrl+Z");
  EXPECT_EQ(history->GetRedoMenuLabel(), "Redo\tCtrl+Y");
  doc.SetPixelWidth(UnitPixels, 5000);
  ASSERT_TRUE(doc.Crop(FloatRect(10, 10, 100, 100)));
  ASSERT_TRUE(doc.RotateRight());
  // The undo item names the last command, and redo is disabled because nothing has been undone.
  EXPECT_EQ(menu[0], std::make_pair(wxString("Undo Rotate Right\tCtrl+Z"), true));
  EXPECT_EQ(menu[1], std::make_pair(wxString("Redo\tCtrl+Y"), false));
  ASSERT_TRUE(history->Undo());
  // After one undo, the crop becomes the next to undo and the rotation is offered for redo.
  EXPECT_EQ(menu[0], std::make_pair(wxString("Undo Crop\tCtrl+Z"), true));
  EXPECT_EQ(menu[1], std::make_pair(wxString("Redo Rotate Right\tCtrl+Y"), true));
  ASSERT_TRUE(history->Redo());

  ASSERT_TRUE(doc.ResetImage());
  // The reset clears the history, so undo is disabled and its label names the reset as not
  // undoable.
  EXPECT_EQ(menu[0], std::make_pair(wxString("Can't Undo Reset Image\tCtrl+Z"), false));
  EXPECT_FALSE(history->CanUndo());
  EXPECT_FALSE(history->Undo());
  const CropOrientation& crop = doc.GetSourceRecord().crop;
  // A reset restores the whole stored rectangle at 0 degrees and drops the size requests.
  EXPECT_EQ(crop.pixelCrop, IntRect(0, 0, 3000, 2000));
  EXPECT_EQ(crop.rotation, 0);
  EXPECT_FALSE(doc.GetSizeRequests().GetRequest(QuantityPixelWidth).IsRequested());

  // A command given no name, to show the label used in its place.
  class Nameless : public kdCommand {
  public:
    Nameless() : kdCommand(true) {}
    bool Do() override { return true; }
    bool Undo() override { return true; }
  };
  history->Submit(new Nameless);
  // The unnamed command is labelled "Unnamed command".
  EXPECT_EQ(history->GetUndoMenuLabel(), "Undo Unnamed command\tCtrl+Z");
}

// Records the flags of every update hint it receives, with 0 standing for a hint that is not an
// `mgUpdateViewHint`. The test compares the recorded lists as sequences.
class RecordingView : public kdView {
public:
  void OnUpdate(kdView*, wxObject* hint) override {
    const mgUpdateViewHint* h = dynamic_cast<const mgUpdateViewHint*>(hint);
    flags.push_back(h ? h->flags : 0);
  }
  std::vector<uint32_t> flags;
};

TEST_F(DocumentTest, ViewsHearBeforeAndAfterEveryEdit) {
  ASSERT_TRUE(doc.SetSourceFile(Photo()));
  auto navigator = std::make_unique<RecordingView>();
  RecordingView other;
  doc.AddView(navigator.get());
  doc.AddView(&other);
  // The navigator passed as the crop's issuer receives a second hint that the other view does not.
  ASSERT_TRUE(doc.Crop(FloatRect(0, 0, 100, 100), navigator.get()));
  EXPECT_EQ(navigator->flags, (std::vector<uint32_t>{0x40000, 0x20002}));
  EXPECT_EQ(other.flags, (std::vector<uint32_t>{0x40000}));
  // An edit marks the document as modified.
  EXPECT_TRUE(doc.IsModified());
  navigator->flags.clear();
  other.flags.clear();
  ASSERT_TRUE(doc.RotateLeft(navigator.get()));
  // The rotation is passed the navigator too, yet both views receive both hints here.
  EXPECT_EQ(navigator->flags, (std::vector<uint32_t>{0x40000, 0x20006}));
  EXPECT_EQ(other.flags, (std::vector<uint32_t>{0x40000, 0x20006}));
  // The issuing navigator has gone: undoing its crop tells the views that remain.
  ASSERT_TRUE(doc.GetCommandProcessor()->Undo());
  // The navigator view is destroyed between the two undos.
  navigator.reset();
  other.flags.clear();
  ASSERT_TRUE(doc.GetCommandProcessor()->Undo());
  // Undoing the crop gives the remaining view both hints, where the crop itself gave it only the
  // first.
  EXPECT_EQ(other.flags, (std::vector<uint32_t>{0x40000, 0x20006}));
}

TEST_F(DocumentTest, TheSelectionFollowsFlipsAndTurnsAndGoesWithACrop) {
  ASSERT_TRUE(doc.SetSourceFile(Photo()));
  SelectionRect selection;
  selection.rect = FloatRect(100, 200, 300, 400);
  doc.SetSelection(selection);
  ASSERT_TRUE(doc.FlipHorizontal());
  // The horizontal flip maps x to 3000 - (100 + 300) = 2600.
  EXPECT_EQ(doc.GetSelection().rect.x, 3000 - 400);
  ASSERT_TRUE(doc.RotateRight());  // 3000 x 2000 -> 2000 x 3000: (u, v) -> (2000 - v, u)
  const FloatRect& r = doc.GetSelection().rect;
  // The rectangle spans x 2600 to 2900 and y 200 to 600. Under (u, v) -> (2000 - v, u), the new
  // left edge is 2000 - 600 = 1400 and the new top is 2600; width and height trade places.
  EXPECT_EQ(r.x, 2000 - 600);
  EXPECT_EQ(r.y, 2600);
  EXPECT_EQ(r.width, 400);
  EXPECT_EQ(r.height, 300);
  // Back in the stored frame after a reset: the flip and the turn are undone on the rectangle.
  ASSERT_TRUE(doc.ResetImage());
  const FloatRect& s = doc.GetSelection().rect;
  // The reset undoes both the turn and the flip on the rectangle, bringing back the rectangle
  // first set.
  EXPECT_EQ(s.x, 100);
  EXPECT_EQ(s.y, 200);
  EXPECT_EQ(s.width, 300);
  EXPECT_EQ(s.height, 400);
  ASSERT_TRUE(doc.Crop(FloatRect(0, 0, 10, 10)));
  // A crop removes the selection.
  EXPECT_FALSE(doc.GetSelection().IsSet());
}

TEST_F(DocumentTest, APhotoOpensUprightByItsExifOrientationAndResetReturnsThere) {
  // 60 x 40 stored, tagged "turn a quarter clockwise to view".
  const std::string path = WriteRgbFile("sideways.jpg", "jpg", PatternRows(60, 40), 60);
  {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    ASSERT_TRUE(image.get());
    // The Exif metadata is rewritten in place, leaving the 60 x 40 pixels as stored.
    image->exifData()["Exif.Image.Orientation"] = uint16_t(6);
    image->writeMetadata();
  }
  ASSERT_TRUE(doc.SetSourceFile(path));
  // Opened upright, the stored 60 x 40 reads as 40 wide and 60 tall.
  EXPECT_EQ(doc.GetSourceSize().width, 40);
  EXPECT_EQ(doc.GetSourceSize().height, 60);
  // A width asked for is the upright width.
  doc.SetProportionMode(ProportionByWidth);
  doc.SetPixelWidth(UnitPixels, 80);
  // 80 px on a 40 px upright width is a factor of 2, so the 60 px height gives 120.
  EXPECT_EQ(PixelSize(doc), std::make_pair(80u, 120u));

  // Edits, then Reset Image: the whole upright picture again, with the selection carried from
  // the edited view into the upright one.
  SelectionRect selection;
  selection.rect = FloatRect(5, 10, 20, 30);
  doc.SetSelection(selection);
  ASSERT_TRUE(doc.RotateLeft());  // 40 x 60 -> 60 x 40
  ASSERT_TRUE(doc.FlipHorizontal());
  ASSERT_TRUE(doc.ResetImage());
  const CropOrientation& crop = doc.GetSourceRecord().crop;
  // Reset returns to the upright state rather than the bare stored one: the full stored rectangle
  // at 90 degrees, not mirrored.
  EXPECT_EQ(crop.pixelCrop, IntRect(0, 0, 60, 40));
  EXPECT_EQ(crop.rotation, 90);
  EXPECT_FALSE(crop.mirrored);
  const FloatRect& s = doc.GetSelection().rect;
  // The selection was set in the upright view, so after the left turn and flip are reversed it
  // reads as set.
  EXPECT_EQ(s.x, 5);
  EXPECT_EQ(s.y, 10);
  EXPECT_EQ(s.width, 20);
  EXPECT_EQ(s.height, 30);
  ASSERT_TRUE(doc.Crop(FloatRect(0, 0, 10, 20)));
  ASSERT_TRUE(doc.ResetImage());
  // A reset after a crop again gives the whole upright picture.
  EXPECT_EQ(doc.GetSourceSize().width, 40);
  EXPECT_EQ(doc.GetSourceSize().height, 60);

  // Switched off, the pixels are taken as stored, and reset keeps them so.
  ResampleJobMain stored;
  // With upright-on-open switched off, the file's orientation tag is ignored both on opening and
  // on reset.
  stored.SetUprightOnOpen(false);
  ASSERT_TRUE(stored.SetSourceFile(path));
  EXPECT_EQ(stored.GetSourceSize().width, 60);
  EXPECT_EQ(stored.GetSourceSize().height, 40);
  ASSERT_TRUE(stored.RotateRight());
  ASSERT_TRUE(stored.ResetImage());
  // The reset returns to 0 degrees, not to the tag's 90.
  EXPECT_EQ(stored.GetSourceRecord().crop.rotation, 0);
}

// ---- Source and output ------------------------------------------------------------------------

TEST_F(DocumentTest, AFailedSourceIsNotTriedAgainUntilItsFileChanges) {
  const std::string path = TempPath("broken.tga");
  // Ten bytes that are not a valid image, so opening fails and logs one error.
  WriteBytes(path, Bytes(10, 0xEE));
  EXPECT_FALSE(doc.SetSourceFile(path.c_str()));
  EXPECT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(doc.GetSourceImage(), nullptr);
  // Repaired but with the same time: still not tried.
  wxFileName name(wxString::FromUTF8(path.c_str()));
  // The failed file's modification time, used to write the repaired file back with the same time.
  const wxDateTime failed = name.GetModificationTime();
  WriteRgbFile("broken.tga", "tga", PatternRows(4, 4), 4);
  // Only the access and modification times are set; the creation time is left as it is.
  ASSERT_TRUE(name.SetTimes(&failed, &failed, nullptr));
  // With an unchanged time the source is not opened again, and no second error is logged.
  EXPECT_EQ(doc.GetSourceImage(), nullptr);
  EXPECT_EQ(log.errors.size(), 1u);
  // Once the time moves, the next `GetSourceImage` reopens the file and succeeds.
  ShiftModificationTime(path, 10);
  SourceImage* source = doc.GetSourceImage();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->info.width, 4u);
  // The successful retry logs nothing, so the error count stays at 1.
  EXPECT_EQ(log.errors.size(), 1u);
}

TEST_F(DocumentTest, OpeningSetsTheProvisionalOutputAndKeepsTheRequest) {
  const std::string path = Photo();
  // A request made before any source is open survives the opening.
  doc.SetPixelWidth(UnitPixels, 1234);
  ASSERT_TRUE(doc.SetSourceFile(path.c_str()));
  EXPECT_EQ(doc.GetFilename(), wxString::FromUTF8(path.c_str()));
  // The output path starts out as the source path itself.
  EXPECT_EQ(doc.GetOutputPath().GetFullPath(), wxString::FromUTF8(path.c_str()));
  EXPECT_EQ(doc.GetSizeRequests().GetRequest(QuantityPixelWidth).value, 1234);
  doc.SetOutputFormat(".jpg");
  // The format is kept without its leading dot.
  EXPECT_EQ(doc.GetOutputFormat(), "jpg");
  // Opening another image forgets the edits of the previous one.
  ASSERT_TRUE(doc.Crop(FloatRect(0, 0, 10, 10)));
  ASSERT_TRUE(doc.SetSourceFile(path.c_str()));
  // Reopening drops the previous image's history and crop.
  EXPECT_FALSE(doc.GetCommandProcessor()->CanUndo());
  EXPECT_EQ(doc.GetSourceRecord().crop.pixelCrop, IntRect(0, 0, 3000, 2000));
}

TEST_F(DocumentTest, FingerprintFollowsSettingsRectanglesOrientationAndPath) {
  FilterTessel prototype;
  // The method is registered globally from a stack prototype, so the cleanup at the end must run
  // before the prototype goes out of scope.
  RegisterMethod(&prototype);
  std::unique_ptr<Filter> method(CreateMethod(0));
  ASSERT_NE(method, nullptr);
  ASSERT_TRUE(doc.SetSourceFile(Photo()));
  doc.SetMethod(method.get());
  ASSERT_NE(doc.GetMethod(), nullptr);
  // The document keeps its own method object, a different pointer with the same settings
  // fingerprint.
  EXPECT_NE(doc.GetMethod(), method.get());
  EXPECT_EQ(doc.GetMethod()->SettingsFingerprint(), method->SettingsFingerprint());

  const FloatRect src(0, 0, 100, 80);
  const IntRect dst(0, 0, 200, 160);
  const uint32_t base = doc.GetJobFingerprint(src, dst);
  // The same inputs must give the same fingerprint.
  EXPECT_EQ(doc.GetJobFingerprint(src, dst), base);
  std::vector<uint32_t> keys = {base};
  // The fingerprint changes with each of: the source rectangle, the destination rectangle, a
  // method setting, a turn, a flip, and a different path with identical content.
  keys.push_back(doc.GetJobFingerprint(FloatRect(0, 0, 100, 81), dst));
  keys.push_back(doc.GetJobFingerprint(src, IntRect(1, 0, 200, 160)));
  doc.GetMethod()->SetValue(1, doc.GetMethod()->GetValue(1) + 1);
  keys.push_back(doc.GetJobFingerprint(src, dst));
  ASSERT_TRUE(doc.RotateRight());
  keys.push_back(doc.GetJobFingerprint(src, dst));
  ASSERT_TRUE(doc.FlipHorizontal());  // mirror plus half turn
  keys.push_back(doc.GetJobFingerprint(src, dst));
  const std::string other = TempPath("other.tga");
  WriteBytes(other, TgaHeader(0, 0, 2, 0, 0, 0, 3000, 2000, 24, 0x20));
  ASSERT_TRUE(doc.SetSourceFile(other.c_str()));
  keys.push_back(doc.GetJobFingerprint(src, dst));
  for (size_t i = 0; i < keys.size(); ++i)
    for (size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]) << i << " and " << j;
  // The document lets go of its method and the registry is emptied, so nothing registered outlives
  // `prototype`.
  doc.SetMethod(nullptr);
  UnregisterAll();
}

// Counts its own destruction, so the test can see which documents the selection deleted.
class CountedDoc : public FilterDoc {
public:
  explicit CountedDoc(int& count) : m_count(count) {}
  ~CountedDoc() override { ++m_count; }

private:
  int& m_count;
};

TEST(FilterDocSelection, AnswersTheOnlyDocumentAndOwnsItsList) {
  int deleted = 0;
  mgFilterDocSelection selection;
  // With no list set, there is no document to answer.
  EXPECT_EQ(selection.GetDocument(), nullptr);
  auto* one = new DynList<FilterDoc>;
  CountedDoc* single = new CountedDoc(deleted);
  one->Add(single);
  selection.SetDocuments(one);
  // A list of exactly one document answers that document.
  EXPECT_EQ(selection.GetDocument(), single);
  auto* two = new DynList<FilterDoc>;
  two->Add(new CountedDoc(deleted));
  two->Add(new CountedDoc(deleted));
  selection.SetDocuments(two);
  // Replacing the list deletes the one document of the old list.
  EXPECT_EQ(deleted, 1);
  // Two documents give no single answer.
  EXPECT_EQ(selection.GetDocument(), nullptr);
  selection.SetDocuments(nullptr);
  // Setting no list deletes both documents of the second list: 1 + 2 = 3.
  EXPECT_EQ(deleted, 3);
}

}  // namespace
