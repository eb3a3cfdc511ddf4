/*
 * Turns the arguments after the program name into CliOptions. Each argument is either an input or
 * an option, which is looked up by name in a table of handlers. OptionArgument splits
 * "--name=value", takes a separate value by advancing the caller's loop index, and writes the
 * error text that the handlers return false with. Sizes and resolutions are read with strtod, and
 * the rest of the text must match a unit suffix exactly. Once all arguments are read, the rules
 * between options are checked, unless help, version or the preset list was asked for.
 */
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

// The empty suffix gives the unit of a bare number: "800" is pixels here and dpi in the resolution
// table.
const UnitName kSizeUnits[] = {{"", UnitPixels},       {"px", UnitPixels}, {"%", UnitPercent}, {"mm", UnitMillimetre},
                               {"cm", UnitCentimetre}, {"in", UnitInch},   {"pica", UnitPica}, {"pt", UnitPoint}};
const UnitName kResolutionUnits[] = {{"", UnitDpi}, {"dpi", UnitDpi}, {"dpcm", UnitDpcm}, {"%", UnitResolutionPercent}};

// Example: "4 in" gives 4 from strtod, then " in" loses its space and matches UnitInch. Matching
// is case-sensitive, so "4IN" fails. On failure, quantity is left untouched.
template <size_t N>
bool ParseQuantity(const std::string& text, const UnitName (&units)[N], CliQuantity& quantity) {
  const char* start = text.c_str();
  char* end = nullptr;
  // errno is cleared so that only an overflow from this strtod call is caught.
  errno = 0;
  const double value = std::strtod(start, &end);
  // An end equal to start means no number was read. NaN, infinity, zero and negative values are
  // all refused.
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

// The whole text must be a number, so "12px" fails. Negative numbers pass here; ParseCrop checks
// the signs.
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
    // The first three fields end at a comma and the fourth runs to the end. So "1,2,3,4,5" fails
    // because "4,5" is not a number, and "1,,3,4" fails on its empty field.
    const size_t comma = i < 3 ? text.find(',', at) : text.size();
    if (comma == std::string::npos) return false;
    if (!ParseNumber(text.substr(at, comma - at), v[i])) return false;
    at = comma + 1;
  }
  // The options are written only after all four numbers pass.
  if (v[0] < 0 || v[1] < 0 || v[2] <= 0 || v[3] <= 0) return false;
  options.crop = true;
  options.cropX = v[0];
  options.cropY = v[1];
  options.cropWidth = v[2];
  options.cropHeight = v[3];
  return true;
}

}  // namespace

bool ParseCliSize(const std::string& text, CliQuantity& quantity) {
  return ParseQuantity(text, kSizeUnits, quantity);
}

bool ParseCliResolution(const std::string& text, CliQuantity& quantity) {
  return ParseQuantity(text, kResolutionUnits, quantity);
}

namespace {

// The value or the presence of one option on the command line: "--name=value" (long options)
// or "--name value".
class OptionArgument {
public:
  // Only arguments starting with "--" are split at '='. "-o=x" keeps the whole text as its name
  // and is reported as an unknown option. The index is the caller's loop counter, held by
  // reference.
  OptionArgument(const std::vector<std::string>& args, size_t& index, std::string& error)
      : m_args(args), m_index(index), m_error(error), name(args[index]) {
    const size_t equals = name.find('=');
    if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      m_inlineValue = name.substr(equals + 1);
      name = name.substr(0, equals);
      m_hasInline = true;
    }
  }

