/*
 * Converts between size units, parses and names them, formats numbers and file sizes, and turns
 * the stored size requests into an output size. The unit table gives each unit its category and
 * names, and every length conversion passes through inches by way of InchFactor. SizeRequests
 * keeps one value and unit per quantity, and each setter shares the unit across its width/height
 * pair. Every getter fills an OutputSizeQuery and runs ComputeOutputSize. That function derives
 * the pixel sides and resolution from the requests and the SourceSize, applies the proportions and
 * side limits, and has OutputSide express each side in the caller's unit.
 */
#include "resize/sizeunits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "i18n/language.h"

namespace {

struct UnitInfo {
  int category;
  const char* shortName;
  const char* longName;
};

// Indexed by the SizeUnit value, so the row order must follow the unit enum; readers index it only
// after IsValidUnit.
const UnitInfo kUnits[UnitNone] = {
    {CategoryPixel, "pixels", "pixels"},
    {CategoryPixel, "%", "percent"},
    {CategoryLength, "mm", "mm"},
    {CategoryLength, "cm", "cm"},
    {CategoryLength, "inch", "inch"},
    {CategoryLength, "pica", "pica"},
    {CategoryLength, "point", "point"},
    {CategoryLength, "%", "percent"},
    {CategoryResolution, "dpi", "dots per inch"},
    {CategoryResolution, "dpcm", "dots per cm"},
    {CategoryResolution, "%", "percent"},
};

// Names accepted by ParseUnit, matched by prefix in this order.
struct UnitAlias {
  const char* name;
  SizeUnit unit;
};
// Order decides ties because a typed prefix takes the first alias that starts with it: "p" and
// "pi" give pixels, "pr" gives print percent, "pic" gives pica, and "m" gives millimetres.
const UnitAlias kAliases[] = {
    {"pixel", 0},
    {"pr%", 7},
    {"print%", 7},
    {"pr-percentage", 7},
    {"prpercentage", 7},
    {"print-percentage", 7},
    {"printpercentage", 7},
    {"%", 1},
    {"percentage", 1},
    {"mm", 2},
    {"millimeter", 2},
    {"milimeter", 2},
    {"cm", 3},
    {"centimeter", 3},
    {"inch", 4},
    {"pica", 5},
    {"point", 6},
    {"dotsperinch", 8},
    {"dpinch", 8},
    {"dotspercentimeter", 9},
    {"dpcm", 9},
    {"dotspercm", 9},
    {"%", 10},
    {"percentage", 10},
};

// Factor from inches to the length unit, or 0 for a unit that is no absolute length.
double InchFactor(SizeUnit unit) {
  // Units per inch: 2 inches become 50.8 mm, 12 picas or 144 points; the 0 marks a unit that is no
  // length.
  switch (unit) {
    case UnitMillimetre:
      return 25.4;
    case UnitCentimetre:
      return 2.54;
    case UnitInch:
      return 1;
    case UnitPica:
      return 6;
    case UnitPoint:
      return 72;
    default:
      return 0;
  }
}

// Keeps a side within the allowed range; a side that could not be computed (no source
// resolution, say) becomes the smallest one rather than an undefined number.
double LimitSide(double side) {
  // A NaN fails every comparison, so this negated test sends it to kMinOutputSide as well.
  if (!(side >= kMinOutputSide)) return kMinOutputSide;
  return side > kMaxOutputSide ? kMaxOutputSide : side;
}

}  // namespace

int UnitCategory(SizeUnit unit) {
  // An invalid unit, UnitNone included, reports CategoryNone instead of indexing past the table.
  return IsValidUnit(unit) ? kUnits[unit].category : CategoryNone;
}

SizeUnit DefaultUnit(int category) {
  switch (category) {
    case CategoryLength:
      return UnitInch;
    case CategoryResolution:
      return UnitDpi;
    default:
      return UnitPixels;
  }
}

