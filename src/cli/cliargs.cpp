#include "cli/cliargs.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/memorylimit.h"

namespace {

struct UnitName {
  const char* suffix;
  SizeUnit unit;
};

const UnitName kSizeUnits[] = {{"", UnitPixels},       {"px", UnitPixels},     {"%", UnitPercent},
                               {"mm", UnitMillimetre}, {"cm", UnitCentimetre}, {"in", UnitInch},
                               {"pica", UnitPica},     {"pt", UnitPoint}};
const UnitName kResolutionUnits[] = {{"", UnitDpi}, {"dpi", UnitDpi}, {"dpcm", UnitDpcm}, {"%", UnitResolutionPercent}};

template <size_t N>
bool ParseQuantity(const std::string& text, const UnitName (&units)[N], CliQuantity& quantity) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(start, &end);
  if (end == start || errno != 0 || !std::isfinite(value) || value <= 0) return false;
  std::string suffix(end);
  while (!suffix.empty() && suffix.front() == ' ') suffix.erase(suffix.begin());
  for (const UnitName& u : units)
    if (suffix == u.suffix) {
      quantity.given = true;
      quantity.value = value;
      quantity.unit = u.unit;
      return true;
    }
  return false;
}

bool ParseNumber(const std::string& text, double& value) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtod(start, &end);
  return end != start && *end == 0 && errno == 0 && std::isfinite(value);
}

// "X,Y,W,H" with a non-negative corner and a positive size.
bool ParseCrop(const std::string& text, CliOptions& options) {
  double v[4];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = i < 3 ? text.find(',', at) : text.size();
    if (comma == std::string::npos) return false;
    if (!ParseNumber(text.substr(at, comma - at), v[i])) return false;
    at = comma + 1;
  }
  if (v[0] < 0 || v[1] < 0 || v[2] <= 0 || v[3] <= 0) return false;
  options.crop = true;
  options.cropX = v[0];
  options.cropY = v[1];
  options.cropWidth = v[2];
  options.cropHeight = v[3];
  return true;
}

}  // namespace

bool ParseCliSize(const std::string& text, CliQuantity& quantity) { return ParseQuantity(text, kSizeUnits, quantity); }

bool ParseCliResolution(const std::string& text, CliQuantity& quantity) {
  return ParseQuantity(text, kResolutionUnits, quantity);
}

bool ParseCliArguments(const std::vector<std::string>& args, CliOptions& options, std::string& error) {
  bool onlyInputs = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (onlyInputs || arg.empty() || arg[0] != '-' || arg == "-") {
      options.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyInputs = true;
      continue;
    }
    // "--name=value" is the same as "--name value".
    std::string inlineValue;
    bool hasInline = false;
    const size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      inlineValue = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      hasInline = true;
    }
    auto value = [&](std::string& out) {
      if (hasInline) {
        out = inlineValue;
        return true;
      }
      if (i + 1 >= args.size()) {
        error = "option " + arg + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    auto flag = [&](bool& target) {
      if (hasInline) {
        error = "option " + arg + " takes no value";
        return false;
      }
      target = true;
      return true;
    };

    std::string v;
    if (arg == "-o" || arg == "--output") {
      if (!value(options.output)) return false;
      if (options.output.empty()) {
        error = "empty output name";
        return false;
      }
    } else if (arg == "--output-dir") {
      if (!value(options.outputDir)) return false;
    } else if (arg == "--width" || arg == "--height") {
      if (!value(v)) return false;
      if (!ParseCliSize(v, arg == "--width" ? options.width : options.height)) {
        error = "bad size '" + v + "' for " + arg + " (a positive number, then px, %, mm, cm, in, pica or pt)";
        return false;
      }
    } else if (arg == "--resolution") {
      if (!value(v)) return false;
      if (!ParseCliResolution(v, options.resolution)) {
        error = "bad resolution '" + v + "' (a positive number, then dpi, dpcm or %)";
        return false;
      }
    } else if (arg == "--method") {
      if (!value(options.method)) return false;
    } else if (arg == "--preset") {
      if (!value(options.preset)) return false;
    } else if (arg == "--set") {
      if (!value(v)) return false;
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) {
        error = "--set needs KEY=VALUE, got '" + v + "'";
        return false;
      }
      options.settings.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (arg == "--reduce-noise") {
      if (!flag(options.reduceNoise)) return false;
    } else if (arg == "--crop") {
      if (!value(v)) return false;
      if (!ParseCrop(v, options)) {
        error = "bad crop '" + v + "' (X,Y,W,H in pixels, W and H positive)";
        return false;
      }
    } else if (arg == "--rotate") {
      if (!value(v)) return false;
      if (v != "90" && v != "180" && v != "270") {
        error = "bad rotation '" + v + "' (90, 180 or 270)";
        return false;
      }
      options.rotate = std::atoi(v.c_str());
    } else if (arg == "--flip") {
      if (!value(v)) return false;
      if (v != "h" && v != "v") {
        error = "bad flip '" + v + "' (h or v)";
        return false;
      }
      options.flip = v[0];
    } else if (arg == "--format") {
      if (!value(v)) return false;
      if (!v.empty() && v[0] == '.') v.erase(v.begin());
      if (v.empty()) {
        error = "empty format";
        return false;
      }
      options.format = v;
    } else if (arg == "--memory-limit") {
      if (!value(v)) return false;
      if (!ParseMemorySize(v, options.memoryLimit)) {
        error = "bad memory limit '" + v + "' (bytes, or a number with K, M or G)";
        return false;
      }
    } else if (arg == "--keep-orientation") {
      if (!flag(options.keepOrientation)) return false;
    } else if (arg == "--force") {
      if (!flag(options.force)) return false;
    } else if (arg == "--quiet" || arg == "-q") {
      if (!flag(options.quiet)) return false;
    } else if (arg == "--list-presets") {
      if (!flag(options.listPresets)) return false;
    } else if (arg == "--version") {
      if (!flag(options.version)) return false;
    } else if (arg == "--help" || arg == "-h") {
      if (!flag(options.help)) return false;
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }

  if (options.help || options.version || options.listPresets) return true;
  if (options.inputs.empty()) {
    error = "no input file";
    return false;
  }
  if (!options.output.empty() && !options.outputDir.empty()) {
    error = "-o and --output-dir cannot be used together";
    return false;
  }
  if (!options.output.empty() && options.inputs.size() > 1) {
    error = "-o names one output; use --output-dir for several inputs";
    return false;
  }
  // Width and height of one kind share their unit, as on the size pages.
  if (options.width.given && options.height.given &&
      UnitCategory(options.width.unit) == UnitCategory(options.height.unit) &&
      options.width.unit != options.height.unit) {
    error = "--width and --height must use the same unit";
    return false;
  }
  if (options.reduceNoise && !options.method.empty() && options.method != "tesselxl") {
    error = "--reduce-noise uses the method tesselxl";
    return false;
  }
  if (options.reduceNoise && !options.preset.empty()) {
    error = "--reduce-noise chooses its own preset; leave out --preset";
    return false;
  }
  return true;
}