  // The option's value, or false with the error that it is missing.
  bool Value(std::string& out) {
    if (m_hasInline) {
      out = m_inlineValue;
      return true;
    }
    // Taking the next argument moves the caller's index past it, so it is not read again as an
    // input. The next argument is taken even when it starts with '-'.
    if (m_index + 1 >= m_args.size()) return Fail("option " + name + " needs a value");
    out = m_args[++m_index];
    return true;
  }
  // Sets target for a flag, which takes no value.
  bool Flag(bool& target) {
    // "--force=yes" is refused instead of being ignored.
    if (m_hasInline) return Fail("option " + name + " takes no value");
    target = true;
    return true;
  }
  // The value, taken by parse; when it is missing or parse refuses it, false with the error
  // "bad <what> '<value>'<hint>".
  template <class Parse>
  bool Parsed(Parse parse, const std::string& what, const std::string& hint) {
    std::string value;
    if (!Value(value)) return false;
    // Fail returns false, so a refused value gives false with its message set.
    return parse(value) || Fail("bad " + what + " '" + value + "'" + hint);
  }
  bool Fail(const std::string& message) {
    m_error = message;
    return false;
  }

private:
  // These references bind to ParseCliArguments' locals, so an object must not outlive that call.
  const std::vector<std::string>& m_args;
  size_t& m_index;
  std::string& m_error;
  std::string m_inlineValue;
  bool m_hasInline = false;

public:
  // Handlers shared by two names read this to tell them apart, for example "--width" from
  // "--height".
  std::string name;  // without "=value"
};

// With one name given, the second entry is null, which FindOption skips.
struct Option {
  const char* names[2];
  bool (*apply)(OptionArgument& a, CliOptions& o);
};

const Option kOptions[] = {
    {{"-o", "--output"},
     [](OptionArgument& a, CliOptions& o) {
       // "--output=" gives an empty value, which is refused here.
       return a.Value(o.output) && (!o.output.empty() || a.Fail("empty output name"));
     }},
    {{"--output-dir"}, [](OptionArgument& a, CliOptions& o) { return a.Value(o.outputDir); }},
    {{"--width", "--height"},
     [](OptionArgument& a, CliOptions& o) {
       CliQuantity& size = a.name == "--width" ? o.width : o.height;
       return a.Parsed([&](const std::string& v) { return ParseCliSize(v, size); }, "size",
                       " for " + a.name + " (a positive number, then px, %, mm, cm, in, pica or pt)");
     }},
    {{"--resolution"},
     [](OptionArgument& a, CliOptions& o) {
       return a.Parsed([&](const std::string& v) { return ParseCliResolution(v, o.resolution); }, "resolution",
                       " (a positive number, then dpi, dpcm or %)");
     }},
    {{"--method"}, [](OptionArgument& a, CliOptions& o) { return a.Value(o.method); }},
    {{"--preset"}, [](OptionArgument& a, CliOptions& o) { return a.Value(o.preset); }},
    {{"--set"},
     [](OptionArgument& a, CliOptions& o) {
       std::string v;
       if (!a.Value(v)) return false;
       const size_t eq = v.find('=');
       // This refuses a value with no '=', an empty key ("=5") and an empty value ("k="). The
       // split is at the first '=', so "a=b=c" gives the key "a" and the value "b=c".
       if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
         return a.Fail("--set needs KEY=VALUE, got '" + v + "'");
       o.settings.emplace_back(v.substr(0, eq), v.substr(eq + 1));
       return true;
     }},
    {{"--reduce-noise"}, [](OptionArgument& a, CliOptions& o) { return a.Flag(o.reduceNoise); }},
    {{"--crop"},
     [](OptionArgument& a, CliOptions& o) {
       return a.Parsed([&](const std::string& v) { return ParseCrop(v, o); }, "crop",
                       " (X,Y,W,H in pixels, W and H positive)");
     }},
    {{"--rotate"},
     [](OptionArgument& a, CliOptions& o) {
       return a.Parsed(
           [&](const std::string& v) {
             if (v != "90" && v != "180" && v != "270") return false;
             // atoi is given only one of the three accepted texts.
             o.rotate = std::atoi(v.c_str());
             return true;
           },
           "rotation", " (90, 180 or 270)");
     }},
    {{"--flip"},
     [](OptionArgument& a, CliOptions& o) {
       return a.Parsed(
           [&](const std::string& v) {
             if (v != "h" && v != "v") return false;
             o.flip = v[0];
             return true;
           },
           "flip", " (h or v)");
     }},
    {{"--format"},
     [](OptionArgument& a, CliOptions& o) {
       if (!a.Value(o.format)) return false;
       // ".png" becomes "png", while "." becomes empty and fails below.
       if (!o.format.empty() && o.format[0] == '.') o.format.erase(o.format.begin());
       return !o.format.empty() || a.Fail("empty format");
     }},
    {{"--memory-limit"},
     [](OptionArgument& a, CliOptions& o) {
       return a.Parsed([&](const std::string& v) { return ParseMemorySize(v, o.memoryLimit); }, "memory limit",
                       " (bytes, or a number with K, M or G)");
     }},
    {{"--keep-orientation"}, [](OptionArgument& a, CliOptions& o) { return a.Flag(o.keepOrientation); }},
    {{"--force"}, [](OptionArgument& a, CliOptions& o) { return a.Flag(o.force); }},
    {{"--quiet", "-q"}, [](OptionArgument& a, CliOptions& o) { return a.Flag(o.quiet); }},
    {{"--list-presets"}, [](OptionArgument& a, CliOptions& o) { return a.Flag(o.listPresets); }},
    {{"--version"}, [](OptionArgument& a, CliOptions& o) { return a.Flag(o.version); }},
    {{"--help", "-h"}, [](OptionArgument& a, CliOptions& o) { return a.Flag(o.help); }},
};