wxString UnitName(SizeUnit unit, bool shortName) {
  if (!IsValidUnit(unit)) return wxString();
  if (shortName) return wxString::FromUTF8(kUnits[unit].shortName);
  // Short names come from the table untranslated, while long names go through Translate.
  return Translate(kUnits[unit].longName);
}

SizeUnit ParseUnit(const wxString& text, int category) {
  // Only the lowered text is compared, so matching ignores case, provided the aliases stay lower
  // case.
  const wxString lower = text.Lower();
  SizeUnit unit = UnitPixels;
  for (const UnitAlias& alias : kAliases) {
    const wxString name = wxString::FromUTF8(alias.name);
    // The typed text must be a prefix of the alias: "inc" matches "inch", but "inches" is longer
    // than any alias it starts like, matches nothing and leaves UnitPixels.
    if (name.length() >= lower.length() && name.Left(lower.length()) == lower) {
      unit = alias.unit;
      break;
    }
  }
  // The category forces a fitting unit. For lengths, a pixel result (which also covers no match)
  // becomes inch and plain percent becomes print percent. For resolution, anything outside that
  // category becomes dpi.
  if (category == CategoryLength) {
    if (unit == UnitPixels)
      unit = UnitInch;
    else if (unit == UnitPercent)
      unit = UnitPrintPercent;
  } else if (category == CategoryResolution) {
    if (UnitCategory(unit) != CategoryResolution) unit = UnitDpi;
  }
  return unit;
}

double InchesToUnit(SizeUnit unit, double inches) {
  const double f = InchFactor(unit);
  // A unit that is no length passes the inch value through unchanged.
  return f == 0 ? inches : inches * f;
}

double UnitToInches(SizeUnit unit, double value) {
  const double f = InchFactor(unit);
  // A unit that is no length yields 0 inches instead of dividing by 0.
  return f == 0 ? 0 : value / f;
}

double ConvertLength(SizeUnit from, SizeUnit to, double value) {
  // Goes through inches: 10 cm to mm is 10 / 2.54 inches times 25.4, which is 100.
  return InchesToUnit(to, UnitToInches(from, value));
}

double PixelsToLength(SizeUnit unit, double pixels, double dpi) {
  return InchesToUnit(unit, pixels / dpi);
}

wxString FormatNumber(int integerDigits, int minDecimals, int maxDecimals, double value) {
  // Values within 1e-12 of zero become exactly 0, so no "-0" appears. Others move 1e-12 away from
  // zero, so that 2.675, held as 2.67499..., prints as 2.68 with two decimals.
  const double nudge = 1e-12;
  if (std::fabs(value) <= nudge)
    value = 0;
  else
    value += value > 0 ? nudge : -nudge;
  // Decimals are clamped to 0 ... 20. The 400-byte buffer holds the widest %f of a double (about
  // 309 integer digits) with a sign, a separator and 20 decimals.
  maxDecimals = std::max(0, std::min(maxDecimals, 20));

  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", maxDecimals, value);
  wxString text = wxString::FromAscii(buf);

  // The C runtime locale may write a comma; find the separator as "not a digit or sign".
  const bool negative = text.StartsWith("-");
  wxString body = negative ? text.Mid(1) : text;
  size_t sep = 0;
  while (sep < body.length() && body[sep] >= '0' && body[sep] <= '9') ++sep;
  wxString intPart = body.Left(sep);
  wxString rest = body.Mid(sep);
  while (static_cast<int>(intPart.length()) < integerDigits) intPart = "0" + intPart;

  // rest holds the separator and decimals. Trailing zeros are cut down to minDecimals, and a
  // separator left alone is dropped: with minDecimals 1, 3.500 gives 3.5; with minDecimals 0,
  // 3.000 gives 3.
  if (!rest.empty()) {
    size_t decimals = rest.length() - 1;
    while (decimals > static_cast<size_t>(std::max(minDecimals, 0)) && rest.Last() == '0') {
      rest.RemoveLast();
      --decimals;
    }
    if (decimals == 0) rest.clear();
  }
  // A value that rounds to zero carries no minus sign.
  const bool showMinus = negative && (intPart.find_first_not_of('0') != wxString::npos ||
                                      rest.find_first_of("123456789") != wxString::npos);
  // Example: integerDigits 2, minDecimals 0, maxDecimals 3 and value -0.0004 print "-0.000", which
  // loses its decimals and sign and returns "00".
  return (showMinus ? "-" : "") + intPart + rest;
}

