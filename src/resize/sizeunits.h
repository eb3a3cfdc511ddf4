// Size units, number formatting and the size-request model from which the output size of
// a resize follows. Plain computation, no user interface.
#pragma once

#include <wx/string.h>

typedef int SizeUnit;

enum {
  UnitPixels = 0,
  UnitPercent = 1,
  UnitMillimetre = 2,
  UnitCentimetre = 3,
  UnitInch = 4,
  UnitPica = 5,
  UnitPoint = 6,
  UnitPrintPercent = 7,
  UnitDpi = 8,
  UnitDpcm = 9,
  UnitResolutionPercent = 10,
  UnitNone = 11,
};

enum {
  CategoryPixel = 0,
  CategoryLength = 1,
  CategoryResolution = 2,
  CategoryNone = 3,
};

// Every output side lies between these limits, in pixels.
const double kMinOutputSide = 1;
const double kMaxOutputSide = 30000;

inline bool IsValidUnit(SizeUnit unit) {
  return unit >= 0 && unit < UnitNone;
}
inline bool IsPercentUnit(SizeUnit unit) {
  return unit == UnitPercent || unit == UnitPrintPercent || unit == UnitResolutionPercent;
}
int UnitCategory(SizeUnit unit);
SizeUnit DefaultUnit(int category);
// The short name ("inch", "dpi", ...) or the translated long name; empty for an invalid unit.
wxString UnitName(SizeUnit unit, bool shortName);
SizeUnit ParseUnit(const wxString& text, int category);

double InchesToUnit(SizeUnit unit, double inches);
double UnitToInches(SizeUnit unit, double value);
double ConvertLength(SizeUnit from, SizeUnit to, double value);
double PixelsToLength(SizeUnit unit, double pixels, double dpi);

wxString FormatNumber(int integerDigits, int minDecimals, int maxDecimals, double value);
wxString FormatFileSize(double bytes);

// The quantities a user can ask for, in the order the document keeps them.
enum SizeQuantity {
  QuantityPixelWidth = 0,
  QuantityPixelHeight,
  QuantityPrintWidth,
  QuantityPrintHeight,
  QuantityResolutionX,
  QuantityResolutionY,
  QuantityCount
};

enum ProportionMode {
  ProportionFree = 0,       // width and height independent
  ProportionByWidth = 1,    // the height follows the source's aspect ratio
  ProportionByHeight = 2,   // the width follows
  ProportionUndecided = 3,  // after a reset; computed like ProportionFree
};

struct SizeRequest {
  double value = -1;  // negative: not requested
  SizeUnit unit = UnitNone;
  bool IsRequested() const { return value >= 0; }
};

// The source facts the computation works from: the oriented, cropped size in pixels and the
// X resolution in dots per inch.
struct SourceSize {
  double width = 0;
  double height = 0;
  double dpi = 96;
};

// All output quantities at once, each in a unit of the caller's choice. A null pointer skips
// that output.
struct OutputSizeQuery {
  double* pixelWidth = nullptr;
  SizeUnit pixelWidthUnit = UnitPixels;
  double* pixelHeight = nullptr;
  SizeUnit pixelHeightUnit = UnitPixels;
  double* printWidth = nullptr;
  SizeUnit printWidthUnit = UnitInch;
  double* printHeight = nullptr;
  SizeUnit printHeightUnit = UnitInch;
  double* resolution = nullptr;
  SizeUnit resolutionUnit = UnitDpi;
  // The pixel sides as asked for, before the limit of 1 ... kMaxOutputSide is applied.
  double* requestedWidth = nullptr;
  double* requestedHeight = nullptr;
};

// The six size requests with the proportion mode.
class SizeRequests {
public:
  SizeRequests() { ClearSizeRequests(); }

  void SetPixelWidth(SizeUnit unit, double value) { SetPair(QuantityPixelWidth, unit, value); }
  void SetPixelHeight(SizeUnit unit, double value) { SetPair(QuantityPixelHeight, unit, value); }
  void SetPrintWidth(SizeUnit unit, double value) { SetPair(QuantityPrintWidth, unit, value); }
  void SetPrintHeight(SizeUnit unit, double value) { SetPair(QuantityPrintHeight, unit, value); }
  void SetResolution(SizeUnit unit, double value);
  void SetProportionMode(int mode) { m_proportionMode = mode; }
  int GetProportionMode() const { return m_proportionMode; }

  const SizeRequest& GetRequest(SizeQuantity q) const { return m_requests[q]; }
  SizeUnit GetUnit(SizeQuantity q) const { return m_requests[q].unit; }
  void SetUnit(SizeQuantity q, SizeUnit unit) { m_requests[q].unit = unit; }
  bool IsUnitValid(SizeQuantity q) const { return IsValidUnit(m_requests[q].unit); }

  // The value alone, the unit unchanged.
  void SetValue(SizeQuantity q, double value) { m_requests[q].value = value; }
  void ClearSizeRequest(SizeQuantity q) { m_requests[q] = SizeRequest(); }
  void ClearSizeRequests();

  // For a quarter turn: pixel width and height, print width and height, and resolution X and
  // Y exchange their values; a unit moves along only when it is not UnitNone. The proportion
  // mode "by width" becomes "by height" and the other way round.
  void SwapPairs();
  // For a crop: requested values of the width quantities (pixel and print width) are scaled
  // by widthRatio and those of the height quantities by heightRatio, so that the enlargement
  // factor survives; percent requests and the resolution stay.
  void ScaleForCrop(double widthRatio, double heightRatio);

  void ComputeOutputSize(const SourceSize& source, const OutputSizeQuery& query) const;
  // The output size in whole pixels, each side rounded up after taking off 0.000001.
  void GetOutputPixelSize(const SourceSize& source, unsigned& width, unsigned& height) const;
  // The pixel sides as asked for, before the limit (may exceed kMaxOutputSide or be huge).
  void GetRequestedPixelSize(const SourceSize& source, double& width, double& height) const;
  void GetOutputPrintSize(const SourceSize& source, SizeUnit widthUnit, SizeUnit heightUnit, double& width,
                          double& height) const;
  double GetOutputResolution(const SourceSize& source, SizeUnit unit) const;

private:
  // Pixel width and height share their unit, and so do print width and height.
  void SetPair(SizeQuantity q, SizeUnit unit, double value);
  double OutputSide(SizeQuantity q, SizeUnit unit, double pixels, double inches, double refPixels,
                    double refInches) const;

  SizeRequest m_requests[QuantityCount];
  int m_proportionMode = ProportionUndecided;
};