// This is a linear search over both names of each entry; it returns null for an unknown name.
const Option* FindOption(const std::string& name) {
  for (const Option& option : kOptions)
    for (const char* n : option.names)
      if (n && name == n) return &option;
  return nullptr;
}

// The rules between options, once all are read.
bool CheckCombination(const CliOptions& options, std::string& error) {
  auto fail = [&](const char* message) {
    error = message;
    return false;
  };
  // Every run that resizes needs at least one input.
  if (options.inputs.empty()) return fail("no input file");
  if (!options.output.empty() && !options.outputDir.empty()) return fail("-o and --output-dir cannot be used together");
  if (!options.output.empty() && options.inputs.size() > 1)
    return fail("-o names one output; use --output-dir for several inputs");
  // Width and height of one kind share their unit, as on the size pages.
  if (options.width.given && options.height.given &&
      UnitCategory(options.width.unit) == UnitCategory(options.height.unit) &&
      options.width.unit != options.height.unit)
    return fail("--width and --height must use the same unit");
  // An empty method is allowed, because --reduce-noise picks tesselxl itself.
  if (options.reduceNoise && !options.method.empty() && options.method != "tesselxl")
    return fail("--reduce-noise uses the method tesselxl");
  if (options.reduceNoise && !options.preset.empty())
    return fail("--reduce-noise chooses its own preset; leave out --preset");
  return true;
}

}  // namespace

// A repeated option overwrites its earlier value, while inputs and --set entries accumulate in
// order.
bool ParseCliArguments(const std::vector<std::string>& args, CliOptions& options, std::string& error) {
  bool onlyInputs = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // After "--", every argument is an input. An empty argument and "-" alone are inputs at any
    // time.
    if (onlyInputs || arg.empty() || arg[0] != '-' || arg == "-") {
      options.inputs.push_back(arg);
    } else if (arg == "--") {
      onlyInputs = true;
    } else {
      // Building the argument, or reading its value, may advance i.
      OptionArgument argument(args, i, error);
      const Option* option = FindOption(argument.name);
      // The error names the option without any "=value" part.
      if (!option) return argument.Fail("unknown option " + argument.name);
      if (!option->apply(argument, options)) return false;
    }
  }
  // These requests skip the combination rules, so "--help" works without any input file.
  if (options.help || options.version || options.listPresets) return true;
  return CheckCombination(options, error);
}