wxString FormatFileSize(double bytes) {
  static const struct {
    double divisor;
    const char* name;
  } kSteps[] = {
      {1.0, "bytes"}, {1024.0, "KB"}, {1048576.0, "MB"}, {1073741824.0, "GB"}, {1099511627776.0, "TB"},
  };
  size_t i = 0;
  while (i + 1 < sizeof kSteps / sizeof kSteps[0] && bytes >= kSteps[i + 1].divisor) ++i;
  return FormatNumber(0, 0, 2, bytes / kSteps[i].divisor) + " " + Translate(kSteps[i].name);
}

void SizeRequests::SetPair(SizeQuantity q, SizeUnit unit, double value) {
  m_requests[q].value = value;
  if (unit != UnitNone) {
    // Clearing the low bit gives the pair's first quantity, so QuantityPrintHeight (3) maps to
    // QuantityPrintWidth (2) and both sides take the unit; UnitNone leaves the units alone.
    const int first = q & ~1;
    m_requests[first].unit = unit;
    m_requests[first + 1].unit = unit;
  }
}

void SizeRequests::SetResolution(SizeUnit unit, double value) {
  SetPair(QuantityResolutionX, unit, value);
  // SetPair already gave Y the unit, and this gives Y the same value, so both resolution requests
  // stay equal.
  m_requests[QuantityResolutionY].value = value;
}

void SizeRequests::ClearSizeRequests() {
  // Each request returns to value -1 and UnitNone, which means not requested; the proportion mode
  // is kept.
  for (SizeRequest& r : m_requests) r = SizeRequest();
}

void SizeRequests::SwapPairs() {
  // Steps over the pairs 0/1, 2/3 and 4/5, which relies on each width quantity having the even
  // index.
  for (int first = QuantityPixelWidth; first < QuantityCount; first += 2) {
    SizeRequest& a = m_requests[first];
    SizeRequest& b = m_requests[first + 1];
    std::swap(a.value, b.value);
    const SizeUnit unitA = a.unit, unitB = b.unit;
    if (unitB != UnitNone) a.unit = unitB;
    if (unitA != UnitNone) b.unit = unitA;
  }
  if (m_proportionMode == ProportionByWidth)
    m_proportionMode = ProportionByHeight;
  else if (m_proportionMode == ProportionByHeight)
    m_proportionMode = ProportionByWidth;
}

void SizeRequests::ScaleForCrop(double widthRatio, double heightRatio) {
  // Covers only the pixel and print sides (0 ... 3); the resolution pair is left as it is.
  for (int q = QuantityPixelWidth; q <= QuantityPrintHeight; ++q) {
    SizeRequest& r = m_requests[q];
    if (r.IsRequested() && !IsPercentUnit(r.unit))
      r.value *= (q == QuantityPixelWidth || q == QuantityPrintWidth) ? widthRatio : heightRatio;
  }
}

double SizeRequests::OutputSide(SizeQuantity q, SizeUnit unit, double pixels, double inches, double refPixels,
                                double refInches) const {
  const bool pixelOutput = q == QuantityPixelWidth || q == QuantityPixelHeight;
  if (!IsValidUnit(unit)) unit = pixelOutput ? UnitPixels : UnitInch;
  const int startCategory = pixelOutput ? CategoryPixel : CategoryLength;
  const SizeUnit startUnit = pixelOutput ? UnitPixels : UnitInch;
  const double start = pixelOutput ? pixels : inches;
  const double reference = pixelOutput ? refPixels : refInches;
  double computed;
  // A unit of the wrong category gives 0. A percent is taken against the source: 1500 output
  // pixels over 1000 source pixels give 150. A length converts from inches, so 2 inches give 50.8
  // mm.
  if (UnitCategory(unit) != startCategory)
    computed = 0;
  else if (unit == startUnit)
    computed = start;
  else if (IsPercentUnit(unit))
    computed = start * 100 / reference;
  else
    computed = InchesToUnit(unit, start);

  // A value the user typed in this very unit comes back exactly, free of rounding noise,
  // but only while the computation still agrees with it: a side that was limited to the
  // allowed range or that follows the other side's proportions shows what will be made.
  const SizeRequest& r = m_requests[q];
  // The tolerance is relative above 1: a request of 2000 comes back when the computed side lies
  // within 0.002 of it.
  if (r.IsRequested() && r.unit == unit && std::fabs(computed - r.value) <= 1e-6 * std::max(1.0, std::fabs(r.value)))
    return r.value;
  return computed;
}

void SizeRequests::ComputeOutputSize(const SourceSize& source, const OutputSizeQuery& query) const {
  const double W = source.width, H = source.height, D = source.dpi;
  // Wi and Hi are the source sides in inches at the source's own resolution.
  const double Wi = W / D, Hi = H / D;
  const SizeRequest& pw = m_requests[QuantityPixelWidth];
  const SizeRequest& ph = m_requests[QuantityPixelHeight];
  const SizeRequest& iw = m_requests[QuantityPrintWidth];
  const SizeRequest& ih = m_requests[QuantityPrintHeight];
  const SizeRequest& rx = m_requests[QuantityResolutionX];

  // A percent request is taken of the source side, so 150% of 1000 is 1500; an unrequested side
  // counts as 0 until filled below.
  auto pixelRequest = [](const SizeRequest& r, double ref) {
    if (!r.IsRequested()) return 0.0;
    return r.unit == UnitPercent ? ref * r.value / 100 : r.value;
  };
  // A print request is brought to inches, a print percent is taken of the source's inch side, and
  // any other unit gives -1.
  auto printRequest = [](const SizeRequest& r, double refInches) {
    const SizeUnit unit = IsValidUnit(r.unit) ? r.unit : UnitInch;
    if (unit >= UnitMillimetre && unit <= UnitPoint) return UnitToInches(unit, r.value);
    if (unit == UnitPrintPercent) return refInches * r.value / 100;
    return -1.0;
  };

  double m = pixelRequest(pw, W);
  double t = pixelRequest(ph, H);
  const double A = iw.IsRequested() ? printRequest(iw, Wi) : 0;
  const double E = ih.IsRequested() ? printRequest(ih, Hi) : 0;

  // G is the output dpi. It is the requested resolution if any (40 dpcm is 101.6, and 50% of 300
  // is 150). Failing that, it is a side's pixel request over its print request (3000 pixels over
  // 10 inches is 300). Otherwise it is the source's dpi.
  double G;
  if (rx.IsRequested()) {
    if (rx.unit == UnitDpcm)
      G = rx.value * 2.54;
    else if (rx.unit == UnitResolutionPercent)
      G = D * rx.value / 100;
    else
      G = rx.value;
  } else if (pw.IsRequested() && iw.IsRequested()) {
    G = m / A;
  } else if (ph.IsRequested() && ih.IsRequested()) {
    G = t / E;
  } else {
    G = D;
  }

  // A side with neither request scales with the resolution change, a print request makes pixels as
  // inches times G, and a pixel request alone keeps m.
  if (!pw.IsRequested() && !iw.IsRequested())
    m = W * G / D;
  else if (iw.IsRequested())
    m = G * A;
  if (!ph.IsRequested() && !ih.IsRequested())
    t = H * G / D;
  else if (ih.IsRequested())
    t = G * E;

  // Without a source size there is no aspect ratio to follow.
  if (W > 0 && H > 0) {
    // Proportions override the other side's own result: by width, 1000 x 500 source and m 2000
    // give t = 500 / 1000 * 2000 = 1000.
    if (m_proportionMode == ProportionByWidth)
      t = H / W * m;
    else if (m_proportionMode == ProportionByHeight)
      m = t / (H / W);
  }

  if (query.requestedWidth) *query.requestedWidth = m;
  if (query.requestedHeight) *query.requestedHeight = t;
  // When the sides follow the source's proportions (one side decides, or only the resolution
  // changes the size), a side beyond the limit takes the other down with it: the picture is
  // made as large as fits, never distorted.
  const bool noSideRequested = !pw.IsRequested() && !iw.IsRequested() && !ph.IsRequested() && !ih.IsRequested();
  if (W > 0 && H > 0 &&
      (m_proportionMode == ProportionByWidth || m_proportionMode == ProportionByHeight || noSideRequested)) {
    const double larger = std::max(m, t);
    // Example: by width with m 60000 and t 30000, both scale by 30000 / 60000 to 30000 and 15000.
    if (larger > kMaxOutputSide) {
      m *= kMaxOutputSide / larger;
      t *= kMaxOutputSide / larger;
    }
  }
  // Sides not tied by proportions are limited one by one, which can change the aspect ratio.
  m = LimitSide(m);
  t = LimitSide(t);

  if (query.pixelWidth) *query.pixelWidth = OutputSide(QuantityPixelWidth, query.pixelWidthUnit, m, 0, W, Wi);
  if (query.pixelHeight) *query.pixelHeight = OutputSide(QuantityPixelHeight, query.pixelHeightUnit, t, 0, H, Hi);
  // Print sides are the limited pixel counts over G, so they show the print size of what will be
  // made.
  if (query.printWidth) *query.printWidth = OutputSide(QuantityPrintWidth, query.printWidthUnit, 0, m / G, W, Wi);
  if (query.printHeight) *query.printHeight = OutputSide(QuantityPrintHeight, query.printHeightUnit, 0, t / G, H, Hi);
  if (query.resolution) {
    // G is converted back into the asked unit: 101.6 dpi reports as 40 dpcm, or as a percent of
    // the source dpi.
    if (query.resolutionUnit == UnitDpcm)
      *query.resolution = G / 2.54;
    else if (query.resolutionUnit == UnitResolutionPercent)
      *query.resolution = G * 100 / D;
    else
      *query.resolution = G;
  }
}

void SizeRequests::GetOutputPixelSize(const SourceSize& source, unsigned& width, unsigned& height) const {
  double w = 0, h = 0;
  OutputSizeQuery q;
  q.pixelWidth = &w;
  q.pixelHeight = &h;
  ComputeOutputSize(source, q);
  // Subtracting 0.000001 before rounding up keeps noise from adding a pixel: 1000.0000004 gives
  // 1000, and 1000.3 gives 1001.
  width = static_cast<unsigned>(std::ceil(w - 0.000001));
  height = static_cast<unsigned>(std::ceil(h - 0.000001));
}

void SizeRequests::GetRequestedPixelSize(const SourceSize& source, double& width, double& height) const {
  width = height = 0;
  OutputSizeQuery q;
  q.requestedWidth = &width;
  q.requestedHeight = &height;
  ComputeOutputSize(source, q);
}

void SizeRequests::GetOutputPrintSize(const SourceSize& source, SizeUnit widthUnit, SizeUnit heightUnit, double& width,
                                      double& height) const {
  OutputSizeQuery q;
  q.printWidth = &width;
  q.printWidthUnit = widthUnit;
  q.printHeight = &height;
  q.printHeightUnit = heightUnit;
  ComputeOutputSize(source, q);
}

double SizeRequests::GetOutputResolution(const SourceSize& source, SizeUnit unit) const {
  double g = 0;
  OutputSizeQuery q;
  q.resolution = &g;
  q.resolutionUnit = unit;
  ComputeOutputSize(source, q);
  return g;
}
